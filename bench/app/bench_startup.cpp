// From constructing the main window to its being on screen, with a last
// project of 1,000,000 stress rows against no project, alternating; and how
// long the rows then take to arrive.
//
// bench_startup [directory] [runs]   (a temporary directory when none is given)

#include "AppPaths.h"
#include "BenchProject.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "MainForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int ProjectRows = 1000000;

// Reports the timer's elapsed nanoseconds as seconds in a double, so differences well below a
// millisecond survive into the ratios.
double Seconds(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e9;
}

// Overwrites the settings file with a General section whose LastProject names the project; an
// empty project writes an empty value. If the file cannot be opened, nothing is written and the
// start runs with whatever the file held before.
void WriteSettings(const QString& file, const QString& project)
{
    QFile f(file);
    if (f.open(QIODevice::WriteOnly))
        f.write("[General]\nLastProject=" + project.toUtf8() + "\n");
}

struct TStart
{
    double Window = 0; // constructed and exposed
    double Rows = 0;   // until the rows are in (0 without a project)
};

// Times one start of a freshly built main form. Window runs from construction until the window
// system reports it exposed. When a project is named, the function then waits, capped at 120 s,
// until the data module reports the database open. The form is closed at the end, and the
// unique_ptr destroys it on return, so no state carries over to the next start.
TStart Start(const QString& settings, const QString& project)
{
    WriteSettings(settings, project);
    TStart result;
    QElapsedTimer t;
    t.start();
    auto form = std::make_unique<TMainForm>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        std::fprintf(stderr, "window not exposed\n");
    result.Window = Seconds(t);
    // The last project opens once the window is up, its rows on a worker.
    QElapsedTimer limit;
    limit.start();
    // Turns the event loop in slices of at most 50 ms so the form can open the project on its own
    // schedule; with an empty project the loop is skipped at once.
    while (!project.isEmpty() && !form->MainDataModule().IsDatabaseOpen() &&
           limit.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Rows is measured from the same start as Window, so it includes it: a window exposed after
    // 0.8 s and a database open 3.2 s later give Rows 4.0 s.
    result.Rows = project.isEmpty() ? 0 : Seconds(t);
    if (!project.isEmpty() && form->MainDataModule().Stress().Count() != ProjectRows)
        std::fprintf(stderr, "rows missing\n");
    form->close();
    return result;
}

// Sorts a copy and returns the element at size / 2, so an even count takes the upper of the two
// middle values: 4 runs give index 2.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication exists, so the platform plugin is chosen offscreen and no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    EnsureFirebirdLockDirectory();
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    // A missing or non-numeric count makes atoi return 0, and max raises it to 1, so Median always
    // has a value to pick.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    TAppPaths::SetProgramFile(dir + "/tnzosci24");
    const QString settings = dir + "/tnzosci24.ini";
    const QString project = dir + "/bench_startup.fdb";
    QElapsedTimer t;
    t.start();
    if (!MakeProject(project, ProjectRows)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(project));
        return 1;
    }
    std::printf("setup: %d stress rows in %.2f s\n", ProjectRows, Seconds(t));

    std::vector<double> bare, big, rows, ratio;
    for (int r = 0; r < runs; ++r) {
        const TStart a = Start(settings, QString());
        const TStart b = Start(settings, project);
        bare.push_back(a.Window);
        big.push_back(b.Window);
        rows.push_back(b.Rows);
        // The ratio is the project start over the bare start of the same run: 1.15 means the
        // window came up 15% later with the project.
        ratio.push_back(b.Window / a.Window);
    }
    auto print = [](const char* name, const std::vector<double>& v, const char* unit) {
        std::printf("  %-40s median %.3f%s (min %.3f, max %.3f)\n", name, Median(v), unit,
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    std::printf("main window from construction to exposed, %d runs alternating:\n", runs);
    print("no project:", bare, " s");
    print("last project of 1,000,000 rows:", big, " s");
    print("ratio (goal <= 1.15):", ratio, "  ");
    print("until the rows are in:", rows, " s");
    // Only the project is removed; the settings file stays, and a temporary directory is removed
    // as a whole when temp goes out of scope.
    QFile::remove(project);
    return 0;
}
