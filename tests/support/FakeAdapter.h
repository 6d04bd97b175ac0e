#pragma once
// A USB–serial adapter that tests plug in and pull out, on a umockdev testbed:
// the test runs with umockdev's preload library (see tests/ports and
// tests/dialogs), so udev, /sys and /dev of this process are the testbed's.
// Its device node can be pointed at a pseudo-terminal where a simulated meter
// answers.

// GLib's headers use "signals" as a name, which Qt makes a keyword.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

class TFakeAdapter
{
public:
    static constexpr const char* StablePath =
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    static constexpr const char* TtyPath =
        "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0";

    // descriptionFile: a umockdev device file whose first device is the tty.
    explicit TFakeAdapter(QString descriptionFile) : FDescription(std::move(descriptionFile))
    {
        FBed = umockdev_testbed_new();
        // Known only once a testbed exists.
        if (!umockdev_in_mock_environment())
            qFatal("run this test with umockdev's preload library");
        FRoot = QString::fromUtf8(umockdev_testbed_get_root_dir(FBed));
    }
    ~TFakeAdapter() { g_object_unref(FBed); }
    TFakeAdapter(const TFakeAdapter&) = delete;
    TFakeAdapter& operator=(const TFakeAdapter&) = delete;

    QString Root() const { return FRoot; }

    // Adds the devices and the stable link, and tells udev's listeners.
    // pty: where the device node leads (a simulated meter); empty: nowhere.
    void Plug(const QString& pty = QString())
    {
        QFile file(FDescription);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("no fixture %s", qPrintable(FDescription));
        QByteArray description = file.readAll();
        // umockdev makes a device node once per testbed and cannot make it
        // again; a replugged adapter gets its node from this class.
        if (FPluggedBefore)
            description.replace("N: ttyUSB0\n", "");
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(FBed, description.constData(), &error))
            qFatal("umockdev: %s", error != nullptr ? error->message : "?");
        FPluggedBefore = true;
        if (!pty.isEmpty()) {
            QFile::remove(FRoot + QStringLiteral("/dev/ttyUSB0"));
            QFile::link(pty, FRoot + QStringLiteral("/dev/ttyUSB0"));
        }
        QDir().mkpath(FRoot + QStringLiteral("/dev/serial/by-id"));
        QFile::link(QStringLiteral("../../ttyUSB0"), FRoot + QString::fromLatin1(StablePath));
        umockdev_testbed_uevent(FBed, SysPath().constData(), "add");
    }

    void Unplug()
    {
        QFile::remove(FRoot + QString::fromLatin1(StablePath));
        umockdev_testbed_uevent(FBed, SysPath().constData(), "remove");
        // Each device with its own links, the tty first.
        QByteArray path = SysPath();
        for (int level = 0; level < 4; ++level) {
            umockdev_testbed_remove_device(FBed, path.constData());
            path.truncate(path.lastIndexOf('/'));
            if (level == 0)
                path.truncate(path.lastIndexOf('/')); // past the "tty" folder
        }
        QFile::remove(FRoot + QStringLiteral("/dev/ttyUSB0"));
    }

    UMockdevTestbed* Bed() const { return FBed; }
    static QByteArray SysPath() { return "/sys" + QByteArray(TtyPath); }

private:
    QString FDescription;
    UMockdevTestbed* FBed = nullptr;
    QString FRoot;
    bool FPluggedBefore = false;
};
