#pragma once
// Writing a chart's picture or document to a file without holding up the
// window: the encoding and the writing run on a thread of their own, the
// file appears only when whole.

#include <QByteArray>
#include <QString>

#include <functional>

class QImage;
class QWidget;

enum class TChartFileResult
{
    Written,
    Failed,
    Cancelled
};

// Encodes `image` as PNG and writes it to `path` through a temporary file
// beside it that takes the name only when whole: a failure or a cancel leaves
// no part of a file, and an earlier file of that name as it was. Touches
// nothing but its arguments, so it runs on any thread. `cancelled`, when
// given, is asked between pieces of the encoding and of the writing. A
// failure's reason (the system's) goes to `error`.
TChartFileResult WritePngFile(const QImage& image, const QString& path, QString* error,
                              const std::function<bool()>& cancelled = {});

// Writes `bytes` made already (a PDF document) to `path` as WritePngFile
// writes its picture: through a temporary file beside it, whole or not at
// all, `cancelled` asked between pieces.
TChartFileResult WriteWholeFile(const QByteArray& bytes, const QString& path, QString* error,
                                const std::function<bool()>& cancelled = {});

// WritePngFile (WriteWholeFile) on a thread of its own while the window
// stays live: a window-modal progress window «Сохранение графика…» with
// «Отмена» blocks the window's commands meanwhile. Returns when the thread
// has ended.
TChartFileResult WritePngFileInBackground(QWidget* parent, const QImage& image, const QString& path,
                                          QString* error);
TChartFileResult WriteWholeFileInBackground(QWidget* parent, const QByteArray& bytes,
                                            const QString& path, QString* error);
