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
#include <QUndoStack>

#include <QRegularExpression>

#include <algorithm>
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
    int TNZRows() const { return DataModule.RowCount(TResultKind::TNZ); }
    int OSCIRows() const { return DataModule.RowCount(TResultKind::OSCI); }

    // Every row of both kinds with all its values but the key, sorted: what
    // two readings must agree on.
    QStringList Rows() const
    {
        QStringList rows;
        for (const TStressRow& r : DataModule.Stress().Rows())
            rows << QStringLiteral("TNZ|%1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11|%12")
                        .arg(r.Date, 0, 'g', 17)
                        .arg(r.Time, 0, 'g', 17)
                        .arg(r.Number)
                        .arg(r.Length)
                        .arg(r.Diameter)
                        .arg(r.ProjEffort)
                        .arg(r.MsrEffort)
                        .arg(double(r.EffortError), 0, 'g', 9)
                        .arg(double(r.DeltaLength), 0, 'g', 9)
                        .arg(double(r.Frequency), 0, 'g', 9)
                        .arg(r.Noise)
                        .arg(r.Nulls);
        for (const TVibrationRow& r : DataModule.Vibration().Rows())
            rows << QStringLiteral("OSCI|%1|%2|%3|%4|%5|%6|%7|%8")
                        .arg(r.Date, 0, 'g', 17)
                        .arg(r.Time, 0, 'g', 17)
                        .arg(r.Number)
                        .arg(QString::fromLatin1(r.Mode.toHex()))
                        .arg(double(r.Frequency), 0, 'g', 9)
                        .arg(r.Noise)
                        .arg(QString::fromLatin1(r.Param.toHex()))
                        .arg(r.Nulls);
        rows.sort();
        return rows;
    }

    // The stress numbers of the rows, ascending.
    QList<int> TNZNumbers() const
    {
        QList<int> numbers;
        for (const TStressRow& r : DataModule.Stress().Rows())
            numbers << r.Number;
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    // Deletes the stress rows with these numbers, as the user does in the grid.
    void DeleteTNZ(const QList<int>& numbers)
    {
        std::vector<int> rows;
        for (int row = 0; row < DataModule.Stress().Count(); ++row)
            if (numbers.contains(DataModule.Stress().At(row).Number))
                rows.push_back(row);
        DataModule.DeleteRows(TResultKind::TNZ, rows);
    }

    // The checks by which a reading of new results asks what the project holds.
    THeldCheck Held(TResultKind kind) const
    {
        const TMainDataModule* module = &DataModule;
        return [module, kind](double dateTime, int32_t number) {
            return module->ResultExists(kind, number, dateTime);
        };
    }
    bool ReadNew()
    {
        return ReadNewFromDevice(nullptr, DataModule, TestPort, 9600, Held(TResultKind::TNZ),
                                 Held(TResultKind::OSCI));
    }
};

// Result k of a series: a minute after the one before, from 1 March 2025,
// 08:00:00 plus `shift` seconds.
TSimDateTime SeriesTime(int k, int shift)
{
    const int seconds = 8 * 3600 + k * 60 + shift;
    TSimDateTime time;
    time.Second = uint8_t(seconds % 60);
    time.Minute = uint8_t(seconds / 60 % 60);
    time.Hour = uint8_t(seconds / 3600 % 24);
    time.Day = uint8_t(1 + seconds / 86400);
    time.Month = 3;
    time.Year = 25;
    return time;
}

TSimTnzRecord TnzResult(int k, int number, int shift = 0)
{
    TSimTnzFields fields;
    fields.DateTime = SeriesTime(k, shift);
    fields.Number = uint16_t(number);
    fields.LengthCm = uint16_t(300 + k % 50);
    fields.ProjEffort = 900;
    fields.DiameterMm = 12;
    fields.Noise = uint8_t(k % 20);
    fields.Frequency = 30.0f + float(k % 7);
    return EncodeTnz(fields);
}

