// Opens a port as the link does and prints why it failed, as the user is told:
// run by tst_portdiagnosis as an unprivileged user.
//   tnz-port-reason DEVICE GROUP-FILE
#include "CommPort.h"
#include "PortDiagnosis.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    TCommPort::SetPortPathResolver([path = std::string(argv[1])](int) { return path; });
    TCommPort port;
    if (port.OpenPort(1, 9600)) {
        std::puts("opened");
        return 0;
    }
    TSystemView view;
    view.GroupFile = argv[2];
    std::puts(PortOpenReason(argv[1], port.LastOpenError(), view).c_str());
    return 1;
}
