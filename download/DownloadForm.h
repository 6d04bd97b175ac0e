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
    // window; call once, before exec().
    void RunDownloadThread(TCommEngine& engine);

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
    void StopWorker();

    QProgressBar* FGauge = nullptr;
    QPushButton* FCancelButton = nullptr;
    QLabel* FSilenceLabel = nullptr; // shown while the instrument does not answer
    QTimer* FSilenceTimer = nullptr;
    QTimer* FCloseWait = nullptr;
    TWorkerState FState = TWorkerState::None;
    int FCloseResult = Rejected;
    std::unique_ptr<TDownloadThread> FWorker;
    std::unique_ptr<QThread> FThread; // runs FWorker->Run()
    TDownloadOutcome FOutcome;
};
