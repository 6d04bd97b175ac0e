#include "ChartFile.h"

#include "ErrorMessage.h"

#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QProgressDialog>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Collects the encoder's output in memory and refuses it once the user has
// cancelled: the encoder stops at its next write instead of finishing the
// picture first.
class TCancellableBuffer : public QBuffer
{
public:
    TCancellableBuffer(QByteArray* bytes, const std::function<bool()>& cancelled)
        : QBuffer(bytes), FCancelled(cancelled)
    {
    }
    bool WasCancelled() const { return FWasCancelled; }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        if (FCancelled && FCancelled()) {
            FWasCancelled = true;
            return -1;
        }
        return QBuffer::writeData(data, length);
    }

private:
    const std::function<bool()>& FCancelled;
    bool FWasCancelled = false;
};

} // namespace

TChartFileResult WritePngFile(const QImage& image, const QString& path, QString* error,
                              const std::function<bool()>& cancelled)
{
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return TChartFileResult::Failed;
    };
    QByteArray bytes;
    {
        TCancellableBuffer buffer(&bytes, cancelled);
        if (!buffer.open(QIODevice::WriteOnly))
            return fail(buffer.errorString());
        QImageWriter writer(&buffer, "png");
        // Little compression: a page of mostly white compresses well anyway,
        // and the strongest takes several times as long.
        writer.setQuality(80);
        if (!writer.write(image)) {
            if (buffer.WasCancelled())
                return TChartFileResult::Cancelled;
            return fail(writer.errorString());
        }
    }
    return WriteWholeFile(bytes, path, error, cancelled);
}

TChartFileResult WriteWholeFile(const QByteArray& bytes, const QString& path, QString* error,
                                const std::function<bool()>& cancelled)
{
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return TChartFileResult::Failed;
    };
    // Unbuffered, and written until all is out: a full disk first takes part
    // of a write without an error, and only the next write tells why. Qt's
    // buffered writing loses that reason.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    constexpr qint64 Piece = 1 << 20;
    for (qint64 done = 0; done < bytes.size();) {
        if (cancelled && cancelled()) {
            file.cancelWriting();
            return TChartFileResult::Cancelled;
        }
        const qint64 written =
            file.write(bytes.constData() + done, std::min<qint64>(Piece, bytes.size() - done));
        if (written <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return fail(reason);
        }
        done += written;
    }
    if (cancelled && cancelled()) {
        file.cancelWriting();
        return TChartFileResult::Cancelled;
    }
    if (!file.commit())
        return fail(file.errorString());
    return TChartFileResult::Written;
}

namespace {

using TWriteJob = std::function<TChartFileResult(QString* error, const std::function<bool()>&)>;

TChartFileResult WriteInBackground(QWidget* parent, const TWriteJob& job, QString* error)
{
    // Shared with the thread, which may still ask after a cancel.
    const auto cancel = std::make_shared<std::atomic_bool>(false);
    TChartFileResult result = TChartFileResult::Failed;
    QString reason;
    std::unique_ptr<QThread> thread(QThread::create([&result, &reason, job, cancel] {
        result = job(&reason, [cancel] { return cancel->load(); });
    }));

    // Shown at once: while it is up the window takes no command (nor a
    // close) that could change what is being written or where.
    QProgressDialog progress(QStringLiteral("Сохранение графика…"), QStringLiteral("Отмена"), 0, 0,
                             parent);
    progress.setObjectName(QStringLiteral("ChartExportProgress"));
    progress.setWindowTitle(QString::fromUtf8(ApplicationTitle));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&progress, cancel] {
        cancel->store(true);
        // The thread stops at its next piece of work.
        progress.setCancelButton(nullptr);
        progress.setLabelText(QStringLiteral("Отмена…"));
        progress.show();
    });
    progress.show();
    thread->start();
    loop.exec();
    thread->wait();
    progress.hide();
    if (error)
        *error = reason;
    return result;
}

} // namespace

TChartFileResult WritePngFileInBackground(QWidget* parent, const QImage& image, const QString& path,
                                          QString* error)
{
    return WriteInBackground(
        parent,
        [image, path](QString* reason, const std::function<bool()>& cancelled) {
            return WritePngFile(image, path, reason, cancelled);
        },
        error);
}

TChartFileResult WriteWholeFileInBackground(QWidget* parent, const QByteArray& bytes,
                                            const QString& path, QString* error)
{
    return WriteInBackground(
        parent,
        [bytes, path](QString* reason, const std::function<bool()>& cancelled) {
            return WriteWholeFile(bytes, path, reason, cancelled);
        },
        error);
}
