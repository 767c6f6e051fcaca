// The point record shared by parsed vectors, stored points, limits and offsets.
// `index` is the number the last point-list write gave the point, or a 0/1 mark.
#pragma once

#include <cmath>
#include <cstdint>

struct Point {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    int32_t index = 0;
};

// NaN equals nothing, itself included: such a point is never found by value
// (and a binary model file's such point is no vertex a model can use).
inline bool hasNaN(const Point& p)
{
    return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z);
}
