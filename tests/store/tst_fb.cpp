// The Firebird wrapper: the lock directory, date-time conversion, errors with
// their codes, values through real statements, and statements outliving their
// connection.

#include "FbConnection.h"
#include "FbStatement.h"
#include "FirebirdEnv.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <cstdlib>
#include <sys/stat.h>

namespace {

constexpr intptr_t IoError = 335544344;        // isc_io_error
constexpr intptr_t NotADatabase = 335544323;   // isc_bad_db_format
constexpr intptr_t NoSuchFile = 335544734;     // isc_io_open_err
constexpr intptr_t ShortFile = 335544382;      // isc_random (file size less than expected)
constexpr intptr_t UniqueKeyClash = 335544665; // isc_unique_key_violation

// Creates t.fdb in the temporary directory with WIN1251 as its default character set. The
// connection stays attached for the caller's statements.
QString CreateDatabase(const QTemporaryDir& dir, TFbConnection& c)
{
    const QString path = dir.filePath("t.fdb");
    c.CreateDatabase("CREATE DATABASE '" + path.toUtf8() + "' DEFAULT CHARACTER SET WIN1251");
    return path;
}

} // namespace

class TestFb : public QObject
{
    Q_OBJECT

private slots:
    void lockDirectoryIsPrivate_data();
    void lockDirectoryIsPrivate();
    void timestampEncoding_data();
    void timestampEncoding();
    void wholeSecondsRoundTrip();
    void timestampOutOfRange_data();
    void timestampOutOfRange();
    void attachErrorsCarryTheirCodes_data();
    void attachErrorsCarryTheirCodes();
    void valuesThroughTheFile();
    void statementErrorKeepsTheConnectionUsable();
    void statementsDieWithTheirConnection();
};

void TestFb::lockDirectoryIsPrivate_data()
{
    QTest::addColumn<QString>("planted"); // what waits at the directory's place
    QTest::addColumn<bool>("accepted");
    QTest::newRow("nothing") << "" << true;
    // A directory already at the expected place is accepted even when it is open to all. The check
    // at the end requires it to have mode 0700 by then.
    QTest::newRow("our directory, open to all") << "dir0777" << true;
    // A symbolic link or a plain file at that place makes the call return an empty path and leave
    // FIREBIRD_LOCK unset.
    QTest::newRow("symbolic link") << "symlink" << false;
    QTest::newRow("plain file") << "file" << false;
}

