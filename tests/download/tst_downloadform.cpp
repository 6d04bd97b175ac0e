// The worker and its progress window over a real port: what the window takes
// from the worker, how it closes, and how a cancel ends the reading.

#include "CommEngine.h"
#include "DownloadForm.h"
#include "DownloadTestSupport.h"
#include "DownloadThread.h"
#include "InstrumentSimulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

constexpr int TestPort = 7;

// A connected engine, the two arrays and a progress window running the worker.
struct TReadingFixture
{
    TCommEngine Engine;
    TArrayOfsrcTNZResult TNZ;
    TArrayOfsrcOSCIResult OSCI;
    std::unique_ptr<TDownloadForm> Form;

    bool Start(const std::string& portPath)
    {
        MapPort(TestPort, portPath);
        if (!Engine.Connect(TestPort, 9600))
            return false;
        Form = std::make_unique<TDownloadForm>();
        Form->RunDownloadThread(nullptr, &Engine, &TNZ, &OSCI);
        return true;
    }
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

// Records the worker's notifications as the window receives them.
class TNotificationLog : public QObject
{
public:
    explicit TNotificationLog(QObject* window) { window->installEventFilter(this); }
    QList<int> Progress;
    int DoneCount = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == TDownloadMessage::EventType) {
            const auto* message = static_cast<TDownloadMessage*>(e);
            if (message->WParam == 1)
                Progress << message->LParam;
            else if (message->WParam == 2)
                ++DoneCount;
        }
        return false;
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

// Leaves the progress window alone, but closes it after a minute (and says
// so) so that a worker that never ends fails the test instead of hanging it.
TModalResponder::THandler CancelAfterAMinute(bool& cancelled)
{
    auto shown = std::make_shared<QElapsedTimer>();
    return [shown, &cancelled](QWidget* window) {
        if (!shown->isValid())
            shown->start();
        if (qobject_cast<TDownloadForm*>(window) != nullptr && shown->elapsed() < 60000)
            return false;
        cancelled = true;
        return true;
    };
}

void CompareRecords(const TReadingFixture& reading, const TSimArchive& archive, int tnzCount,
                    int osciCount)
{
    QVERIFY(reading.TNZ.size() >= size_t(tnzCount));
    QVERIFY(reading.OSCI.size() >= size_t(osciCount));
    for (int k = 0; k < tnzCount; ++k)
        QVERIFY2(reading.TNZ[size_t(k)].Bytes == archive.Tnz[size_t(k)],
                 qPrintable(QString("stress record %1").arg(k)));
    for (int k = 0; k < osciCount; ++k)
        QVERIFY2(reading.OSCI[size_t(k)].Bytes == archive.Osci[size_t(k)],
                 qPrintable(QString("vibration record %1").arg(k)));
}

} // namespace

Q_DECLARE_METATYPE(TSimFaults)

class TestDownloadForm : public QObject
{
    Q_OBJECT
private slots:
    void readsTheWholeArchive_data();
    void readsTheWholeArchive();
    void busyInstrumentKeepsWhatWasRead_data();
    void busyInstrumentKeepsWhatWasRead();
    void otherInstrumentTypeIsRefused_data();
    void otherInstrumentTypeIsRefused();
    void archiveChangingDuringTheReading_data();
    void archiveChangingDuringTheReading();
    void cancelDuringRecordsKeepsWhatWasRead();
    void silentMeterNoticeComesAndGoes();
    void hungUpLineIsRetriedWithoutSpinning();
    void cancelWithoutAnswer_data();
    void cancelWithoutAnswer();
    void destroyingAnUnclosedWindowStopsTheWorker();
};

void TestDownloadForm::readsTheWholeArchive_data()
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

