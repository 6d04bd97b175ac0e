// The screen picture window and its command, driven on the offscreen platform
// against the simulated instrument on a pseudo-terminal.

#include "ColorComboBox.h"
#include "CommEngine.h"
#include "CommPort.h"
#include "DeviceScreenShot.h"
#include "DeviceScreenShotForm.h"
#include "InstrumentSimulator.h"
#include "LayoutCheck.h"
#include "ModalDriver.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {
constexpr int SimPort = 201;
constexpr uint32_t Navy = 0x800000;   // 0x00BBGGRR
constexpr uint32_t Yellow = 0x00FFFF; // 0x00BBGGRR

// A control of the window by its object name; the test stops when it is missing.
template <class T = QLabel> T* Control(QWidget* window, const char* name)
{
    // findChild searches every descendant, not only direct children, so controls inside nested
    // containers are found by name alone.
    auto* control = window->findChild<T*>(QString::fromLatin1(name));
    // qFatal ends the whole process, so no later check ever runs against a null control.
    if (control == nullptr)
        qFatal("the window has no %s", name);
    return control;
}

TColorComboBox* Picker(QWidget* window, bool pen)
{
    // The flag picks between the two pickers, true giving the pen one; the data rows of
    // colourChangeRepaints use the same flag.
    return Control<TColorComboBox>(window, pen ? "PenColorComboBox" : "BackgroundColorComboBox");
}

QString CommError(QWidget* window)
{
    // An empty text means the window shows no communication error; the tests check for emptiness
    // rather than for a hidden label.
    return Control(window, "lblCommError")->text();
}

QString SaveError(QWidget* window)
{
    // The text of the row that reports a failed write of the picture file; empty when the last
    // write went through.
    return Control(window, "lblSaveError")->text();
}

// Where a control lies in its window.
QRect InWindow(QWidget* control)
{
    // mapTo the top-level window adds up the offsets of every parent, so rectangles of controls in
    // different containers can be compared directly.
    return {control->mapTo(control->window(), QPoint(0, 0)), control->size()};
}

// The controls of `names` in the order Tab visits them, from `first` on.
QStringList TabOrder(QWidget* first, const QStringList& names)
{
    QStringList order;
    QWidget* w = first;
    // The focus chain is circular, so the walk stops on returning to `first`; each name is kept
    // once, at its first visit, and a control missing from the chain is simply absent from the
    // result.
    do {
        if (names.contains(w->objectName()) && !order.contains(w->objectName()))
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first);
    return order;
}

// Shows a window with its layout settled, without waiting for a window manager.
void ShowSettled(QWidget* window)
{
    // show alone leaves geometry to later events; activate computes the layout now, and
    // sendPostedEvents delivers the queued resize and layout events, so size() is final when the
    // test reads it.
    window->show();
    window->layout()->activate();
    QCoreApplication::sendPostedEvents();
}

TPicturePixels ExpectedPicture(const TSimScreen& screen)
{
    // The expected picture is decoded here independently of the form: a cleared frame, then the
    // same screen bytes the simulator serves, passed through DecodeScreenBlocks.
    TPicturePixels pixels;
    ClearPicture(pixels);
    TScreenBlocks blocks;
    // The simulator's screen is copied element for element into the block buffer the decoder
    // takes.
    std::copy(screen.begin(), screen.end(), blocks.begin());
    DecodeScreenBlocks(blocks, pixels);
    return pixels;
}

QImage ReadBitmap(const QString& path)
{
    // The format is named explicitly and the image converted to RGB32, so the file compares with
    // the RGB32 images the other checks use.
    return QImage(path, "BMP").convertToFormat(QImage::Format_RGB32);
}
} // namespace

// Every test function gets a fresh simulator, resolver and temporary folder from init, and cleanup
// tears them down after it.
class TestScreenShotForm : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void newWindowShowsEmptyFrameAndWritesNoFile();
    void readsPictureFromInstrument();
    void threeFailuresInRowKeepPicture();
    void colourChangeRepaints_data();
    void colourChangeRepaints();
    void otherColourFromDialog();
    void unwritableFileIsReportedInWindow_data();
    void unwritableFileIsReportedInWindow();
    void commandWritesColoursBack();
    void portThatCannotBeOpened();
    void windowLooksRight();
    void pickersOfferStandardColoursInOrder();
    void tabOrder();
    void textsFit_data();
    void textsFit();
    void enlargedInWholeMultiples_data();
    void enlargedInWholeMultiples();
    void copyAndSaveAsKeepThePictureAsShown();
    void fileOfThePictureIsNamed();
    void commandRemembersTheScaleForTheRun();

