// The worker and its progress window over a real port: what the worker
// signals, what the window takes from it, how it closes, and how a cancel ends
// the reading.

#include "CommEngine.h"
#include "DownloadForm.h"
#include "DownloadSummaryForm.h"
#include "DownloadTestSupport.h"
#include "DownloadThread.h"
#include "InstrumentSimulator.h"
#include "LayoutCheck.h"
#include "ModalDriver.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace {

constexpr int TestPort = 7;

// A connected engine and a progress window running the worker over it.
struct TReadingFixture
{
    TCommEngine Engine;
    std::unique_ptr<TDownloadForm> Form;

    TReadingFixture() = default;
    explicit TReadingFixture(std::unique_ptr<TCommPort> port) : Engine(std::move(port)) {}

    bool Start(const std::string& portPath)
    {
        MapPort(TestPort, portPath);
        if (!Engine.Connect(TestPort, 9600))
            return false;
        Form = std::make_unique<TDownloadForm>();
        Form->RunDownloadThread(Engine);
        return true;
    }
    const TDownloadOutcome& Outcome() const { return Form->Outcome(); }
};

// A simulated instrument on a pseudo-terminal.
struct TSimulatedMeter
{
    TSimArchive Archive;
    std::unique_ptr<TInstrumentSimulator> Sim;
    std::string Path;

    TSimulatedMeter(size_t tnzCount, size_t osciCount, const TSimFaults& faults = {},
                    bool paced = false)
    {
        TSimOptions options;
        options.Archive = GenerateArchive(tnzCount, osciCount, 42);
        options.Faults = faults;
        options.Paced = paced;
        Archive = options.Archive;
        Sim = std::make_unique<TInstrumentSimulator>(std::move(options));
        Path = Sim->Start();
    }
};

// A worker run on a thread of its own, with every signal it sent.
struct TWorkerRun
{
    QList<int> Progress;
    int FinishedCount = 0;
    TDownloadOutcome Outcome;
    bool EndedInAMinute = false;

    // onProgress runs on the worker's thread at each percentage.
    explicit TWorkerRun(TCommEngine& engine, const std::function<void(int)>& onProgress = {})
    {
        TDownloadThread worker(engine);
        // Without a receiver the handlers run on the worker's thread; they are
        // read here only after it has ended.
        QObject::connect(&worker, &TDownloadThread::progress, [this, &onProgress](int p) {
            Progress << p;
            if (onProgress)
                onProgress(p);
        });
        QObject::connect(&worker, &TDownloadThread::finished,
                         [this](const TDownloadOutcome& outcome) {
                             ++FinishedCount;
                             Outcome = outcome;
                         });
        std::unique_ptr<QThread> thread(QThread::create([&worker] { worker.Run(); }));
        thread->start();
        EndedInAMinute = thread->wait(QDeadlineTimer(60000));
        if (!EndedInAMinute) {
            worker.Cancel();
            thread->wait();
        }
    }
};

// What the gauge should be told: every whole percentage reached, once.
QList<int> PercentSteps(int total)
{
    QList<int> steps;
    for (int done = 1; done <= total; ++done) {
        const int p = done * 100 / total;
        if (steps.isEmpty() || steps.last() != p)
            steps << p;
    }
    return steps;
}

void CompareRecords(const TDownloadOutcome& outcome, const TSimArchive& archive, int tnzCount,
                    int osciCount)
{
    QVERIFY(outcome.TNZ.size() >= size_t(tnzCount));
    QVERIFY(outcome.OSCI.size() >= size_t(osciCount));
    for (int k = 0; k < tnzCount; ++k)
        QVERIFY2(outcome.TNZ[size_t(k)].Bytes == archive.Tnz[size_t(k)],
                 qPrintable(QString("stress record %1").arg(k)));
    for (int k = 0; k < osciCount; ++k)
        QVERIFY2(outcome.OSCI[size_t(k)].Bytes == archive.Osci[size_t(k)],
                 qPrintable(QString("vibration record %1").arg(k)));
}

// A step that waits for the progress window until `until` says so or a minute
// has passed, then cancels it; a window of another kind ends the wait at once.
TModalDriver::TWait CancelWhen(std::function<bool(QWidget* form)> until, bool* gaveUp = nullptr)
{
    auto shown = std::make_shared<QElapsedTimer>();
    return [shown, until, gaveUp](QWidget* modal) {
        if (modal->objectName() != "DownloadForm")
            return true;
        if (!shown->isValid())
            shown->start();
        const bool late = shown->elapsed() > 60000;
        if (!until(modal) && !late)
            return false;
        if (late && gaveUp != nullptr)
            *gaveUp = true;
        ClickCancel(modal);
        return true;
    };
}

