#pragma once
// Where the passwords of server projects are kept: the desktop's keyring
// (Secret Service, KWallet) through QtKeychain, never the settings file. The
// window talks to the interface only, so tests hand it a store in memory and
// never reach a real keyring (a locked one opens a prompt and waits).

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

struct TServerProject;

class TPasswordStore : public QObject
{
    Q_OBJECT
public:
    // password: empty when none is kept; problem: why the keyring could not
    // be asked (none runs, it refused), empty otherwise.
    using TReadDone = std::function<void(std::optional<QString> password, QString problem)>;
    using TWriteDone = std::function<void(QString problem)>;

    using QObject::QObject;
    // Each calls done once, later, on this object's thread; not after the
    // store is gone.
    virtual void Read(const QString& key, TReadDone done) = 0;
    virtual void Write(const QString& key, const QString& password, TWriteDone done) = 0;
    virtual void Remove(const QString& key) = 0;
};

// The desktop's keyring. Fails fast where no keyring service runs.
class TKeychainPasswordStore : public TPasswordStore
{
    Q_OBJECT
public:
    using TPasswordStore::TPasswordStore;
    void Read(const QString& key, TReadDone done) override;
    void Write(const QString& key, const QString& password, TWriteDone done) override;
    void Remove(const QString& key) override;
};

// The key a server project's password is kept under: the user and the
// address ("IVANOV@office/3050:measurements").
QString PasswordKey(const TServerProject& server);
