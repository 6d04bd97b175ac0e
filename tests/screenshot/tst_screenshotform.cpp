// The screen picture window and its command, driven on the offscreen platform
// against the simulated instrument on a pseudo-terminal.

#include "ColorComboBox.h"
#include "CommEngine.h"
#include "CommPort.h"
#include "DeviceScreenShot.h"
#include "DeviceScreenShotForm.h"
#include "InstrumentSimulator.h"
#include "PortErrorText.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <memory>

namespace {
constexpr int SimPort = 201;
constexpr uint32_t Navy = 0x800000;   // 0x00BBGGRR
constexpr uint32_t Yellow = 0x00FFFF; // 0x00BBGGRR

// Acts on the modal windows as they come and always closes what it leaves
// open, so a failed check cannot hang the test.
class TModalDriver : public QObject
{
public:
    using Step = std::function<void(QWidget*)>;
    explicit TModalDriver(Step step) : FStep(std::move(step))
    {
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
        FTimer.start(20);
    }
    int Calls = 0;

private:
    void Tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || FBusy)
            return;
        FBusy = true;
        ++Calls;
        QPointer<QWidget> guard(modal);
        FStep(modal);
        if (guard && guard->isVisible()) {
            if (auto* dialog = qobject_cast<QDialog*>(guard.data()))
                dialog->reject();
            else
                guard->close();
        }
        FBusy = false;
    }
    Step FStep;
    QTimer FTimer;
    bool FBusy = false;
};

TPicturePixels ExpectedPicture(const TSimScreen& screen)
{
    TPicturePixels pixels;
    ClearPicture(pixels);
    TScreenBlocks blocks;
    std::copy(screen.begin(), screen.end(), blocks.begin());
    DecodeScreenBlocks(blocks, pixels);
    return pixels;
}

QImage ReadBitmap(const QString& path)
{
    return QImage(path, "BMP").convertToFormat(QImage::Format_RGB32);
}
} // namespace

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
    void unwritableFileIsReportedInWindow();
    void commandWritesColoursBack();
    void portThatCannotBeOpened();
    void windowLooksRight();

private:
    bool Connect(TCommEngine& engine) { return engine.Connect(SimPort, 9600); }

    std::unique_ptr<TInstrumentSimulator> FSim;
    std::unique_ptr<QTemporaryDir> FDir;
    QString FBitmap;
    TSimScreen FScreen{};
};

void TestScreenShotForm::init()
{
    TSimOptions options;
    FScreen = GeneratedScreen();
    options.Archive.Screen = FScreen;
    FSim = std::make_unique<TInstrumentSimulator>(options);
    const std::string slave = FSim->Start();
    QVERIFY2(!slave.empty(), FSim->LastError().c_str());
    TCommPort::SetPortPathResolver(
        [slave](int n) { return n == SimPort ? slave : std::string("/nonexistent/tty"); });
    FDir = std::make_unique<QTemporaryDir>();
    FBitmap = FDir->filePath(QStringLiteral("scrshot.bmp"));
    QGuiApplication::clipboard()->clear();
}

void TestScreenShotForm::cleanup()
{
    TCommPort::SetPortPathResolver(nullptr);
    FSim->Stop();
    FSim.reset();
    FDir.reset();
}

void TestScreenShotForm::newWindowShowsEmptyFrameAndWritesNoFile()
{
    // The command's order: colours first, the file name last.
    {
        TDeviceScreenShotForm form;
        QCOMPARE(form.Engine, nullptr);
        form.SetPenColor(Navy);
        form.SetBackgroundColor(Yellow);
        form.FileName = FBitmap;
        QCOMPARE(form.ScreenShotImage->size(), QSize(PictureWidth, PictureHeight));
        TPicturePixels frame;
        ClearPicture(frame);
        QVERIFY(form.Pixels() == frame);
        const QImage expected = RenderPicture(frame, Navy, Yellow);
        QCOMPARE(form.PictureImage(), expected);
        QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
                 expected);
        // No engine: reading does nothing and says nothing.
        form.GetPictureButtonClick();
        QVERIFY(form.lblCommError->text().isEmpty());
    }
    QVERIFY(!QFileInfo::exists(FBitmap));
}

void TestScreenShotForm::readsPictureFromInstrument()
{
    TCommEngine engine;
    QVERIFY(Connect(engine));
    TDeviceScreenShotForm form;
    form.Engine = &engine;
    form.SetPenColor(Navy);
    form.SetBackgroundColor(Yellow);
    form.FileName = FBitmap;

    form.lblCommError->setText(QStringLiteral("old text"));
    QTest::mouseClick(form.GetPictureButton, Qt::LeftButton);

    QVERIFY(form.lblCommError->text().isEmpty());
    QCOMPARE(FSim->Counters().ByCommand[cmdGetScreenBlock], uint64_t(4));
    const TPicturePixels expectedPixels = ExpectedPicture(FScreen);
    QVERIFY(form.Pixels() == expectedPixels);
    const QImage expected = RenderPicture(expectedPixels, Navy, Yellow);
    QCOMPARE(form.PictureImage(), expected);
    QCOMPARE(form.ScreenShotImage->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
             expected);
    QCOMPARE(ReadBitmap(FBitmap), expected);
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), expected);
}

