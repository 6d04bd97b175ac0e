#include "DownloadForm.h"

#include "DialogLayout.h"
#include "DownloadLog.h"
#include "PortDiagnosis.h"

#include "CommEngine.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The window's parts at their smallest, as first drawn.
constexpr QSize GaugeSize(257, 25);
constexpr QSize BevelSize(272, 57);
constexpr QSize ButtonSize(75, 25);

} // namespace

TDownloadForm::TDownloadForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("DownloadForm");
    setWindowTitle(QStringLiteral("Чтение из прибора"));

    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bevel->setMinimumSize(BevelSize);
    FGauge = new QProgressBar(bevel);
    FGauge->setObjectName("DownloadGauge");
    FGauge->setRange(0, 100);
    FGauge->setValue(0);
    FGauge->setMinimumSize(GaugeSize);
    QPalette gaugePalette = FGauge->palette();
    gaugePalette.setColor(QPalette::Highlight, QColor(0x00, 0x00, 0x80)); // navy
    FGauge->setPalette(gaugePalette);
    const int frame = bevel->frameWidth();
    auto* bevelLayout = new QVBoxLayout(bevel);
    bevelLayout->setContentsMargins(7 - frame, 15 - frame, 8 - frame, 8 - frame);
    bevelLayout->setSpacing(4);
    bevelLayout->addWidget(FGauge, 0, Qt::AlignVCenter);
    FCountsLabel = new QLabel(ProgressText(0, -1), bevel);
    FCountsLabel->setObjectName("CountsLabel");
    FCountsLabel->setAlignment(Qt::AlignCenter);
    bevelLayout->addWidget(FCountsLabel);
    FRepeatedLabel = new QLabel(bevel);
    FRepeatedLabel->setObjectName("RepeatedLabel");
    FRepeatedLabel->setAlignment(Qt::AlignCenter);
    // Its line is kept while it is hidden, so that the window does not jump
    // when the first exchange has to be repeated.
    QSizePolicy keepLine = FRepeatedLabel->sizePolicy();
    keepLine.setRetainSizeWhenHidden(true);
    FRepeatedLabel->setSizePolicy(keepLine);
    FRepeatedLabel->hide();
    bevelLayout->addWidget(FRepeatedLabel);

    // Enter presses the default button; Esc rejects the dialog: both cancel.
    FCancelButton = new QPushButton(QStringLiteral("Отмена"));
    FCancelButton->setObjectName("CancelButton");
    FCancelButton->setMinimumSize(ButtonSize);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setCenterButtons(true);
    buttons->addButton(FCancelButton, QDialogButtonBox::RejectRole);
    FCancelButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    FSilenceLabel =
        new QLabel(QStringLiteral("Прибор не отвечает. Проверьте кабель и питание прибора."), this);
    FSilenceLabel->setObjectName("SilenceLabel");
    FSilenceLabel->setWordWrap(true);
    FSilenceLabel->setAlignment(Qt::AlignCenter);
    // As wide as the window is anyway; the notice adds lines, never width.
    FSilenceLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FSilenceLabel->setContentsMargins(7, 0, 7, 0);
    FSilenceLabel->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 0, 8);
    layout->setSpacing(6);
    layout->addWidget(bevel);
    layout->addWidget(buttons);
    layout->addWidget(FSilenceLabel);
    // Not resizable; it grows by the notice's lines while they are shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Watched from here rather than told by the worker: a silent instrument
    // is exactly the case in which the worker has nothing to report.
    FSilenceTimer = new QTimer(this);
    FSilenceTimer->setInterval(200);
    connect(FSilenceTimer, &QTimer::timeout, this, &TDownloadForm::WatchSilence);

    FCloseWait = new QTimer(this);
    FCloseWait->setSingleShot(true);
    FCloseWait->setTimerType(Qt::PreciseTimer); // a coarse one may end the wait early
    FCloseWait->setInterval(CloseWaitMs);
    connect(FCloseWait, &QTimer::timeout, this, &TDownloadForm::CloseWaitExpired);
}

