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

private:
    std::vector<intptr_t> FCodes;
    int FOsError = 0;
};
