// The COM port dialog driven as the user drives it: through the command the
// main window runs, by typing, Enter, the two buttons and Escape.

#include "CommPort.h"
#include "DialogTestSupport.h"
#include "SetupCommPortForm.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

TSetupCommPortForm* AsForm(QDialog* dialog)
{
    auto* form = qobject_cast<TSetupCommPortForm*>(dialog);
    if (form == nullptr)
        qFatal("the modal window is not the COM port dialog");
    return form;
}

// Replaces what the field shows with typed text, key by key.
void TypeInto(TSetupCommPortForm* form, const QString& text)
{
    form->sePortNumber->setFocus();
    form->sePortNumber->selectAll();
    QTest::keyClick(form->sePortNumber, Qt::Key_Delete);
    // QTest::keyClicks takes only ASCII; other characters go as raw key events.
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(form->sePortNumber, char(c.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Press, form->sePortNumber, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, form->sePortNumber, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        }
    }
}

enum class TFinish
{
    Enter,
    Apply,
    Cancel
};

// Maps COM port numbers to device paths for one test.
class TPortMap
{
public:
    explicit TPortMap(TCommPort::TPortPathResolver resolver)
    {
        TCommPort::SetPortPathResolver(std::move(resolver));
    }
    ~TPortMap() { TCommPort::SetPortPathResolver(nullptr); }
};

} // namespace

Q_DECLARE_METATYPE(TFinish)

class TestSetupCommPort : public QObject
{
    Q_OBJECT
private slots:
    void command_data();
    void command();
    void escapeDoesNotClose();
    void lettersAreRefused();
    void leavingTheFieldBringsItIntoRange();
    void steppingKeepsRange_data();
    void steppingKeepsRange();
    void readsTypedText_data();
    void readsTypedText();
    void showsDevicePath();
    void textsFit_data();
    void textsFit();
};

void TestSetupCommPort::command_data()
{
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<TFinish>("finish");
    QTest::addColumn<QString>("shownAtOpening");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<int>("portNumberAfter");

    QTest::newRow("0 shows 1") << 0 << false << QString() << TFinish::Apply << "1" << true << 1;
    QTest::newRow("negative shows 1")
        << -7 << false << QString() << TFinish::Enter << "1" << true << 1;
    QTest::newRow("above 99 shows 99")
        << 300 << false << QString() << TFinish::Apply << "99" << true << 99;
    QTest::newRow("kept number") << 4 << false << QString() << TFinish::Enter << "4" << true << 4;
    QTest::newRow("42 Enter") << 4 << true << "42" << TFinish::Enter << "4" << true << 42;
    QTest::newRow("150 Enter gives 99")
        << 4 << true << "150" << TFinish::Enter << "4" << true << 99;
    QTest::newRow("150 Apply gives 99")
        << 4 << true << "150" << TFinish::Apply << "4" << true << 99;
    QTest::newRow("0 Apply gives 1") << 4 << true << "0" << TFinish::Apply << "4" << true << 1;
    QTest::newRow("0 Enter gives 1") << 4 << true << "0" << TFinish::Enter << "4" << true << 1;
    QTest::newRow("cleared Enter gives 1") << 7 << true << "" << TFinish::Enter << "7" << true << 1;
    QTest::newRow("sign alone gives 1") << 7 << true << "-" << TFinish::Enter << "7" << true << 1;
    QTest::newRow("decimal separator gives 1")
        << 7 << true << "." << TFinish::Enter << "7" << true << 1;
    QTest::newRow("Cancel keeps the number")
        << 7 << true << "42" << TFinish::Cancel << "7" << false << 7;
    QTest::newRow("Cancel keeps even 0")
        << 0 << true << "42" << TFinish::Cancel << "1" << false << 0;
}

