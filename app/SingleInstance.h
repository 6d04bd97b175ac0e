#pragma once
// Lets only one copy of the program run per settings file, so that the file
// has one writer. The first copy holds a lock file in the user's runtime
// directory, named after the settings file's path, for its lifetime; a
// crashed copy does not block the next start (the lock of a dead process is
// taken over).

#include <QLockFile>
#include <QString>

#include <memory>

class TSingleInstance
{
public:
    static constexpr const char* EventName = "TNZOSCI24_CHECK_EVENT";

    // settingsFile: the settings file this copy uses (links resolved when it
    // exists). directory: where the lock file goes (the runtime directory
    // when empty).
    explicit TSingleInstance(const QString& settingsFile, const QString& directory = QString());
    ~TSingleInstance();

    // Tries for at most 10 ms; true when this copy may run.
    bool Acquire();
    // Gives the lock back at once (an orderly exit that skips destructors).
    void Release();

private:
    std::unique_ptr<QLockFile> FLock;
};
