/*
 * Makes and restores restore points of a project database. A point is a gzip-compressed Firebird
 * backup `<stamp>.fbk.gz` with a JSON description `<stamp>.json` of the same stamp, kept in one
 * folder per project. TRestorePointMaker runs the backup on its own thread into a hidden
 * `.<stamp>.fbk`, compresses it, writes the description and then prunes older points.
 * TRestorePointRestore unpacks a point into a hidden file beside the target, then hands it to
 * TBackupRestore. Each class stores its outcome under its mutex before raising FFinished, and its
 * destructor waits for the thread.
 */
#include "RestorePoints.h"

#include "StoreLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

#include <zlib.h>

#include <algorithm>

namespace {

// A point is listed only when both files of a stamp exist, and the description is written last, so
// it marks a finished point.
const QString PointSuffix = QStringLiteral(".fbk.gz");
const QString InfoSuffix = QStringLiteral(".json");

// Stamps sort as the points were made.
QString NewStamp()
{
    // The fields run from year down to millisecond at fixed width, so sorting stamps by name sorts
    // them by time.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

} // namespace

QString RestorePointFolder(const QString& base, const QString& project)
{
    const QString full = QFileInfo(project).absoluteFilePath();
    // Two projects with the same file name in different folders get different folders, because the
    // first 12 hex digits of the SHA-1 of the absolute path are appended to the base name.
    const QByteArray digest =
        QCryptographicHash::hash(full.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QDir(base).filePath(QFileInfo(full).completeBaseName() + QLatin1Char('-') +
                               QString::fromLatin1(digest));
}

std::vector<TRestorePoint> ListRestorePoints(const QString& folder)
{
    std::vector<TRestorePoint> points;
    const QDir dir(folder);
    // The list is newest first: a reversed name sort of time-ordered stamps.
    const QStringList infos =
        dir.entryList({QStringLiteral("*") + InfoSuffix}, QDir::Files, QDir::Name | QDir::Reversed);
    for (const QString& name : infos) {
        const QString stamp = name.chopped(InfoSuffix.size());
        const QString file = dir.filePath(stamp + PointSuffix);
        if (!QFileInfo(file).isFile())
            continue;
        QFile info(dir.filePath(name));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        // At most 64 KiB is read. Malformed JSON yields an empty object, so the row counts fall
        // back to -1 and the time falls back to the file's modification time.
        const QJsonObject o = QJsonDocument::fromJson(info.read(1 << 16)).object();
        TRestorePoint p;
        p.File = file;
        p.When =
            QDateTime::fromString(o.value(QStringLiteral("when")).toString(), Qt::ISODateWithMs);
        p.Reason = o.value(QStringLiteral("reason")).toString();
        p.Project = o.value(QStringLiteral("project")).toString();
        p.StressRows = qint64(o.value(QStringLiteral("stressRows")).toDouble(-1));
        p.VibrationRows = qint64(o.value(QStringLiteral("vibrationRows")).toDouble(-1));
        if (!p.When.isValid())
            p.When = QFileInfo(file).lastModified();
        points.push_back(std::move(p));
    }
    return points;
}

void PruneRestorePoints(const QString& folder, int keep)
{
    const QDir dir(folder);
    const std::vector<TRestorePoint> points = ListRestorePoints(folder);
    // Points come newest first, so every index from keep onward is older. A negative keep counts
    // as 0 and removes every point.
    for (size_t i = size_t(std::max(keep, 0)); i < points.size(); ++i) {
        const QString stamp = QFileInfo(points[i].File).fileName().chopped(PointSuffix.size());
        // The description goes first: a point without one is no point.
        QFile::remove(dir.filePath(stamp + InfoSuffix));
        QFile::remove(points[i].File);
    }
    // What a program that was killed while making a point left behind. A
    // point being made now is younger than an hour.
    const QDateTime stale = QDateTime::currentDateTime().addSecs(-3600);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString name = f.fileName();
        // Three kinds of leftover are matched: hidden names (the maker's raw backup, the
        // restorer's unpacked copy), `.part` files from compression, and a `.fbk.gz` with no
        // description.
        const bool leftover =
            name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1String(".part")) ||
            (name.endsWith(PointSuffix) &&
             !QFileInfo::exists(dir.filePath(name.chopped(PointSuffix.size()) + InfoSuffix)));
        if (leftover && f.lastModified() < stale)
            QFile::remove(f.absoluteFilePath());
    }
}

