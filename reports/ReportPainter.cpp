#include "ReportPainter.h"

#include "ReportLog.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Converts template units into device pixels of one page, through the
// placement of the templates on the sheet.
class TUnitMapper
{
public:
    TUnitMapper(double dpiX, double dpiY, const TReportPlacement& place)
        : FX(dpiX / ReportUnits::PerInch), FY(dpiY / ReportUnits::PerInch), P(place)
    {
    }
    double X(double units) const { return (P.OffsetX + units * P.Scale) * FX; }
    double Y(double units) const { return (P.OffsetY + units * P.Scale) * FY; }
    double Width(double units) const { return units * P.Scale * FX; }
    double Height(double units) const { return units * P.Scale * FY; }
    double Scale() const { return P.Scale; }

private:
    double FX, FY;
    TReportPlacement P;
};

// A font and its metrics on the device, made once per report.
struct TTextStyle
{
    TTextStyle(const QString& family, double points, bool bold, QPaintDevice* device)
        : Font(Make(family, points, bold)), Metrics(Font, device)
    {
    }
    static QFont Make(const QString& family, double points, bool bold)
    {
        QFont font(family);
        font.setPointSizeF(points);
        font.setBold(bold);
        return font;
    }
    QFont Font;
    QFontMetricsF Metrics;

    // A single line shaped once: report pages repeat the same dates, values
    // and titles thousands of times, and shaping is most of drawing a text.
    struct TShaped
    {
        QList<QGlyphRun> Runs;
        double Advance = 0;
        double Ascent = 0; // of the runs' baseline below their origin
    };
    const TShaped& Shaped(const QString& text, QPaintDevice* device) const
    {
        auto found = Cache.constFind(text);
        if (found != Cache.constEnd())
            return *found;
        if (Cache.size() > 50000) // a long report of unique texts: keep memory bounded
            Cache.clear();
        return *Cache.insert(text, Shape(text, device));
    }
    // Shaped for one use: comments are each their own text.
    TShaped Shape(const QString& text, QPaintDevice* device) const
    {
        QTextLayout layout(text, Font, device);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e7);
        layout.endLayout();
        return TShaped{layout.glyphRuns(), line.naturalTextWidth(), line.ascent()};
    }

private:
    mutable QHash<QString, TShaped> Cache;
};

// Text that a single drawText can show: no line breaks, tabs or other
// control characters.
bool IsPlainLine(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

// Line breaks as QTextLayout understands them, other control characters as
// spaces.
QString ForLayout(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r')
            c = QChar::LineSeparator;
        else if (c.unicode() < 0x20)
            c = u' ';
    }
    return text;
}

// No box holds more than a few lines; a longer text is cut before laying
// it out so that a very long comment costs no more than a short one.
constexpr int LayoutTextLimit = 2000;

int ColumnOf(const TReportTemplate& t, const QString& field)
{
    for (int i = 0; i < int(t.Columns.size()); ++i)
        if (t.Columns[i].Field == field)
            return i;
    return -1;
}

class TReportPainter
{
public:
    TReportPainter(QPainter& painter, double dpiX, double dpiY, const TReportTable& table,
                   const TReportPlacement& placement)
        : P(painter), M(dpiX, dpiY, placement), Table(table),
          Title(TextFont(), 14 * M.Scale(), true, P.device()),
          Organisation(TextFont(), 12 * M.Scale(), true, P.device()),
          Text10(TextFont(), 10 * M.Scale(), false, P.device()),
          Text10Bold(TextFont(), 10 * M.Scale(), true, P.device()),
          Text9(TextFont(), 9 * M.Scale(), false, P.device()),
          ThinPen(Qt::black, M.Height(1), Qt::SolidLine, Qt::FlatCap),
          ThickPen(Qt::black, M.Height(2), Qt::SolidLine, Qt::FlatCap),
          ErrorColumn(ColumnOf(table.Template, QStringLiteral("EFFORT_ERROR")))
    {
    }

    void Page(const TReportLayout& layout, int pageIndex)
    {
        using namespace ReportUnits;
        const TReportPage& page = layout.Pages.at(pageIndex);
        P.save();
        P.setRenderHint(QPainter::Antialiasing, false);
        P.setPen(Qt::black);
        Thin.clear();
        Thick.clear();
        if (page.HasChart) {
            TitleLine(false);
            Chart();
        } else {
            if (page.HasHeader || page.HeadHeight > 0)
                TitleLine(page.HeadHeight > 0);
            if (page.HeadHeight > 0)
                Facts(HeadTop, layout.HeadLines);
            int top = HeadTop + page.HeadHeight;
            if (page.HasHeader) {
                Header(top);
                top += HeaderHeight - HeadTop;
            }
            top = Rows(layout, page, top);
            if (page.HasFigures)
                Figures(layout, top);
        }
        Footer(layout, page.Number);
        // Every line of the page in one call per pen.
        P.setPen(ThinPen);
        P.drawLines(Thin.data(), int(Thin.size()));
        P.setPen(ThickPen);
        P.drawLines(Thick.data(), int(Thick.size()));
        P.restore();
    }

private:
    static QString TextFont() { return QStringLiteral("Times New Roman"); }

