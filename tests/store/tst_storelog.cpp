// A failed open, create or restore leaves under "tnz.store" the reason the
// user is shown, so that a log sent with a report says what happened.

#include "BackupRestore.h"
#include "MainDataModule.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Warnings of category "tnz.store" gathered by CaptureStoreWarnings; init clears the list so each
// data row compares only its own messages.
QStringList StoreWarnings;

// Installed as the message handler for each test function; it keeps only warnings of category
// "tnz.store" and drops every other message, so unrelated output cannot enter the comparison.
void CaptureStoreWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && qstrcmp(context.category, "tnz.store") == 0)
        StoreWarnings << text;
}

} // namespace

class TestStoreLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void failuresAreLoggedWithTheirReason_data();
    void failuresAreLoggedWithTheirReason();

private:
    // The handler that was active before init, put back in cleanup so that capturing ends with
    // each run.
    QtMessageHandler FPrevious = nullptr;
};

void TestStoreLog::init()
{
    StoreWarnings.clear();
    // qInstallMessageHandler returns the handler it replaces, which is kept here for cleanup.
    FPrevious = qInstallMessageHandler(CaptureStoreWarnings);
}

void TestStoreLog::cleanup()
{
    qInstallMessageHandler(FPrevious);
}

void TestStoreLog::failuresAreLoggedWithTheirReason_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("logged");
    QTest::newRow("open a missing file") << "open"
                                         << "none.fdb"
                                         << "Project not opened: ";
    QTest::newRow("open a file that is no database") << "open"
                                                     << "notes.fdb"
                                                     << "Project not opened: ";
    // The row expects creating the project under this path to fail, so the logged text carries the
    // full path.
    QTest::newRow("create where nothing can be written")
        << "create"
        << "/proc/self/tnz/p.fdb"
        << "Project /proc/self/tnz/p.fdb not created: ";
    QTest::newRow("restore a file that is no backup") << "restore"
                                                      << "notes.fdb"
                                                      << "Restore failed: ";
}

void TestStoreLog::failuresAreLoggedWithTheirReason()
{
    QFETCH(QString, work);
    QFETCH(QString, file);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // An 8192-byte file of 'x' that is neither a database nor a backup, used by the
        // "notes.fdb" rows; "none.fdb" is never written, so it stays missing.
        QFile notes(dir.filePath(QStringLiteral("notes.fdb")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write(QByteArray(8192, 'x'));
    }
    // Absolute paths are used as they stand; the others lie in the temporary directory.
    const QString path = file.startsWith('/') ? file : dir.filePath(file);

    TProjectError error;
    if (work == QLatin1String("restore")) {
        TBackupRestore restore(path, dir.filePath(QStringLiteral("p.fdb")), "masterkey");
        const std::optional<TProjectError> result = restore.Run();
        QVERIFY(result.has_value());
        error = *result;
    } else {
        TMainDataModule dm;
        QVERIFY(work == QLatin1String("open") ? !dm.OpenDatabase(path, &error)
                                              : !dm.CreateDatabase(path, &error));
    }
    QVERIFY(!error.Reason.isEmpty());
    // Exactly one store warning is expected: the row's prefix followed by the reason the caller
    // got. For example, a failed open must log "Project not opened: " plus error.Reason, and
    // nothing else.
    QCOMPARE(StoreWarnings, QStringList{logged + error.Reason});
}

QTEST_GUILESS_MAIN(TestStoreLog)
#include "tst_storelog.moc"
