#pragma once
// The figures of several runs of one piece of work: median and spread.

#include <algorithm>
#include <vector>

struct TSpread
{
    void Add(double v) { Values.push_back(v); }
    std::vector<double> Values;
    double Median() const
    {
        std::vector<double> v = Values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double Min() const { return *std::min_element(Values.begin(), Values.end()); }
    double Max() const { return *std::max_element(Values.begin(), Values.end()); }
};
