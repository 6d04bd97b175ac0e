#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace {

// One request a line: "raise" or "open <path in Base64 of UTF-8>" (a path may
// hold any byte but NUL, a line break too). The running copy answers "ok".
const QByteArray RaiseRequest = QByteArrayLiteral("raise");
const QByteArray OpenRequest = QByteArrayLiteral("open ");
const QByteArray Answer = QByteArrayLiteral("ok\n");
// Far more than a path can need: a client that sends more is not ours.
constexpr qsizetype MaxRequest = 64 * 1024;
constexpr int RequestTimeoutMs = 10000;

} // namespace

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
    const QString base = dir + QLatin1Char('/') + QLatin1String(EventName) + QLatin1Char('-') +
                         QString::fromLatin1(hash);
    FLock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // The lock lives as long as the program; never treat it as stale by age.
    FLock->setStaleLockTime(0);
    FSocketPath = base + QStringLiteral(".sock");
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Acquire()
{
    return FLock->tryLock(10);
}

void TSingleInstance::Release()
{
    if (FServer)
        FServer->close();
    FLock->unlock();
}

bool TSingleInstance::Listen()
{
    if (FServer)
        return FServer->isListening();
    FServer = new QLocalServer(this);
    // Only the same user may ask (the fallback directory /tmp is shared).
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a copy that was killed: the lock is ours now, so
    // nobody listens on it any more.
    QLocalServer::removeServer(FSocketPath);
    if (!FServer->listen(FSocketPath))
        return false;
    connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::Serve);
    return true;
}

void TSingleInstance::Serve()
{
    while (QLocalSocket* client = FServer->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        // A client that says nothing is not kept waiting for ever.
        QTimer::singleShot(RequestTimeoutMs, client, [client] { client->abort(); });
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            if (!client->canReadLine()) {
                if (client->bytesAvailable() > MaxRequest)
                    client->abort();
                return;
            }
            const QByteArray line = client->readLine(MaxRequest).trimmed();
            QString file;
            if (line.startsWith(OpenRequest)) {
                const auto decoded = QByteArray::fromBase64Encoding(
                    line.mid(OpenRequest.size()), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) {
                    client->abort();
                    return;
                }
                file = QString::fromUtf8(*decoded);
            } else if (line != RaiseRequest) {
                client->abort();
                return;
            }
            // One request a connection.
            disconnect(client, &QLocalSocket::readyRead, this, nullptr);
            // Answered first: the request may open windows that wait for the
            // user, and the later start must not wait for them.
            client->write(Answer);
            client->flush();
            client->disconnectFromServer();
            emit Requested(file);
        });
    }
}

bool TSingleInstance::HandOver(const QString& file, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return std::max(1, timeoutMs - int(clock.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(FSocketPath);
    if (!socket.waitForConnected(left()))
        return false;
    const QByteArray request =
        (file.isEmpty() ? RaiseRequest : OpenRequest + file.toUtf8().toBase64()) + '\n';
    socket.write(request);
    if (!socket.waitForBytesWritten(left()))
        return false;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left()))
            return false;
        answer += socket.readAll();
    }
    return answer == Answer;
}
