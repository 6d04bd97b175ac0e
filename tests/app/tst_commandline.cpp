// The command line as a user meets it: answers in Russian also on a terminal
// without a display, and a project file given to the program, also while
// another copy runs.

#include "MainDataModule.h"
#include "RunOptions.h"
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

// Checks the built program from outside: most cases start TNZ_PROGRAM as a child process and read
// its exit status, output and open files, while fileArgument calls the argument parser in this
// process.
class TestCommandLine : public QObject
{
    Q_OBJECT

    static QProcessEnvironment Environment(const QString& runDirectory, bool display)
    {
        // Every display variable is removed first, so the child sees no display unless one is put
        // back below; with display set it gets the offscreen platform, which needs no real screen.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Each test gives its own runtime directory, and both starts in
        // secondStartHandsItsFileOver are given the same one.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runDirectory);
        return env;
    }

    // True only when the project was created and opened and exactly one stress row was added;
    // saving and closing still run when the row was not added.
    static bool MakeProject(const QString& path)
    {
        TMainDataModule module;
        module.DatabasePassword = QStringLiteral("plumbtide");
        if (!module.CreateDatabase(path) || !module.OpenDatabase(path))
            return false;
        const bool added = module.ImportResults({storetest::TNZRow(45000, 1)}, {}).TNZAdded == 1;
        module.SaveChanges();
        module.CloseDatabase();
        return added;
    }

    // Whether the process holds the file open (the project is attached).
    static bool HoldsOpen(qint64 pid, const QString& path)
    {
        // Each entry under /proc/<pid>/fd is a link to a file the process has open, and the links
        // are compared with the path exactly, so the caller must pass a canonical path.
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
            if (QFileInfo(fds.filePath(fd)).symLinkTarget() == path)
                return true;
        return false;
    }

    static bool WaitHolding(QProcess& program, const QString& path, bool holding)
    {
        QElapsedTimer waited;
        waited.start();
        // Polls every 50 ms for up to 60 s, and stops early when the program has ended.
        while (HoldsOpen(program.processId(), path) != holding && waited.elapsed() < 60000 &&
               program.state() == QProcess::Running)
            QTest::qWait(50);
        // Checked once more after the loop, so the answer reflects the last state rather than why
        // the loop stopped.
        return HoldsOpen(program.processId(), path) == holding;
    }

private slots:
    // Answered before any window system is reached: no abort, a status a
    // script can test, and not a word of English.
    void answersWithoutDisplay_data()
    {
        // out and err are substrings the streams must contain; an empty string is contained in any
        // text, so an empty column checks nothing.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        // Help answers with status 0, usage errors with 2, and a valid start with no display with
        // 1.
        QTest::newRow("help") << QStringList{"--help"} << 0
                              << "Использование: tnzosci24 [параметры] [файл]"
                              << "";
        QTest::newRow("help among toolkit options")
            << QStringList{"-platform", "xcb", "-reverse", "-h"} << 0 << "Параметры:"
            << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                        << "Неизвестный параметр: --bogus";
        QTest::newRow("unknown short option") << QStringList{"-x"} << 2 << ""
                                              << "Неизвестный параметр: -x";
        QTest::newRow("missing value") << QStringList{"--settings"} << 2 << ""
                                       << "Не указано значение параметра --settings";
        QTest::newRow("two files") << QStringList{"a.fdb", "b.fdb"} << 2 << ""
                                   << "Лишние аргументы: b.fdb";
        // The file argument itself is valid here; only the missing display makes the start fail.
        QTest::newRow("no display") << QStringList{"a.fdb"} << 1 << ""
                                    << "Нет дисплея";
    }

