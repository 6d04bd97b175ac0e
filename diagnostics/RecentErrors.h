#pragma once
// The last warnings and errors of this run, for the support file: what the
// program logged at warning level or above and every error box the user saw,
// with the time, at most MaxRecentErrors lines.

#include <QString>
#include <QStringList>

inline constexpr int MaxRecentErrors = 200;

// Puts a message handler in front of the one in use, which still gets every
// message. Once per run.
void InstallRecentErrors();
// An error shown to the user.
void NoteRecentError(const QString& text);
QStringList RecentErrors();
