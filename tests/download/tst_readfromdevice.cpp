// The read command end to end: a simulated instrument on a port, a real
// project file, and the windows and messages the user sees.

#include "CommEngine.h"
#include "DownloadForm.h"
#include "DownloadTestSupport.h"
#include "InstrumentSimulator.h"
#include "MainDataModule.h"
#include "ModalDriver.h"
#include "PortErrorText.h"
#include "ReadFromDevice.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

namespace {

constexpr int TestPort = 3;

// An open project in a temporary directory.
struct TProject
{
    QTemporaryDir Dir;
    TMainDataModule DataModule;

    bool Open()
    {
        const QString path = Dir.filePath("test.fdb");
        return DataModule.CreateDatabase(path) && DataModule.OpenDatabase(path);
    }
    int TNZRows() const { return DataModule.dsetTNZ->RecordCount(); }
    int OSCIRows() const { return DataModule.dsetOSCI->RecordCount(); }
};

std::unique_ptr<TInstrumentSimulator> StartMeter(int tnzCount, int osciCount,
                                                 const TSimFaults& faults = {}, bool paced = false)
{
    TSimOptions options;
    options.Archive = GenerateArchive(size_t(tnzCount), size_t(osciCount), 11);
    options.Faults = faults;
    options.Paced = paced;
    auto meter = std::make_unique<TInstrumentSimulator>(std::move(options));
    MapPort(TestPort, meter->Start());
    return meter;
}

// Answers the windows of a reading the way a user does: waits for the
// progress window to close by itself (or cancels it when `CancelWhen` says
// so), confirms messages, closes the summary with its button. The steps
// follow the windows expected, in order.
class TUser
{
public:
    using TCancelWhen = std::function<bool(QWidget* progress)>;
    std::function<void(QMessageBox*)> OnMessage = [](QMessageBox*) {};
    QString MessageCaption;
    QMessageBox::Icon MessageIcon = QMessageBox::NoIcon;

    explicit TUser(const QStringList& expected, TCancelWhen cancelWhen = {})
        : FCancelWhen(std::move(cancelWhen))
    {
        FDriver.SetDescriber(DescribeWindow);
        // A progress window that closes by itself takes no step; the give-up
        // still cancels it after a minute.
        if (!FCancelWhen)
            FDriver.Ignore("DownloadForm");
        for (const QString& window : expected) {
            if (window == "DownloadForm") {
                if (FCancelWhen)
                    ExpectProgress();
            } else if (window.startsWith("QMessageBox")) {
                FDriver.Then([this](QWidget* modal) { Confirm(modal); });
            } else {
                FDriver.Then([](QWidget* modal) {
                    auto* button = modal->findChild<QPushButton*>("CloseButton");
                    QVERIFY(button);
                    QTest::mouseClick(button, Qt::LeftButton);
                });
            }
        }
    }

    bool GaveUp() const { return FGiveUp.Fired(); }

    QStringList Seen() const { return FDriver.Seen(); }
    int Pending() const { return FDriver.Pending(); }

private:
    void ExpectProgress()
    {
        FDriver.ThenWhen([this](QWidget* modal) {
            if (modal->objectName() != "DownloadForm")
                return true; // closed before the user cancelled: the test fails
            if (!FCancelWhen(modal))
                return false;
            ClickCancel(modal);
            return true;
        });
    }

    void Confirm(QWidget* modal)
    {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        MessageCaption = box->windowTitle();
        MessageIcon = box->icon();
        OnMessage(box);
        TModalDriver::Button(QMessageBox::Ok)(box);
    }

    TCancelWhen FCancelWhen;
    TModalDriver FDriver;
    TProgressGiveUp FGiveUp;
};

const QString BusyText =
    QStringLiteral("Прибор находится в режиме измерения\nили просматривается архив");
const QString WrongDeviceText = QStringLiteral("Данный тип прибора не поддерживается");

} // namespace

Q_DECLARE_METATYPE(TSimFaults)

class TestReadFromDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void resultCodeMessages_data();
    void resultCodeMessages();
    void portThatCannotBeOpened();
    void readingIntoTheProject_data();
    void readingIntoTheProject();
    void secondReadingAddsNothing();
    void cancelBeforeTheFirstStatusReply();
    void cancelDuringRecordsImportsWhatWasRead();
    void pulledOutAdapterKeepsWhatWasRead();
    void pulledOutBeforeAnyRecord();

private:
    QTemporaryDir FLockDir;
};

void TestReadFromDevice::initTestCase()
{
    // A private lock directory, so that the embedded engine works for any user.
    qputenv("FIREBIRD_LOCK", FLockDir.path().toLocal8Bit());
}

