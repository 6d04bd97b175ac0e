#pragma once
// The one error type of the Firebird layer.

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A failed Firebird call: the engine's text of the status vector, its error
// codes (the isc_arg_gds numbers, outermost first) and the system's errno when
// the engine passed one on (0 otherwise).
class TFbError : public std::runtime_error
{
public:
    explicit TFbError(const std::string& text, std::vector<intptr_t> codes = {}, int osError = 0)
        : std::runtime_error(text), FCodes(std::move(codes)), FOsError(osError)
    {
    }
    int OsError() const { return FOsError; }
    const std::vector<intptr_t>& Codes() const { return FCodes; }
    intptr_t Code() const { return FCodes.empty() ? 0 : FCodes.front(); }
    bool HasCode(intptr_t code) const
    {
        for (intptr_t c : FCodes)
            if (c == code)
                return true;
        return false;
    }
    QString Text() const { return QString::fromLocal8Bit(what()); }
    // The connection to a server is gone or did not answer (stopped,
    // restarted, network down, the call cancelled): a new attachment may work.
    bool IsConnectionLost() const
    {
        // isc_shutdown, isc_conn_lost, isc_network_error, isc_net_read_err,
        // isc_net_write_err, isc_cancelled, isc_att_shutdown
        for (intptr_t code :
             {335544528L, 335544648L, 335544721L, 335544726L, 335544727L, 335544794L, 335544856L})
            if (HasCode(code))
                return true;
        return false;
    }

private:
    std::vector<intptr_t> FCodes;
    int FOsError = 0;
};
