// The port list on a umockdev testbed: which tty devices are ports, how a
// user sees them, their stable names, and the news of plugging.

#include "FakeAdapter.h"
#include "PortDiagnosis.h"
#include "SerialPorts.h"

#include <QTemporaryDir>
#include <QTest>

#include <poll.h>

namespace {

// Joins the TNZ_FIXTURES environment variable and the name with a slash. When the variable is
// unset the path starts at the root: Fixture("ftdi.umockdev") gives "/ftdi.umockdev".
QString Fixture(const char* name)
{
    return qEnvironmentVariable("TNZ_FIXTURES") + QLatin1Char('/') + QLatin1String(name);
}

// Keeps the ports in the order ListSerialPorts returned them, so one QCOMPARE against a
// QStringList checks both the texts and their order.
QStringList Names(const std::vector<TSerialPortInfo>& ports)
{
    QStringList names;
    for (const TSerialPortInfo& port : ports)
        names << QString::fromStdString(port.DisplayName());
    return names;
}

// A description that does not parse ends the whole run through qFatal instead of failing one row,
// so no check runs against a partly built testbed; "?" covers a failure that left no GError.
void AddDevices(UMockdevTestbed* bed, const char* description)
{
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed, description, &error))
        qFatal("umockdev: %s", error != nullptr ? error->message : "?");
}

// Waits for the monitor's descriptor at most a second; the events are
// written by the testbed before the call returns, so this never waits long.
bool MonitorTells(TSerialPortMonitor& monitor)
{
    // Both parts must hold: poll returns 1 only when the descriptor is readable, and TakeChanges
    // must then report a change. A timeout (0) or an error (-1) gives false without calling
    // TakeChanges, so nothing is consumed.
    pollfd pfd{monitor.Fd(), POLLIN, 0};
    return ::poll(&pfd, 1, 1000) == 1 && monitor.TakeChanges();
}

} // namespace

class TestSerialPorts : public QObject
{
    Q_OBJECT
private slots:
    void listsPortsUsersKnow_data();
    void listsPortsUsersKnow();
    void adapterKeepsItsStableName();
    void monitorTellsPlugAndUnplug();
    void grabbersAreNamedForTheirAdapters_data();
    void grabbersAreNamedForTheirAdapters();
};