// A port that lets a number of requests through and then stops the worker in
// the next write, as a driver that hangs in the kernel would, until released
// (or half a minute has passed, so that a broken test cannot hang).
class TStallingPort : public TCommPort
{
public:
    explicit TStallingPort(int writesBeforeStall) : FWritesLeft(writesBeforeStall) {}

    bool WriteData(const void* buffer, uint32_t count, uint32_t& bytesWritten) override
    {
        {
            std::unique_lock<std::mutex> lock(FMutex);
            if (FWritesLeft-- <= 0 && !FReleased) {
                FStalled = true;
                FChanged.wait_for(lock, std::chrono::seconds(30), [this] { return FReleased; });
                FStalled = false;
            }
        }
        return TCommPort::WriteData(buffer, count, bytesWritten);
    }

    bool Stalled() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FStalled;
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FReleased = true;
        FChanged.notify_all();
    }

private:
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    int FWritesLeft;
    bool FStalled = false;
    bool FReleased = false;
};

} // namespace

Q_DECLARE_METATYPE(TSimFaults)

class TestDownloadForm : public QObject
{
    Q_OBJECT
private slots:
    void workerReadsTheWholeArchive_data();
    void workerReadsTheWholeArchive();
    void windowClosesByItselfWithTheRecords();
    void busyInstrumentKeepsWhatWasRead_data();
    void busyInstrumentKeepsWhatWasRead();
    void otherInstrumentTypeIsRefused_data();
    void otherInstrumentTypeIsRefused();
    void archiveChangingDuringTheReading_data();
    void archiveChangingDuringTheReading();
    void progressFollowsAVibrationCountThatChanges_data();
    void progressFollowsAVibrationCountThatChanges();
    void cancelDuringRecordsKeepsWhatWasRead();
    void silentMeterNoticeComesAndGoes();
    void hungUpLineEndsTheReading();
    void cancelWithoutAnswer_data();
    void cancelWithoutAnswer();
    void workerStillRunningAfterTheCloseWaitIsNotTaken();
    void destroyingAnUnclosedWindowStopsTheWorker();
    void workerReadsNewestFirst_data();
    void workerReadsNewestFirst();
    void windowAsksTheProjectOnItsOwnThread();
    void progressInWords_data();
    void progressInWords();
    void windowsShowEveryTextWhole_data();
    void windowsShowEveryTextWhole();
};

void TestDownloadForm::workerReadsTheWholeArchive_data()
{
    QTest::addColumn<int>("tnzCount");
    QTest::addColumn<int>("osciCount");
    QTest::addColumn<TSimFaults>("faults");
    QTest::addColumn<QList<int>>("progress");

    QTest::newRow("empty archive") << 0 << 0 << TSimFaults{} << QList<int>{};
    QTest::newRow("3 + 1") << 3 << 1 << TSimFaults{} << QList<int>{25, 50, 75, 100};
    QTest::newRow("only vibration") << 0 << 2 << TSimFaults{} << QList<int>{50, 100};
    QTest::newRow("300 records") << 180 << 120 << TSimFaults{} << PercentSteps(300);

    // Every fault of the line is retried until the record comes whole.
    TSimFaults wrongIndex;
    wrongIndex.WrongIndexEvery = 3;
    TSimFaults corrupt;
    corrupt.CorruptChecksumEvery = 4;
    TSimFaults dropped;
    dropped.DropEvery = 5;
    TSimFaults truncated;
    truncated.TruncateEvery = 3;
    TSimFaults garbage;
    garbage.GarbageEvery = 2;
    QTest::newRow("wrong record index") << 6 << 6 << wrongIndex << PercentSteps(12);
    QTest::newRow("corrupted checksum") << 6 << 6 << corrupt << PercentSteps(12);
    QTest::newRow("dropped replies") << 6 << 6 << dropped << PercentSteps(12);
    QTest::newRow("truncated replies") << 6 << 6 << truncated << PercentSteps(12);
    QTest::newRow("garbage after replies") << 6 << 6 << garbage << PercentSteps(12);
}

