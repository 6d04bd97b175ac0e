#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

TSingleInstance::TSingleInstance(const QString& settingsFile, const QString& directory)
{
    QString dir = directory;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    // Two spellings of one file (a link, "..") must meet on one lock.
    const QFileInfo info(settingsFile);
    QString key = info.canonicalFilePath();
    if (key.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        key = folder.isEmpty() ? info.absoluteFilePath()
                               : folder + QLatin1Char('/') + info.fileName();
    }
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    const QString path = dir + QLatin1Char('/') + QLatin1String(EventName) + QLatin1Char('-') +
                         QString::fromLatin1(hash) + QStringLiteral(".lock");
    FLock = std::make_unique<QLockFile>(path);
    // The lock lives as long as the program; never treat it as stale by age.
    FLock->setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Acquire()
{
    return FLock->tryLock(10);
}

void TSingleInstance::Release()
{
    FLock->unlock();
}
