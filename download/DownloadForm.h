#pragma once
// The modal progress window of a reading; it runs the worker on a thread of
// its own while the instrument's archive is copied.

#include "DownloadThread.h"

#include <QDialog>

#include <cstdint>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;
class TCommEngine;

class TDownloadForm : public QDialog
{
    Q_OBJECT
public:
    // How long a closing window waits for its cancelled worker to end.
    static constexpr int CloseWaitMs = 2000;
    // After this long without a reply the window says the meter is silent.
    static constexpr int SilenceNoticeMs = 2000;

    explicit TDownloadForm(QWidget* parent = nullptr);
    // Waits for a worker still running (cancelled by then) before releasing it.
    ~TDownloadForm() override;

    // Starts the worker over a connected engine, which must outlive the
    // window; call once, before exec(). With the checks given, each kind is
    // read from its newest record down until the project holds what comes
    // (TDownloadThread::ReadNewestFirst). The checks run on this window's
    // thread, never on the worker's.
    void RunDownloadThread(TCommEngine& engine, THeldCheck tnzHeld = {}, THeldCheck osciHeld = {});

    // The words under the gauge: "Прочитано 1 234 из 65 535", digits grouped
    // by threes; without a total (not yet told) only what was read.
    static QString ProgressText(int64_t read, int64_t total);
    static QString RepeatedText(uint32_t repeated);

    // What the worker brought, once the window has closed. When the worker
    // had not ended CloseWaitMs after the window was asked to close, nothing
    // of it is taken: no records, code 0.
    const TDownloadOutcome& Outcome() const { return FOutcome; }
    TDownloadOutcome TakeOutcome() { return std::move(FOutcome); }
    int32_t TNZRead() const { return FOutcome.TNZRead; }
    int32_t OSCIRead() const { return FOutcome.OSCIRead; }
    int32_t ResultCode() const { return FOutcome.ResultCode; }
    // The type the instrument announced, unprintable bytes as '?'; empty when
    // it never did.
    QString DeviceName() const;

    // The worker while the window holds it, for watching its pace.
    const TDownloadThread* Worker() const { return FWorker.get(); }

    // Every way of closing passes here: a running worker is cancelled and the
    // window stays until it has ended, or at most CloseWaitMs.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    enum class TWorkerState
    {
        None,      // not started
        Running,   // reading
        Stopping,  // cancelled by a close, not yet ended
        Ended,     // its outcome is the window's
        Abandoned, // did not end in time; its outcome is not taken
    };

    void ShowProgress(int percent);
    void WorkerFinished(const TDownloadOutcome& outcome);
    void FormClose(int result);
    void CloseWaitExpired();
    void WatchSilence();
    void ShowCounts();
    // Hands the worker questions that are answered on this window's thread.
    void AskHere(THeldCheck tnzHeld, THeldCheck osciHeld);
    void StopWorker();

    QProgressBar* FGauge = nullptr;
    QPushButton* FCancelButton = nullptr;
    QLabel* FCountsLabel = nullptr;   // records read of the archive
    QLabel* FRepeatedLabel = nullptr; // failed exchanges made again, once there are any
    QLabel* FSilenceLabel = nullptr;  // shown while the instrument does not answer
    QTimer* FSilenceTimer = nullptr;
    QTimer* FCloseWait = nullptr;
    TWorkerState FState = TWorkerState::None;
    int FCloseResult = Rejected;
    std::unique_ptr<TDownloadThread> FWorker;
    std::unique_ptr<QThread> FThread; // runs FWorker->Run()
    TDownloadOutcome FOutcome;
};
