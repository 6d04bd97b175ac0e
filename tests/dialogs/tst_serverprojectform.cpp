// The dialog that names a project on a server: what its fields give, when it
// can be confirmed, and that the password never shows.

#include "ServerProjectForm.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Each test builds its own form and works it through its named fields and its Project() result,
// without showing it except where visibility is checked.
class TestServerProjectForm : public QObject
{
    Q_OBJECT

private slots:
    void fields_data()
    {
        // Each row gives the four field texts, whether "btnOk" is enabled, and the address
        // expected when it is: host:database without a port, host/port:database with one; the host
        // is trimmed, while a path with spaces and non-Latin letters is kept as given.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("address");
        QTest::newRow("alias, usual port") << " office "
                                           << ""
                                           << "measurements"
                                           << "IVANOV" << true << "office:measurements";
        QTest::newRow("path and port") << "10.0.0.5"
                                       << "3051"
                                       << "/srv/fb/п 1.fdb"
                                       << "ivanov" << true << "10.0.0.5/3051:/srv/fb/п 1.fdb";
        QTest::newRow("no server") << ""
                                   << ""
                                   << "measurements"
                                   << "IVANOV" << false << "";
        // A project name made only of blanks counts as no project, just as an empty server or user
        // does.
        QTest::newRow("no project") << "office"
                                    << ""
                                    << "  "
                                    << "IVANOV" << false << "";
        QTest::newRow("no user") << "office"
                                 << ""
                                 << "measurements"
                                 << "" << false << "";
    }

    void fields()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, database);
        QFETCH(QString, user);
        QFETCH(bool, ok);
        TServerProjectForm form(TServerProjectForm::TPurpose::Open);
        // The fields are set through setText, and the button's state is read straight after, so
        // the form must update it on each text change.
        form.findChild<QLineEdit*>("edServer")->setText(host);
        form.findChild<QLineEdit*>("edPort")->setText(port);
        form.findChild<QLineEdit*>("edDatabase")->setText(database);
        form.findChild<QLineEdit*>("edUser")->setText(user);
        QCOMPARE(form.findChild<QPushButton*>("btnOk")->isEnabled(), ok);
        // QTEST compares against the row's "address" column; it is checked only for rows the form
        // accepts.
        if (ok)
            QTEST(form.Project().Address(), "address");
    }

    void portTakesNumbersOnly()
    {
        TServerProjectForm form(TServerProjectForm::TPurpose::Open);
        auto* port = form.findChild<QLineEdit*>("edPort");
        // The letters are dropped as typed, so "30a5x0" leaves "3050".
        QTest::keyClicks(port, "30a5x0");
        QCOMPARE(port->text(), QStringLiteral("3050"));
        // Typing "99" would make "305099"; whatever the field does with it, the port read from the
        // form must stay within 65535.
        QTest::keyClicks(port, "99");
        QVERIFY(form.Project().Port <= 65535);
    }

    void filledFromAProjectAndShown_data()
    {
        // The purpose is passed as an int because the rows hold the enum's value; each purpose
        // gives the OK button its own text.
        QTest::addColumn<int>("purpose");
        QTest::addColumn<QString>("button");
        QTest::newRow("open") << int(TServerProjectForm::TPurpose::Open) << "Открыть";
        QTest::newRow("create") << int(TServerProjectForm::TPurpose::Create) << "Создать";
        QTest::newRow("transfer") << int(TServerProjectForm::TPurpose::Transfer) << "Перенести";
    }

    void filledFromAProjectAndShown()
    {
        QFETCH(int, purpose);
        TServerProjectForm form{TServerProjectForm::TPurpose(purpose)};
        // The address carries both host and port, so the round trip through the form covers the
        // port field too.
        TServerProject server = *TServerProject::FromAddress("office/3051:measurements");
        server.User = "IVANOV";
        server.Password = "secret";
        form.SetProject(server);
        form.SetRememberPassword(true);
        form.SetProblem(QStringLiteral("Сервер office не принял имя пользователя «IVANOV» или "
                                       "пароль."));
        QTEST(form.findChild<QPushButton*>("btnOk")->text(), "button");
        const TServerProject read = form.Project();
        // The address and password read back are those put in.
        QCOMPARE(read.Address(), server.Address());
        QCOMPARE(read.Password, server.Password);
        QVERIFY(form.RememberPassword());
        // The password field hides what is typed.
        QCOMPARE(form.findChild<QLineEdit*>("edPassword")->echoMode(), QLineEdit::Password);
        form.show();
        // isVisible is only true once the window is shown, so the problem text is checked after
        // show().
        QVERIFY(form.findChild<QLabel*>("lblProblem")->isVisible());
        // To look at: TNZ_DIALOG_SHOTS=<folder> keeps a picture of each.
        const QString shots = qEnvironmentVariable("TNZ_DIALOG_SHOTS");
        // Each picture is named after its data row, e.g. "server-open.png".
        if (!shots.isEmpty())
            form.grab().save(
                QDir(shots).filePath(QStringLiteral("server-%1.png").arg(QTest::currentDataTag())));
    }
};

QTEST_MAIN(TestServerProjectForm)
#include "tst_serverprojectform.moc"