TSimOsciRecord OsciResult(int k, int number, int shift = 0)
{
    TSimOsciFields fields;
    fields.DateTime = SeriesTime(k, shift + 30);
    fields.Number = uint16_t(number);
    fields.Displacement = 0.25f;
    fields.Velocity = 1.5f + float(k % 5);
    fields.Frequency = 50;
    fields.Noise = uint8_t(k % 9);
    fields.ParamFlags = 4;
    return EncodeOsci(fields);
}

// A meter's archive of a series: results numbered from 1, a minute apart.
// Another meter, or the archive refilled after a clear, is the same series
// shifted in time.
TSimArchive Series(int tnzCount, int osciCount, int shift = 0)
{
    TSimArchive archive;
    for (int k = 0; k < tnzCount; ++k)
        archive.Tnz.push_back(TnzResult(k, k + 1, shift));
    for (int k = 0; k < osciCount; ++k)
        archive.Osci.push_back(OsciResult(k, k + 1, shift));
    return archive;
}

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
Q_DECLARE_METATYPE(TSimArchive)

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
    void readingNewAddsWhatAWholeReadingAdds_data();
    void readingNewAddsWhatAWholeReadingAdds();
    void readingNewFromABusyMeter_data();
    void readingNewFromABusyMeter();
    void cancelWhileReadingNewKeepsTheNewest();
    void hungUpLineWhileReadingNewLosesNothing();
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
    // The whole reading is one step: one «Отменить» takes it back.
    QCOMPARE(project.DataModule.UndoStack()->count(), tnzRows + osciRows > 0 ? 1 : 0);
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
    // A reading that adds nothing leaves no empty step to undo.
    QCOMPARE(project.DataModule.UndoStack()->count(), 1);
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

void TestReadFromDevice::readingNewAddsWhatAWholeReadingAdds_data()
{
    QTest::addColumn<TSimArchive>("before"); // read whole into the project first
    QTest::addColumn<QList<int>>("deleted"); // stress numbers then deleted from the project
    QTest::addColumn<TSimArchive>("now");    // what the meter holds at the reading
    QTest::addColumn<QString>("summary");    // of the reading of new results; empty: not known
    // Stress numbers a whole reading brings back and a reading of new ones does not.
    QTest::addColumn<QList<int>>("staysDeleted");

    const TSimArchive none;
    QTest::newRow("ten new of each")
        << Series(50, 40) << QList<int>{} << Series(60, 50)
        << "DownloadSummaryForm 13/10 13/10 held 47/37" << QList<int>{};
    QTest::newRow("nothing new") << Series(20, 20) << QList<int>{} << Series(20, 20)
                                 << "DownloadSummaryForm 3/0 3/0 held 17/17" << QList<int>{};
    QTest::newRow("fewer than three held")
        << Series(2, 1) << QList<int>{} << Series(6, 4) << "DownloadSummaryForm 6/4 4/3 held 0/0"
        << QList<int>{};
    QTest::newRow("empty project") << none << QList<int>{} << Series(20, 10)
                                   << "DownloadSummaryForm 20/20 10/10 held 0/0" << QList<int>{};
    QTest::newRow("empty meter") << Series(5, 5) << QList<int>{} << none
                                 << "DownloadSummaryForm 0/0 0/0 held 0/0" << QList<int>{};
    // Cleared on the meter and measured again: the same numbers at other times.
    QTest::newRow("archive cleared and refilled with fewer")
        << Series(50, 40) << QList<int>{} << Series(8, 5, 86400)
        << "DownloadSummaryForm 8/8 5/5 held 0/0" << QList<int>{};
    QTest::newRow("another meter, same day")
        << Series(40, 30) << QList<int>{} << Series(30, 20, 15)
        << "DownloadSummaryForm 30/30 20/20 held 0/0" << QList<int>{};
    // Number 48 lies among the newest: the run of held ones starts again
    // after it, and it comes back. 6 to 10 lie below where the reading ends.
    QTest::newRow("rows partly deleted")
        << Series(50, 40) << QList<int>{6, 7, 8, 9, 10, 48} << Series(60, 50)
        << "DownloadSummaryForm 16/11 13/10 held 44/37" << QList<int>{6, 7, 8, 9, 10};

    // The meter stored stress result 20 twice at the boundary; vibration
    // result 10 comes again one second later, which is another result.
    TSimArchive twice = Series(20, 10);
    twice.Tnz.push_back(TnzResult(19, 20));
    for (int k = 20; k < 24; ++k)
        twice.Tnz.push_back(TnzResult(k, k + 1));
    twice.Osci.push_back(OsciResult(9, 10, 1));
    for (int k = 10; k < 12; ++k)
        twice.Osci.push_back(OsciResult(k, k + 1));
    QTest::newRow("equal date-time and number at the boundary")
        << Series(20, 10) << QList<int>{} << twice << "DownloadSummaryForm 7/4 6/3 held 18/7"
        << QList<int>{};

    // Generated results: invalid dates that all become one fallback time,
    // missing values, repeated numbers.
    TSimArchive generated = GenerateArchive(70, 45, 5);
    TSimArchive older = generated;
    older.Tnz.resize(55);
    older.Osci.resize(30);
    QTest::newRow("generated archive grown")
        << older << QList<int>{} << generated << QString() << QList<int>{};
}

