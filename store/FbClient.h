#pragma once
// Access to libfbclient's object-oriented API: the master interface, the
// provider, and a status object that turns failures into TFbError.

#include "FbError.h"

#include <firebird/Interface.h>

#include <cstdint>
#include <memory>

namespace fb {

// The master interface; sets the private lock directory before first use.
Firebird::IMaster* Master();
Firebird::IProvider* Provider();
Firebird::IUtil* Util();

// One status object for one or more calls. Check() throws TFbError when the
// last call failed and resets the status for the next one.
class TStatus
{
public:
    TStatus();
    ~TStatus();
    TStatus(const TStatus&) = delete;
    TStatus& operator=(const TStatus&) = delete;

    Firebird::CheckStatusWrapper* operator->() { return &FWrapper; }
    Firebird::CheckStatusWrapper* get() { return &FWrapper; }
    bool Failed() const;
    void Check(const char* context);
    TFbError Error(const char* context); // the error of the last call; resets

private:
    Firebird::IStatus* FRaw;
    Firebird::CheckStatusWrapper FWrapper;
};

// Releases a reference-counted Firebird interface when it goes out of scope.
template <class T> struct TReleaser
{
    void operator()(T* p) const
    {
        if (p)
            p->release();
    }
};

// A parameter buffer builder (DPB, SPB…), disposed of when it goes out of
// scope.
using TXpbBuilder = std::unique_ptr<Firebird::IXpbBuilder, void (*)(Firebird::IXpbBuilder*)>;
TXpbBuilder XpbBuilder(TStatus& st, unsigned kind);

// A service manager attachment, detached (or at least released) on every
// path.
struct TServiceAttachment
{
    Firebird::IService* Svc = nullptr;
    TServiceAttachment() = default;
    TServiceAttachment(const TServiceAttachment&) = delete;
    TServiceAttachment& operator=(const TServiceAttachment&) = delete;
    ~TServiceAttachment() { Close(); }
    void Close();
};

// A signed integer of an info answer: little-endian, length bytes (at most 8).
int64_t InfoInteger(const unsigned char* p, unsigned length);

} // namespace fb
