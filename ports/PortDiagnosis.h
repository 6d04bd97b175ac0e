#pragma once
// Why a serial port cannot be used, said exactly and with what to do about it:
// the group that owns the device and whether this login has it, the program
// that holds the port, and the system services known to grab USB adapters.
// Texts are Russian, UTF-8.

#include "SerialPorts.h"

#include <string>
#include <vector>

// Where the system is looked at; tests point these at small fixtures.
struct TSystemView
{
    std::string ProcRoot = "/proc";
    std::string GroupFile = "/etc/group";
};

struct TPortHolder
{
    int Pid = 0;
    std::string Name; // the process's command name
};

// Processes that have the device open, as far as this user may see (the
// processes of other users stay hidden unless the program runs as root).
std::vector<TPortHolder> FindPortHolders(const std::string& path, const TSystemView& view = {});

// Whether a process of this command name runs.
bool IsProcessRunning(const std::string& name, const TSystemView& view = {});

struct TDeviceAccess
{
    bool Exists = false;
    bool CanOpen = false; // read and write allowed to this login
    unsigned Gid = 0;
    unsigned Mode = 0;     // permission bits
    std::string GroupName; // the group that owns the device
    std::string UserName;
    bool InGroupNow = false; // this login carries the group
    bool Listed = false;     // the group file lists the user in it
};
TDeviceAccess DescribeAccess(const std::string& path, const TSystemView& view = {});

// The reason the port at path could not be opened (openError: errno of the
// open) with its remedy, one or more sentences; empty for 0.
std::string PortOpenReason(const std::string& path, int openError, const TSystemView& view = {});

// A warning when a service that grabs adapters of this kind runs
// (ModemManager probes USB adapters it is not told to leave alone; brltty
// takes adapters whose ids braille displays use); empty otherwise.
std::string GrabberWarning(const TSerialPortInfo& port, const TSystemView& view = {});

// What to check when the meter stays silent on the port at path.
std::string SilenceAdvice(const std::string& path, const TSystemView& view = {});

// A short mark for a port in the list when it cannot be used as it is
// ("нет доступа: группа dialout", "занят: minicom, процесс 4242"); empty when
// nothing is known against it.
std::string PortListNote(const TSerialPortInfo& port, const TSystemView& view = {});

// The whole reason PortListNote abbreviates, with its remedy; empty when
// nothing is known against the port.
std::string PortProblem(const TSerialPortInfo& port, const TSystemView& view = {});
