// The worker and its progress window over a real port: what the window takes
// from the worker, how it closes, and how a cancel ends the reading.

#include "CommEngine.h"
#include "DownloadForm.h"
#include "DownloadTestSupport.h"
#include "DownloadThread.h"

#include <QApplication>
#include <QElapsedTimer>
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

} // namespace

class TestDownloadForm : public QObject
{
    Q_OBJECT
private slots:
    void cancelWithoutAnswer_data();
    void cancelWithoutAnswer();
    void destroyingAnUnclosedWindowStopsTheWorker();
};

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
