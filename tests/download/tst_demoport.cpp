// tnz-demo-port: the meter it starts answers behind its link with the demo
// archive, and it never touches the program's settings.

#include "CommEngine.h"
#include "DemoPort.h"
#include "DownloadForm.h"
#include "DownloadTestSupport.h"
#include "DownloadThread.h"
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
    void meterAnswersBehindItsLink();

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

// The archive read through the link is the demo archive; the settings file
// beside the program stays byte for byte as it was; when ended the demo takes
// the link away again.
void TestDemoPort::meterAnswersBehindItsLink()
{
    TDemoSetup demo;
    const QByteArray settings = "[General]\r\nLastProject=/a/b.fdb\r\n";
    QFile file(demo.Settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();
    demo.Process.start();
    QVERIFY(demo.Process.waitForReadyRead(10000));
    const QString line = QString::fromUtf8(demo.Process.readLine());
    QVERIFY2(line.contains(demo.Link) && line.contains("--demo"), qPrintable(line));
    QVERIFY(QFileInfo(demo.Link).isSymLink());

    TSimArchive archive;
    std::string error;
    QVERIFY(LoadArchiveFile(TNZ_DEMO_ARCHIVE, archive, error));
    QVERIFY(!archive.Tnz.empty() && !archive.Osci.empty());
    {
        MapPort(1, demo.Link.toStdString());
        TCommEngine engine;
        QVERIFY(engine.Connect(1, 9600));
        TDownloadForm form;
        form.RunDownloadThread(engine);
        QTimer::singleShot(60000, &form, &QDialog::reject);
        form.exec();
        QCOMPARE(form.ResultCode(), int(drSuccess));
        QCOMPARE(form.TNZRead(), int(archive.Tnz.size()));
        QCOMPARE(form.OSCIRead(), int(archive.Osci.size()));
        QVERIFY(form.Outcome().TNZ.front().Bytes == archive.Tnz.front());
        QVERIFY(form.Outcome().OSCI.back().Bytes == archive.Osci.back());
    }

    demo.Process.terminate();
    QVERIFY(demo.Process.waitForFinished(5000));
    QCOMPARE(demo.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(demo.Process.exitCode(), 0);
    QVERIFY(!QFileInfo(demo.Link).isSymLink());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), settings);
    file.close();
    // A second start serves again.
    demo.Process.start();
    QVERIFY(demo.Process.waitForReadyRead(10000));
    QVERIFY(QFileInfo(demo.Link).isSymLink());
}

QTEST_MAIN(TestDemoPort)
#include "tst_demoport.moc"
