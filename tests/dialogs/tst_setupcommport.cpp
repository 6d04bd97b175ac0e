// The COM port dialog driven as the user drives it: through the command the
// main window runs, by typing, Enter, the two buttons and Escape.

#include "CommPort.h"
#include "LayoutCheck.h"
#include "ModalDriver.h"
#include "SetupCommPortForm.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

namespace {

// A control of the dialog by its object name; the test stops when it is missing.
template <class T> T* Control(QWidget* window, const char* name)
{
    // findChild searches every descendant by object name. qFatal ends the whole test process, not
    // just the current test, so a renamed control stops every test at once.
    auto* control = window->findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr)
        qFatal("the window has no %s", name);
    return control;
}

TSpinEdit* Field(QWidget* window)
{
    return Control<TSpinEdit>(window, "sePortNumber");
}

QString PathShown(QWidget* window)
{
    return Control<QLabel>(window, "lblPortPath")->text();
}

// Where a control lies in its window.
QRect InWindow(QWidget* control)
{
    // mapTo gives the control's top-left in window coordinates however deeply it is nested, and
    // the control keeps its own size. For example, a control at (10,5) inside a group at (20,30)
    // gives (30,35).
    return {control->mapTo(control->window(), QPoint(0, 0)), control->size()};
}

// Shows a window with its layout settled, without waiting for a window manager.
void ShowSettled(QWidget* window)
{
    window->show();
    // activate() computes the geometry now rather than on a posted layout request, and
    // sendPostedEvents delivers the resize events still queued, so width() and height() are final
    // when a test reads them.
    window->layout()->activate();
    QCoreApplication::sendPostedEvents();
}

// Replaces what the field shows with typed text, key by key.
void TypeInto(QWidget* window, const QString& text)
{
    TSpinEdit* field = Field(window);
    field->setFocus();
    // Selecting all and pressing Delete empties the field through its own key handling, so the
    // typed text replaces the old value instead of joining it; an empty text leaves the field
    // empty.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    // QTest::keyClicks takes only ASCII; other characters go as raw key events.
    for (const QChar c : text) {
        // Only ASCII goes through keyClick; "й" in lettersAreRefused takes the raw path, with
        // Key_unknown and the character as the event's text, so the field's filtering sees it as
        // typed.
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, char(c.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Press, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// How command() ends the dialog: Return in the field, a click on Apply, or a click on Cancel.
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
        // The resolver stays in force until the destructor puts nullptr back, so the next test
        // again gets the default paths; per showsDevicePath, port 2 is then /dev/ttyS1.
        TCommPort::SetPortPathResolver(std::move(resolver));
    }
    ~TPortMap() { TCommPort::SetPortPathResolver(nullptr); }
};

} // namespace

// Needed so addColumn<TFinish> and QFETCH can hold the enum as test data.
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
    void tabOrderAndDefaultButton();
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

    // An opening number outside 1..99 is shown clamped (0 and -7 show 1, 300 shows 99), and Enter
    // or Apply writes the shown value back even when nothing was typed.
    QTest::newRow("0 shows 1") << 0 << false << QString() << TFinish::Apply << "1" << true << 1;
    QTest::newRow("negative shows 1")
        << -7 << false << QString() << TFinish::Enter << "1" << true << 1;
    QTest::newRow("above 99 shows 99")
        << 300 << false << QString() << TFinish::Apply << "99" << true << 99;
    QTest::newRow("kept number") << 4 << false << QString() << TFinish::Enter << "4" << true << 4;
    QTest::newRow("42 Enter") << 4 << true << "42" << TFinish::Enter << "4" << true << 42;
    // Typed text is brought into range only when the dialog ends: 150 gives 99 and 0 gives 1,
    // while empty text, "-" or "." gives 1.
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
    // Cancel returns false and leaves the caller's number as it was, even 0, which was shown as 1.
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
    TModalDriver driver;
    driver
        .Then([&](QWidget* dialog) {
            // Read before any typing, so shownAtOpening checks the value the dialog opened with.
            title = dialog->windowTitle();
            shown = Field(dialog)->text();
            if (edit)
                TypeInto(dialog, typed);
        })
        .AndThen([&](QWidget* dialog) {
            // The second step must make the dialog close by itself; the checks after the call
            // expect every step used (Pending 0) and no forced close.
            switch (finish) {
            case TFinish::Enter:
                QTest::keyClick(Field(dialog), Qt::Key_Return);
                break;
            case TFinish::Apply:
                QTest::mouseClick(Control<QPushButton>(dialog, "btnApply"), Qt::LeftButton);
                break;
            case TFinish::Cancel:
                QTest::mouseClick(Control<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
                break;
            }
        });
    int32_t number = portNumber;
    // Per the rows, the number is written back only when the call returns true.
    const bool result = SetupCommPort(nullptr, number);

    QCOMPARE(driver.Pending(), 0);
    QVERIFY2(!driver.ForcedClose(), "the dialog did not close by itself");
    // Exactly one modal window, named by class and title: no message box opened on the way.
    QCOMPARE(driver.Seen(), QStringList{QStringLiteral("TSetupCommPortForm:Настройка COM-порта")});
    QCOMPARE(title, QStringLiteral("Настройка COM-порта"));
    QCOMPARE(shown, shownAtOpening);
    QCOMPARE(result, applied);
    QCOMPARE(number, portNumberAfter);
}