    void HLine(int x1, int x2, int y, bool thick)
    {
        (thick ? Thick : Thin).emplace_back(M.X(x1), M.Y(y), M.X(x2), M.Y(y));
    }
    void VLine(int x, int y1, int y2) { Thin.emplace_back(M.X(x), M.Y(y1), M.X(x), M.Y(y2)); }

    // A text box: 2 units of padding left and right, 1 unit top and bottom,
    // 2 units between wrapped lines. Text is never cut across a line: a line
    // taller than the box is centred on it, and a wrapped text shows the
    // whole lines that fit.
    void Text(int x, int y, int w, int h, const QString& text, const TTextStyle& style,
              Qt::Alignment align)
    {
        if (text.isEmpty())
            return;
        const QRectF inner(M.X(x + 2), M.Y(y + 1), M.Width(w - 4), M.Height(h - 2));
        if (IsPlainLine(text)) {
            const TTextStyle::TShaped& shaped = style.Shaped(text, P.device());
            const double advance = shaped.Advance;
            if (advance <= inner.width()) {
                double left = inner.left();
                if (align & Qt::AlignRight)
                    left = inner.right() - advance;
                else if (align & Qt::AlignHCenter)
                    left += (inner.width() - advance) / 2;
                double top = inner.top();
                if (align & Qt::AlignVCenter)
                    top += (inner.height() - style.Metrics.height()) / 2;
                const QPointF origin(left, top + style.Metrics.ascent() - shaped.Ascent);
                for (const QGlyphRun& run : shaped.Runs)
                    P.drawGlyphRun(origin, run);
                return;
            }
        }
        Wrapped(inner, M.X(x), M.Width(w), text, style, align);
    }

    // One printed line of a wrapped text, as wide as it is: its line breaks
    // were chosen to fit the box, and it is never cut.
    void Line(int x, int y, int w, const QString& text, const TTextStyle& style,
              Qt::Alignment align, bool once = false)
    {
        if (text.isEmpty())
            return;
        const TTextStyle::TShaped& shaped =
            once ? (Once = style.Shape(text, P.device())) : style.Shaped(text, P.device());
        double left = M.X(x + 2);
        if (align & Qt::AlignRight)
            left = M.X(x + w - 2) - shaped.Advance;
        const double top =
            M.Y(y) + (M.Height(ReportUnits::LineHeight) - style.Metrics.height()) / 2;
        const QPointF origin(left, top + style.Metrics.ascent() - shaped.Ascent);
        for (const QGlyphRun& run : shaped.Runs)
            P.drawGlyphRun(origin, run);
    }

