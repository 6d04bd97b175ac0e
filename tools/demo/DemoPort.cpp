#include "DemoPort.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#ifndef TNZ_DEMO_ARCHIVE
#define TNZ_DEMO_ARCHIVE ""
#endif

QString SettingsFilePathFor(const QString& programPath)
{
    // The program finds its own file through the kernel, with links resolved.
    const QFileInfo info(programPath);
    const QString path = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        return path + ".ini";
    return path.left(path.size() - (name.size() - dot)) + ".ini";
}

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

bool MayTakeCom1(const QString& current, const QString& demoLink)
{
    return current.isEmpty() || current == demoLink;
}

QString DemoArchivePath(const QString& demoProgramPath)
{
    const QString beside = QFileInfo(demoProgramPath).dir().filePath("demo-archive.txt");
    if (QFileInfo::exists(beside))
        return beside;
    return QString::fromUtf8(TNZ_DEMO_ARCHIVE);
}
