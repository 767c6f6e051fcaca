// The point record shared by parsed vectors, stored points, limits and offsets.
// `index` is the number the last point-list write gave the point, or a 0/1 mark.
#pragma once

#include <cstdint>

struct Point {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    int32_t index = 0;
};
