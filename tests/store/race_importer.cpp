// One engineer's program for the race tests: opens a project on a server
// through the store, imports a fixed reading and saves it when told, and
// tells the test what happened, one line at a time on standard output.
//
//   store_race_importer ADDRESS USER PASSWORD FIRST TNZ OSCI
//
// Imports TNZ stress and OSCI vibration results numbered from FIRST, prints
// "ready", saves when a line "go" comes on standard input, printing
// "writing" once the save has begun to write rows, then "saved S V" with the
// stress and vibration rows it left out as saved by another program first.
// A failed save prints "failed REASON" and waits for a line: "retry" saves
// again, anything else ends the program with status 3.

#include "MainDataModule.h"
#include "ServerProject.h"
#include "StoreTestSupport.h"

#include <QCoreApplication>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

using namespace storetest;

namespace {

void Say(const std::string& line)
{
    std::cout << line << std::endl;
}

std::string NextLine()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return {};
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        Say("usage: ADDRESS USER PASSWORD FIRST TNZ OSCI");
        return 2;
    }
    std::optional<TServerProject> server = TServerProject::FromAddress(args[1]);
    if (!server) {
        Say("not a server address");
        return 2;
    }
    server->User = args[2];
    server->Password = args[3];
    const int first = args[4].toInt();
    const int tnzCount = args[5].toInt();
    const int osciCount = args[6].toInt();

    TMainDataModule dm;
    TProjectError error;
    if (!dm.OpenOnServer(*server, &error)) {
        Say("open failed " + error.Reason.toStdString());
        return 2;
    }
    const double day = DateTime(2026, 3, 3, 8, 0, 0);
    std::vector<TTNZResult> tnz;
    std::vector<TOSCIResult> osci;
    for (int i = 0; i < tnzCount; ++i)
        tnz.push_back(TNZRow(day + (first + i) / 86400.0, first + i));
    for (int i = 0; i < osciCount; ++i)
        osci.push_back(OSCIRow(day + (first + i) / 86400.0, first + i));
    dm.ImportResults(tnz, osci);
    dm.SetSaveWaiter(
        [](const std::function<bool()>& finished, const std::function<int()>& percent) {
            bool told = false;
            while (!finished()) {
                if (!told && percent() > 0) {
                    Say("writing");
                    told = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    Say("ready");
    if (NextLine() != "go")
        return 3;
    for (;;) {
        try {
            const TSaveReport report = dm.SaveChanges();
            Say("saved " + std::to_string(report.TNZSkipped) + " " +
                std::to_string(report.OSCISkipped));
            return 0;
        } catch (const std::exception& e) {
            Say(std::string("failed ") + e.what());
        }
        if (NextLine() != "retry")
            return 3;
    }
}