// The window closes by itself when the worker ends, and hands over every
// record exactly as the instrument sent it.
void TestDownloadForm::readsTheWholeArchive()
{
    QFETCH(int, tnzCount);
    QFETCH(int, osciCount);
    QFETCH(TSimFaults, faults);
    QFETCH(QList<int>, progress);
    TSimulatedMeter meter(size_t(tnzCount), size_t(osciCount), faults);
    QVERIFY(!meter.Path.empty());
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    TNotificationLog log(reading.Form.get());
    bool cancelled = false;
    TModalResponder responder(CancelAfterAMinute(cancelled));

    reading.Form->exec();
    QVERIFY(!cancelled);
    QCOMPARE(reading.Form->ResultCode(), int(drSuccess));
    QCOMPARE(reading.Form->TNZRead(), tnzCount);
    QCOMPARE(reading.Form->OSCIRead(), osciCount);
    QCOMPARE(log.Progress, progress);
    QCOMPARE(log.DoneCount, 1);
    QCOMPARE(reading.Form->DownloadGauge->value(), progress.isEmpty() ? 0 : 100);
    QCOMPARE(reading.TNZ.size(), size_t(tnzCount));
    QCOMPARE(reading.OSCI.size(), size_t(osciCount));
    CompareRecords(reading, meter.Archive, tnzCount, osciCount);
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
    bool cancelled = false;
    TModalResponder responder(CancelAfterAMinute(cancelled));

    reading.Form->exec();
    QVERIFY(!cancelled);
    QCOMPARE(reading.Form->ResultCode(), int(drDeviceBusy));
    QCOMPARE(reading.Form->TNZRead(), tnzRead);
    QCOMPARE(reading.Form->OSCIRead(), osciRead);
    CompareRecords(reading, meter.Archive, tnzRead, osciRead);
}

void TestDownloadForm::otherInstrumentTypeIsRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("lower case") << QByteArray("tnz-osci-2.4");
    QTest::newRow("trailing space") << QByteArray("TNZ-OSCI-2.4 ");
    QTest::newRow("trailing zero byte") << QByteArray("TNZ-OSCI-2.4\0", 13);
    QTest::newRow("shorter") << QByteArray("TNZ-OSCI-2");
    QTest::newRow("empty") << QByteArray();
}

// Any name but the exact one ends the reading before a record is asked for.
void TestDownloadForm::otherInstrumentTypeIsRefused()
{
    QFETCH(QByteArray, name);
    TSimFaults faults;
    faults.DeviceName = name.toStdString();
    TSimulatedMeter meter(3, 3, faults);
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    bool cancelled = false;
    TModalResponder responder(CancelAfterAMinute(cancelled));

    reading.Form->exec();
    QVERIFY(!cancelled);
    QCOMPARE(reading.Form->ResultCode(), int(drWrongDevice));
    QCOMPARE(reading.Form->TNZRead(), 0);
    QCOMPARE(reading.Form->OSCIRead(), 0);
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
    TModalResponder responder([&](QWidget* window) {
        auto* form = qobject_cast<TDownloadForm*>(window);
        if (form == nullptr)
            return true;
        if (!changed && form->DownloadGauge->value() >= 20) {
            meter.Sim->SetArchive(GenerateArchive(size_t(after), 0, 42));
            TSimFaults faults;
            faults.DropEvery = 3; // forces status polls while records remain
            meter.Sim->SetFaults(faults);
            changed = true;
        }
        return false;
    });

    reading.Form->exec();
    QVERIFY(changed);
    QCOMPARE(reading.Form->ResultCode(), int(drSuccess));
    QCOMPARE(reading.Form->TNZRead(), read);
    QCOMPARE(reading.TNZ.size(), size_t(before));
    QCOMPARE(reading.Form->OSCIRead(), 0);
}

// Cancelling while records come keeps those read so far, with code 0.
void TestDownloadForm::cancelDuringRecordsKeepsWhatWasRead()
{
    TSimulatedMeter meter(150, 50, {}, /*paced=*/true);
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));
    TModalResponder responder([](QWidget* window) {
        auto* form = qobject_cast<TDownloadForm*>(window);
        if (form != nullptr && form->DownloadGauge->value() < 5)
            return false;
        if (form != nullptr)
            QTest::mouseClick(form->CancelButton, Qt::LeftButton);
        return true;
    });

    reading.Form->exec();
    QCOMPARE(reading.Form->ResultCode(), int(drSuccess));
    const int read = reading.Form->TNZRead();
    QVERIFY2(read >= 10 && read < 150, qPrintable(QString::number(read)));
    QCOMPARE(reading.Form->OSCIRead(), 0);
    CompareRecords(reading, meter.Archive, read, 0);
}