private:
    // Always opens SimPort at 9600, which the resolver maps to the simulator's pseudo-terminal;
    // false means the open failed.
    bool Connect(TCommEngine& engine) { return engine.Connect(SimPort, 9600); }

    // Owned per test: created in init, stopped and released in cleanup.
    std::unique_ptr<TInstrumentSimulator> FSim;
    // Destroying it in cleanup removes the folder together with any bitmap the test wrote.
    std::unique_ptr<QTemporaryDir> FDir;
    // Where the form is told to write its picture; the file does not exist until a paint writes
    // it.
    QString FBitmap;
    // The screen bytes the simulator serves, kept so tests can decode the expected picture
    // themselves.
    TSimScreen FScreen{};
};

void TestScreenShotForm::init()
{
    TSimOptions options;
    // A fresh generated screen each test, stored both here and in the simulator's archive so the
    // two agree.
    FScreen = GeneratedScreen();
    options.Archive.Screen = FScreen;
    FSim = std::make_unique<TInstrumentSimulator>(options);
    // The simulator must be started first: only then is the slave path known for the resolver to
    // capture.
    const std::string slave = FSim->Start();
    QVERIFY2(!slave.empty(), FSim->LastError().c_str());
    // The slave path is captured by value, so the resolver stays valid after init returns; any
    // other port number resolves to a path that does not exist.
    TCommPort::SetPortPathResolver(
        [slave](int n) { return n == SimPort ? slave : std::string("/nonexistent/tty"); });
    FDir = std::make_unique<QTemporaryDir>();
    FBitmap = FDir->filePath(QStringLiteral("scrshot.bmp"));
    // Cleared so each test's clipboard checks see only what its own window put there.
    QGuiApplication::clipboard()->clear();
}

void TestScreenShotForm::cleanup()
{
    // The resolver goes first, so nothing opened afterwards can reach the terminal of a stopped
    // simulator.
    TCommPort::SetPortPathResolver(nullptr);
    FSim->Stop();
    FSim.reset();
    FDir.reset();
}

void TestScreenShotForm::newWindowShowsEmptyFrameAndWritesNoFile()
{
    // The command's order: colours first, the file name last.
    {
        // No engine is set, so this window can paint but never read from the instrument.
        TDeviceScreenShotForm form;
        QCOMPARE(form.Engine(), nullptr);
        form.SetPenColor(Navy);
        form.SetBackgroundColor(Yellow);
        form.SetFileName(FBitmap);
        // The picture label has the meter's own size before any reading.
        QCOMPARE(Control(&form, "ScreenShotImage")->size(), QSize(PictureWidth, PictureHeight));
        TPicturePixels frame;
        ClearPicture(frame);
        // The untouched picture is exactly the cleared frame.
        QVERIFY(form.Pixels() == frame);
        const QImage expected = RenderPicture(frame, Navy, Yellow);
        QCOMPARE(form.PictureImage(), expected);
        // Even without a reading the paint puts the rendered frame on the clipboard; converting to
        // RGB32 lets it compare with the form's image whatever format the clipboard returns.
        QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
                 expected);
        // No engine: reading does nothing and says nothing.
        form.GetPictureButtonClick();
        // With no engine the click shows no communication error either.
        QVERIFY(CommError(&form).isEmpty());
    }
    // Checked after the block, so the form's destructor has run as well and still wrote nothing.
    QVERIFY(!QFileInfo::exists(FBitmap));
}

void TestScreenShotForm::readsPictureFromInstrument()
{
    TCommEngine engine;
    QVERIFY(Connect(engine));
    TDeviceScreenShotForm form;
    form.SetEngine(&engine);
    form.SetPenColor(Navy);
    form.SetBackgroundColor(Yellow);
    form.SetFileName(FBitmap);

    // A failed reading first, so the good one has a text to clear.
    TSimFaults faults;
    // Replies are dropped from the first request on, so this reading must fail.
    faults.DropEvery = 1;
    FSim->SetFaults(faults);
    auto* getPicture = Control<QPushButton>(&form, "GetPictureButton");
    QTest::mouseClick(getPicture, Qt::LeftButton);
    QCOMPARE(CommError(&form), QStringLiteral("Ошибка связи с прибором!"));
    // Faults off and counters reset, so the count below covers only the good reading.
    FSim->SetFaults(TSimFaults{});
    FSim->ResetCounters();
    QTest::mouseClick(getPicture, Qt::LeftButton);

    QVERIFY(CommError(&form).isEmpty());
    // A good reading sends exactly four screen-block requests, none repeated.
    QCOMPARE(FSim->Counters().ByCommand[cmdGetScreenBlock], uint64_t(4));
    const TPicturePixels expectedPixels = ExpectedPicture(FScreen);
    // The form's decoded dots must match the test's own decode of the same bytes.
    QVERIFY(form.Pixels() == expectedPixels);
    const QImage expected = RenderPicture(expectedPixels, Navy, Yellow);
    QCOMPARE(form.PictureImage(), expected);
    // The label shows the rendering dot for dot, and the file and clipboard hold the same image.
    QCOMPARE(
        Control(&form, "ScreenShotImage")->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
        expected);
    QCOMPARE(ReadBitmap(FBitmap), expected);
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), expected);
}

