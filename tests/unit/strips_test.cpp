// The strip encoder: hand-made cases, and agreement with a plain front-scanning
// encoder on many random meshes (shared and reversed edges, repeated corners).
#include <gtest/gtest.h>

#include <deque>

#include <algorithm>
#include <random>
#include <string>

#include "base/settings.h"
#include "support.h"
#include "tzk/strips.h"

namespace {

using Codes = std::vector<uint32_t>;

// The encoder as the format describes it: a work list in mesh order, the first
// entry starts a strip, every search scans the list from its front.
Codes literalEncode(const std::vector<Triangle>& triangles)
{
    Codes codes;
    auto code = [](const Point* p) { return static_cast<uint32_t>(p->index) + 1; };
    for (bool smooth : {false, true}) {
        std::vector<const Triangle*> work;
        for (const Triangle& t : triangles)
            if (t.smooth == smooth) work.push_back(&t);
        while (!work.empty()) {
            if (!codes.empty()) codes.push_back(0);
            const Triangle* t = work.front();
            work.erase(work.begin());
            for (const Point* p : t->vertices) codes.push_back(code(p));
            if (smooth)
                for (const Point* p : t->normals) codes.push_back(code(p));
            int32_t a = t->vertices[1]->index;
            int32_t b = t->vertices[2]->index;
            int32_t na = smooth ? t->normals[1]->index : 0;
            int32_t nb = smooth ? t->normals[2]->index : 0;
            for (;;) {
                size_t taken = work.size();
                const Point* d = nullptr;
                const Point* nd = nullptr;
                for (size_t w = 0; w < work.size() && taken == work.size(); ++w) {
                    const Triangle& c = *work[w];
                    int32_t c0 = c.vertices[0]->index, c1 = c.vertices[1]->index, c2 = c.vertices[2]->index;
                    int i = -1, j = -1, r = -1;  // positions holding a and b, and the remaining one
                    if (c0 == a && c1 == b) i = 0, j = 1, r = 2;
                    if (c0 == a && c2 == b) i = 0, j = 2, r = 1;
                    if (c1 == a && c2 == b) i = 1, j = 2, r = 0;
                    if (c1 == a && c0 == b) i = 1, j = 0, r = 2;
                    if (c2 == a && c0 == b) i = 2, j = 0, r = 1;
                    if (c2 == a && c1 == b) i = 2, j = 1, r = 0;
                    if (i < 0) continue;
                    if (smooth && (c.normals[i]->index != na || c.normals[j]->index != nb)) continue;
                    taken = w;
                    d = c.vertices[r];
                    nd = c.normals[r];
                }
                if (taken == work.size()) break;
                work.erase(work.begin() + static_cast<ptrdiff_t>(taken));
                codes.push_back(code(d));
                if (smooth) codes.push_back(code(nd));
                a = b;
                b = d->index;
                if (smooth) {
                    na = nb;
                    nb = nd->index;
                }
            }
        }
    }
    return codes;
}

Codes encode(const std::vector<Triangle>& triangles)
{
    std::deque<uint32_t> codes = {99, 98};  // left over from an earlier encoding
    encodeStripCodes(triangles, codes);
    return Codes(codes.begin(), codes.end());
}

std::string show(const Codes& codes)
{
    std::string s;
    for (uint32_t c : codes) s += std::to_string(c) + ",";
    return s;
}

// Points addressed by their index alone, as the encoder sees them.
struct Pool {
    explicit Pool(size_t n) : points(n)
    {
        for (size_t i = 0; i < n; ++i) points[i].index = static_cast<int32_t>(i);
    }
    Point* operator[](size_t i) { return &points.at(i); }
    std::vector<Point> points;
};

struct Shape {
    int c[3];
    int n[3];  // all -1 for a flat triangle
};

std::vector<Triangle> build(Pool& pool, const std::vector<Shape>& shapes)
{
    std::vector<Triangle> triangles;
    for (const Shape& s : shapes) {
        Triangle t;
        t.smooth = s.n[0] >= 0;
        for (int i = 0; i < 3; ++i) {
            t.vertices[i] = pool[static_cast<size_t>(s.c[i])];
            if (t.smooth) t.normals[i] = pool[static_cast<size_t>(s.n[i])];
        }
        triangles.push_back(t);
    }
    return triangles;
}

constexpr int F = -1;  // no normals

TEST(Strips, Cases)
{
    struct Case {
        const char* what;
        std::vector<Shape> triangles;
        const char* codes;
    };
    // Normal points are 10 and up.
    const Case cases[] = {
        {"no triangles", {}, ""},
        {"one flat triangle", {{{4, 0, 7}, {F, F, F}}}, "5,1,8,"},
        {"shared edge in order", {{{0, 1, 2}, {F, F, F}}, {{1, 2, 3}, {F, F, F}}}, "1,2,3,4,"},
        {"shared edge reversed", {{{0, 1, 2}, {F, F, F}}, {{2, 1, 3}, {F, F, F}}}, "1,2,3,4,"},
        {"edge 0-1 is not the open edge", {{{0, 1, 2}, {F, F, F}}, {{0, 1, 3}, {F, F, F}}}, "1,2,3,0,1,2,4,"},
        {"the search restarts at the front",
         {{{0, 1, 2}, {F, F, F}}, {{2, 3, 4}, {F, F, F}}, {{3, 2, 1}, {F, F, F}}},
         "1,2,3,4,5,"},
        {"smooth strip continues on equal normals",
         {{{0, 1, 2}, {10, 11, 12}}, {{2, 1, 3}, {12, 11, 13}}},
         "1,2,3,11,12,13,4,14,"},
        {"smooth triangle with another normal on the edge starts a strip",
         {{{0, 1, 2}, {10, 11, 12}}, {{1, 2, 3}, {11, 10, 12}}},
         "1,2,3,11,12,13,0,2,3,4,12,11,13,"},
        {"the first triangle whose normals match is taken, not the first with the edge",
         {{{0, 1, 2}, {10, 10, 10}}, {{1, 2, 3}, {10, 11, 10}}, {{2, 1, 4}, {10, 10, 12}}},
         "1,2,3,11,11,11,5,13,0,2,3,4,11,12,11,"},
        {"flat strips, a 0, then smooth strips",
         {{{0, 1, 2}, {10, 10, 10}}, {{3, 4, 5}, {F, F, F}}, {{1, 2, 6}, {10, 10, 11}}, {{5, 4, 6}, {F, F, F}}},
         "4,5,6,7,0,1,2,3,11,11,11,7,12,"},
        {"smooth only: no 0 before the first strip", {{{0, 1, 2}, {10, 11, 12}}}, "1,2,3,11,12,13,"},
        // Corners (1,2,1) against the edge 1-2 meet cases 1 and 6; case 6 is the
        // one that counts, so its normals (positions 2 and 1) must match.
        {"repeated corners: the last case decides the normals",
         {{{0, 1, 2}, {10, 11, 12}}, {{1, 2, 1}, {11, 12, 13}}},
         "1,2,3,11,12,13,0,2,3,2,12,13,14,"},
        {"repeated corners: the last case gives the remaining normal",
         {{{0, 1, 2}, {10, 11, 12}}, {{1, 2, 1}, {13, 12, 11}}},
         "1,2,3,11,12,13,2,14,"},
        {"repeated corners in the open edge",
         {{{0, 1, 1}, {F, F, F}}, {{2, 1, 1}, {F, F, F}}, {{1, 1, 1}, {F, F, F}}},
         "1,2,2,3,0,2,2,2,"},
    };
    for (const Case& c : cases) {
        Pool pool(20);
        std::vector<Triangle> triangles = build(pool, c.triangles);
        EXPECT_EQ(show(encode(triangles)), c.codes) << c.what;
        EXPECT_EQ(show(literalEncode(triangles)), c.codes) << c.what << " (reference encoder)";
    }
}

// A mesh whose triangles point into its own pools of corner and normal points.
struct RandomMesh {
    std::vector<Point> corners;
    std::vector<Point> normals;
    std::vector<Triangle> triangles;
};

enum class Kind { Flat, Smooth, Mixed };

// Small pools make edges shared often; half the triangles are built on an edge
// of an earlier one (in either direction, at random positions) so that long
// strips, ties between candidates and repeated corners all occur.
RandomMesh randomMesh(std::mt19937& rng, Kind kind, size_t count, size_t cornerPool, size_t normalPool,
                      int32_t firstIndex)
{
    RandomMesh m;
    m.corners.resize(cornerPool);
    m.normals.resize(normalPool);
    for (size_t i = 0; i < cornerPool; ++i) m.corners[i].index = firstIndex + static_cast<int32_t>(i);
    // Normal indices overlap the corner indices in some meshes: only equality
    // within one role matters.
    int32_t normalBase = rng() % 2 ? firstIndex : firstIndex + static_cast<int32_t>(cornerPool);
    for (size_t i = 0; i < normalPool; ++i) m.normals[i].index = normalBase + static_cast<int32_t>(i);

    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (size_t k = 0; k < count; ++k) {
        Triangle t;
        t.smooth = kind == Kind::Smooth || (kind == Kind::Mixed && rng() % 2);
        for (int i = 0; i < 3; ++i) {
            t.vertices[i] = &m.corners[pick(cornerPool)];
            t.normals[i] = &m.normals[pick(normalPool)];
        }
        if (k > 0 && rng() % 2) {
            const Triangle& from = m.triangles[pick(k)];
            int p = static_cast<int>(pick(3));
            int q = (p + 1 + static_cast<int>(pick(2))) % 3;
            int slots[3] = {0, 1, 2};
            std::shuffle(slots, slots + 3, rng);
            t.vertices[slots[0]] = from.vertices[p];
            t.vertices[slots[1]] = from.vertices[q];
            if (from.smooth && rng() % 4) {
                t.normals[slots[0]] = from.normals[p];
                t.normals[slots[1]] = from.normals[q];
            }
        }
        if (rng() % 8 == 0) t.vertices[pick(3)] = t.vertices[pick(3)];
        if (!t.smooth)
            for (Point*& n : t.normals) n = nullptr;
        m.triangles.push_back(t);
    }
    return m;
}

TEST(Strips, AgreesWithFrontScanOnRandomMeshes)
{
    std::mt19937 rng(20240611);
    const Kind kinds[] = {Kind::Flat, Kind::Smooth, Kind::Mixed};
    for (int i = 0; i < 6000; ++i) {
        Kind kind = kinds[i % 3];
        size_t count = rng() % 50;
        size_t cornerPool = 3 + rng() % 10;
        size_t normalPool = 1 + rng() % 4;
        int32_t firstIndex = rng() % 4 ? 0 : static_cast<int32_t>(rng() % 1000);
        RandomMesh m = randomMesh(rng, kind, count, cornerPool, normalPool, firstIndex);
        ASSERT_EQ(show(encode(m.triangles)), show(literalEncode(m.triangles))) << "mesh " << i;
    }
}

TEST(Strips, AgreesWithFrontScanOnLargerMeshes)
{
    std::mt19937 rng(77);
    for (int i = 0; i < 30; ++i) {
        Kind kind = i % 3 == 0 ? Kind::Flat : i % 3 == 1 ? Kind::Smooth : Kind::Mixed;
        size_t count = 500 + rng() % 1500;
        size_t cornerPool = 20 + rng() % 400;
        RandomMesh m = randomMesh(rng, kind, count, cornerPool, 1 + rng() % 3, 0);
        ASSERT_EQ(show(encode(m.triangles)), show(literalEncode(m.triangles))) << "mesh " << i;
    }
}

// Point indices spread over more than 2^21 values: the encoder keeps the
// corners three words a triangle instead of one.
TEST(Strips, AgreesWithFrontScanWhenIndicesSpreadWide)
{
    std::mt19937 rng(5);
    for (int i = 0; i < 12; ++i) {
        Kind kind = i % 3 == 0 ? Kind::Flat : i % 3 == 1 ? Kind::Smooth : Kind::Mixed;
        RandomMesh m = randomMesh(rng, kind, 200 + rng() % 200, 30, 1 + rng() % 3, 0);
        for (size_t k = 0; k < m.corners.size(); ++k) m.corners[k].index = static_cast<int32_t>(k * 100003 + rng() % 100);
        ASSERT_EQ(show(encode(m.triangles)), show(literalEncode(m.triangles))) << "mesh " << i;
    }
}

// A grid of quads split into two triangles each, in the orders a modeller
// writes them, with one normal per corner as a smooth surface has.
TEST(Strips, AgreesWithFrontScanOnGrids)
{
    const size_t side = 30;
    for (int variant = 0; variant < 4; ++variant) {
        Pool corners((side + 1) * (side + 1));
        Pool normals((side + 1) * (side + 1));
        std::vector<Triangle> triangles;
        for (size_t y = 0; y < side; ++y) {
            for (size_t x = 0; x < side; ++x) {
                size_t p = y * (side + 1) + x;
                size_t quad[4] = {p, p + 1, p + side + 2, p + side + 1};
                size_t halves[2][3] = {{quad[0], quad[1], quad[2]}, {quad[0], quad[2], quad[3]}};
                if (variant % 2) std::swap(halves[1][0], halves[1][2]);
                for (auto& h : halves) {
                    Triangle t;
                    t.smooth = variant >= 2;
                    for (int i = 0; i < 3; ++i) {
                        t.vertices[i] = corners[h[i]];
                        if (t.smooth) t.normals[i] = normals[h[i]];
                    }
                    triangles.push_back(t);
                }
            }
        }
        Codes codes = encode(triangles);
        ASSERT_EQ(show(codes), show(literalEncode(triangles))) << "variant " << variant;
    }
}

// Collected and indexed on several threads, even small passes, and the
// strips guessed ahead there in pieces of a few start positions (so that
// most pieces meet strips of earlier ones) or of many: the same codes, and
// both guessed strips and strips walked where a guess failed, and with few
// positions, waves guessed again after a strip that ran past them.
TEST(Strips, BuiltOnThreadsAgreesWithFrontScan)
{
    ScopedSettings scoped;
    settings.threads = 4;
    const StripBuilding saved = stripBuilding;
    stripBuilding.minParallel = 1;
    std::mt19937 rng(31);
    for (size_t positions : {size_t{3}, size_t{1024}}) {
        stripBuilding.guessedPositions = positions;
        const StripBuilding before = stripBuilding;
        for (int i = 0; i < 300; ++i) {
            Kind kind = i % 3 == 0 ? Kind::Flat : i % 3 == 1 ? Kind::Smooth : Kind::Mixed;
            size_t count = 2 + rng() % (i < 200 ? 60 : 1500);
            RandomMesh m =
                randomMesh(rng, kind, count, 3 + rng() % 200, 1 + rng() % 3, static_cast<int32_t>(rng() % 50));
            if (i % 10 == 0)  // spread past what one word a triangle holds
                for (size_t k = 0; k < m.corners.size(); ++k)
                    m.corners[k].index = static_cast<int32_t>(k * 20011 + rng() % 100);
            ASSERT_EQ(show(encode(m.triangles)), show(literalEncode(m.triangles))) << "mesh " << i << " of " << positions;
        }
        EXPECT_GT(stripBuilding.parallelPasses, before.parallelPasses + 250);
        EXPECT_GT(stripBuilding.guessedStrips, before.guessedStrips + 1000) << positions;
        EXPECT_GT(stripBuilding.walkedStrips, before.walkedStrips + 100) << positions;
        if (positions == 3) {
            EXPECT_GT(stripBuilding.wavesCut, before.wavesCut + 10);
        }
    }
    stripBuilding = saved;
}

}  // namespace