void TestSetupCommPort::escapeDoesNotClose()
{
    bool openAfterEscapeInField = false;
    bool openAfterEscapeOnWindow = false;
    TModalDriver driver;
    driver
        .Then([&](QWidget* dialog) {
            TypeInto(dialog, QStringLiteral("12"));
            QTest::keyClick(Field(dialog), Qt::Key_Escape);
        })
        .AndThen([&](QWidget* dialog) {
            openAfterEscapeInField = dialog->isVisible();
            // This Escape goes to the dialog itself, not to the field.
            QTest::keyClick(dialog, Qt::Key_Escape);
        })
        .AndThen([&](QWidget* dialog) {
            openAfterEscapeOnWindow = dialog->isVisible();
            // Still usable: what was typed before Escape is applied.
            QTest::mouseClick(Control<QPushButton>(dialog, "btnApply"), Qt::LeftButton);
        });
    int32_t number = 5;
    const bool applied = SetupCommPort(nullptr, number);

    QVERIFY(openAfterEscapeInField);
    QVERIFY(openAfterEscapeOnWindow);
    QCOMPARE(driver.Pending(), 0);
    QVERIFY(!driver.ForcedClose());
    QVERIFY(applied);
    // The 12 typed before both Escapes survived and was applied.
    QCOMPARE(number, 12);
}

void TestSetupCommPort::lettersAreRefused()
{
    // Never shown: the key events go straight to the field.
    TSetupCommPortForm form;
    TypeInto(&form, QStringLiteral("4x 2й"));
    // The letter, the space and "й" are dropped; only digits get in, so "4x 2й" becomes 42.
    QCOMPARE(Field(&form)->text(), QStringLiteral("42"));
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
    // No clamping while typing: 150 stays until the field is left.
    QCOMPARE(Field(&form)->text(), QStringLiteral("150"));
    leave(Field(&form));
    QCOMPARE(Field(&form)->text(), QStringLiteral("99"));
    TypeInto(&form, QString());
    leave(Field(&form));
    // An empty field left behind becomes 1, the bottom of the range.
    QCOMPARE(Field(&form)->text(), QStringLiteral("1"));
}

void TestSetupCommPort::steppingKeepsRange_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("shown");
    // Up and Down step by one and stop at 1 and 99. From out-of-range or empty text a step lands
    // on the nearer limit instead of going to 151 or 0.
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
    QTest::keyClick(Field(&form), Qt::Key(key));
    QCOMPARE(Field(&form)->text(), shown);
    // The value read back agrees with the text shown.
    QCOMPARE(form.GetPortNumber(), shown.toInt());
}