void TestScreenShotForm::threeFailuresInRowKeepPicture()
{
    TCommEngine engine;
    QVERIFY(Connect(engine));
    TDeviceScreenShotForm form;
    form.Engine = &engine;
    form.FileName = FBitmap;
    form.GetPictureButtonClick();
    const TPicturePixels before = form.Pixels();
    QVERIFY(before == ExpectedPicture(FScreen));
    const QByteArray fileBefore = [&] {
        QFile f(FBitmap);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!fileBefore.isEmpty());

    // The instrument changes its picture but no reply gets through.
    TSimArchive changed;
    changed.Screen.fill(0xFF);
    FSim->SetArchive(changed);
    TSimFaults faults;
    faults.DropEvery = 1;
    FSim->SetFaults(faults);
    FSim->ResetCounters();
    QGuiApplication::clipboard()->clear();

    form.GetPictureButtonClick();
    QCOMPARE(form.lblCommError->text(), QStringLiteral("Ошибка связи с прибором!"));
    QCOMPARE(FSim->Counters().ByCommand[cmdGetScreenBlock], uint64_t(MaxFailuresInRow));
    QVERIFY(form.Pixels() == before);
    QFile file(FBitmap);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), fileBefore);
    QVERIFY(QGuiApplication::clipboard()->image().isNull());

    // The window stays usable: the next reading clears the text and succeeds.
    FSim->SetFaults(TSimFaults{});
    form.GetPictureButtonClick();
    QVERIFY(form.lblCommError->text().isEmpty());
    QVERIFY(form.Pixels() == ExpectedPicture(changed.Screen));
}

void TestScreenShotForm::colourChangeRepaints_data()
{
    QTest::addColumn<bool>("pen");
    QTest::addColumn<int>("row");
    QTest::addColumn<uint>("color");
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
    form.Engine = &engine;
    form.SetPenColor(Navy);
    form.SetBackgroundColor(Yellow);
    form.FileName = FBitmap;
    form.GetPictureButtonClick();

    TColorComboBox* picker = pen ? form.PenColorComboBox : form.BackgroundColorComboBox;
    QCOMPARE(TColorComboBox::StandardColors[row].Color, uint32_t(color));
    picker->setCurrentIndex(row);

    const uint32_t penColor = pen ? color : Navy;
    const uint32_t backgroundColor = pen ? Yellow : color;
    QCOMPARE(form.GetPenColor(), penColor);
    QCOMPARE(form.GetBackgroundColor(), backgroundColor);
    const QImage expected = RenderPicture(ExpectedPicture(FScreen), penColor, backgroundColor);
    QCOMPARE(form.PictureImage(), expected);
    QCOMPARE(ReadBitmap(FBitmap), expected);
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), expected);
}