void TestFb::lockDirectoryIsPrivate()
{
    QFETCH(QString, planted);
    QFETCH(bool, accepted);
    // The engine of this process reads the variable once, at its first call;
    // none happened before this test, and the value is put back afterwards.
    const QByteArray savedLock = qgetenv("FIREBIRD_LOCK");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir runtime;
    QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);
    // The lock directory is expected under XDG_RUNTIME_DIR with this fixed name.
    const QString expected = runtime.filePath("tnzosci24-firebird");
    if (planted == "dir0777") {
        QVERIFY(QDir().mkdir(expected));
        QVERIFY(::chmod(QFile::encodeName(expected).constData(), 0777) == 0);
    } else if (planted == "symlink") {
        QVERIFY(QDir().mkdir(runtime.filePath("elsewhere")));
        QVERIFY(QFile::link(runtime.filePath("elsewhere"), expected));
    } else if (planted == "file") {
        QFile f(expected);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    qunsetenv("FIREBIRD_LOCK");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    const QString result = EnsureFirebirdLockDirectory();
    const QByteArray lockVar = qgetenv("FIREBIRD_LOCK");
    // The second call runs with FIREBIRD_LOCK already set by the first and must give the same
    // path.
    QString again = EnsureFirebirdLockDirectory();
    // A value the user has set is returned unchanged.
    qputenv("FIREBIRD_LOCK", "/somewhere/set/by/the/user");
    const QString preset = EnsureFirebirdLockDirectory();

    // The environment is restored before any comparison, so a failing check cannot leave it
    // altered for the rest of the run.
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (savedLock.isEmpty())
        qunsetenv("FIREBIRD_LOCK");
    else
        qputenv("FIREBIRD_LOCK", savedLock);

    QCOMPARE(preset, QString("/somewhere/set/by/the/user"));
    if (!accepted) {
        QVERIFY(result.isEmpty());
        QVERIFY(lockVar.isEmpty());
        return;
    }
    QCOMPARE(result, expected);
    QCOMPARE(QString::fromLocal8Bit(lockVar), expected);
    QCOMPARE(again, expected);
    struct stat st
    {
    };
    // lstat is used rather than stat, so a link would show up as a link and not as its target.
    QVERIFY(::lstat(QFile::encodeName(expected).constData(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, 0700u);
}

void TestFb::timestampEncoding_data()
{
    // An ISC date counts days, with 15018 for 30.12.1899. An ISC time counts ticks of 1/10000 s,
    // 864000000 per day, so 1.5 gives 432000000.
    QTest::addColumn<double>("days");
    QTest::addColumn<int>("iscDate");
    QTest::addColumn<uint>("iscTime");
    QTest::newRow("30.12.1899 00:00") << 0.0 << 15018 << 0u;
    QTest::newRow("31.12.1899 12:00") << 1.5 << 15019 << 432000000u;
    QTest::newRow("01.01.2000 01:00") << 36526.0 + 1.0 / 24 << 51544 << 36000000u;
    // -1.25 becomes date 15017 with 216000000 ticks, a quarter of a day. The sign applies to the
    // day only.
    QTest::newRow("before 1899: fraction counts forward") << -1.25 << 15017 << 216000000u;
    // A fraction of a tick rounds to the nearest tick, so 0.4 rounds down and 0.6 rounds up.
    QTest::newRow("0.4 tick rounds down") << 10.0 + 0.4 / 864000000.0 << 15028 << 0u;
    QTest::newRow("0.6 tick rounds up") << 10.0 + 0.6 / 864000000.0 << 15028 << 1u;
    // A time that rounds to a full 864000000 ticks carries over as date 15029 with time 0.
    QTest::newRow("end of day rounds to the next") << 10.0 + 0.99999999999 << 15029 << 0u;
}

void TestFb::timestampEncoding()
{
    QFETCH(double, days);
    QFETCH(int, iscDate);
    QFETCH(uint, iscTime);
    const ISC_TIMESTAMP ts = fb::EncodeTimestamp(days);
    QCOMPARE(ts.timestamp_date, iscDate);
    QCOMPARE(ts.timestamp_time, iscTime);
}

void TestFb::wholeSecondsRoundTrip()
{
    // Every whole second of the instrument's years reads back as the same
    // double that day + seconds / 86400 gives.
    QRandomGenerator gen(7);
    for (int i = 0; i < 100000; ++i) {
        const int day = 36526 + int(gen.bounded(93500)); // 2000 .. 2255
        const int second = int(gen.bounded(86400));
        const double value = day + second / 86400.0;
        const double back = fb::DecodeTimestamp(fb::EncodeTimestamp(value));
        // The values are compared bit for bit, so even a one-ulp difference fails.
        if (std::bit_cast<uint64_t>(back) != std::bit_cast<uint64_t>(value))
            QFAIL(qPrintable(QString("day %1 second %2 came back as %3")
                                 .arg(day)
                                 .arg(second)
                                 .arg(back, 0, 'g', 17)));
    }
}

void TestFb::timestampOutOfRange_data()
{
    QTest::addColumn<double>("days");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    // Both lie outside 01.01.0001..31.12.9999, so encoding must throw rather than produce an ISC
    // value.
    QTest::newRow("before year 1") << -700000.0;
    QTest::newRow("after year 9999") << 3000000.0;
}

void TestFb::timestampOutOfRange()
{
    QFETCH(double, days);
    QVERIFY_THROWS_EXCEPTION(TFbError, fb::EncodeTimestamp(days));
}

void TestFb::attachErrorsCarryTheirCodes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<intptr_t>("code");
    QTest::addColumn<intptr_t>("detail");
    // Each bad file must give its own first code. The detail code is looked up with HasCode, and 0
    // means no detail is checked.
    QTest::newRow("missing file") << "missing" << IoError << NoSuchFile;
    QTest::newRow("random bytes") << "random" << NotADatabase << intptr_t(0);
    QTest::newRow("short file") << "short" << IoError << ShortFile;
}

void TestFb::attachErrorsCarryTheirCodes()
{
    QFETCH(QString, kind);
    QFETCH(intptr_t, code);
    QFETCH(intptr_t, detail);
    QTemporaryDir dir;
    const QString path = dir.filePath("x.fdb");
    if (kind != "missing") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 100 random bytes and 65536 random bytes are rejected with different codes, as the table
        // rows above expect.
        QByteArray bytes(kind == "short" ? 100 : 65536, '\0');
        // The seed is fixed, so the file holds the same bytes on every run.
        QRandomGenerator gen(3);
        for (char& b : bytes)
            b = char(gen.bounded(256));
        f.write(bytes);
    }
    TFbConnection c;
    try {
        c.Attach(path, "SYSDBA", "x", "WIN1251");
        QFAIL("attached to what is not a database");
    } catch (const TFbError& e) {
        QCOMPARE(e.Code(), code);
        if (detail)
            QVERIFY(e.HasCode(detail));
        QVERIFY(!e.Text().isEmpty());
    }
    // A failed attach leaves the connection unattached.
    QVERIFY(!c.Connected());
}

