#include "DialogManners.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <cmath>
#include <cstring>

namespace {

// Columns of Qt's file system model.
enum
{
    ColumnName,
    ColumnSize,
    ColumnType,
    ColumnDate
};

class TDialogWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool shown = event->type() == QEvent::Show;
        if ((!shown && event->type() != QEvent::Resize) || !watched->isWidgetType())
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog == nullptr || !dialog->isWindow() || (!shown && !dialog->isVisible()))
            return false;
        if (!shown) {
            // A dialog that grows while open (the print dialog's «Параметры»).
            FitToScreen(dialog);
            return false;
        }
        // Qt's own widget dialog (not the desktop's): its model is ours to wrap.
        if (auto* files = qobject_cast<QFileDialog*>(dialog))
            if (files->findChild<QFileSystemModel*>() != nullptr) {
                if (qobject_cast<TFileDialogTexts*>(files->proxyModel()) == nullptr)
                    files->setProxyModel(new TFileDialogTexts(files));
                // Room for a whole date and time in the details.
                if (auto* details = files->findChild<QTreeView*>(QStringLiteral("treeView"))) {
                    const int needed = details->fontMetrics().horizontalAdvance(
                                           QStringLiteral("00.00.0000 00:00")) +
                                       2 * details->style()->pixelMetric(QStyle::PM_HeaderMargin,
                                                                         nullptr, details) +
                                       8;
                    QHeaderView* header = details->header();
                    if (header->count() > ColumnDate && header->sectionSize(ColumnDate) < needed)
                        header->resizeSection(ColumnDate, needed);
                }
            }
        // Once it is shown its size is known; a window larger than the screen
        // is fitted before the user sees it, and again when the window
        // system has placed it.
        FitToScreen(dialog);
        QPointer<QDialog> later(dialog);
        QTimer::singleShot(0, dialog, [later] {
            if (later)
                FitToScreen(later);
        });
        return false;
    }
};

} // namespace

void InstallDialogManners(QApplication& application)
{
    auto* supplement = new TQtTextSupplement(&application);
    // Installed last, asked first: only texts listed in it are answered.
    QApplication::installTranslator(supplement);
    application.installEventFilter(new TDialogWatch(&application));
}

QString FileSizeText(qint64 bytes)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    if (bytes < 1024)
        return QStringLiteral("%1 байт").arg(bytes);
    static const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ", "ПБ"};
    double value = double(bytes);
    int unit = -1;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    // Three significant digits: 1,46 КБ, 14,6 КБ, 146 КБ.
    const int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
    QString number = russian.toString(value, 'f', decimals);
    number.replace(QChar(0x00A0), QLatin1Char(' '));
    return number + QLatin1Char(' ') + QString::fromUtf8(units[unit]);
}

void FitToScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    // The title bar and borders the window system adds, where it says.
    const QSize frame = (window->frameGeometry().size() - window->size()).expandedTo({0, 0});
    const QSize room = available.size() - frame;
    if (window->width() > room.width() || window->height() > room.height()) {
        // Below its layout's least size the dialog squeezes its parts; the
        // buttons at its edge stay in reach.
        window->setMinimumSize(window->minimumSize().boundedTo(room));
        window->resize(window->size().boundedTo(room));
    }
    QRect placed = window->frameGeometry();
    if (!available.contains(placed)) {
        placed.moveRight(std::min(placed.right(), available.right()));
        placed.moveBottom(std::min(placed.bottom(), available.bottom()));
        placed.moveLeft(std::max(placed.left(), available.left()));
        placed.moveTop(std::max(placed.top(), available.top()));
        window->move(placed.topLeft());
    }
}

QString TQtTextSupplement::translate(const char* context, const char* sourceText,
                                     const char* /*disambiguation*/, int /*n*/) const
{
    struct TEntry
    {
        const char* Context;
        const char* Source;
        const char* Russian;
    };
    static const TEntry entries[] = {
        {"QAbstractFileIconProvider", "Folder", "Папка"},
        {"QAbstractFileIconProvider", "Drive", "Диск"},
        {"QAbstractFileIconProvider", "Unknown", "Неизвестно"},
        {"QAbstractFileIconProvider", "Alias", "Ссылка"},
        {"QAbstractFileIconProvider", "Shortcut", "Ярлык"},
    };
    if (context == nullptr || sourceText == nullptr)
        return {};
    for (const TEntry& entry : entries)
        if (std::strcmp(context, entry.Context) == 0 && std::strcmp(sourceText, entry.Source) == 0)
            return QString::fromUtf8(entry.Russian);
    return {};
}

QVariant TFileDialogTexts::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.column() == ColumnName)
        return QIdentityProxyModel::data(index, role);
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr)
        return QIdentityProxyModel::data(index, role);
    const QFileInfo info = files->fileInfo(mapToSource(index));
    switch (index.column()) {
    case ColumnSize:
        return info.isDir() ? QString() : FileSizeText(info.size());
    case ColumnDate: {
        const QDateTime when = info.lastModified();
        return when.isValid() ? when.toString(QStringLiteral("dd.MM.yyyy hh:mm")) : QString();
    }
    default:
        return QIdentityProxyModel::data(index, role);
    }
}
