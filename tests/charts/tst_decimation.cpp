// Thinning of chart points: one per cell and category, nothing outside the
// window or without coordinates, and a bounded count for 100,000 points.

#include "ChartDecimation.h"

#include <QTest>

#include <cmath>
#include <random>

// Each data row's points are split into x and y vectors, passed with their categories to
// DecimateForDrawing over a 10 × 10 window with 2-pixel cells, and the kept indices are compared
// with the expected list; the large test checks the count, an outlier, sorted order and a
// degenerate window.
class TestDecimation : public QObject
{
    Q_OBJECT

private slots:
    void keepsOnePerCell_data();
    void keepsOnePerCell();
    void boundsLargeInputs();
};

using Points = QList<QPointF>;
using Kept = QList<int>;

void TestDecimation::keepsOnePerCell_data()
{
    // Window 0..10 × 0..10 on 10 × 10 pixels, cells of 2 pixels: 5 × 5 cells
    // of 2 × 2 units, plus one cell of margin around.
    QTest::addColumn<Points>("points");
    QTest::addColumn<QList<int>>("category");
    QTest::addColumn<Kept>("kept");
    const double N = std::nan("");
    QTest::newRow("empty") << Points{} << QList<int>{} << Kept{};
    // All three lie in the cell 0..2 × 0..2; the expected index is the first of them.
    QTest::newRow("same cell") << Points{{1, 1}, {1.5, 1.5}, {0.1, 1.9}} << QList<int>{} << Kept{0};
    QTest::newRow("neighbour cells")
        << Points{{1, 1}, {3, 1}, {1, 3}} << QList<int>{} << Kept{0, 1, 2};
    // All four share one cell but alternate categories 0 and 1, so one index per category stays.
    QTest::newRow("categories apart") << Points{{1, 1}, {1.2, 1.2}, {1.4, 1.4}, {1.6, 1.6}}
                                      << QList<int>{0, 1, 0, 1} << Kept{0, 1};
    QTest::newRow("nan and outside")
        << Points{{N, 1}, {1, N}, {-5, 1}, {1, 15}, {5, 5}} << QList<int>{} << Kept{4};
    // The margin cell spans -2..0 and 10..12, so -1 and 10.5 stay while -3 is dropped.
    QTest::newRow("margin cell") << Points{{-1, 5}, {10.5, 5}, {-3, 5}} << QList<int>{}
                                 << Kept{0, 1};
    QTest::newRow("extremes") << Points{{1e308, 1}, {-1e308, 1}, {5, 1e300}} << QList<int>{}
                              << Kept{};
}

void TestDecimation::keepsOnePerCell()
{
    QFETCH(Points, points);
    QFETCH(QList<int>, category);
    QFETCH(Kept, kept);
    std::vector<double> x, y;
    for (const QPointF& p : points) {
        x.push_back(p.x());
        y.push_back(p.y());
    }
    // Rows without categories pass an empty vector.
    std::vector<uint8_t> c(category.begin(), category.end());
    TPlotWindow w{0, 10, 0, 10, 10, 10};
    const std::vector<int> result = DecimateForDrawing(x, y, c, w, 2);
    QCOMPARE(Kept(result.begin(), result.end()), kept);
}

void TestDecimation::boundsLargeInputs()
{
    // A fixed seed keeps the run repeatable.
    std::mt19937 random(7);
    std::normal_distribution<double> e(0, 8);
    std::vector<double> x(100000), y(100000);
    std::vector<uint8_t> c(100000);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = double(i + 1);
        y[i] = e(random);
        // Category 1 marks |y| beyond 10, about 1.25 of the spread 8.
        c[i] = std::fabs(y[i]) > 10 ? 1 : 0;
    }
    y[500] = 95; // a lone outlier must stay
    const TPlotWindow w{0, 100001, -100, 100, 800, 400};
    const std::vector<int> kept = DecimateForDrawing(x, y, c, w, 2);
    // 800 × 400 pixels in 2-pixel cells give 400 × 200 cells, plus one margin cell each side: 402
    // × 202, for each of 2 categories.
    QVERIFY(kept.size() < 2 * 402 * 202);
    QVERIFY(kept.size() < x.size() / 3);
    QVERIFY(std::find(kept.begin(), kept.end(), 500) != kept.end());
    QVERIFY(std::is_sorted(kept.begin(), kept.end()));
    // A degenerate window draws nothing rather than dividing by zero.
    QVERIFY(DecimateForDrawing(x, y, c, TPlotWindow{5, 5, 0, 1, 100, 100}).empty());
}

QTEST_GUILESS_MAIN(TestDecimation)
#include "tst_decimation.moc"