TDownloadForm::~TDownloadForm()
{
    // Also reached when the window was never closed (an error before exec()),
    // or after the worker was abandoned: it must not go on polling for ever,
    // nor outlive the engine and the window it reports to.
    StopWorker();
}

void TDownloadForm::StopWorker()
{
    if (FThread == nullptr)
        return;
    FWorker->Cancel();
    FThread->wait();
    FThread.reset();
    FWorker.reset();
}

void TDownloadForm::RunDownloadThread(TCommEngine& engine, THeldCheck tnzHeld, THeldCheck osciHeld)
{
    if (FState != TWorkerState::None)
        return;
    FWorker = std::make_unique<TDownloadThread>(engine);
    if (tnzHeld || osciHeld)
        AskHere(std::move(tnzHeld), std::move(osciHeld));
    // Emitted on the worker's thread: queued to this window.
    connect(FWorker.get(), &TDownloadThread::progress, this, &TDownloadForm::ShowProgress);
    connect(FWorker.get(), &TDownloadThread::finished, this, &TDownloadForm::WorkerFinished);
    TDownloadThread* worker = FWorker.get();
    FThread.reset(QThread::create([worker] { worker->Run(); }));
    FThread->setObjectName("DownloadThread");
    FState = TWorkerState::Running;
    FThread->start(QThread::NormalPriority);
    // What to check is known now, not when the meter falls silent: the
    // services and the device are looked at once per reading.
    FSilenceLabel->setText(
        QString::fromStdString(SilenceAdvice(TCommPort::PortPath(engine.Port().PortNumber()))));
    FSilenceTimer->start();
}

QString TDownloadForm::DeviceName() const
{
    const std::string& name = FOutcome.DeviceName;
    QString text = QString::fromLatin1(name.data(), qsizetype(name.size()));
    for (QChar& c : text)
        if (!c.isPrint())
            c = QLatin1Char('?');
    return text;
}

namespace {

struct TAnswerOnItsWay
{
    std::mutex Mutex;
    std::condition_variable Ready;
    bool Done = false;
    bool Held = false;
    std::exception_ptr Error;
};

// The questions not yet answered, of both kinds. One posted event answers all
// that have come meanwhile, so that a meter faster than the window does not
// wake it for every record.
struct TQuestionQueue
{
    std::mutex Mutex;
    std::vector<std::function<void()>> Waiting;
};

} // namespace

// The project belongs to this thread, and a termination signal may close it
// here at any moment; so the worker never touches it but asks this thread and
// goes on reading; it waits for an answer only where its reading could end on
// it. A cancel ends the wait: the answer no longer matters then.
void TDownloadForm::AskHere(THeldCheck tnzHeld, THeldCheck osciHeld)
{
    auto queue = std::make_shared<TQuestionQueue>();
    TDownloadThread* worker = FWorker.get();
    const auto askedHere = [this, queue, worker](THeldCheck check) -> THeldQuestion {
        if (!check)
            return {};
        auto shared = std::make_shared<THeldCheck>(std::move(check));
        return [this, queue, worker, shared](double dateTime, int32_t number) -> THeldAnswer {
            auto answer = std::make_shared<TAnswerOnItsWay>();
            bool wake = false;
            {
                std::lock_guard lock(queue->Mutex);
                wake = queue->Waiting.empty();
                queue->Waiting.push_back([answer, shared, dateTime, number] {
                    bool held = false;
                    std::exception_ptr error;
                    try {
                        held = (*shared)(dateTime, number);
                    } catch (...) {
                        error = std::current_exception();
                    }
                    {
                        std::lock_guard lock(answer->Mutex);
                        answer->Done = true;
                        answer->Held = held;
                        answer->Error = error;
                    }
                    answer->Ready.notify_one();
                });
            }
            // Dropped with the window if it is gone before it runs.
            if (wake)
                QMetaObject::invokeMethod(
                    this,
                    [queue] {
                        std::vector<std::function<void()>> questions;
                        {
                            std::lock_guard lock(queue->Mutex);
                            questions.swap(queue->Waiting);
                        }
                        for (const auto& question : questions)
                            question();
                    },
                    Qt::QueuedConnection);
            return [answer, worker] {
                std::unique_lock lock(answer->Mutex);
                while (!answer->Done) {
                    if (worker->IsCancelled())
                        return false;
                    answer->Ready.wait_for(lock, std::chrono::milliseconds(5));
                }
                if (answer->Error)
                    std::rethrow_exception(answer->Error);
                return answer->Held;
            };
        };
    };
    FWorker->AskNewestFirst(askedHere(std::move(tnzHeld)), askedHere(std::move(osciHeld)));
}

