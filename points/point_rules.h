// How a point store compares and rounds coordinates: exactly or within the -e
// epsilon, and rounded to the -r decimals or not. Given to a store when it is made.
#pragma once

#include <cmath>

#include "scene/point.h"

struct PointRules {
    double epsilon = 0.0;      // coordinates closer than this are equal; not above 0: exact
    bool rounding = false;     // -r
    double roundFactor = 1.0;  // 10 to the power of the decimals kept

    // An epsilon that is not greater than 0 (-e alone, or not a number) would
    // make the strict test fail for every pair; such stores compare exactly.
    bool exact() const { return !(epsilon > 0.0); }
    bool nearlyEqual(double a, double b) const { return exact() ? a == b : std::fabs(a - b) < epsilon; }
    bool pointsEqual(const Point& p, const Point& q) const
    {
        return nearlyEqual(p.x, q.x) && nearlyEqual(p.y, q.y) && nearlyEqual(p.z, q.z);
    }
    // x, then y (both within the epsilon), then z (always exactly).
    bool less(const Point& p, const Point& q) const
    {
        if (!nearlyEqual(p.x, q.x)) return p.x < q.x;
        if (!nearlyEqual(p.y, q.y)) return p.y < q.y;
        return p.z < q.z;
    }
    // floor(v * roundFactor + 0.5) / roundFactor; v itself when the product is not finite.
    double roundValue(double v) const
    {
        double scaled = v * roundFactor;
        if (!std::isfinite(scaled)) return v;
        return std::floor(scaled + 0.5) / roundFactor;
    }
    void roundPoint(Point& p) const
    {
        p.x = roundValue(p.x);
        p.y = roundValue(p.y);
        p.z = roundValue(p.z);
    }
};

// The rules the options of this run give (-e, -r).
PointRules runRules();
