#pragma once
// What a file must be before the program reads a row of it: a Firebird file of
// the structure our engine opens (read from its header without attaching), and
// a schema that holds nothing a project never holds (checked right after the
// attach, before any statement touches a project table). A failure comes with
// a reason for the user, in Russian.

#include "FbError.h"

#include <QString>

#include <optional>

class TFbConnection;

enum class TProjectFault
{
    Missing,           // no such file or folder
    NoAccess,          // the file cannot be read
    Locked,            // another program holds the file
    ReadOnly,          // the file or its folder refuses writing
    NotDatabase,       // not a Firebird database at all
    OldFormat,         // a database of an older Firebird
    NewFormat,         // a database of a newer Firebird
    OtherPlatform,     // a database written on a machine of another byte order
    Damaged,           // the engine found the file broken
    OtherDatabase,     // a database, but not a project of this program
    ForeignCode,       // a project schema with code or objects the program never makes
    OldKeyTriggerCode, // key triggers of our text compiled by another engine (rebuildable)
    NoSpace,           // the disk is full
    NotBackup,         // a file named .fbk that is not a usable backup
    Cancelled,         // the user stopped the work
    NoServer,          // no server answered at that address in time
    LoginFailed,       // the server refused the user name or password
    Other
};

// Why a project could not be opened, created or restored.
struct TProjectError
{
    TProjectFault Fault = TProjectFault::Other;
    QString Reason; // a sentence or two for the user, in Russian
};

// Reads the header page of a file that is to be attached; the file is only
// read, so a file refused here stays byte for byte as it was.
std::optional<TProjectError> CheckFileHeader(const QString& path);

// The reason of a failed engine call on a project file.
TProjectError ProjectErrorOf(const TFbError& error, bool creating = false);

// Checks the metadata of an attached file against a project's schema: the
// three tables with their columns and types, the three key triggers (source
// text, whitespace aside, and compiled code), and nothing that runs code
// (other triggers, procedures, functions, packages, views, blob filters,
// computed or checked columns, expression indices, external tables).
// A project whose only fault is key triggers of our text but other compiled
// code (a file restored elsewhere from an older engine's backup) is refused
// with OldKeyTriggerCode: RecompileKeyTriggers can mend it, once the user
// agrees. checkTriggerCode false accepts such triggers (for that rebuild).
// The compiled code is what runs, so it is never taken on the strength of
// the text alone.
std::optional<TProjectError> CheckProjectSchema(TFbConnection& connection,
                                                bool checkTriggerCode = true);

// Compiles the three key triggers anew from the program's own text (never
// from the text the file holds), and commits.
void RecompileKeyTriggers(TFbConnection& connection);

// Whether the attached database is marked read-only (gfix -mode read_only):
// such a project could be shown but never saved.
bool DatabaseReadOnly(TFbConnection& connection);

// Mends a project file refused with OldKeyTriggerCode: checks it in every
// other respect, rebuilds its key triggers from the program's own text and
// checks their code again. Empty when the file is now a project to open.
std::optional<TProjectError> RebuildKeyTriggers(const QString& path, const QByteArray& password);
