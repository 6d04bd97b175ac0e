/*
 * Decides where the demo meter's link and archive go: the link goes in XDG_RUNTIME_DIR when that
 * is a writable directory, else in /tmp under the user id; the archive comes from beside the
 * program, else from the built-in path.
 */
#include "DemoPort.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#ifndef TNZ_DEMO_ARCHIVE
// Without a build-time path, DemoArchivePath can return an empty string, and its caller must
// handle that.
#define TNZ_DEMO_ARCHIVE ""
#endif

QString DemoLinkPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QFileInfo dir(runtime);
        if (dir.isDir() && dir.isWritable())
            return QDir(runtime).filePath("tnzosci24-demo-meter");
    }
    return QString("/tmp/tnzosci24-demo-meter-%1").arg(::getuid());
}

QString DemoArchivePath(const QString& demoProgramPath)
{
    const QString beside = QFileInfo(demoProgramPath).dir().filePath("demo-archive.txt");
    if (QFileInfo::exists(beside))
        return beside;
    return QString::fromUtf8(TNZ_DEMO_ARCHIVE);
}
