#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread, so the
// program can close the project and write its settings before it ends. The
// embedded database engine installs handlers of its own for some of these, so
// the signals are blocked in every thread (BlockTerminationSignals, before any
// thread starts) and read from a signalfd instead.

#include <QObject>

class QSocketNotifier;

class TSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TSignalWatcher(QObject* parent = nullptr);
    ~TSignalWatcher() override;
    bool IsValid() const { return FFd >= 0; }

    // Blocks the three signals in the calling thread and the threads it starts.
    static void BlockTerminationSignals();

signals:
    void TerminationRequested(int signalNumber);

private:
    void Read();

    int FFd = -1;
    QSocketNotifier* FNotifier = nullptr;
};