void TestSetupCommPort::command()
{
    QFETCH(int, portNumber);
    QFETCH(bool, edit);
    QFETCH(QString, typed);
    QFETCH(TFinish, finish);
    QFETCH(QString, shownAtOpening);
    QFETCH(bool, applied);
    QFETCH(int, portNumberAfter);

    QString shown;
    QString title;
    TModalDriver driver({
        [&](QDialog* dialog) {
            title = dialog->windowTitle();
            shown = AsForm(dialog)->sePortNumber->text();
            if (edit)
                TypeInto(AsForm(dialog), typed);
        },
        [&](QDialog* dialog) {
            TSetupCommPortForm* form = AsForm(dialog);
            switch (finish) {
            case TFinish::Enter:
                QTest::keyClick(form->sePortNumber, Qt::Key_Return);
                break;
            case TFinish::Apply:
                QTest::mouseClick(form->btnApply, Qt::LeftButton);
                break;
            case TFinish::Cancel:
                QTest::mouseClick(form->btnCancel, Qt::LeftButton);
                break;
            }
        },
    });
    int32_t number = portNumber;
    const bool result = SetupCommPort(nullptr, number);

    QCOMPARE(driver.StepsRun, size_t(2));
    QVERIFY2(!driver.ForcedClose, "the dialog did not close by itself");
    QCOMPARE(title, QStringLiteral("Настройка COM-порта"));
    QCOMPARE(shown, shownAtOpening);
    QCOMPARE(result, applied);
    QCOMPARE(number, portNumberAfter);
}

void TestSetupCommPort::escapeDoesNotClose()
{
    bool openAfterEscapeInField = false;
    bool openAfterEscapeOnWindow = false;
    TModalDriver driver({
        [&](QDialog* dialog) {
            TypeInto(AsForm(dialog), QStringLiteral("12"));
            QTest::keyClick(AsForm(dialog)->sePortNumber, Qt::Key_Escape);
        },
        [&](QDialog* dialog) {
            openAfterEscapeInField = dialog->isVisible();
            QTest::keyClick(dialog, Qt::Key_Escape);
        },
        [&](QDialog* dialog) {
            openAfterEscapeOnWindow = dialog->isVisible();
            // Still usable: what was typed before Escape is applied.
            QTest::mouseClick(AsForm(dialog)->btnApply, Qt::LeftButton);
        },
    });
    int32_t number = 5;
    const bool applied = SetupCommPort(nullptr, number);

    QVERIFY(openAfterEscapeInField);
    QVERIFY(openAfterEscapeOnWindow);
    QVERIFY(!driver.ForcedClose);
    QVERIFY(applied);
    QCOMPARE(number, 12);
}

void TestSetupCommPort::lettersAreRefused()
{
    TSetupCommPortForm form;
    TypeInto(&form, QStringLiteral("4x 2й"));
    QCOMPARE(form.sePortNumber->text(), QStringLiteral("42"));
    QCOMPARE(form.GetPortNumber(), 42);
}

void TestSetupCommPort::leavingTheFieldBringsItIntoRange()
{
    // The field is left by a focus-out sent to it: moving the focus would
    // reach it only once the window is active, which may lag on a busy machine.
    const auto leave = [](QWidget* field) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(field, &out);
    };
    TSetupCommPortForm form;
    form.show();
    TypeInto(&form, QStringLiteral("150"));
    QCOMPARE(form.sePortNumber->text(), QStringLiteral("150"));
    leave(form.sePortNumber);
    QCOMPARE(form.sePortNumber->text(), QStringLiteral("99"));
    TypeInto(&form, QString());
    leave(form.sePortNumber);
    QCOMPARE(form.sePortNumber->text(), QStringLiteral("1"));
}

