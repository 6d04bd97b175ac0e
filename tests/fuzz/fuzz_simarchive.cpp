// The simulator's archive text: any text either parses or is refused with the
// number of its line; what parses is written back as text that parses to the
// same archive and is written again the same way.

#include "SimArchive.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

namespace {

// Records equal byte for byte, except that any two NaNs in a float field are
// one "no value": the text has a single word for it.
template <typename TRecord>
bool SameRecords(const std::vector<TRecord>& a, const std::vector<TRecord>& b,
                 std::initializer_list<std::size_t> floatAt)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        TRecord x = a[i];
        TRecord y = b[i];
        for (const std::size_t at : floatAt) {
            float vx, vy;
            std::memcpy(&vx, &x[at], 4);
            std::memcpy(&vy, &y[at], 4);
            if (std::isnan(vx) && std::isnan(vy)) {
                std::memset(&x[at], 0, 4);
                std::memset(&y[at], 0, 4);
            }
        }
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TSimArchive archive;
    std::string error;
    if (!ParseArchiveText(text, archive, error)) {
        FUZZ_CHECK(error.rfind("line ", 0) == 0);
        return 0;
    }
    const std::string written = ArchiveToText(archive);
    TSimArchive again;
    FUZZ_CHECK(ParseArchiveText(written, again, error));
    FUZZ_CHECK(again.Screen == archive.Screen);
    FUZZ_CHECK(SameRecords(again.Tnz, archive.Tnz, {18}));
    FUZZ_CHECK(SameRecords(again.Osci, archive.Osci, {12, 16, 20}));
    FUZZ_CHECK(ArchiveToText(again) == written);
    return 0;
}