void TestScreenShotForm::threeFailuresInRowKeepPicture()
{
    TCommEngine engine;
    QVERIFY(Connect(engine));
    TDeviceScreenShotForm form;
    form.SetEngine(&engine);
    form.SetFileName(FBitmap);
    // A first good reading writes the file and gives the baseline the failures must leave alone.
    form.GetPictureButtonClick();
    const TPicturePixels before = form.Pixels();
    QVERIFY(before == ExpectedPicture(FScreen));
    // The whole file read once; an empty array on a failed open, which the next check rejects.
    const QByteArray fileBefore = [&] {
        QFile f(FBitmap);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!fileBefore.isEmpty());

    // The instrument changes its picture but no reply gets through.
    TSimArchive changed;
    // The archive changes, so the reading after recovery must show this new screen rather than the
    // old one.
    changed.Screen.fill(0xFF);
    FSim->SetArchive(changed);
    TSimFaults faults;
    faults.DropEvery = 1;
    FSim->SetFaults(faults);
    FSim->ResetCounters();
    // Cleared so the check below proves the failed reading put nothing on the clipboard.
    QGuiApplication::clipboard()->clear();

    form.GetPictureButtonClick();
    QCOMPARE(CommError(&form), QStringLiteral("Ошибка связи с прибором!"));
    // The form stops after MaxFailuresInRow failed requests in a row, so exactly that many block
    // requests reach the simulator.
    QCOMPARE(FSim->Counters().ByCommand[cmdGetScreenBlock], uint64_t(MaxFailuresInRow));
    // Pixels, file bytes and clipboard are all as they were before the failed reading.
    QVERIFY(form.Pixels() == before);
    QFile file(FBitmap);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), fileBefore);
    QVERIFY(QGuiApplication::clipboard()->image().isNull());

    // The window stays usable: the next reading clears the text and succeeds.
    FSim->SetFaults(TSimFaults{});
    form.GetPictureButtonClick();
    QVERIFY(CommError(&form).isEmpty());
    // Recovery reads the changed archive, not the earlier screen.
    QVERIFY(form.Pixels() == ExpectedPicture(changed.Screen));
}

void TestScreenShotForm::colourChangeRepaints_data()
{
    QTest::addColumn<bool>("pen");
    QTest::addColumn<int>("row");
    QTest::addColumn<uint>("color");
    // Rows index the standard list checked in pickersOfferStandardColoursInOrder: 9 is 0x0000FF
    // (red), 8 is 0xC0C0C0 (silver), 15 is 0xFFFFFF (white).
    QTest::newRow("pen red") << true << 9 << 0x0000FFu;
    QTest::newRow("background silver") << false << 8 << 0xC0C0C0u;
    QTest::newRow("pen white") << true << 15 << 0xFFFFFFu;
}

void TestScreenShotForm::colourChangeRepaints()
{
    QFETCH(bool, pen);
    QFETCH(int, row);
    QFETCH(uint, color);

    TCommEngine engine;
    QVERIFY(Connect(engine));
    TDeviceScreenShotForm form;
    form.SetEngine(&engine);
    form.SetPenColor(Navy);
    form.SetBackgroundColor(Yellow);
    form.SetFileName(FBitmap);
    form.GetPictureButtonClick();

    // Setting the index from code is enough to change the form's colour and repaint; no user
    // activation is needed.
    Picker(&form, pen)->setCurrentIndex(row);

    // Only the chosen picker changes: for "background silver" the pen stays Navy and the
    // background becomes 0xC0C0C0.
    const uint32_t penColor = pen ? color : Navy;
    const uint32_t backgroundColor = pen ? Yellow : color;
    QCOMPARE(form.GetPenColor(), penColor);
    QCOMPARE(form.GetBackgroundColor(), backgroundColor);
    const QImage expected = RenderPicture(ExpectedPicture(FScreen), penColor, backgroundColor);
    QCOMPARE(form.PictureImage(), expected);
    // The repaint also rewrites the file and the clipboard with the new colours.
    QCOMPARE(ReadBitmap(FBitmap), expected);
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), expected);
}

