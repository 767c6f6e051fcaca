// The lists of a mesh2 block as read, before they become triangles: shared by
// the mesh2 reader and the readers of other programs' indexed model files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

#include "mesh/mesh.h"

// An entry of a vector list. Once a face has stored it (exact points only),
// it holds the stored point instead: y is then a NaN, which no entry read
// from text is, and x holds the point's address. So the lists need no room
// beside the coordinates for what they have become.
struct VectorEntry {
    double x, y, z;

    Point* stored() const
    {
        if (!std::isnan(y)) return nullptr;
        Point* p;
        std::memcpy(&p, &x, sizeof p);
        return p;
    }
    void store(Point* p)
    {
        static_assert(sizeof p <= sizeof x);
        std::memcpy(&x, &p, sizeof p);
        y = std::numeric_limits<double>::quiet_NaN();
    }
};

struct VectorList {
    VectorList(const char* list, const char* entry) : name(list), entryName(entry) {}
    const char* name;
    const char* entryName;  // what one entry is, for messages
    bool given = false;
    std::vector<VectorEntry> entries;
};

struct IndexList {
    explicit IndexList(const char* list) : name(list) {}
    const char* name;
    bool given = false;
    // Three an entry; a deque's small blocks, freed as the faces are added,
    // are what the point store's own blocks then reuse.
    std::deque<uint32_t> indices;
    size_t entries = 0;
    // The largest index and where it stood: checked once the list it names is known.
    uint32_t largest = 0;
    size_t largestEntry = 0;
    uint32_t largestLine = 0;
};

struct Mesh2Lists {
    VectorList vertices{"vertex_vectors", "vertex"};
    VectorList normals{"normal_vectors", "normal"};
    IndexList faces{"face_indices"};
    IndexList normalIndices{"normal_indices"};
    IndexList uvIndices{"uv_indices"};  // read when the block's uv is kept
    long long uvCount = -1;             // entries of uv_vectors, when it is kept
    long long textureCount = -1;        // entries of texture_list, when it is kept
};

inline Point pointOf(const VectorEntry& e)
{
    return Point{e.x, e.y, e.z, 0};
}

// Whether the face whose three vertex indices v points to is degenerate
// under the rules (the test -d drops it by, on the entries as read).
template <typename Indices>
bool isDegenerateFace(const PointRules& rules, const VectorList& vertices, Indices v)
{
    return isDegenerate(rules, pointOf(vertices.entries[v[0]]), pointOf(vertices.entries[v[1]]),
                        pointOf(vertices.entries[v[2]]));
}

// The triangles the lists stand for, added to the mesh as the block's
// expansion into triangle items adds them; on the threads where onThreads
// allows and the block is large enough (mesh/mesh2_reader.cpp). The face
// index lists are used up; every index must name an entry.
void addListedFaces(Mesh& mesh, Mesh2Lists& lists, bool onThreads);
