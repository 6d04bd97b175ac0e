#pragma once
// Shared helpers of the report tests: small tables and reading back the
// files a report writes (PDF text through pdftotext, workbook XML through
// unzip).

#include "ReportLayout.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>

#include <sys/resource.h>

#include <csignal>
#include <functional>

namespace reporttest {

// A stress table of `rows` rows whose cells name their row and column.
inline TReportTable StressTable(int rows, uint16_t unit = 0)
{
    TReportTable table{StressReportTemplate(), EffortUnitText(unit), {}};
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < int(table.Template.Columns.size()); ++c)
            cells << QStringLiteral("r%1c%2").arg(r + 1).arg(c + 1);
        table.Rows.push_back(cells);
    }
    return table;
}

// Output of a tool, or a null string when the tool is not installed.
inline QString RunTool(const QString& program, const QStringList& arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return {};
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QStringLiteral("%1 did not finish").arg(program);
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString PdfText(const QString& path)
{
    return RunTool(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), path, QStringLiteral("-")});
}

inline QString XlsxPart(const QString& path, const QString& part)
{
    return RunTool(QStringLiteral("unzip"), {QStringLiteral("-p"), path, part});
}

// Stress rows as a project holds them: dates, times, numbers with the grid's
// decimals, negative values and the missing-value "?".
inline TReportTable RealisticStressTable(int rows, uint16_t unit = 0)
{
    TReportTable table{StressReportTemplate(), EffortUnitText(unit), {}};
    for (int r = 0; r < rows; ++r) {
        const int n = r + 1;
        table.Rows.push_back(
            {QStringLiteral("%1.03.2024").arg(1 + r % 28, 2, 10, QChar('0')),
             QStringLiteral("09:%1:%2")
                 .arg(r / 60 % 60, 2, 10, QChar('0'))
                 .arg(r % 60, 2, 10, QChar('0')),
             QString::number(n),
             QStringLiteral("%1,%2").arg(3 + r % 9).arg(r % 100, 2, 10, QChar('0')),
             QString::number(10 + r % 30), QString::number(900 + r % 400),
             r % 13 == 5 ? QStringLiteral("?") : QString::number(880 + r % 350),
             QStringLiteral("-%1,%2").arg(1 + r % 20).arg(r % 10),
             QStringLiteral("%1,%2").arg(r % 7).arg(r % 10),
             r % 11 == 3 ? QStringLiteral("?")
                         : QStringLiteral("%1,%2").arg(20 + r % 80).arg(r % 100, 2, 10, QChar('0')),
             QString::number(r % 9)});
    }
    return table;
}

// The realistic stress rows with what a real report adds: every third row
// commented (`comment` gives the text), marks of rows out of tolerance and
// of rows whose e is unknown, a head and the figures.
inline TReportTable CommentedStressTable(int rows, const std::function<QString(int row)>& comment)
{
    TReportTable table = RealisticStressTable(rows);
    table.HasMarks = true;
    for (int r = 0; r < rows; ++r) {
        table.Comments.push_back(r % 3 == 0 ? comment(r) : QString());
        table.Marks.push_back(r % 5 == 1   ? TRowMark::Out
                              : r % 7 == 2 ? TRowMark::Unknown
                                           : TRowMark::None);
    }
    table.Head.Organisation = QString::fromUtf8("ООО «Мостострой»");
    table.Head.Lines = {{QString::fromUtf8("Проект:"), QStringLiteral("/data/bridge-7.fdb")},
                        {QString::fromUtf8("Период:"), ReportPeriod(table)},
                        {QString::fromUtf8("Отбор:"), QString::fromUtf8("e, % > 5")}};
    table.Head.Filter = QString::fromUtf8("e, % > 5");
    table.Figures = {{QString::fromUtf8("Записей:"), QString::number(rows)},
                     {QString::fromUtf8("Вне допуска:"), QStringLiteral("17")}};
    return table;
}

// What a script of this folder prints about a file (JSON), run with Debian's
// own Python and its modules; a null string when it is not installed.
inline QString RunPython(const QString& script, const QString& file)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        return {};
    QProcess process;
    process.start(python, {QStringLiteral(REPORT_TEST_SCRIPTS "/") + script, file});
    if (!process.waitForFinished(300000))
        return QStringLiteral("python did not finish");
    if (process.exitCode() != 0)
        return QStringLiteral("python failed: ") +
               QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// One word of a PDF page with its box in points, as pdftotext -bbox gives it.
struct TPdfWord
{
    int Page = 0;
    double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    double PageWidth = 0, PageHeight = 0;
    QString Text;
};

inline std::vector<TPdfWord> PdfWords(const QString& path, bool* available)
{
    const QString html =
        RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    *available = !html.isNull();
    std::vector<TPdfWord> words;
    static const QRegularExpression tag(QStringLiteral(
        R"re(<page width="([\d.]+)" height="([\d.]+)">|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    int page = 0;
    double width = 0, height = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty()) {
            ++page;
            width = m.captured(1).toDouble();
            height = m.captured(2).toDouble();
            continue;
        }
        words.push_back({page, m.captured(3).toDouble(), m.captured(4).toDouble(),
                         m.captured(5).toDouble(), m.captured(6).toDouble(), width, height,
                         m.captured(7)});
    }
    return words;
}

// While alive, files of this process cannot grow past `bytes`: a full disk
// that root cannot write past either.
class TFileSizeLimit
{
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &FOld);
        rlimit limit = FOld;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &FOld); }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld{};
};

inline QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace reporttest