// A meter that does not answer is named in the window after two seconds while
// the worker keeps trying; the notice goes once the meter answers.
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
    bool noticeGone = false;
    int heightWithNotice = 0;
    TModalResponder responder([&](QWidget* window) {
        auto* form = qobject_cast<TDownloadForm*>(window);
        if (form == nullptr)
            return true;
        if (noticeAfter < 0) {
            if (!form->SilenceLabel->isVisible())
                return sinceStart.elapsed() > 60000;
            noticeAfter = sinceStart.elapsed();
            heightWithNotice = form->height();
            meter.Sim->SetFaults({}); // the cable is plugged in
            return false;
        }
        if (form->SilenceLabel->isVisible())
            return sinceStart.elapsed() > 120000;
        noticeGone = form->height() == 97;
        QTest::mouseClick(form->CancelButton, Qt::LeftButton);
        return true;
    });

    reading.Form->exec();
    QVERIFY2(noticeAfter >= TDownloadForm::SilenceNoticeMs,
             qPrintable(QString::number(noticeAfter)));
    QVERIFY(heightWithNotice > 97);
    QVERIFY(noticeGone);
    QCOMPARE(reading.Form->SilenceLabel->text(),
             QStringLiteral("Прибор не отвечает. Проверьте кабель и питание прибора."));
}

// When the line dies (the instrument hangs up, the adapter is pulled) every
// exchange fails at once. The worker keeps retrying, but no faster than one
// attempt per reply time-out, and a cancel still ends it with what was read.
void TestDownloadForm::hungUpLineIsRetriedWithoutSpinning()
{
    TSimFaults faults;
    faults.HangUpAfter = 3 + 8; // status, name, begin, then 8 stress records
    TSimulatedMeter meter(20, 20, faults);
    TReadingFixture reading;
    QVERIFY(reading.Start(meter.Path));

    QElapsedTimer sinceHangUp;
    uint32_t attemptsBefore = 0;
    std::chrono::microseconds cpuBefore{0};
    uint32_t attempts = 0;
    std::chrono::microseconds cpu{0};
    qint64 watched = 0;
    TModalResponder responder([&](QWidget* window) {
        auto* form = qobject_cast<TDownloadForm*>(window);
        if (form == nullptr)
            return true;
        if (meter.Sim->IsRunning())
            return false;
        if (!sinceHangUp.isValid()) {
            sinceHangUp.start();
            attemptsBefore = form->Thread()->ExchangeCount();
            cpuBefore = ProcessCpuTime();
            return false;
        }
        if (sinceHangUp.elapsed() < 1500)
            return false;
        watched = sinceHangUp.elapsed();
        attempts = form->Thread()->ExchangeCount() - attemptsBefore;
        cpu = ProcessCpuTime() - cpuBefore;
        QTest::mouseClick(form->CancelButton, Qt::LeftButton);
        return true;
    });

    reading.Form->exec();
    QVERIFY(watched >= 1500);
    qInfo("line dead for %lld ms: %u attempts, %lld ms CPU", watched, attempts,
          qint64(cpu.count() / 1000));
    // One attempt a reply time-out would be 15 in 1.5 s; a spinning worker
    // makes thousands and burns a whole core.
    QVERIFY2(attempts >= 3 && attempts <= 40, qPrintable(QString::number(attempts)));
    QVERIFY2(cpu.count() < watched * 1000 / 3,
             qPrintable(QString("%1 ms CPU in %2 ms").arg(cpu.count() / 1000).arg(watched)));
    QCOMPARE(reading.Form->ResultCode(), int(drSuccess));
    QCOMPARE(reading.Form->TNZRead(), 8);
    QCOMPARE(reading.Form->OSCIRead(), 0);
    CompareRecords(reading, meter.Archive, 8, 0);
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
    TModalResponder responder([&](QWidget* window) {
        auto* form = qobject_cast<TDownloadForm*>(window);
        if (form == nullptr)
            return true;
        if (!shown.isValid())
            shown.start();
        if (shown.elapsed() < 500)
            return false;
        gaugeSeen = form->DownloadGauge->value();
        if (how == "button")
            QTest::mouseClick(form->CancelButton, Qt::LeftButton);
        else
            QTest::keyClick(form, how == "escape" ? Qt::Key_Escape : Qt::Key_Return);
        return true;
    });
    reading.Form->exec();
    QCOMPARE(responder.Seen, QStringList{"DownloadForm"});
    QCOMPARE(gaugeSeen, 0);
    QCOMPARE(reading.Form->ResultCode(), int(drNoAnswer));
    QCOMPARE(reading.Form->TNZRead(), 0);
    QCOMPARE(reading.Form->OSCIRead(), 0);
    // The worker had finished within the close's wait, so it was taken and released.
    QVERIFY(reading.Form->Thread() == nullptr);
    QVERIFY(reading.TNZ.empty() && reading.OSCI.empty());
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

QTEST_MAIN(TestDownloadForm)
#include "tst_downloadform.moc"