// Streams 1 MiB chunks into gzip at level 1, writing to `to` plus `.part`, and renames that file
// only when all went well. On failure or cancel the `.part` file is removed, and an error text is
// set only if the cause was not a cancel.
bool CompressFile(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                  QString* error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Не удалось прочитать %1.").arg(from);
        return false;
    }
    const QString work = to + QStringLiteral(".part");
    gzFile out = gzopen(QFile::encodeName(work).constData(), "wb1");
    if (!out) {
        if (error)
            *error = QStringLiteral("Не удалось создать файл %1.").arg(work);
        return false;
    }
    gzbuffer(out, 1 << 17);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    bool ok = true;
    while (ok && !cancel) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        // A read of 0 bytes ends the loop as end of file; a negative read is a failure.
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = gzwrite(out, chunk.constData(), unsigned(n)) == int(n);
    }
    // gzclose writes out the buffered compressed tail, so its failure (a full disk, say) must fail
    // the copy. A cancel that stopped the loop early also counts as a failure here.
    ok = gzclose(out) == Z_OK && ok && !cancel;
    // The final name appears only after the stream is closed, so a `.fbk.gz` file is never half
    // written.
    if (ok && ::rename(QFile::encodeName(work).constData(), QFile::encodeName(to).constData()) != 0)
        ok = false;
    if (!ok) {
        QFile::remove(work);
        if (error && !cancel)
            *error = QStringLiteral("Не удалось записать файл %1 (нет места на диске?).").arg(to);
    }
    return ok;
}

// The reverse of CompressFile, except that it writes straight to `to` and deletes that file on any
// failure.
bool DecompressFile(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                    QString* error)
{
    gzFile in = gzopen(QFile::encodeName(from).constData(), "rb");
    if (!in) {
        if (error)
            *error = QStringLiteral("Не удалось прочитать %1.").arg(from);
        return false;
    }
    gzbuffer(in, 1 << 17);
    QFile out(to);
    // If `to` cannot be opened, the loop is skipped but the gz stream is still closed below.
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    while (ok && !cancel) {
        const int n = gzread(in, chunk.data(), unsigned(chunk.size()));
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = out.write(chunk.constData(), n) == n;
    }
    // A stream cut short reads as its end: gzclose tells it apart.
    ok = gzclose(in) == Z_OK && ok && !cancel;
    // Flushing before close makes a write error on buffered data count as a failure.
    ok = out.flush() && ok;
    out.close();
    if (!ok) {
        QFile::remove(to);
        if (error && !cancel)
            *error = QStringLiteral("Точка восстановления повреждена или не хватает места на "
                                    "диске.");
    }
    return ok;
}

// ------------------------------------------------------------------ making

TRestorePointMaker::TRestorePointMaker(const QString& project, const QString& folder,
                                       const QByteArray& password, const QString& reason, int keep)
    : FProject(project), FFolder(folder), FStamp(NewStamp()), FReason(reason), FKeep(keep),
      FBackup(project, QDir(folder).filePath(QLatin1Char('.') + FStamp + QStringLiteral(".fbk")),
              password)
{
}

TRestorePointMaker::~TRestorePointMaker()
{
    Hold(false);
    Wait();
}

void TRestorePointMaker::Start()
{
    QDir().mkpath(FFolder);
    // The thread uses this object, which must therefore outlive it; the destructor joins it.
    FThread = std::thread([this] { Run(); });
}

// The flag is read by Run after the backup and by CompressFile between chunks; cancelling the
// backup ends the long step sooner.
void TRestorePointMaker::Abandon()
{
    FAbandon = true;
    FBackup.Cancel();
}

void TRestorePointMaker::Wait()
{
    if (FThread.joinable())
        FThread.join();
}

std::optional<TProjectError> TRestorePointMaker::Result() const
{
    // Empty both on success and before Run has finished, so completion must be known separately.
    std::lock_guard lock(FMutex);
    return FResult;
}

TRestorePoint TRestorePointMaker::Point() const
{
    std::lock_guard lock(FMutex);
    return FPoint;
}

