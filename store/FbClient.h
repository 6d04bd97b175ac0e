#pragma once
// Access to libfbclient's object-oriented API: the master interface, the
// provider, and a status object that turns failures into TFbError.

#include "FbError.h"

#include <firebird/Interface.h>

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

} // namespace fb
