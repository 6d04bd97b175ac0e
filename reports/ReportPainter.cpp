#include "ReportPainter.h"

#include <QFont>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTextLayout>

namespace {

const QString TextFont = QStringLiteral("Times New Roman");
const QString LetterFont = QStringLiteral("Arial");

// Converts layout units into device pixels of one page.
class TUnitMapper
{
public:
    TUnitMapper(double dpiX, double dpiY)
        : FX(dpiX / ReportUnits::PerInch), FY(dpiY / ReportUnits::PerInch)
    {
    }
    double X(double units) const { return units * FX; }
    double Y(double units) const { return units * FY; }
    QRectF Rect(double x, double y, double w, double h) const
    {
        return QRectF(X(x), Y(y), X(w), Y(h));
    }

private:
    double FX, FY;
};

enum class TLine
{
    Thin = 1,
    Thick = 2
};

class TBandPainter
{
public:
    TBandPainter(QPainter& painter, const TUnitMapper& map, int bandTop)
        : P(painter), M(map), Top(bandTop)
    {
    }

    void HLine(int x1, int x2, int y, TLine width)
    {
        P.setPen(Pen(width));
        P.drawLine(QPointF(M.X(x1), M.Y(Top + y)), QPointF(M.X(x2), M.Y(Top + y)));
    }
    void VLine(int x, int y1, int y2, TLine width)
    {
        P.setPen(Pen(width));
        P.drawLine(QPointF(M.X(x), M.Y(Top + y1)), QPointF(M.X(x), M.Y(Top + y2)));
    }

    // A text box: 2 units of padding left and right, 1 unit top and bottom,
    // 2 units between wrapped lines, clipped to the box.
    void Text(int x, int y, int w, int h, const QString& text, const QString& family,
              qreal pointSize, bool bold, Qt::Alignment align)
    {
        if (text.isEmpty())
            return;
        QFont font(family);
        font.setPointSizeF(pointSize);
        font.setBold(bold);
        const QRectF box = M.Rect(x, Top + y, w, h);
        const QRectF inner = M.Rect(x + 2, Top + y + 1, w - 4, h - 2);

        QTextLayout layout(text, font, P.device());
        QTextOption option(align & Qt::AlignHorizontal_Mask);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const double gap = M.Y(2);
        double height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(0.0, inner.width()));
            line.setPosition(QPointF(0, height));
            height += line.height() + gap;
        }
        layout.endLayout();
        height -= gap;

        double top = inner.top();
        // Text taller than its box shows its first lines, cut at the box.
        if ((align & Qt::AlignVCenter) && height < inner.height())
            top += (inner.height() - height) / 2;
        P.save();
        P.setClipRect(box);
        P.setPen(Qt::black);
        layout.draw(&P, QPointF(inner.left(), top));
        P.restore();
    }

private:
    QPen Pen(TLine width) const
    {
        QPen pen(Qt::black, M.Y(int(width)), Qt::SolidLine, Qt::FlatCap);
        return pen;
    }

    QPainter& P;
    const TUnitMapper& M;
    int Top;
};

void PaintHeader(TBandPainter& band, const TReportTable& table)
{
    const TReportTemplate& t = table.Template;
    const int left = ReportUnits::TableLeft, right = t.TableRight();
    band.Text(56, 8, 80, 20, t.Title, TextFont, 14, true, Qt::AlignLeft | Qt::AlignVCenter);
    band.HLine(left, right, 32, TLine::Thick);
    band.HLine(left, right, 56, TLine::Thick);
    band.VLine(left, 32, 56, TLine::Thin);
    for (const TReportColumn& c : t.Columns) {
        band.VLine(c.Right, 32, 56, TLine::Thin);
        if (c.TitleWithUnit) {
            band.Text(c.Left, 36, 20, 16, c.Title, LetterFont, 8, false,
                      Qt::AlignLeft | Qt::AlignTop);
            band.Text(c.Left + 20, 36, 44, 16, table.EffortUnit, TextFont, 8, false,
                      Qt::AlignLeft | Qt::AlignVCenter);
        } else {
            band.Text(c.Left + 4, 36, c.Right - c.Left - 8, 16, c.Title, TextFont, 10, false,
                      Qt::AlignCenter);
        }
    }
}

void PaintDataRow(TBandPainter& band, const TReportTable& table, const QStringList& cells)
{
    const TReportTemplate& t = table.Template;
    band.VLine(ReportUnits::TableLeft, 0, ReportUnits::DataHeight, TLine::Thin);
    for (int i = 0; i < int(t.Columns.size()); ++i) {
        const TReportColumn& c = t.Columns[i];
        band.VLine(c.Right, 0, ReportUnits::DataHeight, TLine::Thin);
        band.Text(c.BoxX, 0, c.BoxWidth, ReportUnits::DataHeight, cells.value(i), TextFont, 10,
                  false, c.Align | Qt::AlignVCenter);
    }
    band.HLine(ReportUnits::TableLeft, t.TableRight(), ReportUnits::DataHeight, TLine::Thin);
}

void PaintFooter(TBandPainter& band, const TReportTable& table, const TReportLayout& layout,
                 int pageNumber)
{
    const TReportTemplate& t = table.Template;
    band.HLine(ReportUnits::TableLeft, t.TableRight(), 0, TLine::Thin);
    band.Text(t.FooterDateX, 4, t.FooterDateWidth, 20, layout.FooterDateTime, TextFont, 10, false,
              Qt::AlignLeft | Qt::AlignVCenter);
    band.Text(t.FooterPageX, 4, t.FooterPageWidth, 20, FooterPageText(pageNumber), TextFont, 10,
              false, Qt::AlignCenter);
}

} // namespace

void PaintReportPage(QPainter& painter, double dpiX, double dpiY, const TReportTable& table,
                     const TReportLayout& layout, int pageIndex)
{
    const TReportPage& page = layout.Pages.at(pageIndex);
    const TUnitMapper map(dpiX, dpiY);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    int y = 0;
    if (page.HasHeader) {
        TBandPainter band(painter, map, y);
        PaintHeader(band, table);
        y += ReportUnits::HeaderHeight;
    }
    for (int row = page.FirstRow; row < page.FirstRow + page.RowCount; ++row) {
        TBandPainter band(painter, map, y);
        PaintDataRow(band, table, table.Rows.at(row));
        y += ReportUnits::DataHeight;
    }
    TBandPainter footer(painter, map, ReportUnits::FooterTop);
    PaintFooter(footer, table, layout, page.Number);
    painter.restore();
}

bool PaintReport(QPagedPaintDevice& device, const TReportTable& table, const TReportLayout& layout)
{
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    for (int i = 0; i < int(layout.Pages.size()); ++i) {
        if (i > 0 && !device.newPage())
            return false;
        PaintReportPage(painter, device.logicalDpiX(), device.logicalDpiY(), table, layout, i);
    }
    return painter.end();
}

void PrepareReportPrinter(QPrinter& printer)
{
    printer.setFullPage(true);
    printer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
}

bool WriteReportPdf(const QString& path, const TReportTable& table, const TReportLayout& layout)
{
    QPdfWriter writer(path);
    writer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setTitle(table.Template.Title);
    return PaintReport(writer, table, layout);
}