namespace {

// Russian writes thousands apart with a space that never breaks a line.
QString Grouped(int64_t value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype k = digits.size() - 3; k > 0; k -= 3)
        digits.insert(k, QChar(0x00A0));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

} // namespace

QString TDownloadForm::ProgressText(int64_t read, int64_t total)
{
    if (total < 0)
        return QStringLiteral("Прочитано ") + Grouped(read);
    return QStringLiteral("Прочитано %1 из %2").arg(Grouped(read), Grouped(total));
}

QString TDownloadForm::RepeatedText(uint32_t repeated)
{
    return QStringLiteral("Повторных обменов: ") + Grouped(repeated);
}

void TDownloadForm::ShowProgress(int percent)
{
    FGauge->setValue(std::clamp(percent, 0, 100));
    ShowCounts();
}

// Read from the worker's counters rather than told record by record: the
// words change at the pace of the eye, not of the line.
void TDownloadForm::ShowCounts()
{
    if (FWorker == nullptr || FState == TWorkerState::Abandoned)
        return;
    const QString counts = ProgressText(FWorker->RecordsRead(), FWorker->RecordsInArchive());
    if (FCountsLabel->text() != counts)
        FCountsLabel->setText(counts);
    const uint32_t repeated = FWorker->RepeatedExchanges();
    if (repeated > 0) {
        const QString text = RepeatedText(repeated);
        if (FRepeatedLabel->text() != text)
            FRepeatedLabel->setText(text);
        FRepeatedLabel->show();
    }
}

void TDownloadForm::WorkerFinished(const TDownloadOutcome& outcome)
{
    // A worker given up on stays given up: what it read is not taken.
    if (FState != TWorkerState::Running && FState != TWorkerState::Stopping)
        return;
    const bool closing = FState == TWorkerState::Stopping;
    FOutcome = outcome;
    ShowCounts();
    FState = TWorkerState::Ended;
    if (closing) {
        FCloseWait->stop();
        QDialog::done(FCloseResult);
    } else if (isVisible()) {
        close();
    }
}

void TDownloadForm::done(int result)
{
    FormClose(result);
}

void TDownloadForm::FormClose(int result)
{
    switch (FState) {
    case TWorkerState::Running:
        // The window stays, its events flowing, until the worker has seen the
        // cancel; the outcome arrives with its end.
        FSilenceTimer->stop();
        FState = TWorkerState::Stopping;
        FCloseResult = result;
        FWorker->Cancel();
        FCloseWait->start();
        return;
    case TWorkerState::Stopping:
        return; // already closing
    case TWorkerState::None:
    case TWorkerState::Ended:
    case TWorkerState::Abandoned:
        FSilenceTimer->stop();
        QDialog::done(result);
        return;
    }
}

void TDownloadForm::CloseWaitExpired()
{
    if (FState != TWorkerState::Stopping)
        return;
    qCWarning(lcDownload) << "the reading did not end within" << CloseWaitMs
                          << "ms of its cancel; nothing of it is taken";
    FState = TWorkerState::Abandoned;
    QDialog::done(FCloseResult);
}

void TDownloadForm::WatchSilence()
{
    const bool silent = FState == TWorkerState::Running && !FWorker->IsFinished() &&
                        FWorker->MsSinceLastReply() >= SilenceNoticeMs;
    if (silent != FSilenceLabel->isVisible())
        FSilenceLabel->setVisible(silent);
    ShowCounts();
}

void TDownloadForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    PlaceOnDesktopCentre(this);
}