void TestScreenShotForm::otherColourFromDialog()
{
    // No engine, so the picture stays the cleared frame throughout.
    TDeviceScreenShotForm form;
    form.SetFileName(FBitmap);
    TColorComboBox* pen = Picker(&form, true);
    TColorComboBox* background = Picker(&form, false);
    // A colour from the settings that is none of the standard ones.
    const uint32_t odd = 0x123456;
    form.SetPenColor(odd);
    // The picker reports the colour even though no row holds it.
    QCOMPARE(pen->Color(), odd);
    // In the cleared frame dot 0,0 is drawn in the pen colour and dot 1,1 in the background
    // colour; the two pixel checks in this test rely on that.
    QCOMPARE(form.PictureImage().pixelColor(0, 0), ColorFromBgr(odd));

    // "Другой..." accepted: the dialog's colour is taken and painted.
    const QColor chosen(10, 200, 30);
    {
        TModalDriver accept;
        // The action runs while the modal dialog is open, answering it with the chosen colour.
        accept.Then([&](QWidget* modal) {
            auto* dialog = qobject_cast<QColorDialog*>(modal);
            QVERIFY(dialog);
            dialog->setCurrentColor(chosen);
            dialog->accept();
        });
        // Choosing the "Другой..." row opens the colour dialog modally; the driver's action runs
        // inside, so the dialog is closed by the time this returns.
        background->setCurrentIndex(background->OtherIndex());
        // No queued action is left over and exactly one modal window was met.
        QCOMPARE(accept.Pending(), 0);
        QCOMPARE(accept.Seen().size(), 1);
    }
    QCOMPARE(form.GetBackgroundColor(), BgrFromColor(chosen));
    // The file name was set, so accepting the dialog painted and rewrote the bitmap with the new
    // background.
    QCOMPARE(ReadBitmap(FBitmap).pixelColor(1, 1), chosen);
    // After accepting, the picker no longer rests on the "Другой..." row.
    QVERIFY(background->currentIndex() != background->OtherIndex());

    // Cancelled: the colour stays and so does the picker.
    {
        TModalDriver cancel;
        // The dialog is closed as cancelled.
        cancel.Then(TModalDriver::Reject());
        pen->setCurrentIndex(pen->OtherIndex());
        QCOMPARE(cancel.Pending(), 0);
        QCOMPARE(cancel.Seen().size(), 1);
    }
    // Cancelling keeps both the odd pen colour and the picker's report of it.
    QCOMPARE(form.GetPenColor(), odd);
    QCOMPARE(pen->Color(), odd);
    QVERIFY(pen->currentIndex() != pen->OtherIndex());
}

void TestScreenShotForm::unwritableFileIsReportedInWindow_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shownName");
    // Neither can be written by anyone, root included.
    QTest::newRow("missing folder")
        << QStringLiteral("missing/scrshot.bmp") << QStringLiteral("scrshot.bmp");
    QTest::newRow("under /proc") << QStringLiteral("/proc/tnz-no-such-folder/scrshot.bmp")
                                 << QStringLiteral("scrshot.bmp");
    // A long text wraps in the window, which shows it whole.
    QTest::newRow("long name")
        << QStringLiteral("/proc/tnz-no-such-folder/снимок экрана измерителя напряжений и "
                          "вибраций, сделанный при поверке прибора в лаборатории.bmp")
        << QStringLiteral("снимок экрана измерителя напряжений и вибраций, сделанный при "
                          "поверке прибора в лаборатории.bmp");
}

// The form is shown, so the error row's layout and visibility can be checked.
void TestScreenShotForm::unwritableFileIsReportedInWindow()
{
    QFETCH(QString, path);
    QFETCH(QString, shownName);
    TDeviceScreenShotForm form;
    // The row naming the file is there before and after.
    form.SetFileName(FBitmap);
    ShowSettled(&form);
    const QSize sizeBefore = form.size();
    // absoluteFilePath leaves an absolute path as it is, so the /proc rows keep their own path.
    form.SetFileName(QDir(FDir->path()).absoluteFilePath(path));
    QGuiApplication::clipboard()->clear();
    // Row 9 sets a red background; the paint it causes tries to write the file and fails.
    Picker(&form, false)->setCurrentIndex(9);
    // Posted events are delivered so the error row is shown and laid out before the checks.
    QCoreApplication::sendPostedEvents();
    const QString text = SaveError(&form);
    // The text is a fixed prefix, the file name without its folder, a colon and a space, then the
    // reason.
    QVERIFY2(text.startsWith(QStringLiteral("Не удалось записать файл ") + shownName + ": "),
             qPrintable(text));
    // The reason follows the file name.
    QVERIFY2(text.size() > QStringLiteral("Не удалось записать файл : ").size() + shownName.size(),
             qPrintable(text));
    QVERIFY(Control(&form, "lblSaveError")->isVisible());
    // A failed write leaves the clipboard empty as well.
    QVERIFY(QGuiApplication::clipboard()->image().isNull());
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The width stays put: a long text wraps instead of widening the window.
    QCOMPARE(form.width(), sizeBefore.width());

    // Once the file can be written the text goes away, and its row with it.
    form.SetFileName(FBitmap);
    // Row 15, different from row 9, so the index really changes and a new paint with a writable
    // path happens.
    Picker(&form, false)->setCurrentIndex(15);
    QCoreApplication::sendPostedEvents();
    QVERIFY(SaveError(&form).isEmpty());
    QVERIFY(!Control(&form, "lblSaveError")->isVisible());
    // QTRY because the window shrinks back through events that arrive after the row is hidden.
    QTRY_COMPARE(form.size(), sizeBefore);
    QVERIFY(QFileInfo::exists(FBitmap));
}

