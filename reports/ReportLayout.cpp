#include "ReportLayout.h"

#include <QLocale>

namespace {

TReportColumn Column(int left, int right, const char* title, const char* field, int boxX,
                     int boxWidth, Qt::Alignment align, bool titleWithUnit = false)
{
    return TReportColumn{
        left,  right,        QString::fromUtf8(title), QString::fromLatin1(field), boxX, boxWidth,
        align, titleWithUnit};
}

} // namespace

TReportTemplate StressReportTemplate()
{
    const Qt::Alignment L = Qt::AlignLeft, R = Qt::AlignRight;
    TReportTemplate t;
    t.Title = QString::fromUtf8("ТНЗ");
    t.Columns = {
        Column(56, 136, "Дата", "MSR_DATE", 60, 76, L),
        Column(136, 216, "Время", "MSR_TIME", 140, 76, L),
        Column(216, 280, "№", "MSR_NUMBER", 216, 60, R),
        Column(280, 344, "L, м", "REINF_LENGTH", 280, 60, R),
        Column(344, 392, "d, мм", "REINF_DIAMETER", 344, 44, R),
        Column(392, 456, "G0", "PROJ_EFFORT", 392, 60, R, true),
        Column(456, 520, "G", "MSR_EFFORT", 456, 60, R, true),
        Column(520, 568, "e, %", "EFFORT_ERROR", 520, 44, R),
        Column(568, 616, "dL, см", "DELTA_LENGTH", 568, 44, R),
        Column(616, 680, "f, Гц", "FREQUENCY", 616, 60, R),
        Column(680, 732, "П, %", "NOISE", 680, 48, R),
    };
    t.FooterDateX = 56;
    t.FooterDateWidth = 220;
    t.FooterPageX = 345;
    t.FooterPageWidth = 148;
    return t;
}

TReportTemplate VibrationReportTemplate()
{
    const Qt::Alignment L = Qt::AlignLeft, R = Qt::AlignRight;
    TReportTemplate t;
    t.Title = QString::fromUtf8("ОСЦИ");
    t.Columns = {
        Column(56, 136, "Дата", "MSR_DATE", 60, 76, L),
        Column(136, 216, "Время", "MSR_TIME", 140, 76, L),
        Column(216, 280, "№", "MSR_NUMBER", 220, 56, R),
        Column(280, 408, "Режим", "MSR_MODE", 284, 120, L),
        Column(408, 472, "f, Гц", "FREQUENCY", 408, 60, R),
        Column(472, 520, "П, %", "NOISE", 472, 44, R),
        Column(520, 740, "Параметр", "MSR_PARAM", 524, 216, L),
    };
    t.FooterDateX = 60;
    t.FooterDateWidth = 216;
    t.FooterPageX = 329;
    t.FooterPageWidth = 180;
    return t;
}

QString EffortUnitText(uint16_t effortUnit)
{
    return QString::fromUtf8(effortUnit == 0 ? ", МПа" : ", кг/см2");
}

QString TReportTable::ColumnTitle(int column) const
{
    const TReportColumn& c = Template.Columns.at(column);
    return c.TitleWithUnit ? c.Title + EffortUnit : c.Title;
}

QString FooterDateTimeText(const QDateTime& at)
{
    const QLocale locale;
    return locale.toString(at.date(), QLocale::ShortFormat) + QStringLiteral("  ") +
           locale.toString(at.time(), QLocale::ShortFormat);
}

QString FooterPageText(int pageNumber)
{
    return QString::fromUtf8("Страница ") + QString::number(pageNumber);
}

TReportLayout BuildReportPages(const TReportTable& table, const QDateTime& at)
{
    using namespace ReportUnits;
    TReportLayout layout;
    layout.FooterDateTime = FooterDateTimeText(at);

    const int rowCount = int(table.Rows.size());
    if (rowCount == 0) {
        layout.Pages.push_back(TReportPage{1, false, 0, 0});
        return layout;
    }
    TReportPage page{1, true, 0, 0};
    int y = HeaderHeight;
    for (int row = 0; row < rowCount; ++row) {
        if (y + DataHeight > FooterTop && page.RowCount > 0) {
            layout.Pages.push_back(page);
            page = TReportPage{page.Number + 1, true, row, 0};
            y = HeaderHeight;
        }
        ++page.RowCount;
        y += DataHeight;
    }
    layout.Pages.push_back(page);
    return layout;
}