void TestFb::valuesThroughTheFile()
{
    QTemporaryDir dir;
    TFbConnection c;
    const QString path = CreateDatabase(dir, c);
    c.ExecuteImmediate("CREATE TABLE T (K INTEGER NOT NULL PRIMARY KEY, F FLOAT, D TIMESTAMP, "
                       "C CHAR(8), V VARCHAR(8), B BLOB SUB_TYPE 0)");
    c.CommitRetaining();

    QByteArray blob;
    for (int i = 0; i < 100000; ++i)
        blob.append(char(255 - i % 256));
    const QByteArray cyrillic("\xC0\xE1\xE2\xFF\x80 "); // "Абвя" and two more bytes
    {
        TFbStatement insert(c, "INSERT INTO T VALUES (?, ?, ?, ?, ?, ?)");
        insert.SetInt32(0, 1);
        // A float is given by its bit pattern and read back as bits, so it must pass through
        // unchanged.
        insert.SetFloat(1, std::bit_cast<float>(0x7F7FC99Eu));
        insert.SetTimestamp(2, 45000.75);
        insert.SetText(3, cyrillic);
        insert.SetText(4, cyrillic);
        insert.SetBlob(5, blob);
        insert.Execute();
        insert.SetInt32(0, 2);
        for (int i = 1; i < 6; ++i)
            insert.SetNull(i);
        insert.Execute();
        // Nine bytes for the CHAR(8) parameter throw when the value is set.
        QVERIFY_THROWS_EXCEPTION(TFbError, insert.SetText(3, "123456789"));
    }
    // Detaching and attaching again makes the select read what reached the file.
    c.Detach();
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    TFbStatement select(c, "SELECT * FROM T ORDER BY K");
    QCOMPARE(select.ColumnCount(), 6);
    QCOMPARE(select.ColumnName(4), QByteArray("V"));
    select.Open();
    QVERIFY(select.Fetch());
    QCOMPARE(std::bit_cast<uint32_t>(select.Float(1)), 0x7F7FC99Eu);
    QCOMPARE(select.Timestamp(2), 45000.75);
    QCOMPARE(select.Text(3), QByteArray("\xC0\xE1\xE2\xFF\x80")); // CHAR loses the blanks
    QCOMPARE(select.Text(4), cyrillic);                           // VARCHAR keeps them
    // The blob's content is read by its id through the connection.
    QCOMPARE(c.ReadBlob(select.BlobId(5)), blob);
    QVERIFY(select.Fetch());
    for (int i = 1; i < 6; ++i)
        QVERIFY(select.IsNull(i));
    QVERIFY(!select.Fetch());

    // RDB$DATABASE has exactly one row, so Execute leaves its single value readable through Int64.
    TFbStatement gen(c, "SELECT CAST(42 AS BIGINT) FROM RDB$DATABASE");
    gen.Execute();
    QCOMPARE(gen.Int64(0), int64_t(42));
}

void TestFb::statementErrorKeepsTheConnectionUsable()
{
    QTemporaryDir dir;
    TFbConnection c;
    CreateDatabase(dir, c);
    c.ExecuteImmediate("CREATE TABLE T (K INTEGER NOT NULL PRIMARY KEY)");
    c.CommitRetaining();
    TFbStatement insert(c, "INSERT INTO T VALUES (?)");
    insert.SetInt32(0, 1);
    insert.Execute();
    try {
        insert.Execute();
        QFAIL("inserted a key twice");
    } catch (const TFbError& e) {
        // A duplicate key throws with the unique-key code among its codes. The same statement is
        // then run again with a new key.
        QVERIFY(e.HasCode(UniqueKeyClash));
    }
    insert.SetInt32(0, 2);
    insert.Execute();
    // A statement over an unknown table fails already in its constructor.
    QVERIFY_THROWS_EXCEPTION(TFbError, TFbStatement(c, "SELECT * FROM NO_SUCH_TABLE"));
    TFbStatement count(c, "SELECT COUNT(*) FROM T");
    count.Execute();
    // The count of 2 shows both good inserts on the same connection; the failed insert and the
    // failed statement added nothing.
    QCOMPARE(count.Int64(0), int64_t(2));
}

void TestFb::statementsDieWithTheirConnection()
{
    QTemporaryDir dir;
    auto c = std::make_unique<TFbConnection>();
    CreateDatabase(dir, *c);
    TFbStatement select(*c, "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS");
    select.Open();
    QVERIFY(select.Fetch());
    c->Detach(); // with the cursor still open: must neither hang nor crash
    QVERIFY(!c->Connected());
    // After the detach, each call on the statement throws TFbError.
    QVERIFY_THROWS_EXCEPTION(TFbError, select.Open());
    QVERIFY_THROWS_EXCEPTION(TFbError, select.Execute());
    c.reset(); // the statement outlives the connection object too
    QVERIFY_THROWS_EXCEPTION(TFbError, select.SetBlob(0, "x"));
}

QTEST_GUILESS_MAIN(TestFb)
#include "tst_fb.moc"
