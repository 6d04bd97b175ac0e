// tnz-demo-port: where it looks for the settings, and that the meter it starts
// is what the program finds on COM1.

#include "CommEngine.h"
#include "DemoPort.h"
#include "DownloadForm.h"
#include "DownloadTestSupport.h"
#include "DownloadThread.h"
#include "IniFile.h"
#include "SimArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestDemoPort : public QObject
{
    Q_OBJECT
private slots:
    void settingsFileBesideTheProgram_data();
    void settingsFileBesideTheProgram();
    void meterAnswersOnCom1();
    void portSetByTheUserIsLeftAlone();

private:
    // A directory with a program file and a private runtime directory.
    struct TDemoSetup
    {
        QTemporaryDir Dir;
        QString Program;
        QString Settings;
        QString Link;
        QProcess Process;

        TDemoSetup()
        {
            Program = Dir.filePath("tnzosci24");
            Settings = Program + ".ini";
            QFile program(Program);
            program.open(QIODevice::WriteOnly);
            QDir(Dir.path()).mkdir("run");
            Link = Dir.filePath("run/tnzosci24-demo-meter");
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_RUNTIME_DIR", Dir.filePath("run"));
            Process.setProcessEnvironment(env);
            Process.setProgram(TNZ_DEMO_PORT_PROGRAM);
            Process.setArguments({Program});
        }
        ~TDemoSetup()
        {
            if (Process.state() != QProcess::NotRunning) {
                Process.terminate();
                Process.waitForFinished(5000);
            }
        }
    };
};

void TestDemoPort::settingsFileBesideTheProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("settings");
    QTest::newRow("no extension") << "/opt/tnz/tnzosci24"
                                  << "/opt/tnz/tnzosci24.ini";
    QTest::newRow("extension") << "/opt/tnz/tnzosci24.exe"
                               << "/opt/tnz/tnzosci24.ini";
    QTest::newRow("last extension only") << "/opt/tnz/a.b.c"
                                         << "/opt/tnz/a.b.ini";
    QTest::newRow("dot in a directory") << "/opt/tnz.1/tnzosci24"
                                        << "/opt/tnz.1/tnzosci24.ini";
}

void TestDemoPort::settingsFileBesideTheProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, settings);
    QCOMPARE(SettingsFilePathFor(program), settings);
}

// With COM1 unset, the demo points it at its link, and the archive read from
// COM1 is the demo archive; when ended it takes the link away again.
void TestDemoPort::meterAnswersOnCom1()
{
    TDemoSetup demo;
    demo.Process.start();
    QVERIFY(demo.Process.waitForReadyRead(10000));
    const QString line = QString::fromUtf8(demo.Process.readLine());
    QVERIFY2(line.contains("COM1"), qPrintable(line));
    QCOMPARE(TIniFile(demo.Settings).ReadString("Ports", "COM1", ""), demo.Link);

    TSimArchive archive;
    std::string error;
    QVERIFY(LoadArchiveFile(TNZ_DEMO_ARCHIVE, archive, error));
    QVERIFY(!archive.Tnz.empty() && !archive.Osci.empty());
    {
        MapPort(1, demo.Link.toStdString());
        TCommEngine engine;
        QVERIFY(engine.Connect(1, 9600));
        TArrayOfsrcTNZResult tnz;
        TArrayOfsrcOSCIResult osci;
        TDownloadForm form;
        form.RunDownloadThread(nullptr, &engine, &tnz, &osci);
        QTimer::singleShot(60000, &form, &QDialog::reject);
        form.exec();
        QCOMPARE(form.ResultCode(), int(drSuccess));
        QCOMPARE(form.TNZRead(), int(archive.Tnz.size()));
        QCOMPARE(form.OSCIRead(), int(archive.Osci.size()));
        QVERIFY(tnz.front().Bytes == archive.Tnz.front());
        QVERIFY(osci.back().Bytes == archive.Osci.back());
    }

    demo.Process.terminate();
    QVERIFY(demo.Process.waitForFinished(5000));
    QCOMPARE(demo.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(demo.Process.exitCode(), 0);
    QVERIFY(!QFileInfo(demo.Link).isSymLink());
    // A second start finds COM1 already naming its link and serves again.
    demo.Process.start();
    QVERIFY(demo.Process.waitForReadyRead(10000));
    QVERIFY(QFileInfo(demo.Link).isSymLink());
}

void TestDemoPort::portSetByTheUserIsLeftAlone()
{
    TDemoSetup demo;
    const QByteArray settings = "[Ports]\r\nCOM1=/dev/ttyUSB0\r\n[General]\r\nLastProject=\r\n";
    QFile file(demo.Settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();

    demo.Process.start();
    QVERIFY(demo.Process.waitForFinished(10000));
    QCOMPARE(demo.Process.exitCode(), 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), settings);
    QVERIFY(!QFileInfo(demo.Link).isSymLink());
}

QTEST_MAIN(TestDemoPort)
#include "tst_demoport.moc"