void TestScreenShotForm::commandWritesColoursBack()
{
    uint32_t ink = Navy;
    uint32_t background = Yellow;
    QWidget mainWindow;
    bool ran = false;
    TModalDriver driver;
    // The action runs while GetDeviceScreenShot shows the form modally.
    driver.Then([&](QWidget* modal) {
        auto* form = qobject_cast<TDeviceScreenShotForm*>(modal);
        QVERIFY(form);
        QCOMPARE(form->GetPenColor(), Navy);
        QCOMPARE(form->GetBackgroundColor(), Yellow);
        QCOMPARE(form->FileName(), FBitmap);
        QVERIFY(!QFileInfo::exists(FBitmap)); // set-up paints write no file
        // The window's own focus: whether the window manager activated it
        // yet is no part of the check.
        QCOMPARE(form->focusWidget(), Control<QPushButton>(form, "CloseButton"));
        // click() goes through the button's signal, the same path as a user's press.
        Control<QPushButton>(form, "GetPictureButton")->click();
        QVERIFY(CommError(form).isEmpty());
        // The pen becomes red, row 9, which must come back through `ink`.
        Picker(form, true)->setCurrentIndex(9);
        ran = true;
        // Escape closes too; the colours still go back.
        QTest::keyClick(form, Qt::Key_Escape);
        QVERIFY(!form->isVisible());
    });
    // Opens the port, shows the form modally and, once it closes, writes the colours back through
    // the two references.
    GetDeviceScreenShot(&mainWindow, SimPort, 9600, ink, background, FBitmap);
    QVERIFY(ran);
    QCOMPARE(driver.Seen(),
             QStringList{QStringLiteral("TDeviceScreenShotForm:Картинка с экрана прибора")});
    // The pen colour chosen in the window comes back; the untouched background stays Yellow.
    QCOMPARE(ink, uint32_t(0x0000FF));
    QCOMPARE(background, Yellow);
    // The file holds the last paint: the instrument's picture with a red pen.
    QCOMPARE(ReadBitmap(FBitmap), RenderPicture(ExpectedPicture(FScreen), 0x0000FF, Yellow));
    // The port was released: it opens again.
    TCommEngine engine;
    QVERIFY(Connect(engine));
}