// The reading of new results against a whole reading of the same archive into
// the same project: the same rows come out, except rows deleted below where
// the reading of new results stops.
void TestReadFromDevice::readingNewAddsWhatAWholeReadingAdds()
{
    QFETCH(TSimArchive, before);
    QFETCH(QList<int>, deleted);
    QFETCH(TSimArchive, now);
    QFETCH(QString, summary);
    QFETCH(QList<int>, staysDeleted);
    TSimOptions options;
    options.Archive = before;
    TInstrumentSimulator meter(options);
    MapPort(TestPort, meter.Start());

    TProject whole;
    TProject fresh;
    for (TProject* project : {&whole, &fresh}) {
        QVERIFY(project->Open());
        if (!before.Tnz.empty() || !before.Osci.empty()) {
            TUser user({"DownloadForm", "DownloadSummaryForm"});
            QVERIFY(ReadFromDevice(nullptr, project->DataModule, TestPort, 9600));
        }
        project->DeleteTNZ(deleted);
    }
    QCOMPARE(fresh.Rows(), whole.Rows());

    meter.SetArchive(now);
    {
        TUser user({"DownloadForm", "DownloadSummaryForm"});
        QVERIFY(ReadFromDevice(nullptr, whole.DataModule, TestPort, 9600));
        QCOMPARE(user.Seen().size(), 2);
        // The whole reading's summary has no row of records taken as held.
        QVERIFY2(!user.Seen().last().contains("held"), qPrintable(user.Seen().last()));
    }
    const uint64_t recordsBefore =
        meter.Counters().ByCommand[cmdGetTNZResult] + meter.Counters().ByCommand[cmdGetOSCIResult];
    {
        TUser user({"DownloadForm", "DownloadSummaryForm"});
        QVERIFY(fresh.ReadNew());
        QCOMPARE(user.Seen().size(), 2);
        if (!summary.isEmpty())
            QCOMPARE(user.Seen().last(), summary);
        QCOMPARE(user.Pending(), 0);
    }

    // Only the records the summary counts as read went over the line.
    if (!summary.isEmpty()) {
        const QStringList counts = summary.split(QRegularExpression("[ /]"));
        const uint64_t read = counts[1].toULongLong() + counts[3].toULongLong();
        QCOMPARE(meter.Counters().ByCommand[cmdGetTNZResult] +
                     meter.Counters().ByCommand[cmdGetOSCIResult] - recordsBefore,
                 read);
    }

    QStringList expected = whole.Rows();
    if (!staysDeleted.isEmpty()) {
        QList<int> numbers = whole.TNZNumbers();
        for (int number : staysDeleted)
            QVERIFY(numbers.removeOne(number));
        QCOMPARE(fresh.TNZNumbers(), numbers);
        QCOMPARE(fresh.Rows().size(), expected.size() - staysDeleted.size());
    } else {
        QCOMPARE(fresh.Rows(), expected);
    }
}