// The worker signals every whole percentage once, then its end once, and
// hands over every record exactly as the instrument sent it.
void TestDownloadForm::workerReadsTheWholeArchive()
{
    QFETCH(int, tnzCount);
    QFETCH(int, osciCount);
    QFETCH(TSimFaults, faults);
    QFETCH(QList<int>, progress);
    TSimulatedMeter meter(size_t(tnzCount), size_t(osciCount), faults);
    QVERIFY(!meter.Path.empty());
    MapPort(TestPort, meter.Path);
    TCommEngine engine;
    QVERIFY(engine.Connect(TestPort, 9600));

    const TWorkerRun run(engine);
    QVERIFY(run.EndedInAMinute);
    QCOMPARE(run.FinishedCount, 1);
    QCOMPARE(run.Progress, progress);
    QCOMPARE(run.Outcome.ResultCode, int(drSuccess));
    QCOMPARE(run.Outcome.TNZRead, tnzCount);
    QCOMPARE(run.Outcome.OSCIRead, osciCount);
    QCOMPARE(run.Outcome.DeviceName, std::string("TNZ-OSCI-2.4"));
    QCOMPARE(run.Outcome.TNZ.size(), size_t(tnzCount));
    QCOMPARE(run.Outcome.OSCI.size(), size_t(osciCount));
    CompareRecords(run.Outcome, meter.Archive, tnzCount, osciCount);
}

// The window follows the worker to its end, closes by itself and holds what
// it brought.
void TestDownloadForm::windowClosesByItselfWithTheRecords()
{
    TSimulatedMeter meter(3, 1);
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    TModalDriver driver;
    driver.SetDescriber(DescribeWindow);
    driver.Ignore("DownloadForm");
    TProgressGiveUp giveUp;

    reading.Form->exec();
    QVERIFY(!giveUp.Fired());
    QCOMPARE(driver.Seen(), QStringList{"DownloadForm"});
    QCOMPARE(GaugeValue(reading.Form.get()), 100);
    QCOMPARE(reading.Form->ResultCode(), int(drSuccess));
    QCOMPARE(reading.Form->TNZRead(), 3);
    QCOMPARE(reading.Form->OSCIRead(), 1);
    QCOMPARE(reading.Form->DeviceName(), QStringLiteral("TNZ-OSCI-2.4"));
    CompareRecords(reading.Outcome(), meter.Archive, 3, 1);
}

void TestDownloadForm::busyInstrumentKeepsWhatWasRead_data()
{
    QTest::addColumn<bool>("inVibrationPhase");
    QTest::addColumn<int>("fromRecord");
    QTest::addColumn<int>("tnzRead");
    QTest::addColumn<int>("osciRead");
    QTest::newRow("stress phase") << false << 2 << 2 << 0;
    QTest::newRow("first vibration record") << true << 0 << 4 << 0;
    QTest::newRow("vibration phase") << true << 3 << 4 << 3;
}

// A busy status after a failed record ends the reading with code 3; the
// records before stay.
void TestDownloadForm::busyInstrumentKeepsWhatWasRead()
{
    QFETCH(bool, inVibrationPhase);
    QFETCH(int, fromRecord);
    QFETCH(int, tnzRead);
    QFETCH(int, osciRead);
    TSimFaults faults;
    faults.BusyFromRecord = fromRecord;
    faults.BusyPhase = inVibrationPhase ? TSimPhase::Osci : TSimPhase::Tnz;
    TSimulatedMeter meter(4, 5, faults);
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    TProgressGiveUp giveUp;

    reading.Form->exec();
    QVERIFY(!giveUp.Fired());
    QCOMPARE(reading.Form->ResultCode(), int(drDeviceBusy));
    QCOMPARE(reading.Form->TNZRead(), tnzRead);
    QCOMPARE(reading.Form->OSCIRead(), osciRead);
    CompareRecords(reading.Outcome(), meter.Archive, tnzRead, osciRead);
}

void TestDownloadForm::otherInstrumentTypeIsRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("lower case") << QByteArray("tnz-osci-2.4") << "tnz-osci-2.4";
    QTest::newRow("trailing space") << QByteArray("TNZ-OSCI-2.4 ") << "TNZ-OSCI-2.4 ";
    QTest::newRow("trailing zero byte") << QByteArray("TNZ-OSCI-2.4\0", 13) << "TNZ-OSCI-2.4?";
    QTest::newRow("shorter") << QByteArray("TNZ-OSCI-2") << "TNZ-OSCI-2";
    QTest::newRow("empty") << QByteArray() << "";
}

// Any name but the exact one ends the reading before a record is asked for.
void TestDownloadForm::otherInstrumentTypeIsRefused()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    TSimFaults faults;
    faults.DeviceName = name.toStdString();
    TSimulatedMeter meter(3, 3, faults);
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    TProgressGiveUp giveUp;

    reading.Form->exec();
    QVERIFY(!giveUp.Fired());
    QCOMPARE(reading.Form->ResultCode(), int(drWrongDevice));
    QCOMPARE(reading.Form->TNZRead(), 0);
    QCOMPARE(reading.Form->OSCIRead(), 0);
    QCOMPARE(reading.Form->DeviceName(), shown);
    const TSimCounters counters = meter.Sim->Counters();
    QCOMPARE(counters.ByCommand[cmdGetDeviceName], uint64_t(1));
    QCOMPARE(counters.ByCommand[cmdBeginRead], uint64_t(0));
    QCOMPARE(counters.ByCommand[cmdGetTNZResult] + counters.ByCommand[cmdGetOSCIResult],
             uint64_t(0));
}