void TestScreenShotForm::portThatCannotBeOpened()
{
    uint32_t ink = Navy;
    uint32_t background = Yellow;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString name;
    TModalDriver driver;
    // The icon and object name are taken before the box is answered, while it is still open.
    driver.Then([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            icon = box->icon();
            name = box->objectName();
        }
        // Button returns an action, called here at once with the box; it presses Ok and stores the
        // box's text in `text`.
        TModalDriver::Button(QMessageBox::Ok, &text)(modal);
    });
    // Port 7 resolves to the nonexistent path, so opening fails; a null parent is accepted.
    GetDeviceScreenShot(nullptr, 7, 9600, ink, background, FBitmap);
    QCOMPARE(driver.Pending(), 0);
    // Only the error box: the window is not shown.
    QCOMPARE(driver.Seen(), QStringList{QStringLiteral("QMessageBox:ТНЗ-ОСЦИ-2.4")});
    // The message names the port as COM7 and the device path the resolver gave for it.
    QCOMPARE(text, QStringLiteral("Не удалось открыть порт COM7\n"
                                  "Устройство /nonexistent/tty не найдено: адаптер не подключён "
                                  "или это не тот порт. Проверьте кабель и выберите порт в «Связь "
                                  "→ Настройка COM-порта»."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(name, QStringLiteral("PortErrorBox"));
    // On a failed open the colours are written back unchanged and no file is made.
    QCOMPARE(ink, Navy);
    QCOMPARE(background, Yellow);
    QVERIFY(!QFileInfo::exists(FBitmap));
}

void TestScreenShotForm::windowLooksRight()
{
    TCommEngine engine;
    QVERIFY(Connect(engine));
    TDeviceScreenShotForm form;
    form.SetEngine(&engine);
    form.SetPenColor(Navy);
    // A silver background, 0xC0C0C0.
    form.SetBackgroundColor(0xC0C0C0);
    ShowSettled(&form);
    const QSize sizeBefore = form.size();
    // A failed reading shows its text beside the button without moving anything.
    TSimFaults faults;
    faults.DropEvery = 1;
    FSim->SetFaults(faults);
    // A failed reading while the window is shown, to see whether its text moves anything.
    form.GetPictureButtonClick();
    QCOMPARE(CommError(&form), QStringLiteral("Ошибка связи с прибором!"));
    FSim->SetFaults(TSimFaults{});
    // Posted events are delivered so any layout change caused by the text would show in the size.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(form.size(), sizeBefore);
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Two good readings, so the picture checked below is the instrument's screen.
    form.GetPictureButtonClick();
    form.GetPictureButtonClick();

    QLabel* image = Control(&form, "ScreenShotImage");
    const QRect picture = InWindow(image);
    QCOMPARE(picture.size(), QSize(PictureWidth, PictureHeight));
    // Not resizable, never smaller than designed.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(form.width() >= 320);
    QVERIFY(form.height() >= 145);
    // The picture left, pickers and button right of it, "Закрыть" below.
    const QRect pen = InWindow(Picker(&form, true));
    const QRect background = InWindow(Picker(&form, false));
    const QRect getPicture = InWindow(Control<QPushButton>(&form, "GetPictureButton"));
    const QRect close = InWindow(Control<QPushButton>(&form, "CloseButton"));
    // Rectangles are in window coordinates, so left-of and above relations hold across containers.
    QVERIFY(picture.right() < pen.left());
    QVERIFY(pen.bottom() < background.top());
    QVERIFY(background.bottom() < getPicture.top());
    QCOMPARE(pen.left(), getPicture.left());
    QVERIFY(InWindow(Control(&form, "Label1")).right() < pen.left());
    QVERIFY(InWindow(Control(&form, "Label2")).right() < background.left());
    QVERIFY(InWindow(Control(&form, "lblCommError")).right() < getPicture.left());
    QVERIFY(getPicture.bottom() < close.top());
    // The close button is centred to within one pixel, allowing for odd widths.
    QVERIFY(qAbs(close.center().x() - form.width() / 2) <= 1);

    // grab renders the widget itself, so this works on the offscreen platform.
    const QImage shot = form.grab().toImage();
    // The picture is shown dot for dot.
    QCOMPARE(shot.copy(picture).convertToFormat(QImage::Format_RGB32), form.PictureImage());
    // If the variable is set and not empty, the rendered window is saved there as an image to look
    // at; otherwise nothing is written.
    const QString out = qEnvironmentVariable("TNZ_SCREENSHOT_PNG");
    if (!out.isEmpty())
        shot.save(out);
}

void TestScreenShotForm::pickersOfferStandardColoursInOrder()
{
    // 0x00BBGGRR: black, maroon, green, olive, navy, purple, teal, grey,
    // silver, red, lime, yellow, blue, fuchsia, aqua, white.
    const std::vector<uint32_t> expected = {
        0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
        0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    // Both pickers are checked on the same form; row 4, for example, gives 0x800000, which is
    // Navy.
    TDeviceScreenShotForm form;
    for (const bool pen : {true, false}) {
        TColorComboBox* picker = Picker(&form, pen);
        // The standard colours, then "Другой...".
        QCOMPARE(picker->count(), int(expected.size()) + 1);
        QCOMPARE(picker->itemText(picker->OtherIndex()), QStringLiteral("Другой..."));
        for (int row = 0; row < int(expected.size()); ++row) {
            picker->setCurrentIndex(row);
            QCOMPARE(picker->Color(), expected[size_t(row)]);
            // Each row changes the form's colour at once, not only the picker's.
            QCOMPARE(pen ? form.GetPenColor() : form.GetBackgroundColor(), expected[size_t(row)]);
        }
    }
}

void TestScreenShotForm::tabOrder()
{
    // The window is never shown; the focus chain and focus widget are checked as built.
    TDeviceScreenShotForm form;
    const QStringList order{"CloseButton", "PenColorComboBox", "BackgroundColorComboBox",
                            "GetPictureButton"};
    // Starting from "Закрыть", the result equals the list only if all four controls are in the
    // chain and Tab visits them in that order.
    QCOMPARE(TabOrder(Control<QPushButton>(&form, "CloseButton"), order), order);
    QCOMPARE(form.focusWidget(), Control<QPushButton>(&form, "CloseButton"));
    // "Закрыть" is the default button; reading is pressed only when focused.
    QVERIFY(Control<QPushButton>(&form, "CloseButton")->isDefault());
    QVERIFY(!Control<QPushButton>(&form, "GetPictureButton")->isDefault());
}

void TestScreenShotForm::textsFit_data()
{
    // AddFontRows supplies the "font" column fetched by textsFit.
    AddFontRows();
}

void TestScreenShotForm::textsFit()
{
    QFETCH(QFont, font);
    // One window given the font while open, one made with it; both with the
    // longest text beside the button (what a failed reading shows).
    TDeviceScreenShotForm before;
    ShowSettled(&before);
    // The font is set after showing, so this window takes the path of a font change while open.
    before.setFont(font);
    const TApplicationFont applicationFont(font);
    TDeviceScreenShotForm form;
    ShowSettled(&form);
    for (TDeviceScreenShotForm* window : {&before, &form})
        Control(window, "lblCommError")->setText(QStringLiteral("Ошибка связи с прибором!"));
    // QTRY because the relayout after a font change arrives through events; both windows must end
    // at the same size.
    QTRY_COMPARE(form.size(), before.size());
    for (TDeviceScreenShotForm* window : {&before, &form}) {
        const QString fault = FindLayoutFault(window);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // The picture keeps the meter's own size under any font.
        QCOMPARE(Control(window, "ScreenShotImage")->size(), QSize(PictureWidth, PictureHeight));
    }
}

void TestScreenShotForm::enlargedInWholeMultiples_data()
{
    QTest::addColumn<int>("zoom");
    // One row per scale from 1 up to MaxZoom, named x1, x2 and so on.
    for (int zoom = 1; zoom <= TDeviceScreenShotForm::MaxZoom; ++zoom)
        QTest::addRow("x%d", zoom) << zoom;
}

// Every dot a square of zoom × zoom pixels of exactly its colour, the window
// still within a screen of 683 × 384; the file and the clipboard copy of each
// paint keep the meter's own 102 × 36.
void TestScreenShotForm::enlargedInWholeMultiples()
{
    QFETCH(int, zoom);
    TCommEngine engine;
    QVERIFY(Connect(engine));
    TDeviceScreenShotForm form;
    form.SetEngine(&engine);
    form.SetPenColor(Navy);
    form.SetBackgroundColor(Yellow);
    form.SetFileName(FBitmap);
    form.GetPictureButtonClick();
    auto* zoomBox = Control<QComboBox>(&form, "ZoomComboBox");
    // The scale box has one row per scale, so row zoom - 1 is the scale `zoom`: row 0 is x1.
    QCOMPARE(zoomBox->count(), TDeviceScreenShotForm::MaxZoom);
    zoomBox->setCurrentIndex(zoom - 1);
    // setCurrentIndex does not emit activated, which Qt sends only on a user's choice, so the test
    // emits it to take the same path.
    emit zoomBox->activated(zoom - 1);
    QCOMPARE(form.Zoom(), zoom);
    ShowSettled(&form);

    QLabel* image = Control(&form, "ScreenShotImage");
    // At zoom 3 the 102 × 36 picture label becomes 306 × 108.
    QCOMPARE(image->size(), QSize(PictureWidth, PictureHeight) * zoom);
    const QImage picture = RenderPicture(ExpectedPicture(FScreen), Navy, Yellow);
    const QImage shown =
        form.grab(QRect(InWindow(image))).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), picture.size() * zoom);
    // Each shown pixel must equal the dot it belongs to, found by integer division: at zoom 3
    // pixel 5,4 belongs to dot 1,1.
    for (int x = 0; x < shown.width(); ++x)
        for (int y = 0; y < shown.height(); ++y)
            if (shown.pixel(x, y) != picture.pixel(x / zoom, y / zoom))
                QFAIL(qPrintable(
                    QStringLiteral("pixel %1,%2 is not its dot's colour").arg(x).arg(y)));
    QVERIFY(form.width() <= 683 && form.height() <= 384);
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    Picker(&form, true)->setCurrentIndex(9); // red: a paint at this scale
    const QImage red = RenderPicture(ExpectedPicture(FScreen), 0x0000FF, Yellow);
    // The file keeps the meter's own size at any scale.
    QCOMPARE(ReadBitmap(FBitmap), red);
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), red);
}

