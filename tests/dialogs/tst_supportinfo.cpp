// «Сохранить сведения для поддержки…»: the file the user sends holds the
// versions, the settings without the password, the ports, the groups, the
// recent errors and the link trace, and can be unpacked with tar.

#include "FrameTrace.h"
#include "LinkTrace.h"
#include "ModalDriver.h"
#include "PortChoice.h"
#include "RecentErrors.h"
#include "SupportArchive.h"
#include "SupportInfo.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // Empty bytes when the file cannot be opened, so a missing file fails the test's comparison
    // instead of failing here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // In a void helper, QVERIFY on failure returns only from the helper; the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

class TestSupportInfo : public QObject
{
    Q_OBJECT
private slots:
    // Installed once before any test, so that the warning and the noted error in
    // savedThroughTheCommand can be collected.
    void initTestCase() { InstallRecentErrors(); }
    void passwordsAreLeftOut_data();
    void passwordsAreLeftOut();
    void savedThroughTheCommand();
};

void TestSupportInfo::passwordsAreLeftOut_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("kept");

    // Only a key named exactly password, in any letter case and with blanks around it, has its
    // value replaced by "(скрыт)". Blanks before "=" stay, the value's blanks go, and \r\n line
    // ends are kept.
    QTest::newRow("as the program reads it")
        << QByteArray("[Communication]\nPortNumber=3\n[Database]\nPassword=tide-42\n")
        << QByteArray("[Communication]\nPortNumber=3\n[Database]\nPassword=(скрыт)\n");
    QTest::newRow("any case, blanks, Windows line ends")
        << QByteArray("[database]\r\n  PASSWORD = tide-42 \r\nUser=SYSDBA\r\n")
        << QByteArray("[database]\r\n  PASSWORD =(скрыт)\r\nUser=SYSDBA\r\n");
    // A file from Windows keeps its own encoding.
    QTest::newRow("Windows-1251")
        << QByteArray("[General]\nProjectPath=C:\\\xcf\xf0\xee\xe5\xea\xf2\xfb\\\npassword=x\n")
        << QByteArray(
               "[General]\nProjectPath=C:\\\xcf\xf0\xee\xe5\xea\xf2\xfb\\\npassword=(скрыт)\n");
    // The match is on the whole key, so OldPassword passes through unchanged.
    QTest::newRow("a key that only ends in password is kept")
        << QByteArray("[Ports]\nOldPassword=x\nCOM1=/dev/ttyUSB0\n")
        << QByteArray("[Ports]\nOldPassword=x\nCOM1=/dev/ttyUSB0\n");
}

void TestSupportInfo::passwordsAreLeftOut()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, kept);
    QCOMPARE(SettingsWithoutPasswords(settings), kept);
}

void TestSupportInfo::savedThroughTheCommand()
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("tnzosci24.ini"));
    WriteAll(settings, "[Communication]\nPortNumber=2\nDevice=/dev/serial/by-id/usb-x\n"
                       "[Database]\nPassword=secret-tide\n");
    // Points the port choice at this settings file; Reset below undoes it before the archive is
    // checked.
    TPortChoice::Install(settings, QString(), true);
    const QString tracePath = dir.filePath(QStringLiteral("cache/link-trace.log"));
    QDir().mkpath(dir.filePath(QStringLiteral("cache")));
    WriteAll(tracePath, "2026-12-15 13:02:11.123 COM1 sent 6/6: A4 A4 03 01 9A AB\n");
    // The rotated ".1" file must be packed too, byte for byte like the current one.
    WriteAll(tracePath + ".1", "2026-12-14 09:00:00.000 COM1 timed out 4/9: B8 B8 06 01\n");
    TLinkTraceLog trace(tracePath);
    // Cleared again right after the save, before trace goes out of scope.
    SetFrameTrace(&trace);
    qWarning("the port went away during the reading");
    // The line break in this message is expected as " / " in errors.txt.
    NoteRecentError(QStringLiteral("Не удалось открыть порт COM2\nПорт занят"));

    const QString archive = dir.filePath(QStringLiteral("support.tar.gz"));
    QString said;
    TModalDriver driver;
    // The first step answers the file dialog with the archive path. The second takes the message
    // box that follows, keeps its text and accepts it.
    driver.Then(TModalDriver::FileName(archive)).Then([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        said = box->text();
        box->accept();
    });
    SaveSupportInfo(nullptr);
    SetFrameTrace(nullptr);
    TPortChoice::Reset();
    QCOMPARE(driver.Pending(), 0);
    QVERIFY2(said.contains(archive), qPrintable(said));

    const QString unpacked = dir.filePath(QStringLiteral("unpacked"));
    QDir().mkpath(unpacked);
    // execute returns tar's exit code; 0 means the gzip archive unpacked.
    QCOMPARE(QProcess::execute(QStringLiteral("tar"), {"-xzf", archive, "-C", unpacked}), 0);
    const QDir files(unpacked + QStringLiteral("/tnzosci24-support"));
    // An exact, name-sorted list, so any extra or missing file fails.
    QCOMPARE(files.entryList(QDir::Files, QDir::Name),
             (QStringList{"errors.txt", "groups.txt", "link-trace.log", "link-trace.log.1",
                          "ports.txt", "settings.ini", "versions.txt"}));
    const auto text = [&](const char* name) {
        return QString::fromUtf8(ReadAll(files.filePath(QLatin1String(name))));
    };
    QVERIFY(text("versions.txt").contains(QStringLiteral("Qt: ") + qVersion()));
    QVERIFY(text("versions.txt").contains(QStringLiteral("Firebird client: ")));
    QCOMPARE(text("settings.ini"), QStringLiteral("[Communication]\nPortNumber=2\n"
                                                  "Device=/dev/serial/by-id/usb-x\n"
                                                  "[Database]\nPassword=(скрыт)\n"));
    QVERIFY(text("groups.txt").startsWith(QStringLiteral("Пользователь: ")));
    QVERIFY(text("ports.txt").contains(QStringLiteral("ModemManager: ")));
    QVERIFY(text("errors.txt").contains(QStringLiteral("the port went away during the reading")));
    QVERIFY(
        text("errors.txt").contains(QStringLiteral("Не удалось открыть порт COM2 / Порт занят")));
    QCOMPARE(text("link-trace.log"), QString::fromUtf8(ReadAll(tracePath)));
    QCOMPARE(text("link-trace.log.1"), QString::fromUtf8(ReadAll(tracePath + ".1")));
    // Nowhere in the file, packed or unpacked, is the password.
    for (const QString& name : files.entryList(QDir::Files))
        QVERIFY2(!ReadAll(files.filePath(name)).contains("secret-tide"), qPrintable(name));
}

QTEST_MAIN(TestSupportInfo)
#include "tst_supportinfo.moc"
