// Only one copy runs at a time per settings file, and a copy that died does not
// block the next.

#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

class TestSingleInstance : public QObject
{
    Q_OBJECT

    // Starts this test program as a second process that takes the lock and
    // holds it until killed.
    static bool StartHolder(QProcess& holder, const QString& dir, const QString& settings)
    {
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold"), dir, settings});
        if (!holder.waitForStarted(5000))
            return false;
        return holder.waitForReadyRead(5000) && holder.readAll().startsWith("locked");
    }

private slots:
    void secondCopyIsRefusedWhileTheFirstRuns()
    {
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(StartHolder(holder, dir.path(), dir.filePath("a.ini")));

        TSingleInstance second(dir.filePath("a.ini"), dir.path());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!second.Acquire());
        QVERIFY2(timer.elapsed() < 2000, "the refusal must come within a moment");

        holder.closeWriteChannel(); // the holder ends normally
        QVERIFY(holder.waitForFinished(5000));
        QCOMPARE(holder.exitCode(), 0);
        QVERIFY(second.Acquire());
    }

    void crashedCopyDoesNotBlockTheNextStart()
    {
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(StartHolder(holder, dir.path(), dir.filePath("a.ini")));
        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(5000));

        TSingleInstance next(dir.filePath("a.ini"), dir.path());
        QVERIFY(next.Acquire());
    }

    // The guard covers the copies that share one settings file: another file
    // runs freely, and another spelling of the same file (a link, "..", a
    // file not made yet) is still refused.
    void scopeIsTheSettingsFile_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("mayRun");
        QTest::newRow("same path") << "a.ini" << false;
        QTest::newRow("dot-dot spelling") << "sub/../a.ini" << false;
        QTest::newRow("link to the folder") << "link/a.ini" << false;
        QTest::newRow("other file") << "b.ini" << true;
        QTest::newRow("same name elsewhere") << "sub/a.ini" << true;
    }

    void scopeIsTheSettingsFile()
    {
        QFETCH(QString, second);
        QFETCH(bool, mayRun);
        QTemporaryDir dir;
        const QString settings = dir.filePath("settings");
        QVERIFY(QDir().mkpath(settings + "/sub"));
        QVERIFY(QFile::link(settings, dir.filePath("link")));
        TSingleInstance first(settings + "/a.ini", dir.path());
        QVERIFY(first.Acquire());
        const QString other = (second.startsWith("link/") ? dir.path() : settings) + '/' + second;
        TSingleInstance next(other, dir.path());
        QCOMPARE(next.Acquire(), mayRun);
        if (!mayRun) {
            first.Release();
            QVERIFY(next.Acquire());
        }
    }
};

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        TSingleInstance instance(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[2]));
        if (!instance.Acquire())
            return 1;
        fputs("locked\n", stdout);
        fflush(stdout);
        // Holds the lock until its input is closed.
        while (fgetc(stdin) != EOF) {
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
