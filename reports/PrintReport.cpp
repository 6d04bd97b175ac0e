#include "PrintReport.h"

#include "ErrorMessage.h"
#include "MainDataModule.h"
#include "ReportData.h"
#include "ReportLayout.h"
#include "ReportLog.h"
#include "ReportPreviewForm.h"

#include <QDateTime>
#include <QProgressDialog>

#include <exception>

namespace {

void BuildAndPreview(QWidget* mainWindow, TDataset& dataset, const TReportTemplate& reportTemplate,
                     const QString& effortUnit)
{
    const QDateTime at = QDateTime::currentDateTime();
    QProgressDialog progress(QString::fromUtf8("Построение отчёта…"), QString::fromUtf8("Отмена"),
                             0, dataset.RecordCount(), mainWindow);
    progress.setObjectName(QStringLiteral("ReportProgress"));
    progress.setWindowTitle(QString::fromUtf8(ApplicationTitle));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    auto table = CollectReportTable(dataset, reportTemplate, effortUnit, [&](int done, int) {
        progress.setValue(done);
        return !progress.wasCanceled();
    });
    progress.reset();
    if (!table) {
        qCInfo(lcReports) << "building" << reportTemplate.Title << "cancelled";
        return;
    }
    // The report walks every row and leaves the cursor on the last.
    dataset.Last();
    TReportLayout layout = BuildReportPages(*table, at);
    qCInfo(lcReports) << "built" << reportTemplate.Title << "of" << table->Rows.size() << "rows on"
                      << layout.Pages.size() << "pages";
    TReportPreviewForm preview(mainWindow, std::move(*table), std::move(layout));
    preview.exec();
}

} // namespace

void PrintReport(QWidget* mainWindow, TMainDataModule& dataModule, int tabIndex,
                 uint16_t effortUnit)
{
    TControlsSuspension suspension(dataModule);
    try {
        if (tabIndex == 1)
            BuildAndPreview(mainWindow, *dataModule.dsetTNZ, StressReportTemplate(),
                            EffortUnitText(effortUnit));
        else if (tabIndex == 2)
            BuildAndPreview(mainWindow, *dataModule.dsetOSCI, VibrationReportTemplate(), {});
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        qCWarning(lcReports).noquote() << "building the report failed:" << reason;
        ShowError(mainWindow, QString::fromUtf8("Не удалось построить отчёт.\n") + reason);
    }
}
