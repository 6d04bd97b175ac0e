// Only one copy runs at a time per settings file, a copy that died does not
// block the next, and a later start can hand the running copy a file.

#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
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
    // holds it until killed; with listen, it also takes requests and prints
    // each as a line "requested <file>".
    static bool StartHolder(QProcess& holder, const QString& dir, const QString& settings,
                            bool listen = false)
    {
        holder.start(
            QCoreApplication::applicationFilePath(),
            {listen ? QStringLiteral("--listen") : QStringLiteral("--hold"), dir, settings});
        if (!holder.waitForStarted(5000))
            return false;
        return holder.waitForReadyRead(5000) && holder.readLine().startsWith("locked");
    }

    // The next request the holder printed.
    static QString NextRequest(QProcess& holder)
    {
        while (!holder.canReadLine())
            if (!holder.waitForReadyRead(5000))
                return QStringLiteral("<none>");
        QByteArray line = holder.readLine();
        line.chop(1);
        return QString::fromUtf8(QByteArray::fromPercentEncoding(line));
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

    // A later start hands its file (or none: just come forward) to the
    // running copy, whatever the path holds.
    void handOverReachesTheRunningCopy_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("no file") << QString();
        QTest::newRow("plain") << QStringLiteral("/home/u/bridge.fdb");
        QTest::newRow("Cyrillic and blanks") << QStringLiteral("/home/u/Проекты/мост №7.fdb");
        QTest::newRow("line break") << QStringLiteral("/tmp/a\nb.fbk");
    }

    void handOverReachesTheRunningCopy()
    {
        QFETCH(QString, file);
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(StartHolder(holder, dir.path(), dir.filePath("a.ini"), true));
        TSingleInstance second(dir.filePath("a.ini"), dir.path());
        QVERIFY(!second.Acquire());
        QVERIFY(second.HandOver(file));
        QCOMPARE(NextRequest(holder), QStringLiteral("requested ") + file);
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(5000));
    }

    // Nothing the running copy does not understand reaches it, and it goes on
    // taking requests afterwards.
    void strangeRequestsAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("unknown word") << QByteArray("quit\n");
        QTest::newRow("not Base64") << QByteArray("open ***\n");
        QTest::newRow("no line end, then gone") << QByteArray("open L3RtcA==");
        QTest::newRow("endless line") << QByteArray(100000, 'x');
    }

    void strangeRequestsAreIgnored()
    {
        QFETCH(QByteArray, request);
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(StartHolder(holder, dir.path(), dir.filePath("a.ini"), true));
        TSingleInstance second(dir.filePath("a.ini"), dir.path());
        {
            QLocalSocket socket;
            socket.connectToServer(second.SocketPath());
            QVERIFY(socket.waitForConnected(5000));
            socket.write(request);
            QVERIFY(socket.waitForBytesWritten(5000));
            socket.waitForReadyRead(300);
            QVERIFY(!socket.readAll().startsWith("ok"));
        }
        QVERIFY(second.HandOver(QStringLiteral("/p.fdb")));
        QCOMPARE(NextRequest(holder), QStringLiteral("requested /p.fdb"));
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(5000));
    }

    // A copy that takes no requests (it cannot listen, or is of an older
    // kind): the later start learns so and is refused as before.
    void handOverFailsWithoutListener()
    {
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(StartHolder(holder, dir.path(), dir.filePath("a.ini")));
        TSingleInstance second(dir.filePath("a.ini"), dir.path());
        QVERIFY(!second.Acquire());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!second.HandOver(QStringLiteral("/p.fdb")));
        QVERIFY2(timer.elapsed() < 3000, "no listener must be told at once");
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(5000));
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

    // The socket a killed copy left behind does not keep the next one from
    // taking requests.
    void crashedListenerDoesNotBlockTheNextListener()
    {
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(StartHolder(holder, dir.path(), dir.filePath("a.ini"), true));
        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(5000));

        QProcess next;
        QVERIFY(StartHolder(next, dir.path(), dir.filePath("a.ini"), true));
        TSingleInstance later(dir.filePath("a.ini"), dir.path());
        QVERIFY(later.HandOver(QStringLiteral("/p.fdb")));
        QCOMPARE(NextRequest(next), QStringLiteral("requested /p.fdb"));
        next.closeWriteChannel();
        QVERIFY(next.waitForFinished(5000));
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
    if (argc == 4 && std::strcmp(argv[1], "--listen") == 0) {
        QCoreApplication app(argc, argv);
        TSingleInstance instance(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[2]));
        if (!instance.Acquire() || !instance.Listen())
            return 1;
        QObject::connect(&instance, &TSingleInstance::Requested, [](const QString& file) {
            // Percent-encoded: a line break in the path stays on one line.
            fprintf(stdout, "requested %s\n", file.toUtf8().toPercentEncoding("/ ").constData());
            fflush(stdout);
        });
        // Serves until its input is closed.
        QSocketNotifier input(0, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char c;
            if (::read(0, &c, 1) <= 0)
                app.quit();
        });
        fputs("locked\n", stdout);
        fflush(stdout);
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