// Many smooth triangles around few edges, their normals from a small pool: a
// search must pass over the triangles whose normals do not fit without walking
// them again and again, and still take the one the rules take.
std::vector<Triangle> fan(std::mt19937& rng, Pool& corners, Pool& normals, size_t count, size_t edges,
                          size_t normalPool)
{
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<Triangle> triangles;
    for (size_t k = 0; k < count; ++k) {
        Triangle t;
        t.smooth = true;
        int slots[3] = {0, 1, 2};
        std::shuffle(slots, slots + 3, rng);
        size_t edge = pick(edges);
        t.vertices[slots[0]] = corners[2 * edge];
        t.vertices[slots[1]] = corners[2 * edge + 1];
        t.vertices[slots[2]] = corners[2 * edges + pick(corners.points.size() - 2 * edges)];
        if (rng() % 10 == 0) t.vertices[slots[2]] = t.vertices[slots[pick(2)]];
        for (Point*& n : t.normals) n = normals[pick(normalPool)];
        triangles.push_back(t);
    }
    return triangles;
}

TEST(Strips, AgreesWithFrontScanOnFans)
{
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        Pool corners(5 + rng() % 40);
        size_t normalPool = 1 + rng() % 6;
        Pool normals(normalPool);
        std::vector<Triangle> triangles = fan(rng, corners, normals, 10 + rng() % 300, 1 + rng() % 2, normalPool);
        ASSERT_EQ(show(encode(triangles)), show(literalEncode(triangles))) << "mesh " << i;
    }
}

