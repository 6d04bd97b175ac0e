#pragma once
// A private Firebird 3 SuperServer for tests and benchmarks: its own
// configuration, security database and lock directory in a temporary folder,
// listening on a free port of 127.0.0.1 only, so that it neither needs nor
// disturbs a server of the machine (the packaged one listens on 3050).
//
// Users: SYSDBA and two ordinary engineers, each allowed to create databases.
// Databases the tests make belong in DataDir(), which the server can write.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

class TFbTestServer
{
public:
    struct TUser
    {
        const char* Name;
        const char* Password;
    };
    static constexpr TUser Sysdba{"SYSDBA", "sysdba-secret"};
    static constexpr TUser Engineer1{"IVANOV", "ivanov-secret"};
    static constexpr TUser Engineer2{"PETROV", "petrov-secret"};

    TFbTestServer();
    ~TFbTestServer(); // stops the server: TERM, then KILL after 5 s

    TFbTestServer(const TFbTestServer&) = delete;
    TFbTestServer& operator=(const TFbTestServer&) = delete;

    // Why no server can be started here (no server program or isql-fb
    // installed); empty when it can. Tests QSKIP with this reason.
    static QString Unavailable();

    // The server ends with the thread that started it (also when the test
    // is killed), so start it from a thread that outlives its use.
    // The first start prepares the folder and picks the port; a later start
    // (after Stop) listens on the same port with the same users and data.
    // Returns once the server answers an attach and is the one that answers
    // on the port. False with *error set otherwise.
    bool Start(QString* error = nullptr);
    void Stop();
    bool IsRunning() const;

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    uint16_t Port() const { return FPort; }
    qint64 ProcessId() const;
    QString DataDir() const;
    // "127.0.0.1/port:DataDir()/file": what a client attaches to.
    QString Address(const QString& file) const;

private:
    bool Prepare(QString* error);
    bool WaitReady(QString* error);

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<QProcess> FProcess;
    uint16_t FPort = 0;
};