void TestSetupCommPort::readsTypedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    // Anything that is not a whole number reads as the minimum 1, including a lone sign, ".",
    // "5.0" and "+-5". Values below the range give 1 and values above give 99, even past 32 bits.
    // A plus sign, leading zeros and surrounding spaces are accepted.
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
    // A CP2102N's name, with its 32-digit serial number: longer than the
    // window is wide.
    const QString longPath =
        QStringLiteral("/dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_"
                       "8a4bc3d1e6f2a7954c0b1d2e3f405162-if00-port0");
    // Only ports 3 and 4 are mapped; for the others the resolver returns an empty string and the
    // form shows the default path.
    TPortMap map([&](int n) -> std::string {
        if (n == 3)
            return "/dev/ttyUSB0";
        if (n == 4)
            return longPath.toStdString();
        return {};
    });
    TSetupCommPortForm form;
    form.SetPortNumber(3);
    QCOMPARE(PathShown(&form), QStringLiteral("/dev/ttyUSB0"));
    form.SetPortNumber(2);
    QCOMPARE(PathShown(&form), QStringLiteral("/dev/ttyS1"));
    // What is typed counts as it will be read: 150 is port 99.
    TypeInto(&form, QStringLiteral("150"));
    // The label follows the typed text as it will be read, so 150 counts as 99, and port n falls
    // back to /dev/ttyS(n-1).
    QCOMPARE(PathShown(&form), QStringLiteral("/dev/ttyS98"));

    // A long path keeps both ends in the label and whole in its tool tip,
    // and does not make the window wider.
    ShowSettled(&form);
    // Measured once the layout has settled, so any widening caused by the long path would show.
    const int width = form.width();
    form.SetPortNumber(4);
    // Delivers the label's update and any relayout before the measurements.
    QCoreApplication::sendPostedEvents();
    const QString shown = PathShown(&form);
    // Cut in the middle: both ends stay, but the text differs from the whole path.
    QVERIFY2(shown.startsWith(QStringLiteral("/dev/")) && shown != longPath, qPrintable(shown));
    QVERIFY(shown.endsWith(QStringLiteral("port0")));
    QCOMPARE(Control<QLabel>(&form, "lblPortPath")->toolTip(), longPath);
    QCOMPARE(form.width(), width);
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
    // Port 88 maps to a long path, so the path label holds its longest text while the fonts are
    // checked.
    const TPortMap map([](int n) {
        return n == 88 ? std::string("/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-"
                                     "Serial_Controller_D-if00-port0")
                       : std::string();
    });
    // One window given the font while open, one made with it.
    TSetupCommPortForm before;
    before.SetPortNumber(88);
    ShowSettled(&before);
    // This window is already open when its font changes, so it tests a relayout rather than a
    // first layout.
    before.setFont(font);
    // In scope until the end of the test, so the second form is created with the font already set.
    const TApplicationFont applicationFont(font);
    QCoreApplication::sendPostedEvents();
    const QString faultBefore = FindLayoutFault(&before);
    QVERIFY2(faultBefore.isEmpty(), qPrintable(faultBefore));
    TSetupCommPortForm form;
    form.SetPortNumber(88);
    ShowSettled(&form);
    QCOMPARE(form.font().pixelSize(), font.pixelSize());
    // Retried, because the resize of the window given the font late may still be arriving.
    QTRY_COMPARE(form.size(), before.size());
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Never smaller than designed, and not resizable.
    QVERIFY(form.width() >= 178);
    QVERIFY(form.height() >= 113);
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    // The arrangement stays: field right of its label, the path under the
    // field, buttons side by side below, "Применить" first.
    const QRect label = InWindow(Control<QLabel>(&form, "Label1"));
    const QRect field = InWindow(Field(&form));
    const QRect path = InWindow(Control<QLabel>(&form, "lblPortPath"));
    const QRect apply = InWindow(Control<QPushButton>(&form, "btnApply"));
    const QRect cancel = InWindow(Control<QPushButton>(&form, "btnCancel"));
    // right() is the last pixel column, so adjacent controls pass and overlapping ones fail.
    QVERIFY(label.right() < field.left());
    QVERIFY(field.bottom() < path.top());
    QVERIFY(path.bottom() < cancel.top());
    QCOMPARE(apply.y(), cancel.y());
    QVERIFY(apply.right() < cancel.left());
    // The small path text follows the window's font.
    QVERIFY(Control<QLabel>(&form, "lblPortPath")->fontInfo().pixelSize() <
            form.fontInfo().pixelSize());
}

void TestSetupCommPort::tabOrderAndDefaultButton()
{
    TSetupCommPortForm form;
    const QStringList names{"sePortNumber", "btnApply", "btnCancel"};
    QStringList order;
    QWidget* w = Field(&form);
    // Goes once round the focus chain from the field, noting each named control the first time it
    // appears; the loop ends back at the field.
    do {
        if (names.contains(w->objectName()) && !order.contains(w->objectName()))
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != Field(&form));
    QCOMPARE(order, names);
    // The field is where the focus starts.
    QCOMPARE(form.focusWidget(), Field(&form));
    // Enter anywhere in the dialog presses Apply, not Cancel.
    QVERIFY(Control<QPushButton>(&form, "btnApply")->isDefault());
    QVERIFY(!Control<QPushButton>(&form, "btnCancel")->isDefault());
}

QTEST_MAIN(TestSetupCommPort)
#include "tst_setupcommport.moc"
