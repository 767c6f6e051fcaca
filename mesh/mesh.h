// Triangle meshes: triangles referring to stored vertex points (group 0) and
// normal points (group 1), scene reading, the status report, normal separation.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "mesh/block_extras.h"
#include "points/point_group.h"
#include "points/text_cache.h"
#include "scene/input_hint.h"

class ChunkedReading;

// How a scene read of one block ended, when it kept no mesh.
enum class ReadEnd {
    Mesh,          // a mesh was read (readPov returned true)
    EmptyBlock,    // a closed block without triangles: reading goes on
    NoMoreMeshes,  // no further mesh keyword (with -m: the end of the input)
    Error,         // reported; the whole read fails
};

// How a mesh's triangles go into a TZK record: as index records (TZK1) or as
// triangle strips (TZK3).
enum class Encoding { Indices, Strips };

struct Triangle {
    Point* vertices[3] = {nullptr, nullptr, nullptr};
    Point* normals[3] = {nullptr, nullptr, nullptr};  // null in a flat triangle
    bool smooth = false;
};
// The memory figures of large meshes are counted in these.
static_assert(sizeof(Triangle) == 56 || sizeof(void*) != 8);

// The storage a list holds beyond its triangles, up to the first n, cut into
// pieces whose pages a task touches first: the kernel's page setup is most
// of the cost of growing a long list, and on one thread it took as long as
// the parallel work around it. The list's capacity must hold n.
class FreshPages {
public:
    FreshPages(std::vector<Triangle>& triangles, size_t n);
    // Any stretch of memory not yet touched.
    FreshPages(void* begin, size_t bytes) : begin_(static_cast<char*>(begin)), bytes_(bytes) {}
    size_t pieces() const { return (bytes_ + piece - 1) / piece; }
    void touch(size_t k) const;

private:
    static constexpr size_t piece = size_t{256} << 10;
    char* begin_;
    size_t bytes_;
};

// Grows the list to n triangles, the new ones zero as resize makes them; a
// long list's new pages are touched on the threads first.
void growTriangles(std::vector<Triangle>& triangles, size_t n);

// Writers walk the triangles in order, but the points they name lie anywhere
// in memory: fetching those of a triangle a few ahead overlaps the misses.
constexpr size_t fetchAhead = 8;
inline void fetchPoints(const Triangle& t)
{
    for (const Point* p : t.vertices) __builtin_prefetch(p);
    if (t.smooth)
        for (const Point* p : t.normals) __builtin_prefetch(p);
}

class Mesh : public PointGroup {
public:
    // The groups of the point store: the vertex points, which the limits
    // follow, and the normal points.
    static constexpr int vertexGroup = 0;
    static constexpr int normalGroup = 1;

    explicit Mesh(Encoding encoding);

    const char* name() const override { return "mesh"; }
    bool readPov(InputSource& source) override;
    bool readCompressed(InputSource& source) override;  // tzk/mesh_reader.cpp
    bool writePov(TextOutput& output) override;         // mesh/scene_writers.cpp
    bool writeMesh2(TextOutput& output) override;       // mesh/scene_writers.cpp
    bool writeCompressed(TextOutput& output) override;  // tzk/mesh_writer.cpp
    void listLargeBlocks(std::vector<SpentBlock>& out) override;

