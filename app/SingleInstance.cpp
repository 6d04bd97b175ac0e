#include "SingleInstance.h"

#include <QDir>
#include <QStandardPaths>

TSingleInstance::TSingleInstance(const QString& directory)
{
    QString dir = directory;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    FPath = dir + QLatin1Char('/') + QLatin1String(EventName) + QStringLiteral(".lock");
    FLock = std::make_unique<QLockFile>(FPath);
    // The lock lives as long as the program; never treat it as stale by age.
    FLock->setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Acquire()
{
    return FLock->tryLock(10);
}