void TestScreenShotForm::otherColourFromDialog()
{
    TDeviceScreenShotForm form;
    form.FileName = FBitmap;
    // A colour from the settings that is none of the standard ones.
    const uint32_t odd = 0x123456;
    form.SetPenColor(odd);
    QCOMPARE(form.PenColorComboBox->Color(), odd);
    QCOMPARE(form.PictureImage().pixelColor(0, 0), ColorFromBgr(odd));

    // "Другой..." accepted: the dialog's colour is taken and painted.
    const QColor chosen(10, 200, 30);
    {
        TModalDriver accept([&](QWidget* modal) {
            auto* dialog = qobject_cast<QColorDialog*>(modal);
            QVERIFY(dialog);
            dialog->setCurrentColor(chosen);
            dialog->accept();
        });
        form.BackgroundColorComboBox->setCurrentIndex(form.BackgroundColorComboBox->OtherIndex());
        QCOMPARE(accept.Calls, 1);
    }
    QCOMPARE(form.GetBackgroundColor(), BgrFromColor(chosen));
    QCOMPARE(ReadBitmap(FBitmap).pixelColor(1, 1), chosen);
    QVERIFY(form.BackgroundColorComboBox->currentIndex() !=
            form.BackgroundColorComboBox->OtherIndex());

    // Cancelled: the colour stays and so does the picker.
    {
        TModalDriver cancel([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
        form.PenColorComboBox->setCurrentIndex(form.PenColorComboBox->OtherIndex());
        QCOMPARE(cancel.Calls, 1);
    }
    QCOMPARE(form.GetPenColor(), odd);
    QCOMPARE(form.PenColorComboBox->Color(), odd);
    QVERIFY(form.PenColorComboBox->currentIndex() != form.PenColorComboBox->OtherIndex());
}

void TestScreenShotForm::unwritableFileIsReportedInWindow()
{
    TDeviceScreenShotForm form;
    form.FileName = FDir->filePath(QStringLiteral("missing/scrshot.bmp"));
    QGuiApplication::clipboard()->clear();
    form.BackgroundColorComboBox->setCurrentIndex(9);
    QVERIFY2(form.lblSaveError->text().startsWith(
                 QStringLiteral("Не удалось записать файл scrshot.bmp")),
             qPrintable(form.lblSaveError->text()));
    QVERIFY(QGuiApplication::clipboard()->image().isNull());

    // Once the file can be written the text goes away.
    form.FileName = FBitmap;
    form.BackgroundColorComboBox->setCurrentIndex(15);
    QVERIFY(form.lblSaveError->text().isEmpty());
    QVERIFY(QFileInfo::exists(FBitmap));
}

void TestScreenShotForm::commandWritesColoursBack()
{
    uint32_t ink = Navy;
    uint32_t background = Yellow;
    QWidget mainWindow;
    bool ran = false;
    TModalDriver driver([&](QWidget* modal) {
        auto* form = qobject_cast<TDeviceScreenShotForm*>(modal);
        QVERIFY(form);
        QCOMPARE(form->windowTitle(), QStringLiteral("Картинка с экрана прибора"));
        QCOMPARE(form->GetPenColor(), Navy);
        QCOMPARE(form->GetBackgroundColor(), Yellow);
        QCOMPARE(form->FileName, FBitmap);
        QVERIFY(!QFileInfo::exists(FBitmap)); // set-up paints write no file
        // The window's own focus: whether the window manager activated it
        // yet is no part of the check.
        QCOMPARE(form->focusWidget(), form->CloseButton);
        form->GetPictureButton->click();
        QVERIFY(form->lblCommError->text().isEmpty());
        form->PenColorComboBox->setCurrentIndex(9);
        ran = true;
        // Escape closes too; the colours still go back.
        QTest::keyClick(form, Qt::Key_Escape);
        QVERIFY(!form->isVisible());
    });
    GetDeviceScreenShot(&mainWindow, SimPort, 9600, ink, background, FBitmap);
    QVERIFY(ran);
    QCOMPARE(ink, uint32_t(0x0000FF));
    QCOMPARE(background, Yellow);
    QCOMPARE(ReadBitmap(FBitmap), RenderPicture(ExpectedPicture(FScreen), 0x0000FF, Yellow));
    // The port was released: it opens again.
    TCommEngine engine;
    QVERIFY(Connect(engine));
}

void TestScreenShotForm::portThatCannotBeOpened()
{
    uint32_t ink = Navy;
    uint32_t background = Yellow;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool windowShown = false;
    TModalDriver driver([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        windowShown = windowShown || qobject_cast<TDeviceScreenShotForm*>(modal) != nullptr;
        QVERIFY(box);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    GetDeviceScreenShot(nullptr, 7, 9600, ink, background, FBitmap);
    const QString hint = QString::fromStdString(PortOpenErrorHint(ENOENT));
    QVERIFY(!hint.isEmpty());
    QCOMPARE(text, QStringLiteral("Не удалось открыть порт COM7\n") + hint +
                       QStringLiteral("\nУстройство: ") +
                       QString::fromStdString(TCommPort::PortPath(7)));
    QCOMPARE(title, QStringLiteral("ТНЗ-ОСЦИ-2.4"));
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(!windowShown);
    QCOMPARE(ink, Navy);
    QCOMPARE(background, Yellow);
    QVERIFY(!QFileInfo::exists(FBitmap));
}

void TestScreenShotForm::windowLooksRight()
{
    TCommEngine engine;
    QVERIFY(Connect(engine));
    TDeviceScreenShotForm form;
    form.Engine = &engine;
    form.SetPenColor(Navy);
    form.SetBackgroundColor(0xC0C0C0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.GetPictureButtonClick();
    form.lblCommError->setText(QStringLiteral("Ошибка связи с прибором!"));
    const QRect picture = form.ScreenShotImage->geometry();
    QCOMPARE(picture.size(), QSize(PictureWidth, PictureHeight));
    // Nothing overlaps the picture or each other on the right side.
    for (QWidget* w :
         {static_cast<QWidget*>(form.PenColorComboBox),
          static_cast<QWidget*>(form.BackgroundColorComboBox),
          static_cast<QWidget*>(form.GetPictureButton), static_cast<QWidget*>(form.Label1),
          static_cast<QWidget*>(form.Label2), static_cast<QWidget*>(form.lblCommError)}) {
        QVERIFY2(!w->geometry().intersects(picture), qPrintable(w->objectName()));
        QVERIFY2(form.rect().contains(w->geometry()), qPrintable(w->objectName()));
    }
    QVERIFY(form.lblCommError->width() >=
            form.lblCommError->fontMetrics().horizontalAdvance(form.lblCommError->text()));
    const QImage shot = form.grab().toImage();
    // The picture is shown dot for dot.
    QCOMPARE(shot.copy(picture).convertToFormat(QImage::Format_RGB32), form.PictureImage());
    const QString out = qEnvironmentVariable("TNZ_SCREENSHOT_PNG");
    if (!out.isEmpty())
        shot.save(out);
}

QTEST_MAIN(TestScreenShotForm)
#include "tst_screenshotform.moc"
