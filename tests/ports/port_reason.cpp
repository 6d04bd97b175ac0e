// Opens a port as the link does and prints why it failed, as the user is told,
// after the mark the port list gives the device (first line): run by
// tst_portdiagnosis as an unprivileged user.
//   tnz-port-reason DEVICE GROUP-FILE
#include "CommPort.h"
#include "PortDiagnosis.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    TSystemView view;
    view.GroupFile = argv[2];
    TSerialPortInfo listed;
    listed.DeviceNode = argv[1];
    std::puts(PortListNote(listed, view).c_str());

    TCommPort::SetPortPathResolver([path = std::string(argv[1])](int) { return path; });
    TCommPort port;
    if (port.OpenPort(1, 9600)) {
        std::puts("opened");
        return 0;
    }
    std::puts(PortOpenReason(argv[1], port.LastOpenError(), view).c_str());
    return 1;
}