void TestScreenShotForm::copyAndSaveAsKeepThePictureAsShown()
{
    TCommEngine engine;
    QVERIFY(Connect(engine));
    TDeviceScreenShotForm form;
    form.SetEngine(&engine);
    form.SetPenColor(Navy);
    form.SetBackgroundColor(Yellow);
    // No file name is set, so no bitmap is written at all in this test.
    form.GetPictureButtonClick();
    // The scale is set from code, without the scale box.
    form.SetZoom(3);
    const QImage shown = EnlargedPicture(RenderPicture(ExpectedPicture(FScreen), Navy, Yellow), 3);
    // Three times 102 × 36 gives 306 × 108.
    QCOMPARE(shown.size(), QSize(306, 108));

    QGuiApplication::clipboard()->clear();
    Control<QPushButton>(&form, "CopyButton")->click();
    // The copy button puts the enlarged picture, as shown, on the clipboard.
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), shown);
    QGuiApplication::clipboard()->clear();
    QShortcut* copyKey = nullptr;
    // The Ctrl+C shortcut is looked up among the form's children; emitting activated runs its
    // action without a key event.
    for (QShortcut* shortcut : form.findChildren<QShortcut*>())
        if (shortcut->key() == QKeySequence(Qt::CTRL | Qt::Key_C))
            copyKey = shortcut;
    QVERIFY(copyKey);
    emit copyKey->activated();
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), shown);

    // A name without its extension gets ".png".
    const QString chosen = FDir->filePath(QStringLiteral("экран"));
    QString title;
    TModalDriver driver;
    // Two actions for the save dialog: the first records its title, the second answers with the
    // chosen name; Pending of 0 shows both were used.
    driver.Then([&](QWidget* modal) { title = modal->windowTitle(); });
    driver.AndThen(TModalDriver::FileName(chosen));
    Control<QPushButton>(&form, "SaveAsButton")->click();
    QCOMPARE(driver.Pending(), 0);
    QCOMPARE(title, QStringLiteral("Сохранить картинку"));
    // The saved file is the enlarged picture, read back as PNG under the name with ".png" added.
    const QImage saved(chosen + QStringLiteral(".png"), "PNG");
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), shown);
    // Saving under another name never writes the picture's own bitmap.
    QVERIFY(!QFileInfo::exists(FBitmap));
}

