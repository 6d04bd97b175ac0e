/*
 * Keeps one process-wide TState behind a mutex and answers port questions from it and from the
 * settings file. Install replaces the whole state, so a device or trace flag set earlier is
 * dropped, and Reset empties it. Once SetDevice or SetLinkTrace has run, its value wins for the
 * rest of the run. Until then, each read opens the settings file anew. A write reaches the file
 * only when the state is persistent and a file name is installed.
 */
#include "PortChoice.h"

#include "IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace {

const QString Communication = QStringLiteral("Communication");
const QString DeviceKey = QStringLiteral("Device");
const QString Diagnostics = QStringLiteral("Diagnostics");
const QString LinkTraceKey = QStringLiteral("LinkTrace");

struct TState
{
    QString SettingsFile;
    QString DemoMeter;
    bool Persistent = false;
    // The run's own values: what a demo run chose, or what was set before
    // anything was installed.
    QString Device;
    // Separates "nothing chosen" from a chosen empty device: after SetDevice(""), the empty string
    // wins over whatever the file holds.
    bool DeviceKnown = false;
    bool LinkTrace = false;
    bool LinkTraceKnown = false;
};

// The link resolves numbers on its worker threads too.
QMutex& Mutex()
{
    static QMutex mutex;
    return mutex;
}

// A function-local static, built on first use; every access in this file holds Mutex() first.
TState& State()
{
    static TState state;
    return state;
}

// Builds a fresh TIniFile, which reads the whole file, on every call. A missing file, section or
// key gives an empty string, since the default passed is empty.
QString ReadSetting(const TState& s, const QString& section, const QString& key)
{
    if (s.SettingsFile.isEmpty())
        return {};
    return TIniFile(s.SettingsFile).ReadString(section, key, {});
}

// In a demo run, or with nothing installed, the value stays in memory only. mkpath creates the
// folder so the first write can create the file. A TIniWriteError reaches the setter's caller
// after the in-memory value has already changed.
void WriteSetting(const TState& s, const QString& section, const QString& key, const QString& value)
{
    if (!s.Persistent || s.SettingsFile.isEmpty())
        return;
    QDir().mkpath(QFileInfo(s.SettingsFile).absolutePath());
    TIniFile(s.SettingsFile).WriteString(section, key, value);
}

} // namespace

void TPortChoice::Install(const QString& settingsFile, const QString& demoMeter, bool persistent)
{
    QMutexLocker lock(&Mutex());
    TState state;
    state.SettingsFile = settingsFile;
    state.DemoMeter = demoMeter;
    state.Persistent = persistent;
    State() = state;
}

void TPortChoice::Reset()
{
    QMutexLocker lock(&Mutex());
    State() = TState{};
}

QString TPortChoice::SettingsFile()
{
    QMutexLocker lock(&Mutex());
    return State().SettingsFile;
}

QString TPortChoice::Device()
{
    QMutexLocker lock(&Mutex());
    const TState& s = State();
    return s.DeviceKnown ? s.Device : ReadSetting(s, Communication, DeviceKey).trimmed();
}

void TPortChoice::SetDevice(const QString& device)
{
    QMutexLocker lock(&Mutex());
    TState& s = State();
    s.Device = device;
    s.DeviceKnown = true;
    WriteSetting(s, Communication, DeviceKey, device);
}

// Number 3 looks up the key "COM3" in the section Ports.
QString TPortChoice::MappedPath(int number)
{
    QMutexLocker lock(&Mutex());
    return ReadSetting(State(), QStringLiteral("Ports"), QStringLiteral("COM%1").arg(number));
}

// MappedPath takes and releases the lock itself, so the lock is not held across both steps.
// Example: number 2, no mapping, not COM1, empty device gives "/dev/ttyS1".
QString TPortChoice::PathFor(int number, const QString& device)
{
    const QString mapped = MappedPath(number);
    if (!mapped.isEmpty())
        return mapped;
    QString demo;
    {
        QMutexLocker lock(&Mutex());
        demo = State().DemoMeter;
    }
    if (number == 1 && !demo.isEmpty())
        return demo;
    if (!device.isEmpty())
        return device;
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

bool TPortChoice::LinkTrace()
{
    QMutexLocker lock(&Mutex());
    const TState& s = State();
    if (s.LinkTraceKnown)
        return s.LinkTrace;
    // toInt gives 0 for text that is not a number, so only a nonzero integer turns the trace on.
    return ReadSetting(s, Diagnostics, LinkTraceKey).trimmed().toInt() != 0;
}

void TPortChoice::SetLinkTrace(bool on)
{
    QMutexLocker lock(&Mutex());
    TState& s = State();
    s.LinkTrace = on;
    s.LinkTraceKnown = true;
    WriteSetting(s, Diagnostics, LinkTraceKey, on ? QStringLiteral("1") : QStringLiteral("0"));
}