void TestReadFromDevice::resultCodeMessages_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("imports");
    QTest::newRow("0 success") << 0 << QString() << true;
    QTest::newRow("1 no answer") << 1 << QString() << false;
    QTest::newRow("2 wrong device") << 2 << WrongDeviceText << false;
    QTest::newRow("3 busy") << 3 << BusyText << true;
    QTest::newRow("4 port lost") << 4
                                 << QStringLiteral(
                                        "Связь с прибором прервана: порт исчез (адаптер отключён).")
                                 << true;
    QTest::newRow("7 unknown") << 7 << QStringLiteral("Неизвестная ошибка \n00000007") << false;
    QTest::newRow("-1 unknown") << -1 << QStringLiteral("Неизвестная ошибка \nFFFFFFFF") << false;
    QTest::newRow("0xABCDEF unknown")
        << 0xABCDEF << QStringLiteral("Неизвестная ошибка \n00ABCDEF") << false;
}

void TestReadFromDevice::resultCodeMessages()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, imports);
    QCOMPARE(DownloadResultMessage(code), message);
    QCOMPARE(DownloadResultImports(code), imports);
}

// The number follows the text directly; the reason and remedy stand on the
// second line. No progress window comes up and the project stays as it was.
void TestReadFromDevice::portThatCannotBeOpened()
{
    TProject project;
    QVERIFY(project.Open());
    MapPort(5, FLockDir.filePath("no-such-tty").toStdString());
    TUser user({"QMessageBox"});

    QVERIFY(!ReadFromDevice(nullptr, project.DataModule, 5, 9600));
    // The reason names the device tried, here the one the settings map COM5 to.
    QCOMPARE(user.Seen(), QStringList{"QMessageBox: Не удалось открыть порт COM5\nУстройство " +
                                      FLockDir.filePath("no-such-tty") +
                                      " не найдено: адаптер не подключён или это не тот порт. "
                                      "Проверьте кабель и выберите порт в «Связь → Настройка "
                                      "COM-порта»."});
    QCOMPARE(user.MessageCaption, QStringLiteral("ТНЗ-ОСЦИ-2.4"));
    QCOMPARE(user.MessageIcon, QMessageBox::Critical);
    QVERIFY(project.DataModule.IsAllEmpty());
    QVERIFY(!project.DataModule.IsModified());
}

void TestReadFromDevice::readingIntoTheProject_data()
{
    QTest::addColumn<int>("tnzCount");
    QTest::addColumn<int>("osciCount");
    QTest::addColumn<TSimFaults>("faults");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<bool>("imported");
    QTest::addColumn<int>("tnzRows");
    QTest::addColumn<int>("osciRows");

    QTest::newRow("whole archive")
        << 3 << 2 << TSimFaults{} << QStringList{"DownloadForm", "DownloadSummaryForm 3/3 2/2"}
        << true << 3 << 2;
    QTest::newRow("empty archive")
        << 0 << 0 << TSimFaults{} << QStringList{"DownloadForm", "DownloadSummaryForm 0/0 0/0"}
        << true << 0 << 0;
    TSimFaults busy;
    busy.BusyFromRecord = 2;
    busy.BusyPhase = TSimPhase::Osci;
    QTest::newRow("busy in the vibration phase")
        << 3 << 4 << busy
        << QStringList{"DownloadForm", "QMessageBox: " + BusyText, "DownloadSummaryForm 3/3 2/2"}
        << true << 3 << 2;
    TSimFaults otherType;
    otherType.DeviceName = "TNZ-OSCI-2.5";
    QTest::newRow("another type of instrument")
        << 3 << 4 << otherType
        << QStringList{"DownloadForm",
                       "QMessageBox: " + WrongDeviceText + "\nОтветил прибор: TNZ-OSCI-2.5"}
        << false << 0 << 0;
    TSimFaults controlBytes;
    controlBytes.DeviceName = std::string("OSCI\x01-3", 7);
    QTest::newRow("another type with unprintable bytes in its name")
        << 1 << 0 << controlBytes
        << QStringList{"DownloadForm",
                       "QMessageBox: " + WrongDeviceText + "\nОтветил прибор: OSCI?-3"}
        << false << 0 << 0;
    TSimFaults faulty;
    faulty.WrongIndexEvery = 2;
    faulty.CorruptChecksumEvery = 5;
    QTest::newRow("faulty line") << 4 << 4 << faulty
                                 << QStringList{"DownloadForm", "DownloadSummaryForm 4/4 4/4"}
                                 << true << 4 << 4;
}

// What the user sees, in order, and what lands in the project. Every message
// comes after the port has been given back.
void TestReadFromDevice::readingIntoTheProject()
{
    QFETCH(int, tnzCount);
    QFETCH(int, osciCount);
    QFETCH(TSimFaults, faults);
    QFETCH(QStringList, seen);
    QFETCH(bool, imported);
    QFETCH(int, tnzRows);
    QFETCH(int, osciRows);
    TProject project;
    QVERIFY(project.Open());
    auto meter = StartMeter(tnzCount, osciCount, faults);
    TUser user(seen);
    bool portFreeAtMessage = false;
    user.OnMessage = [&](QMessageBox*) {
        TCommEngine probe;
        portFreeAtMessage = probe.Connect(TestPort, 9600);
    };

    QCOMPARE(ReadFromDevice(nullptr, project.DataModule, TestPort, 9600), imported);
    QCOMPARE(user.Seen(), seen);
    QCOMPARE(user.Pending(), 0);
    QVERIFY(!user.GaveUp());
    if (seen.size() > 2 || !imported) {
        QVERIFY(portFreeAtMessage);
        QCOMPARE(user.MessageCaption, QStringLiteral("ТНЗ-ОСЦИ-2.4"));
        QCOMPARE(user.MessageIcon, QMessageBox::Critical);
    }
    QCOMPARE(project.TNZRows(), tnzRows);
    QCOMPARE(project.OSCIRows(), osciRows);
    QCOMPARE(project.DataModule.IsModified(), tnzRows + osciRows > 0);
    QVERIFY(project.DataModule.ControlsEnabled());
}

