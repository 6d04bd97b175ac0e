/*
 * Backs the password store with QtKeychain. Each call makes a job under the one fixed service
 * name, parented to the store so it cannot outlive it, and deleted by the job itself once it has
 * finished. Results come back through the job's finished signal.
 */
#include "PasswordStore.h"

#include "ServerProject.h"

#include <qt6keychain/keychain.h>

namespace {

const QString Service = QStringLiteral("tnzosci24");

} // namespace

QString PasswordKey(const TServerProject& server)
{
    return server.User + QLatin1Char('@') + server.Address();
}

void TKeychainPasswordStore::Read(const QString& key, TReadDone done)
{
    auto* job = new QKeychain::ReadPasswordJob(Service, this);
    job->setAutoDelete(true);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [job, done] {
        // A missing entry is not a problem: done gets no password and an empty problem, so only a
        // real keyring failure carries text.
        if (job->error() == QKeychain::NoError)
            done(job->textData(), {});
        else if (job->error() == QKeychain::EntryNotFound)
            done(std::nullopt, {});
        else
            done(std::nullopt, job->errorString());
    });
    job->start();
}

void TKeychainPasswordStore::Write(const QString& key, const QString& password, TWriteDone done)
{
    auto* job = new QKeychain::WritePasswordJob(Service, this);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [job, done] {
        done(job->error() == QKeychain::NoError ? QString() : job->errorString());
    });
    job->start();
}

void TKeychainPasswordStore::Remove(const QString& key)
{
    auto* job = new QKeychain::DeletePasswordJob(Service, this);
    job->setAutoDelete(true);
    job->setKey(key);
    job->start();
}
