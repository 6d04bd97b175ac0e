/*
 * Thins a scatter for drawing by laying a grid of square cells over the visible window, with one
 * extra ring of cells around it, and keeping only the first point met in each cell for each
 * category. Each cell is one byte, one bit per category. Index order decides which point of a cell
 * survives. Categories of 8 or more wrap modulo 8.
 */
#include "ChartDecimation.h"

#include <algorithm>
#include <cmath>

std::vector<int> DecimateForDrawing(const std::vector<double>& x, const std::vector<double>& y,
                                    const std::vector<uint8_t>& category, const TPlotWindow& window,
                                    int cellPixels)
{
    std::vector<int> kept;
    const size_t n = std::min(x.size(), y.size());
    const double spanX = window.XMax - window.XMin;
    const double spanY = window.YMax - window.YMin;
    // An empty input, or an empty, reversed, NaN or infinite window, keeps nothing.
    if (n == 0 || !(spanX > 0) || !(spanY > 0) || !std::isfinite(spanX) || !std::isfinite(spanY))
        return kept;
    const int cell = std::max(1, cellPixels);
    // One cell of margin on each side: a marker whose centre is just outside
    // still shows its edge.
    const int cellsX = std::max(1, window.Width / cell) + 2;
    const int cellsY = std::max(1, window.Height / cell) + 2;
    // The inner cells span the window, and the +1 below shifts past the margin column. Example:
    // Width 300 with 3-pixel cells gives 100 inner cells and cellsX 102. XMin maps to cx 1, XMax
    // to cx 101 (still below 102), and a point up to one cell left of XMin lands in cell 0.
    const double scaleX = (cellsX - 2) / spanX;
    const double scaleY = (cellsY - 2) / spanY;
    constexpr int Categories = 8;
    std::vector<uint8_t> taken(size_t(cellsX) * size_t(cellsY), 0);
    for (size_t i = 0; i < n; ++i) {
        const double cx = (x[i] - window.XMin) * scaleX + 1;
        const double cy = (y[i] - window.YMin) * scaleY + 1;
        // Also false for NaN.
        if (!(cx >= 0 && cx < cellsX && cy >= 0 && cy < cellsY))
            continue;
        const int c = i < category.size() ? category[i] % Categories : 0;
        uint8_t& bits = taken[size_t(int(cy)) * size_t(cellsX) + size_t(int(cx))];
        const uint8_t bit = uint8_t(1u << c);
        if (bits & bit)
            continue;
        bits |= bit;
        kept.push_back(int(i));
    }
    return kept;
}