void TestDownloadForm::archiveChangingDuringTheReading_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("read");
    // A status poll after a failed record tells the new size.
    QTest::newRow("shrinks") << 12 << 7 << 7;
    QTest::newRow("grows") << 6 << 12 << 6;
}

// The count polled after a failure bounds the reading as well as the array
// sized at the start: a shrunken archive ends the reading at its new size,
// and a grown one never makes the worker write beyond the array.
void TestDownloadForm::archiveChangingDuringTheReading()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, read);
    TSimulatedMeter meter(size_t(before), 0, {}, /*paced=*/true);
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    bool changed = false;
    bool gaveUp = false;
    TModalDriver driver;
    driver.ThenWhen(CancelWhen(
        [&](QWidget* form) {
            if (!changed && GaugeValue(form) >= 20) {
                meter.Sim->SetArchive(GenerateArchive(size_t(after), 0, 42));
                TSimFaults faults;
                faults.DropEvery = 3; // forces status polls while records remain
                meter.Sim->SetFaults(faults);
                changed = true;
            }
            return false; // the window closes by itself
        },
        &gaveUp));

    reading.Form->exec();
    QVERIFY(changed);
    QVERIFY(!gaveUp);
    QCOMPARE(reading.Form->ResultCode(), int(drSuccess));
    QCOMPARE(reading.Form->TNZRead(), read);
    QCOMPARE(reading.Outcome().TNZ.size(), size_t(before));
    QCOMPARE(reading.Form->OSCIRead(), 0);
}

void TestDownloadForm::progressFollowsAVibrationCountThatChanges_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("grows") << 2 << 12;
    QTest::newRow("shrinks") << 10 << 3;
}

// The vibration records are counted anew when their turn comes: the gauge
// rises to 100 % and never beyond, however the count changed meanwhile.
void TestDownloadForm::progressFollowsAVibrationCountThatChanges()
{
    QFETCH(int, before);
    QFETCH(int, after);
    constexpr int Stress = 6;
    TSimulatedMeter meter(Stress, size_t(before));
    MapPort(TestPort, meter.Path);
    TCommEngine engine;
    QVERIFY(engine.Connect(TestPort, 9600));
    bool changed = false;
    const TWorkerRun run(engine, [&](int) {
        if (changed)
            return;
        meter.Sim->SetArchive(GenerateArchive(Stress, size_t(after), 42));
        TSimFaults faults;
        faults.DropEvery = 3; // forces a status poll while stress records remain
        meter.Sim->SetFaults(faults);
        changed = true;
    });
    QVERIFY(run.EndedInAMinute);
    QCOMPARE(run.Outcome.ResultCode, int(drSuccess));
    QCOMPARE(run.Outcome.TNZRead, Stress);
    QCOMPARE(run.Outcome.OSCIRead, after);
    QVERIFY(!run.Progress.isEmpty());
    for (qsizetype k = 1; k < run.Progress.size(); ++k)
        QVERIFY2(run.Progress[k] > run.Progress[k - 1], qPrintable(QString::number(k)));
    QCOMPARE(run.Progress.last(), 100);
}

// Cancelling while records come keeps those read so far, with code 0.
void TestDownloadForm::cancelDuringRecordsKeepsWhatWasRead()
{
    TSimulatedMeter meter(150, 50, {}, /*paced=*/true);
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    TModalDriver driver;
    driver.ThenWhen(CancelWhen([](QWidget* form) { return GaugeValue(form) >= 5; }));

    reading.Form->exec();
    QCOMPARE(driver.Pending(), 0);
    QCOMPARE(reading.Form->ResultCode(), int(drSuccess));
    const int read = reading.Form->TNZRead();
    QVERIFY2(read >= 10 && read < 150, qPrintable(QString::number(read)));
    QCOMPARE(reading.Form->OSCIRead(), 0);
    CompareRecords(reading.Outcome(), meter.Archive, read, 0);
}

