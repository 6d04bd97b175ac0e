#pragma once
// Where the embedded Firebird engine keeps its lock files.

#include <QString>

// Points FIREBIRD_LOCK at a private per-user directory (created with mode 0700)
// unless it is set already, so that the engine does not claim the shared
// /tmp/firebird, which locks out every other user of the machine. Idempotent;
// call it before the first Firebird call. Returns the directory in force, or
// an empty text when no safe directory could be made (the engine's default
// stays then).
QString EnsureFirebirdLockDirectory();
