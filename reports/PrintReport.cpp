/*
 * Builds a report over a model's rows, then previews it or exports it to a file. BuildReportTable
 * picks the stress or vibration template and collects the table through a progress callback that
 * can stop it. It then fills the head with the organisation, the logo and the labelled lines.
 * BuildReport wraps this in a window-modal progress dialog, lays the table out on pages stamped
 * with the start time, and passes table and layout to a continuation. A cancel returns quietly,
 * and a thrown error is logged and shown to the user.
 */
#include "PrintReport.h"

#include "ErrorMessage.h"
#include "ReportData.h"
#include "ReportLayout.h"
#include "ReportLog.h"
#include "ReportPreviewForm.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QProgressDialog>

#include <exception>
#include <functional>
#include <stdexcept>

namespace {

QString Tr(const char* text)
{
    return QString::fromUtf8(text);
}

// A logo that cannot be read leaves the head without one: the report is
// still worth printing.
QImage ReadLogo(const QString& path)
{
    // An empty path gives a null image without any warning.
    if (path.isEmpty())
        return {};
    QImageReader reader(path);
    // Applies the orientation stored in the image file, so a logo saved rotated is drawn upright.
    reader.setAutoTransform(true);
    QImage logo = reader.read();
    if (logo.isNull())
        qCWarning(lcReports).noquote()
            << "the logo" << path << "could not be read:" << reader.errorString();
    return logo;
}

TReportHead HeadOf(const TReportRequest& request, const TReportTable& table)
{
    const TReportFacts& facts = request.Facts;
    TReportHead head;
    head.Organisation = facts.Organisation.simplified();
    head.Logo = ReadLogo(facts.LogoPath);
    // A label is added only with non-empty text, so missing facts leave no blank rows; lines
    // appear in the order of the calls below.
    auto line = [&head](const char* label, const QString& text) {
        if (!text.isEmpty())
            head.Lines.emplace_back(Tr(label), text);
    };
    line("Проект:", facts.ProjectName);
    line("Описание:", facts.Description.trimmed());
    line("Период:", ReportPeriod(table));
    if (request.Stress) {
        line("Единица:", EffortUnitText(request.EffortUnit).mid(2));
        if (!facts.Tolerance.isEmpty())
            line("Допуск |e|:", facts.Tolerance + Tr(";  «!» — вне допуска,  «?» — e неизвестно"));
    }
    line("Отбор:", facts.Filter);
    head.Filter = facts.Filter;
    line("Строк в отчёте:", QString::number(table.Rows.size()));
    return head;
}

// Builds the report of the rows behind a progress window; calls `then` with
// it unless the user cancelled.
void BuildReport(QWidget* mainWindow, const TReportRequest& request,
                 const std::function<void(TReportTable&& table, TReportLayout&& layout)>& then)
{
    try {
        if (!request.Rows)
            throw std::runtime_error("no rows to report");
        // The time is taken before building, so the pages carry the moment the report was asked
        // for.
        const QDateTime at = QDateTime::currentDateTime();
        QProgressDialog progress(Tr("Построение отчёта…"), Tr("Отмена"), 0,
                                 request.Rows->rowCount(), mainWindow);
        progress.setObjectName(QStringLiteral("ReportProgress"));
        progress.setWindowTitle(QString::fromUtf8(ApplicationTitle));
        progress.setWindowModality(Qt::WindowModal);
        // The dialog shows up only if building lasts longer than half a second.
        progress.setMinimumDuration(500);
        // The maximum is reset on each call because the total reported may differ from rowCount.
        // Returning false once cancelled makes BuildReportTable stop with no table.
        auto table = BuildReportTable(request, [&](int done, int total) {
            progress.setMaximum(total);
            progress.setValue(done);
            return !progress.wasCanceled();
        });
        if (!table) {
            progress.reset();
            qCInfo(lcReports) << "building the report cancelled";
            return;
        }
        TReportLayout layout = BuildReportPages(*table, at);
        progress.reset();
        qCInfo(lcReports) << "built" << table->Template.Title << "of" << table->Rows.size()
                          << "rows on" << layout.Pages.size() << "pages";
        // The progress dialog is reset before the continuation, so it is closed while the preview
        // or the export runs.
        then(std::move(*table), std::move(layout));
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        qCWarning(lcReports).noquote() << "building the report failed:" << reason;
        ShowError(mainWindow, Tr("Не удалось построить отчёт.\n") + reason);
    }
}

} // namespace

std::optional<TReportTable> BuildReportTable(const TReportRequest& request,
                                             const std::function<bool(int, int)>& progress)
{
    // The check is repeated here because BuildReportTable can also be called directly, without
    // BuildReport.
    if (!request.Rows)
        throw std::runtime_error("no rows to report");
    const TReportTemplate reportTemplate =
        request.Stress ? StressReportTemplate() : VibrationReportTemplate();
    const QString unit = request.Stress ? EffortUnitText(request.EffortUnit) : QString();
    auto table =
        CollectReportTable(*request.Rows, reportTemplate, unit, progress, request.OnlyRows);
    if (!table)
        return std::nullopt;
    // Stress reports always carry marks; other reports keep whatever the collection found.
    table->HasMarks = table->HasMarks || request.Stress;
    // The head is built after collection because it shows the period and row count of the
    // collected table.
    table->Head = HeadOf(request, *table);
    table->Figures = request.Facts.Figures;
    table->PaintChart = request.Facts.PaintChart;
    return table;
}

void PrintReport(QWidget* mainWindow, const TReportRequest& request)
{
    BuildReport(mainWindow, request, [mainWindow](TReportTable&& table, TReportLayout&& layout) {
        TReportPreviewForm preview(mainWindow, std::move(table), std::move(layout));
        preview.exec();
    });
}

void ExportReport(QWidget* mainWindow, const TReportRequest& request, TExportKind kind,
                  const QString& baseName)
{
    // The capture by reference relies on BuildReport calling the continuation before it returns,
    // which it does.
    BuildReport(mainWindow, request, [&](TReportTable&& table, TReportLayout&& layout) {
        ExportReportFile(mainWindow, kind, table, layout, baseName,
                         [mainWindow](const QString& path) { OpenWithDesktop(mainWindow, path); });
    });
}