// A meter that does not answer is named in the window after two seconds while
// the worker keeps trying; the window grows by the notice, and the notice goes
// once the meter answers.
void TestDownloadForm::silentMeterNoticeComesAndGoes()
{
    TSimFaults silent;
    silent.DropEvery = 1;
    TSimulatedMeter meter(150, 0, silent, /*paced=*/true);
    QElapsedTimer sinceStart; // started before the worker
    sinceStart.start();
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    qint64 noticeAfter = -1;
    int heightBefore = -1;
    int heightWithNotice = -1;
    bool noticeGone = false;
    TModalDriver driver;
    driver.ThenWhen(CancelWhen([&](QWidget* form) {
        if (heightBefore < 0)
            heightBefore = form->height();
        if (noticeAfter < 0) {
            if (SilenceNoticeShown(form))
                noticeAfter = sinceStart.elapsed();
            return false;
        }
        if (heightWithNotice < 0) {
            // The window takes its new size once its layout has run.
            if (form->height() <= heightBefore)
                return false;
            heightWithNotice = form->height();
            meter.Sim->SetFaults({}); // the cable is plugged in
            return false;
        }
        noticeGone = !SilenceNoticeShown(form) && form->height() == heightBefore;
        return noticeGone;
    }));

    reading.Form->exec();
    QVERIFY2(noticeAfter >= TDownloadForm::SilenceNoticeMs,
             qPrintable(QString::number(noticeAfter)));
    QVERIFY2(heightWithNotice > heightBefore, qPrintable(QString::number(heightWithNotice)));
    QVERIFY(noticeGone);
    // It says what to check, on which device.
    const QString notice = reading.Form->findChild<QLabel*>("SilenceLabel")->text();
    QVERIFY2(notice.startsWith(QStringLiteral("Прибор не отвечает. Проверьте, что он включён и "
                                              "кабель подключён к выбранному порту (")) &&
                 notice.contains(QString::fromStdString(meter.Path)),
             qPrintable(notice));
}

// When the line dies (the instrument hangs up, the adapter is pulled) every
// exchange fails at once: retrying is useless, so the reading ends by itself,
// at once, with what was read and the code that says the port went away.
void TestDownloadForm::hungUpLineEndsTheReading()
{
    TSimFaults faults;
    faults.HangUpAfter = 3 + 8; // status, name, begin, then 8 stress records
    TSimulatedMeter meter(20, 20, faults);
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    TProgressGiveUp giveUp;

    reading.Form->exec();
    QVERIFY(!giveUp.Fired());
    QCOMPARE(reading.Form->ResultCode(), int(drPortLost));
    QCOMPARE(reading.Form->TNZRead(), 8);
    QCOMPARE(reading.Form->OSCIRead(), 0);
    CompareRecords(reading.Outcome(), meter.Archive, 8, 0);
}

void TestDownloadForm::cancelWithoutAnswer_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << "button";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("Enter") << "return";
}

// Nobody answers: the window stays at 0 until the user cancels, then the worker
// ends with "no answer" and the window hands back nothing.
void TestDownloadForm::cancelWithoutAnswer()
{
    QFETCH(QString, how);
    TSilentPort port;
    TReadingFixture reading;
    QVERIFY(reading.Start(port.Path()));

    QElapsedTimer shown;
    int gaugeSeen = -1;
    TModalDriver driver;
    driver.SetDescriber(DescribeWindow);
    driver.ThenWhen([&](QWidget* modal) {
        if (!shown.isValid())
            shown.start();
        if (shown.elapsed() < 500)
            return false;
        gaugeSeen = GaugeValue(modal);
        if (how == "button")
            ClickCancel(modal);
        else
            QTest::keyClick(modal, how == "escape" ? Qt::Key_Escape : Qt::Key_Return);
        return true;
    });
    reading.Form->exec();
    QCOMPARE(driver.Seen(), QStringList{"DownloadForm"});
    QVERIFY(!driver.ForcedClose());
    QCOMPARE(gaugeSeen, 0);
    QCOMPARE(reading.Form->ResultCode(), int(drNoAnswer));
    QCOMPARE(reading.Form->TNZRead(), 0);
    QCOMPARE(reading.Form->OSCIRead(), 0);
    // The worker had ended within the close's wait: its outcome is the window's.
    QVERIFY(reading.Form->Worker()->IsFinished());
    QVERIFY(reading.Outcome().TNZ.empty() && reading.Outcome().OSCI.empty());
}

