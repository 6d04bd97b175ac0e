#include "LinkTrace.h"

#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

// Debug lines are off unless asked for; warnings always show.
Q_LOGGING_CATEGORY(lcLink, "tnz.link", QtInfoMsg)

namespace {

// Sent frames have only two outcomes. A received frame that failed, or that carries any value
// outside the listed ones, falls out of the switch and reads "read failed".
const char* OutcomeWord(const TFrameRecord& record)
{
    if (record.Direction == TFrameDirection::Sent)
        return record.Outcome == TFrameOutcome::Accepted ? "sent" : "send failed";
    switch (record.Outcome) {
    case TFrameOutcome::Accepted:
        return "received";
    case TFrameOutcome::Rejected:
        return "rejected";
    case TFrameOutcome::TimedOut:
        return "timed out";
    case TFrameOutcome::Failed:
        break;
    }
    return "read failed";
}

} // namespace

QByteArray FormatFrameLine(const TFrameRecord& record, const QDateTime& time)
{
    QByteArray line = time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
    line += record.PortNumber >= 0 ? " COM" + QByteArray::number(record.PortNumber) : " COM?";
    line += ' ';
    line += OutcomeWord(record);
    line += ' ' + QByteArray::number(qulonglong(record.Size)) + '/' +
            QByteArray::number(qulonglong(record.Expected)) + ':';
    // Without bytes the line ends at the colon, e.g. "... COM1 timed out 0/9:".
    if (record.Size > 0 && record.Bytes != nullptr) {
        line += ' ';
        line += QByteArray::fromRawData(reinterpret_cast<const char*>(record.Bytes),
                                        static_cast<qsizetype>(record.Size))
                    .toHex(' ')
                    .toUpper();
    }
    return line;
}

// Both clocks are read at the same moment, so a frame's offset from FSteadyStart maps onto
// FWallStart. Later changes of the wall clock do not shift the stamps.
TLinkTraceLog::TLinkTraceLog(QString filePath, qint64 maxFileSize)
    : FFilePath(std::move(filePath)), FMaxFileSize(maxFileSize),
      FWallStart(QDateTime::currentDateTime()), FSteadyStart(std::chrono::steady_clock::now())
{
}

// The global trace is cleared only when it still points here, so a newer log installed since then
// is kept.
TLinkTraceLog::~TLinkTraceLog()
{
    if (FrameTrace() == this)
        SetFrameTrace(nullptr);
}

void TLinkTraceLog::Frame(const TFrameRecord& record) noexcept
{
    // Checked before anything is formatted: off, a frame costs this test.
    if (!lcLink().isDebugEnabled())
        return;
    try {
        // E.g. a frame taken 1500 ms after construction is stamped FWallStart plus 1.5 s.
        const auto sinceStart =
            std::chrono::duration_cast<std::chrono::milliseconds>(record.Time - FSteadyStart);
        const QByteArray line = FormatFrameLine(record, FWallStart.addMSecs(sinceStart.count()));
        qCDebug(lcLink).noquote() << QString::fromLatin1(line);
        WriteLine(line);
    } catch (...) {
        // Tracing must never end an exchange.
    }
}

void TLinkTraceLog::WriteLine(const QByteArray& line)
{
    if (FFilePath.isEmpty())
        return;
    // One lock covers opening, rotating and writing, because frames arrive from more than one
    // thread.
    std::lock_guard lock(FMutex);
    if (FFileFailed || (!FFile.isOpen() && !OpenFile()))
        return;
    // The check runs before the write. With a 4 MiB limit, a file at 4194300 bytes and a 60-byte
    // line give 4194361, so the file is rotated first and the line starts the new file.
    if (FFile.size() + line.size() + 1 > FMaxFileSize)
        Rotate();
    if (!FFile.isOpen())
        return;
    // Each line is flushed, so the trace up to a hang or crash is on disk.
    if (FFile.write(line + '\n') < 0 || !FFile.flush()) {
        qCWarning(lcLink) << "Link trace stopped: cannot write" << FFilePath << "-"
                          << FFile.errorString();
        FFile.close();
        FFileFailed = true;
    }
}

bool TLinkTraceLog::OpenFile()
{
    // The folder is made here, at the first traced frame, not when the log is built. Append keeps
    // the lines of earlier runs.
    QDir().mkpath(QFileInfo(FFilePath).absolutePath());
    FFile.setFileName(FFilePath);
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qCWarning(lcLink) << "Link trace not written: cannot open" << FFilePath << "-"
                          << FFile.errorString();
        FFileFailed = true;
        return false;
    }
    // Each run starts with the program's version: traces get sent on their own.
    FFile.write("--- " + QCoreApplication::applicationName().toUtf8() + ' ' +
                QCoreApplication::applicationVersion().toUtf8() + ", trace started " +
                QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + '\n');
    return true;
}

void TLinkTraceLog::Rotate()
{
    FFile.close();
    const QString older = FFilePath + QStringLiteral(".1");
    // QFile::rename does not overwrite an existing file, so the previous .1 is removed first.
    QFile::remove(older);
    // When the old file cannot be moved aside it is started anew, so that the
    // trace never grows past its bound.
    const bool moved = QFile::rename(FFilePath, older);
    // After a successful rename the name is free and Append makes a new file. The reopened file
    // gets no start line.
    if (!FFile.open(QIODevice::WriteOnly | (moved ? QIODevice::Append : QIODevice::Truncate))) {
        qCWarning(lcLink) << "Link trace stopped: cannot reopen" << FFilePath << "-"
                          << FFile.errorString();
        FFileFailed = true;
    }
}

QString DefaultLinkTracePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/tnzosci24/link-trace.log");
}

bool LinkTraceWanted(const TIniFile& settings)
{
    // Any nonzero integer turns the trace on; a missing key reads as 0.
    return settings.ReadInteger(QStringLiteral("Diagnostics"), QStringLiteral("LinkTrace"), 0) != 0;
}

void EnableLinkTraceCategory()
{
    QLoggingCategory::setFilterRules(QStringLiteral("tnz.link.debug=true"));
}

void SetLinkTraceCategory(bool on)
{
    QLoggingCategory::setFilterRules(on ? QStringLiteral("tnz.link.debug=true")
                                        : QStringLiteral("tnz.link.debug=false"));
}

std::unique_ptr<TLinkTraceLog> InstallLinkTrace(bool enabled, const QString& filePath)
{
    if (enabled)
        EnableLinkTraceCategory();
    // The log is made even while tracing is off, so that switching the category on at run time
    // still sends lines to the file.
    auto log = std::make_unique<TLinkTraceLog>(filePath);
    SetFrameTrace(log.get());
    if (lcLink().isDebugEnabled())
        qCInfo(lcLink) << "Tracing the link to" << filePath;
    return log;
}
