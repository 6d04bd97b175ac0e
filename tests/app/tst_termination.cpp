// The built program ends in order on SIGTERM, SIGINT and SIGHUP: at once,
// with exit status 0, the project closed, the settings written and the
// single-instance lock given back; also while a message over the window waits.

#include "MainDataModule.h"
#include "SingleInstance.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestTermination : public QObject
{
    Q_OBJECT

    // Whether the process has taken SIGTERM over (blocked for its signal
    // watcher).
    static bool WatchesTermination(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigBlk:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1u;
        return false;
    }

    // Whether the process holds the file open (the project is attached).
    static bool HoldsOpen(qint64 pid, const QString& path)
    {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
            if (QFileInfo(fds.filePath(fd)).symLinkTarget() == path)
                return true;
        return false;
    }

    // A runtime directory of the test's own, where the program keeps its
    // single-instance lock.
    static bool MakeRunDirectory(const QTemporaryDir& dir)
    {
        return QDir(dir.path()).mkdir(QStringLiteral("run")) &&
               QFile::setPermissions(RunDirectory(dir),
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    static QString RunDirectory(const QTemporaryDir& dir)
    {
        return dir.filePath(QStringLiteral("run"));
    }

    static bool WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // The built program on the given settings file, without a display.
    static void Start(QProcess& program, const QTemporaryDir& dir, const QString& settings)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), RunDirectory(dir));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TNZ_PROGRAM), {QStringLiteral("--settings"), settings});
    }

private slots:
    void endsInOrder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void endsInOrder()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir dir;
        QVERIFY(MakeRunDirectory(dir));
        // As the program's open file shows it: links resolved.
        const QString project =
            QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/p.fdb");
        {
            TMainDataModule module;
            module.DatabasePassword = QStringLiteral("plumbtide");
            QVERIFY(module.CreateDatabase(project));
            QVERIFY(module.OpenDatabase(project));
            QCOMPARE(
                module.ImportResults({storetest::TNZRow(45000, 1), storetest::TNZRow(45001, 2)}, {})
                    .TNZAdded,
                2);
            module.SaveChanges();
            module.CloseDatabase();
        }
        const QString settings = dir.filePath(QStringLiteral("s.ini"));
        QVERIFY(WriteFile(settings, "[General]\nLastProject=" + project.toUtf8() + "\n"));

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        Start(program, dir, settings);
        QVERIFY(program.waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        while (!HoldsOpen(program.processId(), project) && waited.elapsed() < 60000 &&
               program.state() == QProcess::Running)
            QTest::qWait(50);
        QVERIFY2(HoldsOpen(program.processId(), project), "the program did not open the project");
        // A second copy on the same settings file is refused meanwhile.
        {
            TSingleInstance second(settings, RunDirectory(dir));
            QVERIFY(!second.Acquire());
        }

        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(program.processId()), signalNumber);
        QVERIFY(program.waitForFinished(30000));
        qInfo("ended %lld ms after the signal", ending.elapsed());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        TSingleInstance next(settings, RunDirectory(dir));
        QVERIFY(next.Acquire());
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY2(written.contains("LastProject=" + project.toUtf8()), written.constData());
        QVERIFY2(written.contains("[Window]"), written.constData());

        TMainDataModule module;
        module.DatabasePassword = QStringLiteral("plumbtide");
        QVERIFY(module.OpenDatabase(project));
        QCOMPARE(module.RowCount(TResultKind::TNZ), 2);
        module.CloseDatabase();
    }

    // The last project cannot be opened and its message waits over the
    // window, which is up already: the signal still ends the program at once,
    // and the settings are written as on any termination, without the file
    // that is no project, as after «OK».
    void endsWhileTheOpenFailureWaits()
    {
        QTemporaryDir dir;
        QVERIFY(MakeRunDirectory(dir));
        const QString junk = dir.filePath(QStringLiteral("junk.fdb"));
        QVERIFY(WriteFile(junk, QByteArray(8192, 'x')));
        const QString settings = dir.filePath(QStringLiteral("s.ini"));
        const QByteArray settingsText = "[General]\nLastProject=" + junk.toUtf8() + "\n";
        QVERIFY(WriteFile(settings, settingsText));

        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        Start(program, dir, settings);
        QVERIFY(program.waitForStarted(10000));
        // The refusal is logged just before the message is shown.
        QByteArray output;
        while (!output.contains("Project not opened") && program.waitForReadyRead(60000))
            output += program.readAll();
        QVERIFY2(output.contains("Project not opened"), output.constData());

        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY2(program.waitForFinished(30000), "the program waited for its message");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        TSingleInstance next(settings, RunDirectory(dir));
        QVERIFY(next.Acquire());
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY2(written.contains("LastProject=\n"), written.constData());
        QVERIFY2(!written.contains(junk.toUtf8()), written.constData());
        QVERIFY2(written.contains("[Window]"), written.constData());
    }

    // Another copy runs: its refusal waits for the user before any window is
    // made. The signal ends the program at once, and nothing of the settings
    // or of the other copy's hold changes.
    void endsWhileTheRefusalWaits()
    {
        QTemporaryDir dir;
        QVERIFY(MakeRunDirectory(dir));
        const QString settings = dir.filePath(QStringLiteral("s.ini"));
        const QByteArray settingsText = "; mine\n[General]\nLastProject=\n";
        QVERIFY(WriteFile(settings, settingsText));
        TSingleInstance first(settings, RunDirectory(dir));
        QVERIFY(first.Acquire());

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        Start(program, dir, settings);
        QVERIFY(program.waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        while (!WatchesTermination(program.processId()) && waited.elapsed() < 60000 &&
               program.state() == QProcess::Running)
            QTest::qWait(20);
        QVERIFY2(WatchesTermination(program.processId()), "the program never watched SIGTERM");

        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY2(program.waitForFinished(30000), "the program waited for its message");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), settingsText);
        TSingleInstance third(settings, RunDirectory(dir));
        QVERIFY(!third.Acquire());
    }
};

QTEST_GUILESS_MAIN(TestTermination)
#include "tst_termination.moc"
