#pragma once
// The modal progress window of a reading; it owns the worker while the
// instrument's archive is copied.

#include "ResultRecords.h"

#include <QDialog>

#include <cstdint>

class QFrame;
class QLabel;
class QTimer;
class QProgressBar;
class QPushButton;
class TCommEngine;
class TDownloadThread;

class TDownloadForm : public QDialog
{
    Q_OBJECT
public:
    // How long closing the window waits for the worker to end.
    static constexpr int CloseWaitMs = 2000;
    // After this long without a reply the window says the meter is silent.
    static constexpr int SilenceNoticeMs = 2000;

    explicit TDownloadForm(QWidget* parent = nullptr);
    // Waits for a worker still running (cancelled by then) before releasing it.
    ~TDownloadForm() override;

    // Starts the worker over a connected engine; call once, before exec().
    // The arrays may be absent; they belong to the worker until it has ended.
    void RunDownloadThread(QWidget* mainWindow, TCommEngine* engine,
                           TArrayOfsrcTNZResult* tnzResults, TArrayOfsrcOSCIResult* osciResults);

    // Taken from the worker when the window closed; 0 when it had not finished.
    int32_t TNZRead() const { return FTNZRead; }
    int32_t OSCIRead() const { return FOSCIRead; }
    int32_t ResultCode() const { return FResultCode; }
    // The type the instrument announced; empty when it never did.
    QString DeviceName() const { return FDeviceName; }

    // The worker while it is held (for watching it from tests).
    const TDownloadThread* Thread() const { return FThread; }

    QFrame* Bevel1;
    QProgressBar* DownloadGauge;
    QPushButton* CancelButton;
    QLabel* SilenceLabel; // shown while the instrument does not answer

    void done(int result) override; // every way of closing passes here

protected:
    bool event(QEvent* e) override; // WndProc
    void showEvent(QShowEvent* e) override;

private:
    void WndProc(QEvent* e);
    void FormClose();
    void WatchSilence();

    QTimer* FSilenceTimer = nullptr;
    QString FDeviceName;
    TDownloadThread* FThread = nullptr;
    int32_t FTNZRead = 0;
    int32_t FOSCIRead = 0;
    int32_t FResultCode = 0;
};
