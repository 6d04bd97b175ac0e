/*
 * Picks a per-user lock directory for the embedded engine. A FIREBIRD_LOCK already set wins;
 * otherwise the code uses XDG_RUNTIME_DIR when the current user owns it, else a uid-named path
 * under /tmp. It then makes the directory private and exports it, so later calls return at once.
 */
#include "FirebirdEnv.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory we may trust: ours, not a symbolic link, nobody else may enter it.
bool MakePrivateDirectory(const std::string& path)
{
    // EEXIST passes: a directory left from an earlier run is judged by the checks below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st
    {
    };
    // lstat does not follow links, so a symbolic link at the path fails S_ISDIR.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

} // namespace

QString EnsureFirebirdLockDirectory()
{
    if (const char* set = std::getenv("FIREBIRD_LOCK"); set && *set)
        return QFile::decodeName(set);

    std::string path;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st
    {
    };
    if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid())
        path = std::string(runtime) + "/tnzosci24-firebird";
    else
        path = "/tmp/tnzosci24-firebird-" + std::to_string(::getuid());

    if (!MakePrivateDirectory(path))
        return {};
    ::setenv("FIREBIRD_LOCK", path.c_str(), 1);
    return QFile::decodeName(path.c_str());
}