// 80,000 triangles on one edge, each with normals of its own: linear, the
// encoder takes a fraction of a second; walking the rejected triangles at every
// strip took over ten. The ctest time limit of this test is five seconds.
TEST(Strips, FanWithDistinctNormalsIsNotQuadratic)
{
    const size_t n = 80000;
    Pool corners(n + 2);
    Pool normals(3 * n);
    std::vector<Triangle> triangles(n);
    for (size_t k = 0; k < n; ++k) {
        Triangle& t = triangles[k];
        t.smooth = true;
        t.vertices[0] = corners[k + 2];
        t.vertices[1] = corners[0];
        t.vertices[2] = corners[1];
        for (int c = 0; c < 3; ++c) t.normals[c] = normals[3 * k + static_cast<size_t>(c)];
    }
    std::deque<uint32_t> codes;
    encodeStripCodes(triangles, codes);
    // Every triangle a strip of its own: six codes, and a separator between.
    EXPECT_EQ(codes.size(), 7 * n - 1);
}

// 200,000 flat triangles on one edge, read on four threads, where the strips
// are guessed ahead: each strip takes the next triangle of the fan and ends.
// Guesses that pass over the fan's taken triangles again and again must stop
// and leave it to the walk in order, which skips them: linear, well under a
// second; passing over them at every search took 20. The ctest time limit
// of this test is five seconds.
TEST(Strips, FlatFanOnThreadsIsNotQuadratic)
{
    ScopedSettings scoped;
    settings.threads = 4;
    const size_t n = 200000;
    Pool corners(n + 2);
    std::vector<Triangle> triangles(n);
    for (size_t k = 0; k < n; ++k) {
        Triangle& t = triangles[k];
        t.vertices[0] = corners[k + 2];
        t.vertices[1] = corners[0];
        t.vertices[2] = corners[1];
    }
    const uint64_t before = stripBuilding.walkedStrips + stripBuilding.guessedStrips;
    std::deque<uint32_t> codes;
    encodeStripCodes(triangles, codes);
    // Strips of two triangles (three codes and one), a separator between.
    EXPECT_EQ(codes.size(), 5 * (n / 2) - 1);
    EXPECT_EQ(stripBuilding.walkedStrips + stripBuilding.guessedStrips, before + n / 2);
}