// A worker stuck in the line (a driver that never returns) when the window is
// cancelled: the window closes after its wait all the same, and takes nothing
// of the worker, not even once it ends later; destroying the window waits for
// it.
void TestDownloadForm::workerStillRunningAfterTheCloseWaitIsNotTaken()
{
    TSimulatedMeter meter(20, 0);
    auto owned = std::make_unique<TStallingPort>(3 + 5); // status, name, begin, 5 records
    TStallingPort& port = *owned;
    TReadingFixture reading(std::move(owned));
    QVERIFY(reading.Start(meter.Path));
    const TDownloadThread* worker = reading.Form->Worker();
    QElapsedTimer sinceCancel;
    TModalDriver driver;
    driver.ThenWhen(CancelWhen([&](QWidget*) {
        if (!port.Stalled())
            return false;
        sinceCancel.start();
        return true;
    }));

    reading.Form->exec();
    const qint64 waited = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
    const bool stillStalled = port.Stalled();
    port.Release();
    // It did wait (a timer may round its end by a few milliseconds).
    QVERIFY2(waited >= TDownloadForm::CloseWaitMs * 9 / 10, qPrintable(QString::number(waited)));
    QVERIFY2(stillStalled, "the window waited for the worker to end");
    QTRY_VERIFY_WITH_TIMEOUT(worker->IsFinished(), 30000);
    QTest::qWait(50); // its final signal would be delivered now
    QCOMPARE(reading.Form->ResultCode(), int(drSuccess));
    QCOMPARE(reading.Form->TNZRead(), 0);
    QCOMPARE(reading.Form->OSCIRead(), 0);
    QVERIFY(reading.Outcome().TNZ.empty());
    QVERIFY(reading.Form->DeviceName().isEmpty());
    reading.Form.reset();
}

