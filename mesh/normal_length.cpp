// -n: the normal points scaled to the normal length (rounded under -r), and
// normals that thereby become equal merged into one point.
#include <cmath>
#include <unordered_map>

#include "base/settings.h"
#include "mesh/mesh.h"

void Mesh::normalizeNormals()
{
    PointSet& normals = groups[normalGroup];
    if (normals.empty()) return;
    for (Point* p : normals) {
        double length = std::sqrt(p->x * p->x + p->y * p->y + p->z * p->z);
        if (length > 0) {
            double f = settings.normalLength / length;
            p->x = p->x * f;
            p->y = p->y * f;
            p->z = p->z * f;
        }
        if (rules().rounding) rules().roundPoint(*p);
    }
    // The set was ordered by the old coordinates: build it anew, merging.
    PointSet rebuilt(rules());
    std::unordered_map<Point*, Point*> merged;
    for (Point* p : normals) {
        auto [kept, inserted] = rebuilt.insert(p);
        if (!inserted) {
            merged.emplace(p, kept);
            --pointCount;
        }
    }
    normals = std::move(rebuilt);
    if (merged.empty()) return;
    for (Triangle& t : triangles) {
        if (!t.smooth) continue;
        for (Point*& n : t.normals) {
            auto it = merged.find(n);
            if (it != merged.end()) n = it->second;
        }
    }
}

