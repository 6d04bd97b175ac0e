#pragma once
// Ports of 127.0.0.1 for the faults of a server: one that accepts
// connections and never says a word (a server that hangs), and one nobody
// listens on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

class TSilentPort
{
public:
    TSilentPort()
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (FSocket >= 0 && ::bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(FSocket, 8) == 0 &&
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            FPort = ntohs(addr.sin_port);
    }
    ~TSilentPort()
    {
        if (FSocket >= 0)
            ::close(FSocket);
    }
    TSilentPort(const TSilentPort&) = delete;
    TSilentPort& operator=(const TSilentPort&) = delete;
    uint16_t Port() const { return FPort; }

private:
    int FSocket = -1;
    uint16_t FPort = 0;
};

// A port nobody listens on.
inline uint16_t ClosedPort()
{
    TSilentPort port;
    return port.Port(); // closed again when this returns
}