void TestReadFromDevice::readingNewFromABusyMeter_data()
{
    QTest::addColumn<uint32_t>("busyAfter"); // record replies
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QList<int>>("added"); // stress numbers added

    const QString busy = "QMessageBox: " + BusyText;
    QTest::newRow("among the new stress results")
        << 5u << QStringList{"DownloadForm", busy, "DownloadSummaryForm 5/5 0/0 held 0/0"}
        << QList<int>{56, 57, 58, 59, 60};
    QTest::newRow("among the vibration results")
        << 13u + 4u << QStringList{"DownloadForm", busy, "DownloadSummaryForm 13/10 4/4 held 47/0"}
        << QList<int>{51, 52, 53, 54, 55, 56, 57, 58, 59, 60};
}

// A meter busy in the middle of a reading of new results: the message, then
// what was read is imported, the newest results first in line.
void TestReadFromDevice::readingNewFromABusyMeter()
{
    QFETCH(uint32_t, busyAfter);
    QFETCH(QStringList, seen);
    QFETCH(QList<int>, added);
    TSimOptions options;
    options.Archive = Series(50, 40);
    TInstrumentSimulator meter(options);
    MapPort(TestPort, meter.Start());
    TProject project;
    QVERIFY(project.Open());
    {
        TUser user({"DownloadForm", "DownloadSummaryForm"});
        QVERIFY(ReadFromDevice(nullptr, project.DataModule, TestPort, 9600));
    }
    const QList<int> numbersBefore = project.TNZNumbers();
    meter.SetArchive(Series(60, 50));
    TSimFaults faults;
    faults.BusyAfterRecords = busyAfter;
    meter.SetFaults(faults);

    TUser user(seen);
    QVERIFY(project.ReadNew());
    QCOMPARE(user.Seen(), seen);
    QCOMPARE(project.TNZNumbers(), numbersBefore + added);
}

// A cancel while the newest records come keeps those, in index order, and
// nothing older.
void TestReadFromDevice::cancelWhileReadingNewKeepsTheNewest()
{
    TSimOptions options;
    options.Archive = Series(100, 20);
    options.Paced = true;
    TInstrumentSimulator meter(options);
    MapPort(TestPort, meter.Start());
    TProject project;
    QVERIFY(project.Open());
    TUser user({"DownloadForm", "DownloadSummaryForm"},
               [](QWidget* form) { return GaugeValue(form) >= 8; });

    QVERIFY(project.ReadNew());
    QCOMPARE(user.Seen().size(), 2);
    const int read = project.TNZRows();
    QVERIFY2(read >= 10 && read < 100, qPrintable(QString::number(read)));
    QCOMPARE(user.Seen().last(), QString("DownloadSummaryForm %1/%1 0/0 held 0/0").arg(read));
    QList<int> newest;
    for (int number = 100 - read + 1; number <= 100; ++number)
        newest << number;
    QCOMPARE(project.TNZNumbers(), newest);
    // Imported in the meter's order: the rows' keys rise with the numbers.
    const TResultTable<TStressRow>& stress = project.DataModule.Stress();
    for (int row = 1; row < stress.Count(); ++row)
        QCOMPARE(stress.At(row).Key > stress.At(row - 1).Key,
                 stress.At(row).Number > stress.At(row - 1).Number);
    QCOMPARE(project.OSCIRows(), 0);
}

// The line goes dead among the newest records: the reading ends as for a
// pulled-out adapter and keeps every record that had come.
void TestReadFromDevice::hungUpLineWhileReadingNewLosesNothing()
{
    TSimOptions options;
    options.Archive = Series(20, 10);
    options.Faults.HangUpAfter = 3 + 7; // status, name, begin and 7 stress records
    TInstrumentSimulator meter(options);
    MapPort(TestPort, meter.Start());
    TProject project;
    QVERIFY(project.Open());
    const QStringList expected{"DownloadForm", "QMessageBox: " + PortLostMessage(TestPort, 7, 0),
                               "DownloadSummaryForm 7/7 0/0 held 0/0"};
    TUser user(expected);

    QVERIFY(project.ReadNew());
    QCOMPARE(user.Seen(), expected);
    QCOMPARE(project.TNZNumbers(), (QList<int>{14, 15, 16, 17, 18, 19, 20}));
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
