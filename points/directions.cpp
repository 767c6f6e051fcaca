// Marking the points of a group, removing marked points, and the plain scan
// for an earlier stored point of the same direction.
#include <cstdint>

#include "base/parallel.h"
#include "base/settings.h"
#include "points/direction_index.h"
#include "points/point_group.h"

void PointGroup::setGroupIndices(int group, int32_t value)
{
    if (group < 0 || static_cast<size_t>(group) >= groups.size()) return;
    const std::vector<Point*>& points = groups[static_cast<size_t>(group)].ordered();
    overPieces(points.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) points[i]->index = value;
    });
}

uint32_t PointGroup::removePointsWithIndex(int32_t value)
{
    uint32_t removed = 0;
    for (PointSet& set : groups) {
        if (set.removesByIndex()) {
            // All at once, the lookup table dropped: the same points go, and
            // the rest keep their order.
            const size_t before = set.size();
            set.removeWithIndex(value);
            const auto gone = static_cast<uint32_t>(before - set.size());
            pointCount -= gone;
            removed += gone;
            continue;
        }
        // Erasing by iterator needs no comparison, so it works even when a
        // transformation has left the set out of value order.
        for (auto it = set.begin(); it != set.end();) {
            if ((*it)->index == value) {
                it = set.erase(it);
                --pointCount;
                ++removed;
            } else {
                ++it;
            }
        }
    }
    return removed;
}

Point* PointGroup::findSameDirection(const Point* n)
{
    const Point direction = directionOf(*n);
    for (PointSet& set : groups) {
        for (Point* q : set) {
            if (q == n) return nullptr;
            if (sameDirection(direction, directionOf(*q), settings.optimizeTolerance)) return q;
        }
    }
    return nullptr;
}
