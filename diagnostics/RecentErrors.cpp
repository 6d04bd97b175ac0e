/*
 * Keeps a rolling list of messages at warning level or above and of errors shown to the user. A
 * message handler records them and then passes every message on to the handler it replaced.
 */
#include "RecentErrors.h"

#include <QDateTime>
#include <QMutex>

#include <deque>

namespace {

QMutex& Mutex()
{
    static QMutex mutex;
    return mutex;
}

std::deque<QString>& Lines()
{
    static std::deque<QString> lines;
    return lines;
}

QtMessageHandler& Previous()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

void Keep(const QString& kind, const QString& text)
{
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
        QLatin1Char(' ') + kind + QStringLiteral(": ") + text;
    QMutexLocker lock(&Mutex());
    Lines().push_back(line);
    // With MaxRecentErrors at 200, adding the 201st line drops the oldest one.
    while (Lines().size() > size_t(MaxRecentErrors))
        Lines().pop_front();
}

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        // Messages without a category of their own arrive as "default" and are kept under
        // "warning".
        const QString category =
            context.category != nullptr && qstrcmp(context.category, "default") != 0
                ? QString::fromLatin1(context.category)
                : QStringLiteral("warning");
        Keep(category, message);
    }
    if (Previous() != nullptr)
        Previous()(type, context, message);
}

} // namespace

void InstallRecentErrors()
{
    QtMessageHandler previous = qInstallMessageHandler(Handler);
    // A second call gets Handler back. Storing that as the previous handler would make Handler
    // call itself without end.
    if (previous != Handler)
        Previous() = previous;
}

void NoteRecentError(const QString& text)
{
    // Newlines become " / " so that each error stays on one line.
    Keep(QStringLiteral("shown to the user"),
         QString(text).replace(QLatin1Char('\n'), QStringLiteral(" / ")));
}

QStringList RecentErrors()
{
    QMutexLocker lock(&Mutex());
    return QStringList(Lines().begin(), Lines().end());
}
