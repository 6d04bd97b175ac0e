// From starting the program to its main window being mapped on the X display,
// with a last project of 1,000,000 stress rows against no project,
// alternating. The program is the real one, started as a user starts it; the
// X server reports the mapping, so nothing in the program is instrumented.
//
// xvfb-run -a -s '-screen 0 1366x768x24' bench_launch [directory] [runs]
//   A temporary directory when none is given; in a given directory the filled
//   project is kept and reused by the next run.

#include "BenchProject.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "FirebirdEnv.h"
#include "MainDataModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int ProjectRows = 1000000;

int CountRows(const QString& path)
{
    if (!QFile::exists(path))
        return -1;
    try {
        TFbConnection c;
        c.Attach(path, "SYSDBA", "x", "WIN1251");
        int rows = -1;
        {
            TFbStatement count(c, "SELECT COUNT(*) FROM TNZ_RESULT_TABLE");
            count.Open();
            if (count.Fetch())
                rows = int(count.Int64(0));
            count.CloseCursor();
        }
        c.Detach();
        return rows;
    } catch (const TFbError&) {
        return -1;
    }
}

// Watches the screen's root window for top-level windows being mapped.
class TMapWatch
{
public:
    bool Connect()
    {
        FConnection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(FConnection))
            return false;
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(FConnection);
        return true;
    }
    ~TMapWatch()
    {
        if (FConnection)
            xcb_disconnect(FConnection);
    }
    // Waits for a managed (not override-redirect) top-level window to be
    // mapped; false after the time-out.
    bool WaitForMap(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(FConnection)) {
                const bool mapped =
                    (e->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                    !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
                std::free(e);
                if (mapped)
                    return true;
            }
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0 || xcb_connection_has_error(FConnection))
                return false;
            pollfd pfd{xcb_get_file_descriptor(FConnection), POLLIN, 0};
            ::poll(&pfd, 1, int(left));
        }
    }

private:
    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FRoot = 0;
};

// Seconds from starting the program until its main window is mapped; -1 on
// failure. The program is ended by SIGTERM afterwards, as a session ends it.
double Launch(TMapWatch& watch, const QString& settings, const QString& project,
              const QString& runtimeDir)
{
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write("[General]\nLastProject=" + project.toUtf8() + "\n");
    file.close();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QString());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    program.start(QStringLiteral(TNZ_PROGRAM), {QStringLiteral("--settings"), settings});
    const bool mapped = program.waitForStarted(10000) && watch.WaitForMap(60000);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (program.state() != QProcess::NotRunning) {
        ::kill(pid_t(program.processId()), SIGTERM);
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished();
        }
    }
    return mapped ? seconds : -1;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    EnsureFirebirdLockDirectory();
    TMapWatch watch;
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !watch.Connect()) {
        std::fprintf(stderr, "no X display: run under xvfb-run -a -s '-screen 0 1366x768x24'\n");
        return 2;
    }
    QTemporaryDir temp;
    const bool keep = argc > 1;
    const QString dir = keep ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString project = QFileInfo(dir).absoluteFilePath() + "/bench_launch.fdb";
    const QString settings = dir + "/bench_launch.ini";
    const QString runtimeDir = dir + "/run";
    QDir().mkpath(runtimeDir);
    QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QElapsedTimer t;
    t.start();
    if (keep && CountRows(project) == ProjectRows) {
        std::printf("setup: %d stress rows kept from an earlier run\n", ProjectRows);
    } else {
        if (!MakeProject(project, ProjectRows)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(project));
            return 1;
        }
        std::printf("setup: %d stress rows in %.2f s\n", ProjectRows, t.nsecsElapsed() / 1e9);
    }
    // One start first that is not counted: the program and its libraries come
    // into the page cache.
    Launch(watch, settings, QString(), runtimeDir);

    std::vector<double> bare, big, ratio;
    for (int r = 0; r < runs; ++r) {
        // Alternate which goes first, so that a drift in the load hits both.
        double a = 0, b = 0;
        if (r % 2 == 0) {
            a = Launch(watch, settings, QString(), runtimeDir);
            b = Launch(watch, settings, project, runtimeDir);
        } else {
            b = Launch(watch, settings, project, runtimeDir);
            a = Launch(watch, settings, QString(), runtimeDir);
        }
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "the main window did not appear\n");
            return 1;
        }
        bare.push_back(a);
        big.push_back(b);
        ratio.push_back(b / a);
    }
    auto print = [](const char* name, const std::vector<double>& v, const char* unit) {
        std::printf("  %-40s median %.3f%s (min %.3f, max %.3f)\n", name, Median(v), unit,
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    std::printf("program start to main window mapped, %d runs alternating:\n", runs);
    print("no project:", bare, " s");
    print("last project of 1,000,000 rows:", big, " s");
    print("ratio (goal <= 1.15):", ratio, "  ");
    if (!keep)
        QFile::remove(project);
    return 0;
}
