// Why a port would not open, as the user is told it: the device's group and
// the login's groups, the program that holds the port, a missing device. The
// port is opened by a helper running as an unprivileged user (through setpriv
// when the suite runs as root), since root may open anything.

#include "PortDiagnosis.h"
#include "PseudoTerminal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned DialoutGid = 20;

// The helper, copied where an unprivileged user may run it (the build tree
// may lie in a folder only its owner can enter).
QString& Helper()
{
    static QString path;
    return path;
}

bool IsRoot()
{
    return ::geteuid() == 0;
}

// The command line that runs program as nobody (as root), or as this user.
QStringList AsUnprivileged(const QStringList& program, const QString& groups = QString())
{
    if (!IsRoot())
        return program;
    QStringList line{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                     QStringLiteral("--regid=nogroup")};
    line << (groups.isEmpty() ? QStringLiteral("--clear-groups")
                              : QStringLiteral("--groups=") + groups);
    return line + program;
}

// The helper's answer: the port list's mark of the device, then the reason
// its open failed.
struct TAnswer
{
    QString Note;
    QString Reason;
};

TAnswer RunReason(const QString& device, const QString& groupFile, const QString& groups)
{
    const QStringList line = AsUnprivileged({Helper(), device, groupFile}, groups);
    QProcess helper;
    helper.start(line.front(), line.mid(1));
    if (!helper.waitForFinished(30000))
        return {{}, QStringLiteral("(the helper did not end)")};
    const QString out = QString::fromUtf8(helper.readAllStandardOutput());
    const qsizetype end = out.indexOf(QLatin1Char('\n'));
    return {out.left(end), out.mid(end + 1).trimmed() +
                               QString::fromUtf8(helper.readAllStandardError()).trimmed()};
}

void WriteFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class TestPortDiagnosis : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void permission_data();
    void permission();
    void busy_data();
    void busy();
    void missingDevice();

private:
    QTemporaryDir FDir;
};

void TestPortDiagnosis::initTestCase()
{
    QVERIFY(FDir.isValid());
    // nobody must reach the fixtures and the helper.
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                    QFile::ExeGroup;
    QFile::setPermissions(FDir.path(), open);
    Helper() = FDir.filePath(QStringLiteral("tnz-port-reason"));
    QVERIFY(QFile::copy(QStringLiteral(PORT_REASON), Helper()));
    QFile::setPermissions(Helper(), open);
}

void TestPortDiagnosis::permission_data()
{
    QTest::addColumn<QByteArray>("groupFile");
    QTest::addColumn<QString>("loginGroups");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("marked");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("notSaid");

    const QByteArray others = "root:x:0:\nnogroup:x:65534:\n";
    QTest::newRow("not in the group")
        << others + "dialout:x:20:alice\n"
        << QString() << 0660 << QStringLiteral("нет доступа: нужна группа dialout")
        << QStringList{"принадлежит группе dialout", "nobody в неё не входит",
                       "«sudo adduser nobody dialout»", "выйдите из системы и войдите снова"}
        << QStringList{"уже записан"};
    QTest::newRow("listed, but not yet in this login")
        << others + "dialout:x:20:alice,nobody\n"
        << QString() << 0660 << QStringLiteral("нет доступа до нового входа в систему")
        << QStringList{"принадлежит группе dialout", "nobody уже записан в эту группу",
                       "выйдите из системы и войдите снова"}
        << QStringList{"adduser"};
    QTest::newRow("in the group, but the group may not write")
        << others + "dialout:x:20:nobody\n"
        << QStringLiteral("20") << 0640 << QStringLiteral("нет доступа: права устройства 0640")
        << QStringList{"nobody входит в группу dialout", "(0640)"}
        << QStringList{"adduser", "выйдите"};
    // The group's name comes from the group file the system has now.
    QTest::newRow("group named by the file")
        << others + "uucp-serial:x:20:\n"
        << QString() << 0660 << QStringLiteral("нет доступа: нужна группа uucp-serial")
        << QStringList{"«sudo adduser nobody uucp-serial»"} << QStringList{};
}

