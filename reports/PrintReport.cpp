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

namespace {

void BuildAndPreview(QWidget* mainWindow, const QAbstractItemModel& rows,
                     const TReportTemplate& reportTemplate, const QString& effortUnit)
{
    const QDateTime at = QDateTime::currentDateTime();
    QProgressDialog progress(QString::fromUtf8("Построение отчёта…"), QString::fromUtf8("Отмена"),
                             0, rows.rowCount(), mainWindow);
    progress.setObjectName(QStringLiteral("ReportProgress"));
    progress.setWindowTitle(QString::fromUtf8(ApplicationTitle));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    auto table = CollectReportTable(rows, reportTemplate, effortUnit, [&](int done, int) {
        progress.setValue(done);
        return !progress.wasCanceled();
    });
    progress.reset();
    if (!table) {
        qCInfo(lcReports) << "building" << reportTemplate.Title << "cancelled";
        return;
    }
    TReportLayout layout = BuildReportPages(*table, at);
    qCInfo(lcReports) << "built" << reportTemplate.Title << "of" << table->Rows.size() << "rows on"
                      << layout.Pages.size() << "pages";
    TReportPreviewForm preview(mainWindow, std::move(*table), std::move(layout));
    preview.exec();
}

} // namespace

void PrintReport(QWidget* mainWindow, const QAbstractItemModel& rows, bool stress,
                 uint16_t effortUnit)
{
    try {
        if (stress)
            BuildAndPreview(mainWindow, rows, StressReportTemplate(), EffortUnitText(effortUnit));
        else
            BuildAndPreview(mainWindow, rows, VibrationReportTemplate(), {});
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        qCWarning(lcReports).noquote() << "building the report failed:" << reason;
        ShowError(mainWindow, QString::fromUtf8("Не удалось построить отчёт.\n") + reason);
    }
}
