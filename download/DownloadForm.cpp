#include "DownloadForm.h"

#include "DialogLayout.h"
#include "DownloadThread.h"

#include <QDeadlineTimer>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int ProgressCode = 1;
constexpr int DoneCode = 2;
constexpr int DesignedHeight = 97;
constexpr int NoticeHeight = 32;

// Printable text of a type name as the instrument sent it.
QString DeviceNameText(const std::string& name)
{
    QString text = QString::fromLatin1(name.data(), qsizetype(name.size()));
    for (QChar& c : text)
        if (!c.isPrint())
            c = QLatin1Char('?');
    return text;
}

} // namespace

TDownloadForm::TDownloadForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("DownloadForm");
    setWindowTitle(QStringLiteral("Чтение из прибора"));
    setFixedSize(273, 97);
    // The layout is in fixed pixels, laid out for an 11-pixel font.
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(1, 1, 272, 57);

    DownloadGauge = new QProgressBar(this);
    DownloadGauge->setObjectName("DownloadGauge");
    DownloadGauge->setGeometry(8, 16, 257, 25);
    DownloadGauge->setRange(0, 100);
    DownloadGauge->setValue(0);
    QPalette gaugePalette = DownloadGauge->palette();
    gaugePalette.setColor(QPalette::Highlight, QColor(0x00, 0x00, 0x80)); // navy
    DownloadGauge->setPalette(gaugePalette);

    // Enter presses the default button; Esc rejects the dialog: both cancel.
    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(100, 64, 75, 25);
    CancelButton->setDefault(true);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    SilenceLabel =
        new QLabel(QStringLiteral("Прибор не отвечает. Проверьте кабель и питание прибора."), this);
    SilenceLabel->setObjectName("SilenceLabel");
    SilenceLabel->setWordWrap(true);
    SilenceLabel->setAlignment(Qt::AlignCenter);
    SilenceLabel->setGeometry(8, DesignedHeight - 2, 257, NoticeHeight);
    SilenceLabel->hide();

    // Watched from here rather than told by the worker: a silent instrument
    // is exactly the case in which the worker has nothing to report.
    FSilenceTimer = new QTimer(this);
    FSilenceTimer->setInterval(200);
    connect(FSilenceTimer, &QTimer::timeout, this, &TDownloadForm::WatchSilence);
}

void TDownloadForm::WatchSilence()
{
    const bool silent = FThread != nullptr && FThread->ReturnValue() == 0 &&
                        FThread->MsSinceLastReply() >= SilenceNoticeMs;
    if (silent == SilenceLabel->isVisible())
        return;
    SilenceLabel->setVisible(silent);
    // The window grows by the notice's line while it is shown.
    setFixedSize(width(), DesignedHeight + (silent ? NoticeHeight : 0));
}

TDownloadForm::~TDownloadForm()
{
    if (FThread != nullptr) {
        // Also reached when the window was never closed (an error before
        // exec()): the worker must not go on polling for ever.
        FThread->Cancel();
        FThread->wait();
        delete FThread;
        FThread = nullptr;
    }
}

void TDownloadForm::RunDownloadThread(QWidget* /*mainWindow*/, TCommEngine* engine,
                                      TArrayOfsrcTNZResult* tnzResults,
                                      TArrayOfsrcOSCIResult* osciResults)
{
    FThread = new TDownloadThread;
    FThread->FEngine = engine;
    FThread->FWindow = this;
    FThread->FProgressCode = ProgressCode;
    FThread->FDoneCode = DoneCode;
    FThread->FTNZResults = tnzResults;
    FThread->FOSCIResults = osciResults;
    FThread->start(QThread::NormalPriority);
    FSilenceTimer->start();
}

bool TDownloadForm::event(QEvent* e)
{
    if (e->type() == TDownloadMessage::EventType) {
        WndProc(e);
        return true;
    }
    return QDialog::event(e);
}

void TDownloadForm::WndProc(QEvent* e)
{
    const auto* message = static_cast<TDownloadMessage*>(e);
    if (message->WParam == ProgressCode) {
        DownloadGauge->setValue(std::clamp(message->LParam, 0, 100));
    } else if (message->WParam == DoneCode) {
        // A late final notice (after a cancel already closed the window) has
        // nothing left to close.
        if (isVisible())
            close();
    }
}

void TDownloadForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TDownloadForm::FormClose()
{
    FSilenceTimer->stop();
    if (FThread == nullptr)
        return;
    FThread->Cancel();
    FThread->wait(QDeadlineTimer(CloseWaitMs));
    // The counts are taken only from a worker that completed its last step;
    // otherwise the destructor waits for it and the reading counts as empty.
    if (FThread->ReturnValue() != 0) {
        FTNZRead = FThread->FTNZRead;
        FOSCIRead = FThread->FOSCIRead;
        FResultCode = FThread->FResultCode;
        FDeviceName = DeviceNameText(FThread->FDeviceName);
        delete FThread;
        FThread = nullptr;
    }
}

void TDownloadForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    PlaceOnDesktopCentre(this);
}
