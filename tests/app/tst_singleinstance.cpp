// Only one copy runs at a time, and a copy that died does not block the next.

#include "SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
    static bool StartHolder(QProcess& holder, const QString& dir)
    {
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), dir});
        if (!holder.waitForStarted(5000))
            return false;
        return holder.waitForReadyRead(5000) && holder.readAll().startsWith("locked");
    }

private slots:
    void secondCopyIsRefusedWhileTheFirstRuns()
    {
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(StartHolder(holder, dir.path()));

        TSingleInstance second(dir.path());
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
        QVERIFY(StartHolder(holder, dir.path()));
        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(5000));

        TSingleInstance next(dir.path());
        QVERIFY(next.Acquire());
    }
};

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        TSingleInstance instance(QString::fromLocal8Bit(argv[2]));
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