// The same archive read again adds nothing; "read" still counts it all.
void TestReadFromDevice::secondReadingAddsNothing()
{
    TProject project;
    QVERIFY(project.Open());
    auto meter = StartMeter(5, 3);
    for (const char* summary : {"DownloadSummaryForm 5/5 3/3", "DownloadSummaryForm 5/0 3/0"}) {
        const QStringList expected{"DownloadForm", QString(summary)};
        TUser user(expected);
        QVERIFY(ReadFromDevice(nullptr, project.DataModule, TestPort, 9600));
        QCOMPARE(user.Seen(), expected);
    }
    QCOMPARE(project.TNZRows(), 5);
    QCOMPARE(project.OSCIRows(), 3);
}

// Nobody answers and the user gives up: no message, nothing imported.
void TestReadFromDevice::cancelBeforeTheFirstStatusReply()
{
    TProject project;
    QVERIFY(project.Open());
    TSilentPort port;
    MapPort(TestPort, port.Path());
    QElapsedTimer shown;
    TUser user({"DownloadForm"}, [&](QWidget*) {
        if (!shown.isValid())
            shown.start();
        return shown.elapsed() > 400;
    });

    QVERIFY(!ReadFromDevice(nullptr, project.DataModule, TestPort, 9600));
    QCOMPARE(user.Seen(), QStringList{"DownloadForm"});
    QCOMPARE(user.Pending(), 0);
    QVERIFY(project.DataModule.IsAllEmpty());
}

// A cancel while records come keeps and imports those read so far.
void TestReadFromDevice::cancelDuringRecordsImportsWhatWasRead()
{
    TProject project;
    QVERIFY(project.Open());
    auto meter = StartMeter(100, 20, {}, /*paced=*/true);
    TUser user({"DownloadForm", "DownloadSummaryForm"},
               [](QWidget* form) { return GaugeValue(form) >= 8; });

    QVERIFY(ReadFromDevice(nullptr, project.DataModule, TestPort, 9600));
    QCOMPARE(user.Seen().size(), 2);
    const int read = project.TNZRows();
    QVERIFY2(read >= 9 && read < 100, qPrintable(QString::number(read)));
    QCOMPARE(user.Seen().last(), QString("DownloadSummaryForm %1/%1 0/0").arg(read));
    QCOMPARE(project.OSCIRows(), 0);
}

// The adapter is pulled out half-way: the reading ends by itself, the user
// is told so, and every record that had come is added to the project.
void TestReadFromDevice::pulledOutAdapterKeepsWhatWasRead()
{
    TProject project;
    QVERIFY(project.Open());
    TSimFaults faults;
    faults.HangUpAfter = 3 + 20 + 2; // status, name, begin, 20 stress and 2 vibration records
    auto meter = StartMeter(20, 10, faults);
    const QString message = PortLostMessage(TestPort, 20, 2);
    const QStringList expected{"DownloadForm", "QMessageBox: " + message,
                               "DownloadSummaryForm 20/20 2/2"};
    TUser user(expected);

    QVERIFY(ReadFromDevice(nullptr, project.DataModule, TestPort, 9600));
    QCOMPARE(user.Seen(), expected);
    QVERIFY2(message.contains(QStringLiteral("адаптер отключён")) &&
                 message.contains(QStringLiteral("(ТНЗ: 20, ОСЦИ: 2) будут добавлены в проект")),
             qPrintable(message));
    QCOMPARE(project.TNZRows(), 20);
    QCOMPARE(project.OSCIRows(), 2);
}

// Pulled out before any record came: the user is told, and nothing is
// imported or summed up.
void TestReadFromDevice::pulledOutBeforeAnyRecord()
{
    TProject project;
    QVERIFY(project.Open());
    TSimFaults faults;
    faults.HangUpAfter = 1; // the status only
    auto meter = StartMeter(20, 10, faults);
    const QString message = PortLostMessage(TestPort, 0, 0);
    QVERIFY2(message.endsWith(QStringLiteral("Результаты не были прочитаны. Подключите адаптер и "
                                             "повторите чтение.")),
             qPrintable(message));
    const QStringList expected{"DownloadForm", "QMessageBox: " + message};
    TUser user(expected);

    QVERIFY(!ReadFromDevice(nullptr, project.DataModule, TestPort, 9600));
    QCOMPARE(user.Seen(), expected);
    QVERIFY(project.DataModule.IsAllEmpty());
    QVERIFY(!project.DataModule.IsModified());
}

QTEST_MAIN(TestReadFromDevice)
#include "tst_readfromdevice.moc"