    void answersWithoutDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        QProcess program;
        program.setProcessEnvironment(Environment(dir.path(), false));
        program.start(QStringLiteral(TNZ_PROGRAM), arguments);
        // Finishing within 30 s with a normal exit means the program neither hung nor aborted.
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
        QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
        // When standard output is expected, standard error must be empty, so help is not also
        // reported as an error.
        QVERIFY2(out.isEmpty() || stdErr.isEmpty(), qPrintable(stdErr));
        // Each English word is checked in both streams, so no untranslated text slips through on
        // either.
        for (const char* english : {"Usage", "Options", "Unknown", "Missing", "could not"}) {
            QVERIFY2(!stdOut.contains(QLatin1String(english)), qPrintable(stdOut));
            QVERIFY2(!stdErr.contains(QLatin1String(english)), qPrintable(stdErr));
        }
    }

    // What the window is given: a file as an absolute path, whatever the
    // current directory or the file manager's way of naming it.
    void fileArgument_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file"); // relative to the current directory
        // No file argument must leave options.File a null string, not an absolute path to the
        // current directory.
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("relative") << QStringList{"sub/мост.fdb"} << "sub/мост.fdb";
        QTest::newRow("dot-dot") << QStringList{"../x.fbk"} << "../x.fbk";
        // A file address is percent-decoded into a plain local path, spaces included.
        QTest::newRow("file address")
            << QStringList{"file:///tmp/%D0%BC%D0%BE%D1%81%D1%82%20A.fdb"} << "/tmp/мост A.fdb";
        // After "--" every argument counts as a file, even one that begins with a dash.
        QTest::newRow("after options")
            << QStringList{"--settings", "s.ini", "--", "-dash.fdb"} << "-dash.fdb";
        // WithoutToolkitOptions removes the toolkit's options, together with the value after
        // "-style", before the program's own parser sees them.
        QTest::newRow("toolkit options around it")
            << QStringList{"-style", "fusion", "p.fdb", "-reverse"} << "p.fdb";
    }

    void fileArgument()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        TRunOptions options;
        QString message;
        // Starts as true, so the check below proves the parser set it to false.
        bool helpOrVersion = true;
        // The program name is put first, in the place of argv[0].
        QVERIFY2(ParseRunOptions(WithoutToolkitOptions(QStringList{"tnzosci24"} + arguments),
                                 options, message, helpOrVersion),
                 qPrintable(message));
        QVERIFY(!helpOrVersion);
        // Relative names resolve against this test's current directory; an absolute one such as
        // "/tmp/мост A.fdb" comes back unchanged.
        QCOMPARE(options.File, file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath());
    }

    // The file given to a second start opens in the running window instead
    // of a refusal; the second start ends at once. The window remembers both
    // projects as recent ones.
    void secondStartHandsItsFileOver()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("run")));
        const QString run = dir.filePath(QStringLiteral("run"));
        // Canonical, because the /proc links name files by their resolved paths and HoldsOpen
        // compares them exactly.
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const QString first = root + QStringLiteral("/первый.fdb");
        const QString second = root + QStringLiteral("/второй.fdb");
        QVERIFY(MakeProject(first));
        QVERIFY(MakeProject(second));
        const QString settings = dir.filePath(QStringLiteral("s.ini"));

        QProcess running;
        // The running copy's output goes straight to the test log.
        running.setProcessChannelMode(QProcess::ForwardedChannels);
        running.setProcessEnvironment(Environment(run, true));
        running.start(QStringLiteral(TNZ_PROGRAM), {QStringLiteral("--settings"), settings, first});
        QVERIFY(running.waitForStarted(10000));
        // The second start begins only once the first holds its project, so a running copy is
        // already there to receive the file.
        QVERIFY2(WaitHolding(running, first, true), "the first start did not open its file");

        // Started from another directory, with a relative name.
        QProcess later;
        later.setProcessEnvironment(Environment(run, true));
        // A relative name from another working directory: the second start must make the path
        // absolute before handing it over.
        later.setWorkingDirectory(root);
        QElapsedTimer timer;
        timer.start();
        later.start(QStringLiteral(TNZ_PROGRAM),
                    {QStringLiteral("--settings"), settings, QStringLiteral("второй.fdb")});
        QVERIFY(later.waitForFinished(30000));
        // Status 0 means the handover counts as success, not as a refusal.
        QCOMPARE(later.exitCode(), 0);
        qInfo("the second start ended after %lld ms", timer.elapsed());
        QVERIFY2(WaitHolding(running, second, true), "the running copy did not open the file");
        // Opening the second project lets go of the first.
        QVERIFY(WaitHolding(running, first, false));

        ::kill(pid_t(running.processId()), SIGTERM);
        // Settings are read only after the running copy has ended, since it writes them on
        // termination.
        QVERIFY(running.waitForFinished(30000));
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(file.readAll());
        QVERIFY2(written.contains(QStringLiteral("LastProject=") + second), qPrintable(written));
        // Recent projects are listed newest first: the handed-over file is File1, the first one
        // File2.
        QVERIFY2(written.contains(QStringLiteral("[RecentProjects]\nFile1=") + second +
                                  QStringLiteral("\nFile2=") + first + QLatin1Char('\n')),
                 qPrintable(written));
    }
};

// The test process needs no window system itself; the windows run in the child processes.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
