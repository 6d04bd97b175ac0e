// What a report states besides the grid's cells, read back from the files it
// writes: the head, the comments under their rows (never cut, whatever their
// length, also across pages), the tolerance marks, the figures after the last
// row, «Страница N из M», the chart page; and the same in the workbook and
// the CSV file.

#include "ReportPainter.h"
#include "ReportTestSupport.h"
#include "ReportXlsx.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace reporttest;

namespace {

// Checks, by reading back the PDF, workbook and CSV files a report writes, what the report states
// besides the grid's cells. PDF text comes from pdftotext in two forms: plain text split into
// pages, and word boxes with page sizes parsed by ReadWords, so the tests can check where words
// lie as well as what they say. Workbook and CSV contents come back as JSON from Python scripts
// run through RunPython. All tests write into the one temporary directory FDir, and a test whose
// reading tool is missing is skipped rather than failed. PointsPerUnit turns the report's layout
// units into PDF points, 72 to the inch.
constexpr double PointsPerUnit = 72 / ReportUnits::PerInch;
// Ten millimetres in points, about 28.35: the least distance any word may keep from each edge of
// the sheet.
constexpr double TenMmInPoints = 10 * 72 / 25.4;

// Where the footer's line lies on a PDF page, in points from the top.
double FooterLinePoints()
{
    // Places the report on a 210 by 297 sheet; the placement's offset and scale map layout units
    // onto the sheet, so FooterTop becomes a distance from the sheet's top once converted to
    // points, the same measure pdftotext uses for y.
    const TReportPlacement place = PlaceReport(210, 297);
    return (place.OffsetY + ReportUnits::FooterTop * place.Scale) * PointsPerUnit;
}

// Words that say whose they are: "к12с3" is word 3 of row 12's comment.
QString CommentOfWords(int row, int length)
{
    QString text;
    // Appends whole words until the text holds at least length characters, so it may run a little
    // past it, and a length of zero leaves it empty. Example: row 12 with length 10 gives "к12с1"
    // (5 characters), then " к12с2" brings it to 11 and the loop stops.
    for (int word = 1; text.size() < length; ++word) {
        if (!text.isEmpty())
            text += word % 17 == 0 ? u'\n' : u' ';
        // Every 17th word starts a new line instead of following a space, so comments also hold
        // paragraph breaks. Each word names its row and place, so no two words in the table are
        // equal and a lost or repeated word shows in a count.
        text += QString::fromUtf8("к%1с%2").arg(row).arg(word);
    }
    return text;
}

// The words pdftotext -bbox finds, quicker than a regular expression over
// tens of megabytes: each <word …>text</word> with its page and box.
std::vector<TPdfWord> ReadWords(const QString& path, bool* available)
{
    QProcess process;
    // A missing pdftotext is reported through available instead of failing, so the caller can skip
    // its test.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        *available = false;
        return {};
    }
    *available = true;
    // The "-" argument sends the bounding-box HTML to standard output instead of a file.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, "-"});
    // Up to ten minutes, since the ten-thousand-row report gives tens of megabytes of output.
    process.waitForFinished(600000);
    const QByteArray html = process.readAllStandardOutput();
    std::vector<TPdfWord> words;
    int page = 0;
    double width = 0, height = 0;
    // Reads the value of the attribute name, searching from the tag's start up to the next quote,
    // as a double; xMin="56.7" gives 56.7.
    auto number = [&](qsizetype from, const char* name) {
        const qsizetype at = html.indexOf(name, from) + qsizetype(strlen(name));
        return html.mid(at, html.indexOf('"', at) - at).toDouble();
    };
    // Steps from one '<' to the next; a page tag sets the page number, counted from 1, and the
    // size that every following word carries until the next page tag.
    for (qsizetype at = html.indexOf('<'); at >= 0; at = html.indexOf('<', at + 1)) {
        if (html.mid(at, 6) == "<page ") {
            ++page;
            width = number(at, "width=\"");
            height = number(at, "height=\"");
        } else if (html.mid(at, 6) == "<word ") {
            // The word's text lies between the end of its opening tag and the closing word tag,
            // and is kept as pdftotext wrote it, with no entities decoded.
            const qsizetype textStart = html.indexOf('>', at) + 1;
            const qsizetype textEnd = html.indexOf("</word>", textStart);
            words.push_back({page, number(at, "xMin=\""), number(at, "yMin=\""),
                             number(at, "xMax=\""), number(at, "yMax=\""), width, height,
                             QString::fromUtf8(html.mid(textStart, textEnd - textStart))});
            // Jumping to the closing tag keeps a '<' inside the word's text from being read as a
            // tag.
            at = textEnd;
        }
    }
    return words;
}