    void Wrapped(const QRectF& inner, double boxLeft, double boxWidth, const QString& text,
                 const TTextStyle& style, Qt::Alignment align)
    {
        QTextLayout layout(ForLayout(text.left(LayoutTextLimit)), style.Font, P.device());
        QTextOption option(align & Qt::AlignHorizontal_Mask);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const double gap = M.Height(2), lineHeight = style.Metrics.height();
        const int fit = std::max(1, int(std::floor((inner.height() + gap) / (lineHeight + gap))));
        double height = -gap;
        bool overflows = false;
        layout.beginLayout();
        for (int n = 0; n < fit; ++n) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max(0.0, inner.width()));
            line.setPosition(QPointF(0, height + gap));
            height += line.height() + gap;
            overflows = overflows || line.naturalTextWidth() > inner.width();
        }
        layout.endLayout();

        double top = inner.top();
        if (align & Qt::AlignVCenter)
            top += (inner.height() - height) / 2;
        // Only a glyph wider than the whole box needs cutting at its sides.
        if (overflows) {
            P.save();
            P.setClipRect(QRectF(boxLeft, top, boxWidth, height));
        }
        layout.draw(&P, QPointF(inner.left(), top));
        if (overflows)
            P.restore();
    }

    // The report's title, and on the first page the organisation and its
    // logo on the same line.
    void TitleLine(bool withHead)
    {
        using namespace ReportUnits;
        Text(56, 8, 80, 20, Table.Template.Title, Title, Qt::AlignLeft | Qt::AlignVCenter);
        if (!withHead)
            return;
        int right = BlockRight;
        const QImage& logo = Table.Head.Logo;
        if (!logo.isNull()) {
            // At most 28 units high and 160 wide, its proportions kept, at
            // the right end of the line.
            const double height = 28,
                         width = std::min(160.0, height * logo.width() / logo.height());
            const double h = std::min(height, width * logo.height() / logo.width());
            const QRectF target(M.X(BlockRight - width), M.Y(2 + (height - h) / 2), M.Width(width),
                                M.Height(h));
            P.drawImage(target, logo);
            right = BlockRight - int(std::ceil(width)) - 8;
        }
        if (!Table.Head.Organisation.isEmpty())
            Text(140, 8, right - 140, 20, Table.Head.Organisation, Organisation,
                 Qt::AlignRight | Qt::AlignVCenter);
    }

    // Labels and their wrapped texts, one below the other, from `top`.
    int Facts(int top, const std::vector<TWrappedFact>& facts)
    {
        using namespace ReportUnits;
        const int left = TableLeft, valueLeft = TableLeft + HeadLabelWidth;
        for (const TWrappedFact& fact : facts) {
            Line(left, top, HeadLabelWidth, fact.Label, Text10Bold, Qt::AlignLeft);
            for (const QString& line : fact.Lines) {
                Line(valueLeft, top, BlockRight - valueLeft, line, Text10, Qt::AlignLeft);
                top += LineHeight;
            }
        }
        return top;
    }

    void Header(int top)
    {
        const TReportTemplate& t = Table.Template;
        const int left = ReportUnits::TableLeft, right = t.TableRight();
        const int bottom = top + ReportUnits::HeaderHeight - ReportUnits::HeadTop;
        HLine(left, right, top, true);
        HLine(left, right, bottom, true);
        VLine(left, top, bottom);
        for (const TReportColumn& c : t.Columns) {
            VLine(c.Right, top, bottom);
            // G0 and G with their unit as one title in the table's font.
            // A title too wide for its column at ten points ("G0, кг/см2")
            // takes nine rather than a second line the band has no room for.
            const QString title = Table.ColumnTitle(int(&c - t.Columns.data()));
            const double room = M.Width(c.Right - c.Left - 4);
            const TTextStyle& style =
                Text10.Shaped(title, P.device()).Advance <= room ? Text10 : Text9;
            Text(c.Left, top + 4, c.Right - c.Left, 16, title, style, Qt::AlignCenter);
        }
    }

    // The page's rows from `top`: each row's values, its comment under them
    // across the table, the column lines beside the values only. Gives the
    // bottom of the last row.
    int Rows(const TReportLayout& layout, const TReportPage& page, int top)
    {
        using namespace ReportUnits;
        const TReportTemplate& t = Table.Template;
        const int left = TableLeft, right = t.TableRight();
        int runTop = top; // where the column lines going down begin
        auto columnLines = [&] {
            if (top <= runTop)
                return;
            VLine(left, runTop, top);
            for (const TReportColumn& c : t.Columns)
                VLine(c.Right, runTop, top);
        };
        const int last = page.FirstRow + page.RowCount - 1;
        for (int row = page.FirstRow; row <= last; ++row) {
            const QStringList& lines = layout.CommentLinesOf(row);
            const int first = row == page.FirstRow ? page.FirstLine : 0;
            const int end = row == last && page.EndLine >= 0 ? page.EndLine : int(lines.size());
            if (first == 0) {
                DataRow(top, row, end > first);
                top += DataHeight;
            }
            if (end <= first)
                continue;
            columnLines();
            const int bottom = top + (end - first) * LineHeight + 2 * CommentPadding;
            VLine(left, top, bottom);
            VLine(right, top, bottom);
            for (int i = first; i < end; ++i)
                Line(left + 4, top + CommentPadding + (i - first) * LineHeight, right - left - 8,
                     lines[i], Text10, Qt::AlignLeft, true);
            // A comment going on over the next page stays open at the bottom.
            if (end == int(lines.size()))
                HLine(left, right, bottom, false);
            top = runTop = bottom;
        }
        columnLines();
        return top;
    }

    void Figures(const TReportLayout& layout, int top)
    {
        using namespace ReportUnits;
        top += 8;
        Line(TableLeft, top, BlockRight - TableLeft, QString::fromUtf8("Итоги"), Text10Bold,
             Qt::AlignLeft);
        Facts(top + LineHeight, layout.FigureLines);
    }

    void Chart()
    {
        using namespace ReportUnits;
        if (!Table.PaintChart)
            return;
        // As wide as the table, three quarters of that high.
        const int width = BlockRight - TableLeft;
        const QRectF target(M.X(TableLeft), M.Y(HeadTop + 8), M.Width(width),
                            M.Height(width * 3 / 4));
        P.save();
        P.setClipRect(target);
        Table.PaintChart(P, target);
        P.restore();
    }

    void DataRow(int top, int row, bool commentFollows)
    {
        using namespace ReportUnits;
        const TReportTemplate& t = Table.Template;
        const QStringList& cells = Table.Rows.at(size_t(row));
        const int bottom = top + DataHeight;
        const TRowMark mark = Table.Mark(row);
        // Out of tolerance: a sign beside the row that any printer prints,
        // e in bold, and the row shaded as the grid shows it.
        if (mark == TRowMark::Out)
            P.fillRect(QRectF(M.X(TableLeft), M.Y(top), M.Width(t.TableRight() - TableLeft),
                              M.Height(DataHeight)),
                       MarkShade);
        if (mark != TRowMark::None)
            Text(MarkLeft, top, TableLeft - MarkLeft, DataHeight, RowMarkSign(mark), Text10Bold,
                 Qt::AlignCenter);
        for (int i = 0; i < int(t.Columns.size()); ++i) {
            const TReportColumn& c = t.Columns[i];
            if (i < cells.size())
                Text(c.BoxX, top, c.BoxWidth, DataHeight, cells[i],
                     mark == TRowMark::Out && i == ErrorColumn ? Text10Bold : Text10,
                     c.Align | Qt::AlignVCenter);
        }
        if (!commentFollows)
            HLine(TableLeft, t.TableRight(), bottom, false);
    }

    void Footer(const TReportLayout& layout, int pageNumber)
    {
        const TReportTemplate& t = Table.Template;
        const int top = ReportUnits::FooterTop;
        HLine(ReportUnits::TableLeft, t.TableRight(), top, false);
        Text(t.FooterDateX, top + 4, t.FooterDateWidth, 20, layout.FooterDateTime, Text10,
             Qt::AlignLeft | Qt::AlignVCenter);
        Text(t.FooterPageX, top + 4, t.FooterPageWidth, 20,
             FooterPageText(pageNumber, layout.PageCount()), Text10, Qt::AlignCenter);
    }

    QPainter& P;
    const TUnitMapper M;
    const TReportTable& Table;
    const TTextStyle Title, Organisation, Text10, Text10Bold, Text9;
    const QPen ThinPen, ThickPen;
    const QColor MarkShade{225, 225, 225};
    const int ErrorColumn;
    std::vector<QLineF> Thin, Thick;
    TTextStyle::TShaped Once; // a comment's line being drawn
};