void TestPortDiagnosis::permission()
{
    QFETCH(QByteArray, groupFile);
    QFETCH(QString, loginGroups);
    QFETCH(int, mode);
    QFETCH(QString, marked);
    QFETCH(QStringList, said);
    QFETCH(QStringList, notSaid);
    if (!IsRoot())
        QSKIP("giving a device to another group needs root (CI runs as root)");

    const QString device = FDir.filePath(QStringLiteral("ttyFAKE0"));
    WriteFile(device, {});
    QCOMPARE(::chown(device.toLocal8Bit().constData(), 0, DialoutGid), 0);
    QCOMPARE(::chmod(device.toLocal8Bit().constData(), mode_t(mode)), 0);
    const QString groups = FDir.filePath(QStringLiteral("group"));
    WriteFile(groups, groupFile);

    const TAnswer answer = RunReason(device, groups, loginGroups);
    // The port stays in the list, marked with why.
    QCOMPARE(answer.Note, marked);
    const QString reason = answer.Reason;
    QVERIFY2(reason.startsWith(QStringLiteral("Нет доступа к ") + device), qPrintable(reason));
    for (const QString& text : said)
        QVERIFY2(reason.contains(text), qPrintable(reason));
    for (const QString& text : notSaid)
        QVERIFY2(!reason.contains(text), qPrintable(reason));
}

void TestPortDiagnosis::busy_data()
{
    QTest::addColumn<bool>("holderIsRoot");
    QTest::newRow("held by a program of this user") << false;
    QTest::newRow("held by another user's program") << true;
}

void TestPortDiagnosis::busy()
{
    QFETCH(bool, holderIsRoot);
    if (holderIsRoot && !IsRoot())
        QSKIP("needs root to hold the port as another user");

    TPseudoTerminal pty;
    QVERIFY(pty.Open());
    const QString slave = QString::fromStdString(pty.SlavePath());
    if (IsRoot())
        QCOMPARE(::chmod(slave.toLocal8Bit().constData(), 0666), 0);

    // flock(1) opens the device, locks it as the link does and keeps it
    // while its sleep runs.
    const QStringList holderLine{QStringLiteral("flock"), QStringLiteral("-x"),
                                 QStringLiteral("-n"),    slave,
                                 QStringLiteral("sleep"), QStringLiteral("60")};
    const QStringList line = holderIsRoot ? holderLine : AsUnprivileged(holderLine);
    QProcess holder;
    holder.start(line.front(), line.mid(1));
    QVERIFY(holder.waitForStarted());
    // As root the test sees every holder; the helper, as nobody, only its own.
    std::vector<TPortHolder> held;
    QTRY_VERIFY_WITH_TIMEOUT((held = FindPortHolders(slave.toStdString())).size() >= 2, 10000);

    const TAnswer answer = RunReason(slave, QStringLiteral("/etc/group"), QString());
    const QString reason = answer.Reason;
    holder.kill();
    holder.waitForFinished();
    if (holderIsRoot) {
        QVERIFY2(reason.contains(QStringLiteral("занят другой программой. Её не видно")),
                 qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("«sudo fuser -v ") + slave + QStringLiteral("»")),
                 qPrintable(reason));
    } else {
        QVERIFY2(reason.startsWith(QStringLiteral("Порт ") + slave +
                                   QStringLiteral(" занят: его держит ")),
                 qPrintable(reason));
        QStringList names;
        for (const TPortHolder& h : held) {
            names << QString::fromStdString(h.Name);
            const QString named =
                QStringLiteral("«%1» (процесс %2)").arg(QString::fromStdString(h.Name)).arg(h.Pid);
            QVERIFY2(reason.contains(named), qPrintable(reason));
        }
        QVERIFY(names.contains(QStringLiteral("flock")));
        QVERIFY2(answer.Note.startsWith(QStringLiteral("занят: ")), qPrintable(answer.Note));
    }
}

void TestPortDiagnosis::missingDevice()
{
    const QString reason = QString::fromStdString(PortOpenReason("/dev/ttyUSB97", ENOENT));
    QCOMPARE(reason, QStringLiteral("Устройство /dev/ttyUSB97 не найдено: адаптер не подключён или "
                                    "это не тот порт. Проверьте кабель и выберите порт в «Связь → "
                                    "Настройка COM-порта»."));
    QCOMPARE(QString::fromStdString(PortOpenReason("/dev/ttyUSB97", 0)), QString());
}

QTEST_GUILESS_MAIN(TestPortDiagnosis)
#include "tst_portdiagnosis.moc"
