#include "PrintReport.h"

#include "ErrorMessage.h"
#include "ReportData.h"
#include "ReportLayout.h"
#include "ReportLog.h"
#include "ReportPreviewForm.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QProgressDialog>

#include <exception>
#include <functional>

namespace {

// Builds the report of the rows behind a progress window; calls `then` with
// it unless the user cancelled.
void BuildReport(QWidget* mainWindow, const QAbstractItemModel& rows, bool stress,
                 uint16_t effortUnit,
                 const std::function<void(TReportTable&& table, TReportLayout&& layout)>& then)
{
    try {
        const TReportTemplate reportTemplate =
            stress ? StressReportTemplate() : VibrationReportTemplate();
        const QString unit = stress ? EffortUnitText(effortUnit) : QString();
        const QDateTime at = QDateTime::currentDateTime();
        QProgressDialog progress(QString::fromUtf8("Построение отчёта…"),
                                 QString::fromUtf8("Отмена"), 0, rows.rowCount(), mainWindow);
        progress.setObjectName(QStringLiteral("ReportProgress"));
        progress.setWindowTitle(QString::fromUtf8(ApplicationTitle));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        auto table = CollectReportTable(rows, reportTemplate, unit, [&](int done, int) {
            progress.setValue(done);
            return !progress.wasCanceled();
        });
        progress.reset();
        if (!table) {
            qCInfo(lcReports) << "building" << reportTemplate.Title << "cancelled";
            return;
        }
        TReportLayout layout = BuildReportPages(*table, at);
        qCInfo(lcReports) << "built" << reportTemplate.Title << "of" << table->Rows.size()
                          << "rows on" << layout.Pages.size() << "pages";
        then(std::move(*table), std::move(layout));
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        qCWarning(lcReports).noquote() << "building the report failed:" << reason;
        ShowError(mainWindow, QString::fromUtf8("Не удалось построить отчёт.\n") + reason);
    }
}

} // namespace

void PrintReport(QWidget* mainWindow, const QAbstractItemModel& rows, bool stress,
                 uint16_t effortUnit)
{
    BuildReport(mainWindow, rows, stress, effortUnit,
                [mainWindow](TReportTable&& table, TReportLayout&& layout) {
                    TReportPreviewForm preview(mainWindow, std::move(table), std::move(layout));
                    preview.exec();
                });
}

void ExportReport(QWidget* mainWindow, const QAbstractItemModel& rows, bool stress,
                  uint16_t effortUnit, TExportKind kind, const QString& baseName)
{
    BuildReport(mainWindow, rows, stress, effortUnit,
                [&](TReportTable&& table, TReportLayout&& layout) {
                    ExportReportFile(
                        mainWindow, kind, table, layout, baseName,
                        [mainWindow](const QString& path) { OpenWithDesktop(mainWindow, path); });
                });
}