void TestSetupCommPort::steppingKeepsRange_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("shown");
    QTest::newRow("up") << "41" << int(Qt::Key_Up) << "42";
    QTest::newRow("down") << "41" << int(Qt::Key_Down) << "40";
    QTest::newRow("up at the top") << "99" << int(Qt::Key_Up) << "99";
    QTest::newRow("down at the bottom") << "1" << int(Qt::Key_Down) << "1";
    QTest::newRow("up from 150") << "150" << int(Qt::Key_Up) << "99";
    QTest::newRow("down from 0") << "0" << int(Qt::Key_Down) << "1";
    QTest::newRow("up from nothing") << "" << int(Qt::Key_Up) << "1";
}

void TestSetupCommPort::steppingKeepsRange()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, shown);
    TSetupCommPortForm form;
    TypeInto(&form, typed);
    QTest::keyClick(form.sePortNumber, Qt::Key(key));
    QCOMPARE(form.sePortNumber->text(), shown);
    QCOMPARE(form.GetPortNumber(), shown.toInt());
}

void TestSetupCommPort::readsTypedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("plus alone") << "+" << 1;
    QTest::newRow("minus alone") << "-" << 1;
    QTest::newRow("decimal point") << "." << 1;
    QTest::newRow("decimal fraction") << "5.0" << 1;
    QTest::newRow("two signs") << "+-5" << 1;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("negative") << "-3" << 1;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "99" << 99;
    QTest::newRow("above") << "100" << 99;
    QTest::newRow("beyond 32 bits") << "99999999999999999999999" << 99;
    QTest::newRow("far below") << "-99999999999999999999999" << 1;
    QTest::newRow("spaces around") << " 12 " << 12;
}

void TestSetupCommPort::readsTypedText()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QCOMPARE(TSpinEdit::CheckedValue(text, 1, 99), number);
}

void TestSetupCommPort::showsDevicePath()
{
    const QString longPath =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    TPortMap map([&](int n) -> std::string {
        if (n == 3)
            return "/dev/ttyUSB0";
        if (n == 4)
            return longPath.toStdString();
        return {};
    });
    TSetupCommPortForm form;
    form.SetPortNumber(3);
    QCOMPARE(form.lblPortPath->text(), QStringLiteral("/dev/ttyUSB0"));
    form.SetPortNumber(2);
    QCOMPARE(form.lblPortPath->text(), QStringLiteral("/dev/ttyS1"));
    // What is typed counts as it will be read: 150 is port 99.
    TypeInto(&form, QStringLiteral("150"));
    QCOMPARE(form.lblPortPath->text(), QStringLiteral("/dev/ttyS98"));

    // A long path keeps both ends in the label and whole in its tool tip.
    form.SetPortNumber(4);
    const QString shown = form.lblPortPath->text();
    QVERIFY(shown.startsWith(QStringLiteral("/dev/")));
    QVERIFY(shown.endsWith(QStringLiteral("port0")));
    QCOMPARE(form.lblPortPath->toolTip(), longPath);
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestSetupCommPort::textsFit_data()
{
    AddFontRows();
}

void TestSetupCommPort::textsFit()
{
    QFETCH(QFont, font);
    // One window given the font while open, one made with it.
    TSetupCommPortForm before;
    before.setFont(font);
    const TApplicationFont applicationFont(font);
    const QString faultBefore = FindLayoutFault(&before);
    QVERIFY2(faultBefore.isEmpty(), qPrintable(faultBefore));
    TSetupCommPortForm form;
    form.SetPortNumber(88);
    QCOMPARE(form.font().pixelSize(), font.pixelSize());
    QCOMPARE(form.size(), before.size());
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(form.width() >= 178);
    QVERIFY(form.height() >= 113);
    // The arrangement stays: field right of its label, buttons side by side below.
    QVERIFY(form.Label1->geometry().right() < form.sePortNumber->x());
    QVERIFY(form.sePortNumber->geometry().bottom() < form.btnCancel->y());
    QCOMPARE(form.btnApply->y(), form.btnCancel->y());
    QVERIFY(form.btnApply->geometry().right() < form.btnCancel->x());
}

QTEST_MAIN(TestSetupCommPort)
#include "tst_setupcommport.moc"