    // Adds a triangle of n entries (3 vertices, or 6: vertex and normal
    // alternating) as a scene item gives them: rounded under -r, dropped when
    // degenerate. Returns its number among the kept faces, or BlockExtras::none.
    size_t addTriangle(const Point* entries, int n);
    // After the last triangle of a block: -n, the status report, -o and the
    // end of reading; false for a block without triangles (readEnd says so).
    bool finishRead();
    bool readTriangle(Tokenizer& tokenizer);
    bool readSmoothTriangle(Tokenizer& tokenizer);
    // The items of a mesh block up to the brace that closes it (or, with -m,
    // to the end of the input); false after a reported error.
    bool readMeshItems(Tokenizer& tokenizer, int64_t depth);
    // The lists of a mesh2 block whose '{' is taken, up to its closing brace,
    // and the triangles they give (mesh/mesh2_reader.cpp).
    bool readMesh2Items(Tokenizer& tokenizer);
    bool writeCompressedStrips(TextOutput& output);  // tzk/mesh_writer.cpp
    // -k: the block as the dialect asked for writes it, with what the block
    // held besides its geometry (mesh/kept_writers.cpp).
    bool writeKept(TextOutput& output, bool mesh2);
    // Up to count TZK1 records of one kind read a window at a time on the
    // worker threads; returns how many. window: the size to try, carried from
    // call to call (tzk/mesh_reader.cpp).
    uint32_t readRecordsInPieces(Tokenizer& tokenizer, uint32_t count, bool smooth, size_t& window);
    // The strip codes kept in stripCodes, for tests: the writer streams them.
    void encodeStrips();                             // tzk/mesh_writer.cpp
    void printReport();
    // Gives every normal a point of the normal group: normals that share a
    // vertex point get a copy of their own. The usual case (exact points, a
    // single list) is parted in one walk; tests switch that off to compare.
    void separateNormals();
    inline static bool separatesQuickly = true;
    inline static uint64_t normalsSeparatedQuickly = 0;
    // -o: lets normals share points of the same direction (mesh/normal_sharing.cpp).
    void optimize();
    uint32_t removeUnusedPoints();
    // -n: scales the normal points to the normal length, merging equal ones
    // (mesh/normal_length.cpp).
    void normalizeNormals();
    uint32_t flatCount() const { return static_cast<uint32_t>(triangles.size()) - smoothCount; }

    std::vector<Triangle> triangles;
    uint32_t smoothCount = 0;
    uint32_t degenerateCount = 0;
    std::vector<uint32_t> stripCodes;  // filled by encodeStrips only (tests)
    bool extraCompressed;  // read from a TZK3 record
    ReadEnd readEnd = ReadEnd::Mesh;  // set by readPov
    // The parallel reading of the input, when the container reads it so.
    ChunkedReading* chunked = nullptr;
    // Where the words for the hints go that the search for blocks passes.
    SeenWords* seen = nullptr;
    // What the block holds besides its geometry, when the container gathers it.
    std::unique_ptr<BlockExtras> extras;
    // The triangles the current read has kept so far, in file order.
    size_t facesRead = 0;

private:
    bool separateNormalsQuickly();
    // One corner as read quickly: its value, and the stored point when its
    // text was recognised, else the text for remembering it.
    // Plain fields without initial values: six are set up for every triangle.
    struct Corner {
        double x, y, z;
        Point* known;
        const char* text;
        size_t length;
        uint64_t hash;
    };
    bool readCorners(Tokenizer& tokenizer, int n, const char* context);
    // addTriangle's work on entries already rounded; quick: the corners as
    // readCornersQuickly found them, or null.
    size_t storeTriangle(const Point* entries, int n, const Corner* quick);
    // The rest of a triangle item after its corners, up to its closing brace,
    // read for its uv and texture; face: the kept triangle's number, or none.
    bool readTail(Tokenizer& tokenizer, size_t face);
    // The writers' pieces (mesh/scene_writers.cpp): the -p lines of the
    // triangles, and the face_indices (or normal_indices) entries of a mesh
    // whose triangles are all flat or all smooth.
    void writeTriangles(TextOutput& out);
    void writeFaceList(TextOutput& out, bool normals);
    bool readCornersQuickly(Tokenizer& tokenizer, Corner* corners, int n);

    // Per group while a large block is read without rounding or epsilon.
    std::unique_ptr<TextCache[]> textCaches_;
};

// Two vertex entries coincide under the rules, tested (0,1), (0,2), (1,2).
bool isDegenerate(const PointRules& rules, const Point& a, const Point& b, const Point& c);