// A window destroyed without ever being closed (an error before it was shown)
// must not leave its worker polling a silent port for ever.
void TestDownloadForm::destroyingAnUnclosedWindowStopsTheWorker()
{
    TSilentPort port;
    TReadingFixture reading;
    QVERIFY(reading.Start(port.Path()));
    QTest::qWait(300);
    QElapsedTimer timer;
    timer.start();
    reading.Form.reset();
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void TestDownloadForm::windowsShowEveryTextWhole_data()
{
    AddFontRows();
}

// Both windows at the desktop's font sizes, with their longest texts: the
// silent-meter notice, and counts as large as an archive can hold.
void TestDownloadForm::windowsShowEveryTextWhole()
{
    QFETCH(QFont, font);
    TApplicationFont applicationFont(font);
    {
        TDownloadForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(FindLayoutFault(&form), QString());
        const QSize plain = form.size();
        auto* notice = form.findChild<QLabel*>("SilenceLabel");
        QVERIFY(notice);
        notice->show();
        QTRY_VERIFY(form.height() > plain.height());
        QCOMPARE(FindLayoutFault(&form), QString());
        QCOMPARE(form.width(), plain.width());
        QVERIFY(form.width() >= 273 && plain.height() >= 97);
        // The longest words under the gauge.
        auto* counts = form.findChild<QLabel*>("CountsLabel");
        auto* repeated = form.findChild<QLabel*>("RepeatedLabel");
        QVERIFY(counts && repeated);
        counts->setText(TDownloadForm::ProgressText(131070, 131070));
        repeated->setText(TDownloadForm::RepeatedText(4000000000u));
        repeated->show();
        QTRY_COMPARE(FindLayoutFault(&form), QString());
    }
    for (const int count : {0, 65535}) {
        TDownloadSummaryForm summary;
        summary.SetTNZInDevice(count);
        summary.SetTNZNew(count);
        summary.SetOSCIInDevice(count);
        summary.SetOSCINew(count);
        if (count > 0)
            summary.SetTakenAsHeld(count, count);
        summary.show();
        QVERIFY(QTest::qWaitForWindowExposed(&summary));
        QCOMPARE(FindLayoutFault(&summary), QString());
        QVERIFY(summary.width() >= 257 && summary.height() >= 129);
    }
}

namespace {

// The date-time and number of a record, as the import compares them.
std::pair<double, int32_t> KeyOf(const TSimTnzRecord& record)
{
    TsrcTNZResult raw;
    raw.Bytes = record;
    TTNZResult row;
    ConvertTNZResult(raw, row);
    return {row.DateTime, row.Number};
}

std::pair<double, int32_t> KeyOf(const TSimOsciRecord& record)
{
    TsrcOSCIResult raw;
    raw.Bytes = record;
    TOSCIResult row;
    ConvertOSCIResult(raw, row, QStringLiteral(","));
    return {row.DateTime, row.Number};
}

// A project holding the records of these indices, by their keys.
template <typename TRecord>
THeldCheck HoldingIndices(const std::vector<TRecord>& records, const QList<int>& indices)
{
    std::set<std::pair<double, int32_t>> keys;
    for (int k : indices)
        keys.insert(KeyOf(records[size_t(k)]));
    return [keys](double dateTime, int32_t number) { return keys.count({dateTime, number}) > 0; };
}

QList<int> Range(int from, int to) // from .. to - 1
{
    QList<int> list;
    for (int k = from; k < to; ++k)
        list << k;
    return list;
}

} // namespace

void TestDownloadForm::workerReadsNewestFirst_data()
{
    QTest::addColumn<QList<int>>("tnzHeld");  // indices of the 10 stress records the project holds
    QTest::addColumn<QList<int>>("osciHeld"); // of the 8 vibration records
    QTest::addColumn<TSimFaults>("faults");
    QTest::addColumn<QList<int>>("tnz"); // first, read, taken as held
    QTest::addColumn<QList<int>>("osci");

    QTest::newRow("older ones held")
        << Range(0, 6) << Range(0, 8) << TSimFaults{} << QList<int>{3, 7, 3} << QList<int>{5, 3, 5};
    QTest::newRow("none held") << QList<int>{} << QList<int>{} << TSimFaults{}
                               << QList<int>{0, 10, 0} << QList<int>{0, 8, 0};
    // A lone held record among the new ones does not end the reading; three
    // in a row at the very start take nothing as held.
    QTest::newRow("a lone held one among the new")
        << (Range(0, 3) << 7) << QList<int>{0, 1} << TSimFaults{} << QList<int>{0, 10, 0}
        << QList<int>{0, 8, 0};
    QTest::newRow("two held, then one not")
        << (Range(0, 5) << 7 << 8) << Range(0, 4) << TSimFaults{} << QList<int>{2, 8, 2}
        << QList<int>{1, 7, 1};
    TSimFaults faulty;
    faulty.WrongIndexEvery = 3;
    faulty.CorruptChecksumEvery = 4;
    QTest::newRow("faulty line") << Range(0, 6) << Range(0, 8) << faulty << QList<int>{3, 7, 3}
                                 << QList<int>{5, 3, 5};
}

// From the newest record down to three held in a row: the records read lie
// where their index puts them, nothing below is touched, and the gauge ends
// full because the records left unread count as done.
void TestDownloadForm::workerReadsNewestFirst()
{
    QFETCH(QList<int>, tnzHeld);
    QFETCH(QList<int>, osciHeld);
    QFETCH(TSimFaults, faults);
    QFETCH(QList<int>, tnz);
    QFETCH(QList<int>, osci);
    TSimOptions options;
    options.Faults = faults;
    for (int k = 0; k < 10; ++k) {
        TSimTnzFields f;
        f.RecordIndex = uint32_t(k);
        f.DateTime = {uint8_t(k), 30, 9, 4, 5, 25};
        f.Number = uint16_t(k + 1);
        f.LengthCm = 500;
        f.Frequency = 40;
        options.Archive.Tnz.push_back(EncodeTnz(f));
    }
    for (int k = 0; k < 8; ++k) {
        TSimOsciFields f;
        f.RecordIndex = uint32_t(k);
        f.DateTime = {uint8_t(k), 40, 9, 4, 5, 25};
        f.Number = uint16_t(k + 1);
        f.Frequency = 50;
        options.Archive.Osci.push_back(EncodeOsci(f));
    }
    const TSimArchive archive = options.Archive;
    TInstrumentSimulator meter(options);
    MapPort(TestPort, meter.Start());
    TCommEngine engine;
    QVERIFY(engine.Connect(TestPort, 9600));

    TDownloadThread worker(engine);
    worker.ReadNewestFirst(HoldingIndices(archive.Tnz, tnzHeld),
                           HoldingIndices(archive.Osci, osciHeld));
    QList<int> progress;
    TDownloadOutcome outcome;
    QObject::connect(&worker, &TDownloadThread::progress, [&](int p) { progress << p; });
    QObject::connect(&worker, &TDownloadThread::finished,
                     [&](const TDownloadOutcome& o) { outcome = o; });
    std::unique_ptr<QThread> thread(QThread::create([&worker] { worker.Run(); }));
    thread->start();
    if (!thread->wait(QDeadlineTimer(60000))) {
        worker.Cancel();
        thread->wait();
        QFAIL("the reading did not end in a minute");
    }

    QCOMPARE(outcome.ResultCode, int(drSuccess));
    QCOMPARE((QList<int>{outcome.TNZFirst, outcome.TNZRead, outcome.TNZTakenAsHeld}), tnz);
    QCOMPARE((QList<int>{outcome.OSCIFirst, outcome.OSCIRead, outcome.OSCITakenAsHeld}), osci);
    if (outcome.RepeatedExchanges == 0) {
        // Not one record more than those counted went over the line.
        QCOMPARE(meter.Counters().ByCommand[cmdGetTNZResult], uint64_t(outcome.TNZRead));
        QCOMPARE(meter.Counters().ByCommand[cmdGetOSCIResult], uint64_t(outcome.OSCIRead));
    }
    QCOMPARE(outcome.TNZ.size(), archive.Tnz.size());
    QCOMPARE(outcome.OSCI.size(), archive.Osci.size());
    for (int k = 0; k < int(archive.Tnz.size()); ++k) {
        const bool read = k >= outcome.TNZFirst;
        QVERIFY2((outcome.TNZ[size_t(k)].Bytes == archive.Tnz[size_t(k)]) == read,
                 qPrintable(QString("stress record %1").arg(k)));
    }
    for (int k = 0; k < int(archive.Osci.size()); ++k) {
        const bool read = k >= outcome.OSCIFirst;
        QVERIFY2((outcome.OSCI[size_t(k)].Bytes == archive.Osci[size_t(k)]) == read,
                 qPrintable(QString("vibration record %1").arg(k)));
    }
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), 100);
    QCOMPARE(worker.RecordsRead(), int64_t(outcome.TNZRead + outcome.OSCIRead));
    QCOMPARE(worker.RecordsInArchive(), int64_t(18));
    QCOMPARE(outcome.RepeatedExchanges > 0, faults.WrongIndexEvery > 0);
}