std::optional<TProjectError> TRestorePointMaker::Run()
{
    const QDir dir(FFolder);
    // This is the same path given to FBackup in the constructor. The leading dot lets
    // PruneRestorePoints clear it if the program dies.
    const QString raw = dir.filePath(QLatin1Char('.') + FStamp + QStringLiteral(".fbk"));
    TRestorePoint point;
    point.File = dir.filePath(FStamp + PointSuffix);
    point.When = QDateTime::currentDateTime();
    point.Reason = FReason;
    point.Project = QFileInfo(FProject).absoluteFilePath();
    std::optional<TProjectError> result;
    if (!QDir().mkpath(FFolder))
        result = TProjectError{TProjectFault::NoAccess,
                               QStringLiteral("Не удалось создать папку %1.").arg(FFolder)};
    if (!result)
        result = FBackup.Run();
    // A backup that finished despite Abandon is still refused as cancelled.
    if (!result && FAbandon)
        result = TProjectError{TProjectFault::Cancelled, QStringLiteral("Прервано.")};
    if (!result) {
        point.StressRows = FBackup.RowsWritten(QStringLiteral("TNZ_RESULT_TABLE"));
        point.VibrationRows = FBackup.RowsWritten(QStringLiteral("OSCI_RESULT_TABLE"));
        QString why;
        // Any compression failure is reported as NoSpace, including a cancel during compression.
        if (!CompressFile(raw, point.File, FAbandon, &why))
            result = TProjectError{TProjectFault::NoSpace, why};
    }
    // The uncompressed backup is removed on every path, success or failure.
    QFile::remove(raw);
    if (!result) {
        QJsonObject o;
        o.insert(QStringLiteral("when"), point.When.toString(Qt::ISODateWithMs));
        o.insert(QStringLiteral("reason"), point.Reason);
        o.insert(QStringLiteral("project"), point.Project);
        o.insert(QStringLiteral("stressRows"), double(point.StressRows));
        o.insert(QStringLiteral("vibrationRows"), double(point.VibrationRows));
        // QSaveFile commits by rename, so the description is whole or absent. On failure the
        // compressed file is deleted, as it would never be listed anyway.
        QSaveFile info(dir.filePath(FStamp + InfoSuffix));
        if (!info.open(QIODevice::WriteOnly) || info.write(QJsonDocument(o).toJson()) < 0 ||
            !info.commit()) {
            QFile::remove(point.File);
            result = TProjectError{TProjectFault::NoSpace,
                                   QStringLiteral("Не удалось записать описание точки "
                                                  "восстановления в %1.")
                                       .arg(FFolder)};
        }
    }
    if (!result) {
        // Pruning only after success means a failed attempt never costs an older point. The new
        // point is the newest, so it counts among keep.
        PruneRestorePoints(FFolder, FKeep);
        qCInfo(lcStore) << "Restore point made:" << point.File;
    } else {
        qCWarning(lcStore).noquote() << "Restore point not made:" << result->Reason;
    }
    {
        std::lock_guard lock(FMutex);
        FResult = result;
        FPoint = point;
    }
    // Set last, after the result and point are stored.
    FFinished = true;
    return result;
}

// ------------------------------------------------------------------ restoring

TRestorePointRestore::TRestorePointRestore(const QString& point, const QString& target,
                                           const QByteArray& password)
    : FPoint(point), FTarget(target), FPassword(password)
{
    const QFileInfo info(target);
    // The copy sits beside the target and is hidden by its dot, and the UUID keeps two restores to
    // the same target apart. For example, target `p.fdb` gives `.p.fdb.<32 hex>.fbk`.
    FUnpacked = info.dir().filePath(QStringLiteral(".%1.%2.fbk")
                                        .arg(info.fileName())
                                        .arg(QUuid::createUuid().toString(QUuid::Id128)));
}

TRestorePointRestore::~TRestorePointRestore()
{
    // Cancelling before joining keeps the destructor from waiting out a whole restore.
    Cancel();
    Wait();
}

void TRestorePointRestore::Start()
{
    FThread = std::thread([this] { Run(); });
}

void TRestorePointRestore::Cancel()
{
    // The flag is set before the lock. Run creates FRestore and checks the flag under that same
    // lock, so a cancel that lands between decompression and restore is still passed on.
    FCancel = true;
    std::lock_guard lock(FMutex);
    if (FRestore)
        FRestore->Cancel();
}

void TRestorePointRestore::Wait()
{
    if (FThread.joinable())
        FThread.join();
}

int TRestorePointRestore::Percent() const
{
    if (FFinished)
        return 100;
    std::lock_guard lock(FMutex);
    if (!FRestore)
        return 0;
    // Decompression shows as 0, and the restore fills 10 to 99. For example, a restore at 50 gives
    // 10 + 50*89/100 = 54. Only FFinished gives 100.
    return 10 + FRestore->Percent() * 89 / 100;
}

std::optional<TProjectError> TRestorePointRestore::Result() const
{
    std::lock_guard lock(FMutex);
    return FResult;
}

std::optional<TProjectError> TRestorePointRestore::Run()
{
    std::optional<TProjectError> result;
    QString why;
    if (!DecompressFile(FPoint, FUnpacked, FCancel, &why)) {
        // The flag tells a cancelled unpack from a damaged or unwritable one.
        result = FCancel ? TProjectError{TProjectFault::Cancelled, QStringLiteral("Прервано.")}
                         : TProjectError{TProjectFault::NotBackup, why};
    } else {
        {
            std::lock_guard lock(FMutex);
            FRestore = std::make_unique<TBackupRestore>(FUnpacked, FTarget, FPassword);
            if (FCancel)
                FRestore->Cancel();
        }
        // The restore runs outside the lock, so Cancel and Percent can take the lock meanwhile.
        result = FRestore->Run();
    }
    // The unpacked copy is removed whatever the outcome.
    QFile::remove(FUnpacked);
    {
        std::lock_guard lock(FMutex);
        FResult = result;
    }
    FFinished = true;
    return result;
}
