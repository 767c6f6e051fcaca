// -o: normals of smooth triangles take over an earlier point of the same
// direction, then the points that no triangle uses any more are dropped.
#include <cstdint>
#include <limits>
#include <vector>

#include "base/messages.h"
#include "base/progress.h"
#include "base/settings.h"
#include "mesh/mesh.h"
#include "points/direction_index.h"

void Mesh::optimize()
{
    if (!settings.transformations.empty()) {
        // The transformations run after reading and would have to move vertices
        // and normals shared as one point in two different ways.
        printError("Sorry, can't optimize when using transformations (see documentation)\n");
        return;
    }
    printStatus("Optimizing...\n");

    // Every stored point is tagged with its position in visiting order, so that
    // a normal finds its own position, and its cached answer, in constant time.
    std::vector<Point*> order;
    order.reserve(pointCount);
    for (PointSet& set : groups) {
        for (Point* p : set) {
            p->index = static_cast<int32_t>(order.size());
            order.push_back(p);
        }
    }
    const size_t count = order.size();
    DirectionIndex index(std::move(order), settings.optimizeTolerance);
    const std::vector<Point*>& stored = index.points();

    // All answers are taken against the store as it was before this pass (no
    // set changes during it), so each normal point is looked up once.
    constexpr uint32_t unknown = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> answer(count, unknown);  // position of the match, or count for none
    ProgressScope progress("Optimizing", triangles.size());
    for (Triangle& t : triangles) {
        progress.advance();
        if (!t.smooth) continue;
        for (Point*& normal : t.normals) {
            if (!normal) continue;
            auto position = static_cast<uint32_t>(normal->index);
            if (position >= count || stored[position] != normal) {
                // Not a point of this mesh: nothing stops the search early.
                if (Point* match = index.firstMatch(*normal, count)) normal = match;
                continue;
            }
            if (answer[position] == unknown) {
                Point* match = index.firstMatch(*normal, position);
                answer[position] = match ? static_cast<uint32_t>(match->index) : static_cast<uint32_t>(count);
            }
            if (answer[position] < count) normal = stored[answer[position]];
        }
    }

    uint32_t removed = removeUnusedPoints();
    if (removed > 0) printStatus("%u points removed.\n", removed);
    else printStatus("No points could be removed.\n");
}

uint32_t Mesh::removeUnusedPoints()
{
    setGroupIndices(vertexGroup, 0);
    setGroupIndices(normalGroup, 0);
    for (Triangle& t : triangles) {
        for (Point* v : t.vertices)
            if (v) v->index = 1;
        if (!t.smooth) continue;
        for (Point* n : t.normals)
            if (n) n->index = 1;
    }
    return removePointsWithIndex(0);
}
