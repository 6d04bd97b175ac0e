#include "FbClient.h"

#include "FirebirdEnv.h"

#include <algorithm>
#include <string>

namespace fb {

Firebird::IMaster* Master()
{
    static Firebird::IMaster* master = [] {
        EnsureFirebirdLockDirectory();
        return Firebird::fb_get_master_interface();
    }();
    return master;
}

Firebird::IProvider* Provider()
{
    // Lives as long as the process: the client library tears it down at exit.
    static Firebird::IProvider* provider = Master()->getDispatcher();
    return provider;
}

Firebird::IUtil* Util()
{
    return Master()->getUtilInterface();
}

TStatus::TStatus() : FRaw(Master()->getStatus()), FWrapper(FRaw) {}

TStatus::~TStatus()
{
    FRaw->dispose();
}

bool TStatus::Failed() const
{
    return (FWrapper.getState() & Firebird::IStatus::STATE_ERRORS) != 0;
}

void TStatus::Check(const char* context)
{
    if (Failed())
        throw Error(context);
}

TFbError TStatus::Error(const char* context)
{
    char buffer[2048];
    unsigned length = Util()->formatStatus(buffer, sizeof buffer - 1, &FWrapper);
    buffer[length < sizeof buffer ? length : sizeof buffer - 1] = '\0';
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        text = std::string(context) + " failed";

    // The status vector is a list of (kind, value) pairs, strings taking one
    // value and isc_arg_cstring two; only the gds codes matter to callers.
    std::vector<intptr_t> codes;
    int osError = 0;
    const intptr_t* v = FWrapper.getErrors();
    while (v && *v != isc_arg_end) {
        intptr_t kind = *v++;
        if (kind == isc_arg_gds)
            codes.push_back(*v);
        else if (kind == isc_arg_unix && osError == 0)
            osError = static_cast<int>(*v);
        v += (kind == isc_arg_cstring) ? 2 : 1;
    }
    FWrapper.init();
    return TFbError(text, std::move(codes), osError);
}

TXpbBuilder XpbBuilder(TStatus& st, unsigned kind)
{
    Firebird::IXpbBuilder* b = Util()->getXpbBuilder(st.get(), kind, nullptr, 0);
    st.Check("getXpbBuilder");
    return TXpbBuilder(b, [](Firebird::IXpbBuilder* p) { p->dispose(); });
}

void TServiceAttachment::Close()
{
    if (!Svc)
        return;
    TStatus st;
    Svc->detach(st.get());
    if (st.Failed())
        Svc->release();
    Svc = nullptr;
}

int64_t InfoInteger(const unsigned char* p, unsigned length)
{
    length = std::min(length, 8u);
    uint64_t value = 0;
    for (unsigned i = length; i-- > 0;)
        value = (value << 8) | p[i];
    // Signed, as the engine's counters are: a wrapped one still differs.
    if (length > 0 && length < 8 && (p[length - 1] & 0x80))
        value |= ~uint64_t(0) << (8 * length);
    return int64_t(value);
}

} // namespace fb
