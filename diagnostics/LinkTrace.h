#pragma once
// The trace of the link to the meter: every frame sent and received, in hex
// with a millisecond time stamp, under the logging category "tnz.link". While
// the category's debug level is on (QT_LOGGING_RULES="tnz.link.debug=true", or
// LinkTrace=1 in the section Diagnostics of the settings file), the lines also
// go to a log file that a user can send when a meter misbehaves. Off, a frame
// costs one check of the category.

#include "FrameTrace.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

class TIniFile;

// One frame as one line, e.g.
// "2026-12-15 13:02:11.145 COM1 received 9/9: B8 B8 06 01 00 00 00 9A 4C".
QByteArray FormatFrameLine(const TFrameRecord& record, const QDateTime& time);

class TLinkTraceLog final : public TFrameTrace
{
public:
    // The file is rotated once (to <file>.1) when it would grow past this.
    static constexpr qint64 DefaultMaxFileSize = 4 * 1024 * 1024;

    // filePath: the log file, made (with its folder) at the first traced
    // frame; empty: the lines go to the category only.
    explicit TLinkTraceLog(QString filePath, qint64 maxFileSize = DefaultMaxFileSize);
    ~TLinkTraceLog() override;
    TLinkTraceLog(const TLinkTraceLog&) = delete;
    TLinkTraceLog& operator=(const TLinkTraceLog&) = delete;

    void Frame(const TFrameRecord& record) noexcept override;
    QString FilePath() const { return FFilePath; }

private:
    void WriteLine(const QByteArray& line);
    bool OpenFile();
    void Rotate();

    const QString FFilePath;
    const qint64 FMaxFileSize;
    // The wall clock at one moment of the monotonic one: frames carry the
    // monotonic time, lines show the wall time.
    const QDateTime FWallStart;
    const std::chrono::steady_clock::time_point FSteadyStart;
    std::mutex FMutex; // frames come from the download and the screen threads
    QFile FFile;
    bool FFileFailed = false; // reported once, then only the category gets lines
};

// Where the log file lives: <user cache>/tnzosci24/link-trace.log.
QString DefaultLinkTracePath();
// Whether the settings file asks for the trace ([Diagnostics] LinkTrace=1).
bool LinkTraceWanted(const TIniFile& settings);
// Turns on the category's debug level, as the setting asks (an environment
// rule for "tnz.link" still has the last word).
void EnableLinkTraceCategory();
// Turns the category's debug level on or off while the program runs (the
// port dialog's «Вести журнал обмена»); an environment rule still wins.
void SetLinkTraceCategory(bool on);

// Installs the trace for the link's engines; keep the object alive for as
// long as any engine runs. Turns the category on first when enabled is true.
std::unique_ptr<TLinkTraceLog> InstallLinkTrace(bool enabled,
                                                const QString& filePath = DefaultLinkTracePath());