TReportPlacement DevicePlacement(const QPagedPaintDevice& device)
{
    QPageLayout layout = device.pageLayout();
    layout.setUnits(QPageLayout::Millimeter);
    const QRectF sheet = layout.fullRect(QPageLayout::Millimeter);
    const QMarginsF border = layout.minimumMargins();
    return PlaceReport(sheet.width(), sheet.height(), border.left(), border.top(), border.right(),
                       border.bottom());
}

} // namespace

void PaintReportPage(QPainter& painter, double dpiX, double dpiY, const TReportTable& table,
                     const TReportLayout& layout, int pageIndex, const TReportPlacement& placement)
{
    TReportPainter(painter, dpiX, dpiY, table, placement).Page(layout, pageIndex);
}

bool PaintReport(QPagedPaintDevice& device, const TReportTable& table, const TReportLayout& layout,
                 const TPageFilter& pages)
{
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    TReportPainter report(painter, device.logicalDpiX(), device.logicalDpiY(), table,
                          DevicePlacement(device));
    bool first = true;
    for (int i = 0; i < int(layout.Pages.size()); ++i) {
        if (pages && !pages(i))
            continue;
        if (!first && !device.newPage())
            return false;
        first = false;
        report.Page(layout, i);
    }
    return painter.end();
}

void PrepareReportPrinter(QPrinter& printer)
{
    printer.setFullPage(true);
    printer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
}

TPageFilter PrinterPageFilter(const QPrinter& printer)
{
    if (printer.printRange() != QPrinter::PageRange)
        return {};
    const QPageRanges ranges = printer.pageRanges();
    if (ranges.isEmpty())
        return {};
    return [ranges](int pageIndex) { return ranges.contains(pageIndex + 1); };
}

bool WriteReportPdf(const QString& path, const TReportTable& table, const TReportLayout& layout,
                    QString* error)
{
    qCDebug(lcReports) << "writing PDF" << path;
    QSaveFile file(path);
    auto fail = [&](const QString& reason) {
        file.cancelWriting();
        return OutputFailed(
            path, QString::fromUtf8("Не удалось записать файл %1: %2").arg(path, reason), error);
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    {
        QPdfWriter writer(&file);
        writer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        writer.setTitle(table.Template.Title);
        if (!PaintReport(writer, table, layout))
            return fail(file.errorString());
    }
    if (file.error() != QFileDevice::NoError || !file.commit())
        return fail(file.errorString());
    qCInfo(lcReports) << "wrote PDF" << path << "of" << layout.Pages.size() << "pages";
    return true;
}