// Through the window the project is asked on the window's thread only, once
// for every record read.
void TestDownloadForm::windowAsksTheProjectOnItsOwnThread()
{
    TSimulatedMeter meter(12, 6);
    QVERIFY(!meter.Path.empty());
    MapPort(TestPort, meter.Path);
    TCommEngine engine;
    QVERIFY(engine.Connect(TestPort, 9600));
    int asked = 0;
    bool elsewhere = false;
    const auto held = [&](double, int32_t) {
        ++asked;
        elsewhere = elsewhere || QThread::currentThread() != qApp->thread();
        return true;
    };
    TDownloadForm form;
    form.RunDownloadThread(engine, held, held);
    TProgressGiveUp giveUp;
    form.exec();
    QVERIFY(!giveUp.Fired());
    QVERIFY(!elsewhere);
    QCOMPARE(asked, 2 * HeldRunToStop);
    QCOMPARE(form.Outcome().TNZTakenAsHeld, 12 - HeldRunToStop);
    QCOMPARE(form.Outcome().OSCITakenAsHeld, 6 - HeldRunToStop);
    QCOMPARE(GaugeValue(&form), 100);
}

void TestDownloadForm::progressInWords_data()
{
    QTest::addColumn<TSimFaults>("faults");
    QTest::newRow("sound line") << TSimFaults{};
    TSimFaults faulty;
    faulty.CorruptChecksumEvery = 4;
    QTest::newRow("faulty line") << faulty;
}

// Under the gauge: records read of the archive's, digits grouped by threes,
// and the repeated exchanges only when there were any.
void TestDownloadForm::progressInWords()
{
    QFETCH(TSimFaults, faults);
    const QChar space(0x00A0);
    QCOMPARE(TDownloadForm::ProgressText(1234, 65535),
             QString("Прочитано 1") + space + "234 из 65" + space + "535");
    QCOMPARE(TDownloadForm::ProgressText(0, -1), QStringLiteral("Прочитано 0"));
    QCOMPARE(TDownloadForm::ProgressText(999, 1000000),
             QString("Прочитано 999 из 1") + space + "000" + space + "000");
    QCOMPARE(TDownloadForm::RepeatedText(12), QStringLiteral("Повторных обменов: 12"));

    TSimulatedMeter meter(7, 5, faults);
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    TProgressGiveUp giveUp;
    reading.Form->exec();
    QVERIFY(!giveUp.Fired());
    auto* counts = reading.Form->findChild<QLabel*>("CountsLabel");
    auto* repeated = reading.Form->findChild<QLabel*>("RepeatedLabel");
    QVERIFY(counts && repeated);
    QCOMPARE(counts->text(), QStringLiteral("Прочитано 12 из 12"));
    const uint32_t retries = reading.Outcome().RepeatedExchanges;
    QCOMPARE(retries > 0, faults.CorruptChecksumEvery > 0);
    QCOMPARE(!repeated->isHidden(), retries > 0);
    if (retries > 0)
        QCOMPARE(repeated->text(), TDownloadForm::RepeatedText(retries));
}

QTEST_MAIN(TestDownloadForm)
#include "tst_downloadform.moc"