void TestScreenShotForm::fileOfThePictureIsNamed()
{
    TDeviceScreenShotForm form;
    ShowSettled(&form);
    // No file name set yet, so the naming row stays hidden.
    QVERIFY(Control(&form, "lblFileName")->isHidden());
    // A long folder is cut in the middle, never widening the window.
    const QString deep = FDir->path() + QStringLiteral("/очень/длинный/путь/к/папке/программы/"
                                                       "которая/хранит/картинку/экрана/прибора");
    const QSize before = form.size();
    form.SetFileName(deep + QStringLiteral("/scrshot.bmp"));
    ShowSettled(&form);
    QLabel* name = Control(&form, "lblFileName");
    QVERIFY(name->isVisible());
    // The tooltip holds the whole path with native separators, while the label's text keeps only
    // its start and end.
    QCOMPARE(name->toolTip(), QStringLiteral("Файл картинки: ") +
                                  QDir::toNativeSeparators(deep + QStringLiteral("/scrshot.bmp")));
    QVERIFY(name->text().startsWith(QStringLiteral("Файл картинки: ")));
    QVERIFY2(name->text().endsWith(QStringLiteral("scrshot.bmp")), qPrintable(name->text()));
    // The long path leaves the window's width unchanged.
    QCOMPARE(form.width(), before.width());
    const QString fault = FindLayoutFault(&form);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestScreenShotForm::commandRemembersTheScaleForTheRun()
{
    uint32_t ink = Navy;
    uint32_t background = Yellow;
    QWidget mainWindow;
    int seen = 0;
    // Two openings in one run; each time the window's scale is recorded, set to 3, and the window
    // rejected.
    for (int opening = 0; opening < 2; ++opening) {
        TModalDriver driver;
        driver.Then([&](QWidget* modal) {
            auto* form = qobject_cast<TDeviceScreenShotForm*>(modal);
            QVERIFY(form);
            // The scale the window opened with, read before the action changes it.
            seen = form->Zoom();
            form->SetZoom(3);
            form->reject();
        });
        GetDeviceScreenShot(&mainWindow, SimPort, 9600, ink, background, FBitmap);
        QCOMPARE(driver.Pending(), 0);
        // The first opening in this run shows the meter's own size.
        if (opening == 0)
            QCOMPARE(seen, 1);
    }
    // The second opening shows the scale left by the first, 3, so the scale lasts for the rest of
    // the run.
    QCOMPARE(seen, 3);
}

// QTEST_MAIN makes the application object the widgets need; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestScreenShotForm)
#include "tst_screenshotform.moc"