// Each row gives the umockdev text of the devices to add and the display names expected from
// ListSerialPorts, in order.
void TestSerialPorts::listsPortsUsersKnow_data()
{
    QTest::addColumn<QByteArray>("devices");
    QTest::addColumn<QStringList>("shown");

    // Four UARTs the kernel made nodes for; only the one with hardware (type 4,
    // a 16550A) is a port.
    QByteArray uarts;
    // Node n gets major 4, minor 64+n (ttyS0..ttyS3 as 4:64..4:67), and only n == 1 gets type=4.
    // That is why the one expected name is for ttyS1, shown as COM2.
    for (int n = 0; n < 4; ++n)
        uarts += QByteArray("P: /devices/platform/serial8250/tty/ttyS") + QByteArray::number(n) +
                 "\nN: ttyS" + QByteArray::number(n) +
                 "\nE: SUBSYSTEM=tty\nA: type=" + (n == 1 ? "4" : "0") +
                 "\nA: dev=4:" + QByteArray::number(64 + n) + "\n\n";
    uarts += "P: /devices/platform/serial8250\nE: SUBSYSTEM=platform\nE: DRIVER=serial8250\n";
    QTest::newRow("phantom UARTs left out")
        << uarts << QStringList{"Встроенный порт COM2 — /dev/ttyS1"};

    // tty1 (4:1) and ptmx (5:2) are tty-subsystem nodes like the ports, yet the expected list is
    // empty.
    QTest::newRow("consoles and pseudo-terminals are no ports")
        << QByteArray("P: /devices/virtual/tty/tty1\nN: tty1\nE: SUBSYSTEM=tty\nA: dev=4:1\n\n"
                      "P: /devices/virtual/tty/ptmx\nN: ptmx\nE: SUBSYSTEM=tty\nA: dev=5:2\n")
        << QStringList{};

    // rfcomm0 has no parent device in the description; it is still expected, under the name
    // "Bluetooth".
    QTest::newRow("Bluetooth serial link")
        << QByteArray("P: /devices/virtual/tty/rfcomm0\nN: rfcomm0\nE: SUBSYSTEM=tty\n"
                      "A: dev=216:0\n")
        << QStringList{"Bluetooth — /dev/rfcomm0"};

    // A CH340 has no serial number; without udevd its names come from the
    // device's descriptor alone.
    QTest::newRow("adapter without serial number")
        << QByteArray("P: /devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB3/tty/ttyUSB3\nN: ttyUSB3\n"
                      "E: SUBSYSTEM=tty\nA: dev=188:3\n\n"
                      "P: /devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB3\nE: SUBSYSTEM=usb-serial\n"
                      "E: DRIVER=ch341-uart\n\n"
                      "P: /devices/pci0000:00/usb1/1-1/1-1:1.0\nE: SUBSYSTEM=usb\n"
                      "E: DEVTYPE=usb_interface\n\n"
                      "P: /devices/pci0000:00/usb1/1-1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                      "A: idVendor=1A86\nA: idProduct=7523\nA: product=USB Serial\n")
        << QStringList{"USB Serial — /dev/ttyUSB3"};

    // Built-in ports first; USB adapters by number, ttyUSB2 before ttyUSB10.
    QByteArray mixed;
    // 10 is added before 2, so the expected order cannot come from input order; a plain string
    // sort would also put ttyUSB10 before ttyUSB2. Each adapter's serial is N plus its number and
    // shows after "№" in the expected names.
    for (int n : {10, 2}) {
        const QByteArray name = "ttyUSB" + QByteArray::number(n);
        const QByteArray usb = "/devices/usb1/1-" + QByteArray::number(n);
        const QByteArray interface = usb + "/1-" + QByteArray::number(n) + ":1.0";
        mixed += "P: " + interface + "/" + name + "/tty/" + name + "\nN: " + name +
                 "\nE: SUBSYSTEM=tty\n\nP: " + interface + "/" + name +
                 "\nE: SUBSYSTEM=usb-serial\n\nP: " + interface +
                 "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n\nP: " + usb +
                 "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=067b\nA: "
                 "idProduct=2303\nA: manufacturer=Prolific Technology Inc.\nA: product=USB-Serial "
                 "Controller\nA: serial=N" +
                 QByteArray::number(n) + "\n\n";
    }
    // ttyS0 is added last yet expected first; its pnp parent has type=4, and it is shown as COM1.
    mixed += "P: /devices/pnp0/00:05/tty/ttyS0\nN: ttyS0\nE: SUBSYSTEM=tty\nA: type=4\n\n"
             "P: /devices/pnp0/00:05\nE: SUBSYSTEM=pnp\nE: DRIVER=serial\n";
    QTest::newRow("order")
        << mixed
        << QStringList{"Встроенный порт COM1 — /dev/ttyS0",
                       "Prolific Technology Inc. USB-Serial Controller, № N2 — /dev/ttyUSB2",
                       "Prolific Technology Inc. USB-Serial Controller, № N10 — "
                       "/dev/ttyUSB10"};
}

// Each row creates its own testbed and drops it after the comparison, so one row's devices are not
// listed in the next.
void TestSerialPorts::listsPortsUsersKnow()
{
    QFETCH(QByteArray, devices);
    QFETCH(QStringList, shown);
    UMockdevTestbed* bed = umockdev_testbed_new();
    AddDevices(bed, devices.constData());
    QCOMPARE(Names(ListSerialPorts()), shown);
    g_object_unref(bed);
}

void TestSerialPorts::adapterKeepsItsStableName()
{
    TFakeAdapter adapter(Fixture("ftdi.umockdev"));
    adapter.Plug();
    const std::vector<TSerialPortInfo> ports = ListSerialPorts();
    QCOMPARE(Names(ports), QStringList{"FTDI FT232R USB UART, № A50285BI — /dev/ttyUSB0"});
    const TSerialPortInfo& port = ports.front();
    QCOMPARE(port.Kind, TPortKind::Usb);
    QCOMPARE(QString::fromStdString(port.PreferredPath()),
             QString::fromLatin1(TFakeAdapter::StablePath));
    // Vendor and product ids are kept as separate strings; joined with a colon here they give the
    // fixture's "0403:6001".
    QCOMPARE(QString::fromStdString(port.VendorId + ":" + port.ProductId), "0403:6001");
    // Both names find it, and so does a link udev did not announce.
    QCOMPARE(FindPort(ports, TFakeAdapter::StablePath), &port);
    QCOMPARE(FindPort(ports, "/dev/ttyUSB0"), &port);
    QCOMPARE(FindPort(ports, "/dev/ttyUSB1"), nullptr);

    // Without udevd's database the stable name is found in /dev/serial/by-id.
    umockdev_testbed_set_property(adapter.Bed(), TFakeAdapter::SysPath(), "DEVLINKS", "");
    // ListSerialPorts is called again here because each call reads the devices afresh; the earlier
    // vector still holds the name taken from DEVLINKS.
    QCOMPARE(QString::fromStdString(ListSerialPorts().front().StablePath),
             QString::fromLatin1(TFakeAdapter::StablePath));

    adapter.Unplug();
    QVERIFY(ListSerialPorts().empty());
}

void TestSerialPorts::monitorTellsPlugAndUnplug()
{
    TFakeAdapter adapter(Fixture("ftdi.umockdev"));
    TSerialPortMonitor monitor;
    // The monitor must have a valid descriptor before anything is plugged, and no change may be
    // pending yet.
    QVERIFY(monitor.Fd() >= 0);
    QVERIFY(!monitor.TakeChanges());
    adapter.Plug();
    QVERIFY(MonitorTells(monitor));
    QCOMPARE(ListSerialPorts().size(), size_t(1));
    adapter.Unplug();
    QVERIFY(MonitorTells(monitor));
    QVERIFY(ListSerialPorts().empty());
    // After both events were taken nothing is left, so each change is reported once.
    QVERIFY(!monitor.TakeChanges());
}

void TestSerialPorts::grabbersAreNamedForTheirAdapters_data()
{
    // running holds the comm names of fake processes; leftAloneByRule sets ID_MM_DEVICE_IGNORE on
    // the adapter; named lists the services expected in the warning, in the order ModemManager,
    // brltty.
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<bool>("leftAloneByRule");
    QTest::addColumn<QStringList>("named");

    QTest::newRow("nothing running") << QStringList{"bash", "Xorg"} << false << QStringList{};
    QTest::newRow("ModemManager") << QStringList{"ModemManager"} << false
                                  << QStringList{"ModemManager"};
    QTest::newRow("ModemManager told by the rule")
        << QStringList{"ModemManager"} << true << QStringList{};
    // Unlike ModemManager, brltty is still expected to be named when the ignore property is set.
    QTest::newRow("brltty") << QStringList{"brltty"} << true << QStringList{"brltty"};
    // The expected order differs from the running order because the check below collects names in
    // its own fixed order.
    QTest::newRow("both") << QStringList{"brltty", "ModemManager"} << false
                          << QStringList{"ModemManager", "brltty"};
}

void TestSerialPorts::grabbersAreNamedForTheirAdapters()
{
    QFETCH(QStringList, running);
    QFETCH(bool, leftAloneByRule);
    QFETCH(QStringList, named);

    // Builds a /proc lookalike: process directories numbered from 100 upwards, each with a comm
    // file holding the name and a newline. The QFile closes at the end of each pass, so every file
    // is complete before GrabberWarning reads it.
    QTemporaryDir proc;
    int pid = 100;
    for (const QString& name : running) {
        const QString dir = proc.path() + QStringLiteral("/%1").arg(pid++);
        QDir().mkpath(dir);
        QFile comm(dir + QStringLiteral("/comm"));
        QVERIFY(comm.open(QIODevice::WriteOnly));
        comm.write(name.toUtf8() + '\n');
    }
    TSystemView view;
    view.ProcRoot = proc.path().toStdString();

    TFakeAdapter adapter(Fixture("ftdi.umockdev"));
    adapter.Plug();
    // The property is set after Plug, on the same syspath, so the listing below sees it.
    if (leftAloneByRule)
        umockdev_testbed_set_property(adapter.Bed(), TFakeAdapter::SysPath(), "ID_MM_DEVICE_IGNORE",
                                      "1");
    const TSerialPortInfo port = ListSerialPorts().at(0);
    const QString warning = QString::fromStdString(GrabberWarning(port, view));
    QStringList seen;
    // seen follows the order of this list, not the order in which the services appear in the
    // warning text.
    for (const char* service : {"ModemManager", "brltty"})
        if (warning.contains(QLatin1String(service)))
            seen << QLatin1String(service);
    QCOMPARE(seen, named);
    // The silence during a reading names them too, for the same port.
    const QString silence = QString::fromStdString(SilenceAdvice(TFakeAdapter::StablePath, view));
    QVERIFY(silence.startsWith(QStringLiteral("Прибор не отвечает")));
    // With nothing named the warning is empty, and an empty string is contained in any text, so
    // this holds too. The newline check then tells the two cases apart: a line break appears only
    // when a service was named.
    QCOMPARE(silence.contains(warning), true);
    QCOMPARE(silence.contains(u'\n'), !named.isEmpty());
    // A built-in port is never theirs.
    TSerialPortInfo builtIn = port;
    // Only the kind changes from the USB port above; the same view with the same processes must
    // still give no warning.
    builtIn.Kind = TPortKind::BuiltIn;
    QCOMPARE(QString::fromStdString(GrabberWarning(builtIn, view)), QString());
}

QTEST_GUILESS_MAIN(TestSerialPorts)
#include "tst_serialports.moc"
