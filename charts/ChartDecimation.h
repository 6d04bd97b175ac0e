#pragma once
// Thinning of chart points for drawing: a scatter of 100,000 markers costs
// a noticeable time per frame, yet at most one marker per few pixels can be
// seen. Points are kept one per cell of the visible plot area, so the picture
// is the same as with every point drawn, and extremes are never dropped.

#include <cstdint>
#include <vector>

struct TPlotWindow
{
    double XMin = 0, XMax = 1, YMin = 0, YMax = 1; // visible ranges of the axes
    int Width = 1, Height = 1;                     // plot area, pixels
};

// Indices (ascending) of the points to draw: the first point of each cell of
// `cellPixels` square pixels, per category (so a red point is not hidden by a
// blue one in the same cell). Points with a NaN coordinate or outside the
// window (by more than one cell) are left out. `category` may be empty (all
// in one); otherwise one value below 8 per point.
std::vector<int> DecimateForDrawing(const std::vector<double>& x, const std::vector<double>& y,
                                    const std::vector<uint8_t>& category, const TPlotWindow& window,
                                    int cellPixels = 2);