QJsonObject ReadWorkbook(const QString& path)
{
    // RunPython gives a null string when the script could not run; the empty object then tells the
    // test to skip.
    const QString json = RunPython(QStringLiteral("read_xlsx.py"), path);
    return json.isNull() ? QJsonObject() : QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace

class TestReportContent : public QObject
{
    Q_OBJECT

private slots:
    // REPORT_TEST_KEEP=1 keeps the files written, to look at.
    void initTestCase()
    {
        // Turning off auto-removal leaves the directory and its files in place after the run; the
        // path is printed so they can be found.
        if (qEnvironmentVariableIsSet("REPORT_TEST_KEEP")) {
            FDir.setAutoRemove(false);
            qInfo().noquote() << "files in" << FDir.path();
        }
    }
    void pdfStatesHeadCommentsMarksAndFigures();
    void tenThousandLongCommentsLoseNoWord();
    void workbookAndCsvCarryCommentsMarksAndFacts();

private:
    // One temporary directory for every test of the case, created with the object and removed with
    // it unless kept; each test writes under its own file name.
    QTemporaryDir FDir;
};

void TestReportContent::pdfStatesHeadCommentsMarksAndFigures()
{
    // Sixty rows whose comments each name their row, so each can be looked for on its own.
    TReportTable table = CommentedStressTable(
        60, [](int r) { return QString::fromUtf8("трещина у опоры %1, повторить замер").arg(r); });
    // A chart painter that only frames its target and writes one word in it, so the chart's page
    // can be told apart by its text.
    table.PaintChart = [](QPainter& painter, const QRectF& target) {
        painter.drawRect(target);
        painter.drawText(target, Qt::AlignCenter, QStringLiteral("CHARTPAGE"));
    };
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    const QString path = FDir.filePath(QStringLiteral("content.pdf"));
    QVERIFY(WriteReportPdf(path, table, layout));
    const QString text = PdfText(path);
    if (text.isNull())
        QSKIP("pdftotext is not installed");
    // pdftotext ends every page with a form feed; skipping empty parts drops the piece after the
    // last one, leaving one part per page.
    const QStringList pages = text.split(QChar('\f'), Qt::SkipEmptyParts);
    const int count = layout.PageCount();
    QCOMPARE(pages.size(), count);
    // At least one page of rows, one with the figures and one with the chart.
    QVERIFY(count >= 3);
    for (int p = 0; p < count; ++p)
        QVERIFY2(pages[p].contains(QString::fromUtf8("Страница %1 из %2").arg(p + 1).arg(count)),
                 qPrintable(pages[p]));

    // The head, on the first page only.
    const QString first = pages.first().simplified();
    for (const char* fact : {"ООО «Мостострой»", "Проект: /data/bridge-7.fdb",
                             "Период: 01.03.2024 – 28.03.2024", "Отбор: e, % > 5"})
        QVERIFY2(first.contains(QString::fromUtf8(fact)), fact);
    // The second page must not repeat the head.
    QVERIFY(!pages[1].contains(QString::fromUtf8("Мостострой")));
    // Stress titles in one piece, on every page of rows.
    for (int p = 0; p < count - 2; ++p)
        QVERIFY(pages[p].contains(QString::fromUtf8("G0, МПа")) &&
                pages[p].contains(QString::fromUtf8("G, МПа")));

    // Every comment whole, on one line here.
    const QString all = text.simplified();
    // simplified turns a comment's line breaks into single spaces, so a comment wrapped over
    // several lines still matches as one string; every third row from 0 is looked for.
    for (int r = 0; r < 60; r += 3)
        QVERIFY2(all.contains(QString::fromUtf8("трещина у опоры %1, повторить замер").arg(r)),
                 qPrintable(QString::number(r)));
    // The figures after the last row, the chart alone on the last page.
    QVERIFY(pages[count - 2].contains(QString::fromUtf8("Итоги")));
    // The figures sit on the page before the last, since the chart takes the last page alone;
    // simplified makes the spacing between label and number a single space, and 17 is the
    // out-of-tolerance count of the fixture's rows.
    QVERIFY(pages[count - 2].simplified().contains(QString::fromUtf8("Вне допуска: 17")));
    QVERIFY(pages.last().contains(QStringLiteral("CHARTPAGE")));
    // A grid column title on the chart page would mean rows or the header spilled onto it.
    QVERIFY(!pages.last().contains(QString::fromUtf8("Время")));

    // A mark left of each marked row's date, level with it.
    bool available = false;
    // The plain-text check above already skipped when pdftotext is missing, so available is not
    // looked at here.
    const std::vector<TPdfWord> words = ReadWords(path, &available);
    QHash<QString, int> signs;
    for (const TPdfWord& sign : words) {
        if (sign.Text != u"!" && sign.Text != u"?")
            continue;
        // A sign counts for each date word on its page that starts less than 20 points to its
        // right, with tops less than 2 points apart, and that ends like the fixture's dates.
        for (const TPdfWord& date : words)
            if (date.Page == sign.Page && date.XMin > sign.XMax && date.XMin - sign.XMax < 20 &&
                std::abs(date.YMin - sign.YMin) < 2 &&
                date.Text.endsWith(QStringLiteral(".03.2024")))
                ++signs[sign.Text];
    }
    // The expected counts come from the table's own marks, so the check holds whatever marks the
    // fixture gives its rows.
    int out = 0, unknown = 0;
    for (int r = 0; r < 60; ++r) {
        out += table.Mark(r) == TRowMark::Out;
        unknown += table.Mark(r) == TRowMark::Unknown;
    }
    QCOMPARE(signs.value(QStringLiteral("!")), out);
    QCOMPARE(signs.value(QStringLiteral("?")), unknown);
}

void TestReportContent::tenThousandLongCommentsLoseNoWord()
{
    constexpr int Rows = 10000;
    // Ten thousand rows, each given a comment by CommentOfWords; expected counts every word of
    // them, and since words are unique each count is 1.
    TReportTable table = RealisticStressTable(Rows);
    QHash<QString, int> expected;
    for (int r = 0; r < Rows; ++r) {
        // Lengths from none to 1,000 characters, the longest every 97th row;
        // one comment longer than two pages goes on over them.
        const int length = r == 5000 ? 30000 : r % 97 == 0 ? 1000 : (r * 7919) % 1001;
        // Example: row 1 gets 7919 mod 1001 = 912 characters, row 2 gets 15838 mod 1001 = 823, row
        // 97 gets 1000, and row 5000 gets 30000, more than two pages of lines.
        table.Comments.push_back(CommentOfWords(r, length));
        for (const QString& word : table.Comments.back().split(
                 QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            ++expected[word];
    }
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    // At least one page must begin partway into a row's comment, which shows a comment went on
    // over a page break.
    QVERIFY(std::any_of(layout.Pages.begin(), layout.Pages.end(),
                        [](const TReportPage& page) { return page.FirstLine > 0; }));
    const QString path = FDir.filePath(QStringLiteral("long.pdf"));
    QVERIFY(WriteReportPdf(path, table, layout));
    bool available = false;
    const std::vector<TPdfWord> words = ReadWords(path, &available);
    if (!available)
        QSKIP("pdftotext is not installed");
    // The last word pdftotext finds lies on the layout's last page.
    QCOMPARE(words.back().Page, layout.PageCount());

    // The footer line in points from the sheet's top, the same measure as the words' y values.
    const double footer = FooterLinePoints();
    QHash<QString, int> found;
    for (const TPdfWord& w : words) {
        // Names the page, word and box, shown when a check on this word fails.
        const QString where = QStringLiteral("page %1 \"%2\" at %3,%4–%5,%6")
                                  .arg(w.Page)
                                  .arg(w.Text)
                                  .arg(w.XMin)
                                  .arg(w.YMin)
                                  .arg(w.XMax)
                                  .arg(w.YMax);
        // Inside the printable area, clear of the sheet's edges.
        QVERIFY2(w.XMin >= TenMmInPoints && w.YMin >= TenMmInPoints &&
                     w.PageWidth - w.XMax >= TenMmInPoints &&
                     w.PageHeight - w.YMax >= TenMmInPoints,
                 qPrintable(where));
        // Only comment words are counted; cell values, titles, head and footer are not in expected
        // and are checked against the edges only.
        if (!expected.contains(w.Text))
            continue;
        // A comment's word never reaches into the footer.
        QVERIFY2(w.YMax <= footer, qPrintable(where));
        ++found[w.Text];
    }
    int missing = 0;
    QString firstMissing;
    // Any word whose count differs is lost or doubled; the post-increment makes missing zero for
    // the first such word only, so firstMissing keeps that one, first in the hash's own order.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        if (found.value(it.key()) != it.value() && missing++ == 0)
            firstMissing = it.key();
    QVERIFY2(missing == 0, qPrintable(QStringLiteral("%1 words lost or doubled, the first %2")
                                          .arg(missing)
                                          .arg(firstMissing)));
}

void TestReportContent::workbookAndCsvCarryCommentsMarksAndFacts()
{
    // Comments holding a line break, a semicolon and double quotes, which the CSV must quote and
    // the workbook must keep inside one cell.
    const TReportTable table = CommentedStressTable(
        12, [](int r) { return QString::fromUtf8("опора %1\nвторая строка; \"кавычки\"").arg(r); });
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    const QString xlsx = FDir.filePath(QStringLiteral("content.xlsx"));
    const QString csv = FDir.filePath(QStringLiteral("content.csv"));
    QVERIFY(ExportReportToXlsx(xlsx, table, layout));
    QVERIFY(ExportReportToCsv(csv, table));

    // Marks and comments follow the template's columns: mark is the first index after them and
    // comment the next.
    const int mark = int(table.Template.Columns.size()), comment = mark + 1;
    auto expectedCell = [&](int r, int c) {
        // A row without a mark or a comment expects an empty string.
        return c == mark ? RowMarkText(table.Mark(r)) : table.Comment(r);
    };
    const QJsonObject book = ReadWorkbook(xlsx);
    // The filter range checked next, A1:M13, is the header row and 12 rows over 13 columns, so the
    // template has 11 columns and marks and comments sit in columns L and M.
    if (book.isEmpty())
        QSKIP("python3-openpyxl is not installed");
    // One plain table: the marks and comments as its last columns.
    QCOMPARE(book["filter"].toString(), QStringLiteral("A1:M13"));
    // Each cell comes as an array whose element 1 holds its value; element 0 is not used here.
    const QJsonArray cells = book["cells"].toArray();
    QCOMPARE(cells[0].toArray()[mark].toArray()[1].toString(), QString::fromUtf8("Допуск"));
    QCOMPARE(cells[0].toArray()[comment].toArray()[1].toString(), QString::fromUtf8("Комментарий"));
    for (int r = 0; r < 12; ++r)
        for (int c : {mark, comment}) {
            const QJsonValue value = cells[r + 1].toArray()[c].toArray()[1];
            // A null value from an empty cell reads as an empty string, matching an empty mark or
            // comment.
            QCOMPARE(value.isNull() ? QString() : value.toString(), expectedCell(r, c));
        }
    QCOMPARE(book["headerCentre"].toString(), QString::fromUtf8("Отбор: e, % > 5"));
    QCOMPARE(book["sheets"].toArray().size(), 2);
    QCOMPARE(book["properties"].toObject()["title"].toString(), QString::fromUtf8("ТНЗ"));
    QStringList facts;
    // Each facts row is joined with '|', label then value; toVariant turns numbers into text, so a
    // count stored as a number still compares as "17".
    for (const QJsonValue row : book["facts"].toArray()) {
        QStringList cellsOfRow;
        for (const QJsonValue cell : row.toArray())
            cellsOfRow << cell.toVariant().toString();
        facts << cellsOfRow.join(u'|');
    }
    for (const char* fact : {"Организация:|ООО «Мостострой»", "Проект:|/data/bridge-7.fdb",
                             "Отбор:|e, % > 5", "Вне допуска:|17"})
        QVERIFY2(facts.contains(QString::fromUtf8(fact)), qPrintable(facts.join(u'\n')));

    // read_csv.py returns the CSV's parsed rows as a JSON array, so quoting and embedded line
    // breaks are undone before comparing.
    const QString json = RunPython(QStringLiteral("read_csv.py"), csv);
    const QJsonArray rows = QJsonDocument::fromJson(json.toUtf8()).array();
    // A header row and one record per table row: a comment's line break must not split a record.
    QCOMPARE(rows.size(), 13);
    QCOMPARE(rows[0].toArray()[mark].toString(), QString::fromUtf8("Допуск"));
    for (int r = 0; r < 12; ++r)
        for (int c : {mark, comment})
            QCOMPARE(rows[r + 1].toArray()[c].toString(), expectedCell(r, c));
}

QTEST_MAIN(TestReportContent)
#include "tst_reportcontent.moc"
