#pragma once
// The pieces of tnz-demo-port that decide where things go, apart from the
// program's main loop so that they can be tested.

#include <QString>

// Where the demo meter's stable link lives (tnz-demo-port makes it, the
// program's --demo uses it): in the user's runtime directory
// when there is one, else in /tmp under a name carrying the user id.
QString DemoLinkPath();

// The demo archive: beside the program when installed, else in the source tree.
QString DemoArchivePath(const QString& demoProgramPath);
