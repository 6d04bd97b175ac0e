#pragma once
// Which device the link opens for a COM port number, as the settings file
// says: a line COM<n>=<device> of the section Ports wins; in a demo run an
// unmapped COM1 is the demo meter; then the adapter chosen in the port dialog
// (Device of the section Communication, by its /dev/serial/by-id name so that
// it survives replugging into another socket); else /dev/ttyS<n-1>, the
// built-in port of that number.

#include <QString>

class TPortChoice
{
public:
    // Makes COM numbers resolve this way from now on. settingsFile: read at
    // every opening (a line written by hand counts at once); persistent:
    // whether a choice is written to it (not in a demo run).
    static void Install(const QString& settingsFile, const QString& demoMeter, bool persistent);

    // The settings file installed; empty when none is.
    static QString SettingsFile();

    // The adapter chosen; empty when the number alone decides.
    static QString Device();
    // Kept for this run, and written to the settings file at once when it is
    // persistent. Throws TIniWriteError when it cannot be written.
    static void SetDevice(const QString& device);

    // The device COM n opens with this adapter chosen (see above).
    static QString PathFor(int number, const QString& device);
    // The mapping of COM n in the section Ports; empty when there is none.
    static QString MappedPath(int number);

    // Whether the settings file asks for the link's trace.
    static bool LinkTrace();
    static void SetLinkTrace(bool on);

    // Back to nothing installed (tests).
    static void Reset();
};
