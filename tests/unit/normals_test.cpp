// Normal optimisation: direction matching, marking and removing points, the
// messages of -o, and the direction search tree checked against the plain scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh/mesh.h"
#include "points/direction_index.h"
#include "support.h"

namespace {

std::vector<Point*> storeOrder(PointGroup& store)
{
    std::vector<Point*> order;
    for (PointGroup::PointSet& set : store.groups)
        for (Point* p : set) order.push_back(p);
    return order;
}

// What the tree answers for a stored point n: the first match before n itself.
Point* treeAnswer(PointGroup& store, const Point* n)
{
    std::vector<Point*> order = storeOrder(store);
    size_t position = 0;
    while (position < order.size() && order[position] != n) ++position;
    DirectionIndex index(order, settings.optimizeTolerance);
    return index.firstMatch(*n, position);
}

class Normals : public ::testing::Test {
protected:
    // A mesh of one smooth triangle on three fixed vertices and the given normals.
    static void addSmooth(Mesh& m, Point n0, Point n1, Point n2)
    {
        addTriangle(m, smoothTriangle(m.addPoint(pt(0, 0, 0), 0), m.addPoint(pt(1, 0, 0), 0),
                                      m.addPoint(pt(0, 1, 0), 0), m.addPoint(n0, 1), m.addPoint(n1, 1),
                                      m.addPoint(n2, 1)));
    }
    static std::string optimize(Mesh& m)
    {
        return stderrOf([&] { m.optimize(); });
    }

    ScopedSettings scope_;
};

TEST_F(Normals, FindSameDirection)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Stored {
        Point p;
        int group;
    };
    struct Case {
        const char* what;
        std::vector<Stored> points;
        Point query;  // stored in group 1
        int expected;  // into points, -1 for none
        double tolerance = 0.001;
    };
    const Case cases[] = {
        {"the longer of two equal directions takes the earlier", {{pt(0, 0, 2), 1}}, pt(0, 0, 5), 0},
        {"the earlier one finds nothing", {{pt(0, 0, 5), 1}}, pt(0, 0, 2), -1},
        {"a vertex comes before every normal", {{pt(0, 0, 7), 0}, {pt(0, 0, 5), 1}}, pt(0, 0, 2), 0},
        {"the first match wins, not the closest",
         {{pt(-0.0009, 0, 10), 0}, {pt(0, 0, 10), 0}},
         pt(0, 0, 1),
         0},
        {"same direction, other length", {{pt(1, 0, 0), 1}}, pt(2, 0, 0), 0},
        {"0.01 off in y is 0.1 at length 10", {{pt(1, 0, 0), 1}}, pt(1, 0.01, 0), -1},
        {"a zero vector matches a vertex at the origin", {{pt(0, 0, 0), 0}}, pt(0, 0, 0), 0},
        {"and nothing else", {{pt(0, 0, 1), 0}, {pt(-1, 0, 0), 1}}, pt(0, 0, 0), -1},
        {"x a fifth of the tolerance apart is twice it at length 10",
         {{pt(0.6, 0.8, 0), 1}},
         pt(0.6002, std::sqrt(1 - 0.6002 * 0.6002), 0),
         -1},
        {"a twentieth is within it",
         {{pt(0.6, 0.8, 0), 1}},
         pt(0.60005, std::sqrt(1 - 0.60005 * 0.60005), 0),
         0},
        {"the tolerance is inclusive", {{pt(0, 6, 8), 1}}, pt(0, 8, 6), 0, 2.0},
        {"and exact", {{pt(0, 6, 8), 1}}, pt(0, 8, 6), -1, std::nextafter(2.0, 0.0)},
        {"a later point never matches", {{pt(5, 5, 5), 1}}, pt(-1, -1, -1), -1, 100},
        {"a huge tolerance takes the very first point",
         {{pt(0, 1, 0), 0}, {pt(1, 0, 0), 0}, {pt(0, 0, -1), 1}},
         pt(0, 0, 1),
         0,
         100},
        // A length not above 0 gives the direction (0, 0, 0), whatever the
        // coordinates; tolerance 0 shows the vector itself is not compared.
        {"a vector whose squares underflow has the zero direction", {{pt(0, 0, 0), 0}}, pt(1e-200, 0, 0), 0, 0},
        {"so do two such vectors, pointing any way", {{pt(0, -1e-170, 0), 1}}, pt(1e-200, 0, 0), 0, 0},
        {"a short vector whose squares do not underflow keeps its direction",
         {{pt(0, 0, 0), 0}, {pt(1, 0, 0), 0}},
         pt(1e-150, 0, 0),
         1},
        {"a NaN coordinate gives the zero direction too", {{pt(1, 0, 0), 0}, {pt(0, 0, 0), 0}}, pt(nan, 0, 0), 1},
        {"an infinite one matches nothing", {{pt(1, 0, 0), 0}}, pt(0, inf, 0), -1, inf},
        {"earlier NaN points are passed over", {{pt(nan, 0, 0), 0}, {pt(0, 1, 0), 1}}, pt(0, 2, 0), 1},
        {"a negative tolerance matches nothing", {{pt(1, 0, 0), 0}}, pt(1, 0, 0), -1, -1},
        {"tolerance 0 needs equal scaled vectors", {{pt(0, 0, 3), 1}}, pt(0, 0, 6), 0, 0},
    };
    for (const Case& c : cases) {
        settings.optimizeTolerance = c.tolerance;
        Mesh m(Encoding::Indices);
        std::vector<Point*> stored;
        for (const Stored& s : c.points) stored.push_back(m.addPoint(s.p, s.group));
        Point* query = m.addPoint(c.query, 1);
        Point* expected = c.expected < 0 ? nullptr : stored[static_cast<size_t>(c.expected)];
        EXPECT_EQ(m.findSameDirection(query), expected) << c.what;
        EXPECT_EQ(treeAnswer(m, query), expected) << c.what;
    }
}

TEST_F(Normals, MarksAndRemoval)
{
    Mesh m(Encoding::Indices);
    Point* a = m.addPoint(pt(1, 2, 3), 0);
    Point* b = m.addPoint(pt(4, 5, 6), 0);
    m.addPoint(pt(0, 0, 1), 1);
    m.addPoint(pt(0, 1, 0), 1);
    m.setGroupIndices(0, 1);
    m.setGroupIndices(1, 0);
    EXPECT_EQ(m.removePointsWithIndex(7), 0u);
    EXPECT_EQ(m.pointCount, 4u);

    b->index = 0;
    EXPECT_EQ(m.removePointsWithIndex(0), 3u);
    EXPECT_EQ(m.pointCount, 1u);
    EXPECT_EQ(storeOrder(m), std::vector<Point*>{a});
    EXPECT_EQ(a->x, 1);  // the kept point is untouched
}

TEST_F(Normals, OptimizeSharesOneDirection)
{
    Mesh m(Encoding::Indices);
    addSmooth(m, pt(0, 0, 1), pt(0, 0, 2), pt(0, 0, 3));
    Point* first = m.triangles[0].normals[0];
    EXPECT_EQ(optimize(m), "Optimizing...\n2 points removed.\n");
    for (Point* n : m.triangles[0].normals) EXPECT_EQ(n, first);
    EXPECT_EQ(m.pointCount, 4u);
    EXPECT_EQ(m.groups[1].size(), 1u);
}

TEST_F(Normals, OptimizeWithoutSmoothTriangles)
{
    Mesh m(Encoding::Indices);
    Triangle t;
    t.vertices[0] = m.addPoint(pt(0, 0, 0), 0);
    t.vertices[1] = m.addPoint(pt(0, 0, 1), 0);
    t.vertices[2] = m.addPoint(pt(0, 0, 2), 0);
    m.triangles.push_back(t);
    EXPECT_EQ(optimize(m), "Optimizing...\nNo points could be removed.\n");
    EXPECT_EQ(m.pointCount, 3u);
    EXPECT_EQ(m.triangles[0].vertices[1]->z, 1);

    // A point no triangle uses goes even when no normal changes.
    m.addPoint(pt(9, 9, 9), 0);
    EXPECT_EQ(optimize(m), "Optimizing...\n1 points removed.\n");
    EXPECT_EQ(m.pointCount, 3u);
}

TEST_F(Normals, VertexPointsServeAsNormals)
{
    Mesh m(Encoding::Indices);
    Point* v = m.addPoint(pt(0, 0, 5), 0);
    addTriangle(m, smoothTriangle(v, m.addPoint(pt(1, 0, 0), 0), m.addPoint(pt(0, 1, 0), 0),
                                  m.addPoint(pt(0, 0, 1), 1), m.addPoint(pt(0, 0, 1), 1),
                                  m.addPoint(pt(0, 0, 1), 1)));
    EXPECT_EQ(optimize(m), "Optimizing...\n1 points removed.\n");
    for (Point* n : m.triangles[0].normals) EXPECT_EQ(n, v);
    EXPECT_TRUE(m.groups[1].empty());

    // An earlier vertex of the same direction is found first.
    Mesh e(Encoding::Indices);
    Point* earlier = e.addPoint(pt(0, 0, 2), 0);
    Point* later = e.addPoint(pt(0, 0, 5), 0);
    addTriangle(e, smoothTriangle(earlier, later, e.addPoint(pt(1, 0, 0), 0), e.addPoint(pt(0, 0, 1), 1),
                                  e.addPoint(pt(0, 0, 1), 1), e.addPoint(pt(0, 0, 1), 1)));
    optimize(e);
    EXPECT_EQ(e.triangles[0].normals[0], earlier);
}

TEST_F(Normals, ReplacementsAreNotChained)
{
    // n2 matches n1 and n3 matches n2, but n3 does not match n1: every answer
    // is taken against the store as it was, so n3 ends on n2, not on n1.
    Mesh m(Encoding::Indices);
    addSmooth(m, pt(0, 0, 10), pt(0.0008, 0, 10), pt(0.0016, 0, 10));
    Point* n1 = m.triangles[0].normals[0];
    Point* n2 = m.triangles[0].normals[1];
    EXPECT_EQ(optimize(m), "Optimizing...\n1 points removed.\n");
    EXPECT_EQ(m.triangles[0].normals[0], n1);
    EXPECT_EQ(m.triangles[0].normals[1], n1);
    EXPECT_EQ(m.triangles[0].normals[2], n2);
    EXPECT_EQ(m.groups[1].size(), 2u);
}

TEST_F(Normals, RefusedWithTransformationsAndQuiet)
{
    for (bool quiet : {false, true}) {
        settings = Settings{};
        settings.quiet = quiet;
        settings.transformations = {"-b-"};
        Mesh m(Encoding::Indices);
        addSmooth(m, pt(0, 0, 1), pt(0, 0, 2), pt(0, 0, 3));
        Triangle before = m.triangles[0];
        EXPECT_EQ(optimize(m), "Sorry, can't optimize when using transformations (see documentation)\n");
        EXPECT_EQ(m.pointCount, 6u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(m.triangles[0].normals[i], before.normals[i]);
    }

    // Quiet mode hides the status lines, not the work.
    settings = Settings{};
    settings.quiet = true;
    Mesh m(Encoding::Indices);
    addSmooth(m, pt(0, 0, 1), pt(0, 0, 2), pt(0, 0, 3));
    EXPECT_EQ(optimize(m), "");
    EXPECT_EQ(m.pointCount, 4u);
}

TEST_F(Normals, ReadingWithOptimization)
{
    settings.optimizeNormals = true;
    Mesh m(Encoding::Indices);
    bool ok = false;
    std::string err = readWith("mesh{smooth_triangle{<0,0,0><0,0,1><1,0,0><0,0,2><0,1,0><0,0,3>}}",
                               [&](InputSource& source) { return m.readPov(source); }, &ok);
    EXPECT_TRUE(ok);
    // The report still counts the points as read.
    EXPECT_EQ(err, "Found mesh with 1 smooth triangles and 6 points.\nOptimizing...\n2 points removed.\n");
    EXPECT_EQ(m.pointCount, 4u);
}

// Random stores built to make the tree's shortcuts matter: few base directions
// at many lengths, near misses around the tolerance, zero and degenerate
// vectors, collinear integer points, vertices along normal directions.
class RandomStore {
public:
    RandomStore(unsigned seed, double tolerance) : rng_(seed), tolerance_(tolerance)
    {
        size_t bases = 1 + rng_() % 12;
        for (size_t i = 0; i < bases; ++i) {
            std::normal_distribution<double> gauss;
            Point b = pt(gauss(rng_), gauss(rng_), gauss(rng_));
            if (rng_() % 3 == 0) b = pt(0, 0, rng_() % 2 ? 1 : -1);
            bases_.push_back(b);
        }
    }

    Point next()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const double lengths[] = {1, 2, 0.5, 3, 1e-3, 7.25, 10, 1e5};
        // Offsets in units of the tolerance at length 1 (a tenth of it at length 10).
        const double offsets[] = {0, 0.05, -0.05, 0.0999, 0.1, 0.1001, -0.1, 0.2, 0.15};
        std::uniform_real_distribution<double> unit(-1, 1);
        unsigned kind = rng_() % 100;
        if (kind < 2) return pt(0, 0, 0);
        if (kind < 3) {
            const Point odd[] = {pt(nan, 0, 0), pt(0, inf, 1), pt(1e200, 1e200, 0), pt(0, 1e-170, 0),
                                 pt(-0.0, 0, 0), pt(3e-162, 0, 1e-163)};
            return odd[rng_() % 6];
        }
        if (kind < 20) {
            std::uniform_int_distribution<int> small(-2, 2);
            return pt(small(rng_), small(rng_), small(rng_));
        }
        Point b = bases_[rng_() % bases_.size()];
        double t = std::isfinite(tolerance_) && tolerance_ > 0 && tolerance_ < 1 ? tolerance_ : 0.001;
        if (kind < 70) {
            b.x += t * offsets[rng_() % 9] * (rng_() % 2 ? 1 : -1);
            b.y += t * offsets[rng_() % 9];
            b.z += t * offsets[rng_() % 9];
        } else if (kind < 80) {
            b.x += t * 0.3 * unit(rng_);
            b.y += t * 0.3 * unit(rng_);
        }
        double f = lengths[rng_() % 8];
        return pt(b.x * f, b.y * f, b.z * f);
    }
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

private:
    std::mt19937 rng_;
    double tolerance_;
    std::vector<Point> bases_;
};

// The group of every stored point and its position in the group.
std::map<const Point*, std::pair<int, size_t>> positions(Mesh& m)
{
    std::map<const Point*, std::pair<int, size_t>> result;
    for (size_t g = 0; g < m.groups.size(); ++g) {
        size_t i = 0;
        for (Point* p : m.groups[g]) result[p] = {static_cast<int>(g), i++};
    }
    return result;
}

TEST_F(Normals, TreeAgreesWithScanOnRandomMeshes)
{
    const double tolerances[] = {0, 0.001, 0.5, 100};
    int replaced = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        for (double tolerance : tolerances) {
            settings = Settings{};
            settings.optimizeTolerance = tolerance;
            // Two identical meshes: one optimised with the tree, one by the scan.
            Mesh fast(Encoding::Indices), slow(Encoding::Indices);
            RandomStore random(seed, tolerance);
            unsigned triangles = 1 + random.pick(seed % 10 == 0 ? 200 : 40);
            for (unsigned i = 0; i < triangles; ++i) {
                Point corners[6];
                for (Point& c : corners) c = random.next();
                bool isSmooth = random.pick(5) != 0;
                for (Mesh* m : {&fast, &slow}) {
                    Triangle t;
                    t.smooth = isSmooth;
                    for (int k = 0; k < 3; ++k) {
                        t.vertices[k] = m->addPoint(corners[k], 0);
                        if (isSmooth) t.normals[k] = m->addPoint(corners[3 + k], 1);
                    }
                    m->triangles.push_back(t);
                    if (isSmooth) m->smoothCount++;
                }
            }
            SCOPED_TRACE("seed " + std::to_string(seed) + ", tolerance " + std::to_string(tolerance));

            // Every stored point, not only the normals, as a query.
            std::vector<Point*> order = storeOrder(fast);
            DirectionIndex index(order, tolerance);
            for (size_t i = 0; i < order.size(); ++i)
                ASSERT_EQ(index.firstMatch(*order[i], i), fast.findSameDirection(order[i])) << "point " << i;

            auto fastAt = positions(fast);
            auto slowAt = positions(slow);
            std::string status = optimize(fast);
            for (Triangle& t : slow.triangles) {
                if (!t.smooth) continue;
                for (Point*& n : t.normals) {
                    if (Point* r = slow.findSameDirection(n)) {
                        n = r;
                        ++replaced;
                    }
                }
            }
            uint32_t removed = slow.removeUnusedPoints();
            EXPECT_EQ(status, "Optimizing...\n" + (removed > 0 ? std::to_string(removed) + " points removed.\n"
                                                               : std::string("No points could be removed.\n")));
            ASSERT_EQ(fast.pointCount, slow.pointCount);
            for (size_t i = 0; i < fast.triangles.size(); ++i)
                for (int k = 0; k < 3; ++k) {
                    if (!fast.triangles[i].smooth) continue;
                    ASSERT_EQ(fastAt.at(fast.triangles[i].normals[k]), slowAt.at(slow.triangles[i].normals[k]))
                        << "triangle " << i << " corner " << k;
                }
        }
    }
    // The meshes must exercise replacement, not only its absence.
    EXPECT_GT(replaced, 1000);
}

// Enough normals for the searches to go to several threads in runs: the
// normals chosen are those of one thread. Scattered ones, and ones in a cone
// about as wide as the tolerance, whose searches build position trees.
TEST_F(Normals, SearchesOnThreadsAgreeWithOneThread)
{
    for (bool cone : {false, true}) {
        settings.optimizeTolerance = cone ? 0.001 : 0.01;
        std::vector<std::pair<int, size_t>> chosen[2];
        for (int run = 0; run < 2; ++run) {
            settings.threads = run == 0 ? 1 : 4;
            Mesh m(Encoding::Indices);
            RandomStore random(7, settings.optimizeTolerance);
            std::mt19937 rng(11);
            std::normal_distribution<double> narrow(0, 1e-4);
            std::uniform_real_distribution<double> cube(-100, 100);
            for (unsigned i = 0; i < 20000; ++i) {
                Triangle t;
                t.smooth = true;
                for (int k = 0; k < 3; ++k) {
                    t.vertices[k] = m.addPoint(cone ? pt(cube(rng), cube(rng), cube(rng)) : random.next(), 0);
                    t.normals[k] = m.addPoint(cone ? pt(narrow(rng), narrow(rng), 1) : random.next(), 1);
                }
                m.triangles.push_back(t);
                m.smoothCount++;
            }
            EXPECT_NE(optimize(m).find(" points removed."), std::string::npos);
            auto at = positions(m);
            for (const Triangle& t : m.triangles)
                for (const Point* n : t.normals) chosen[run].push_back(at.at(n));
        }
        EXPECT_EQ(chosen[0], chosen[1]) << (cone ? "cone" : "scattered");
    }
}

}  // namespace

// Normals in a cone about as wide as the tolerance: every tolerance box holds
// a good part of them, and a tree that proves each answer by walking all
// nodes its box cuts spends work growing as n^1.5. Doubling the normals must
// about double the work, and the answers stay those of the plain scan.
TEST(DirectionIndex, ClusteredDirectionsCostLinearWork)
{
    uint64_t state = 99;
    auto uniform = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0 * 2 - 1;
    };
    auto workFor = [&](size_t n) {
        std::vector<Point> normals(n);
        for (Point& p : normals) p = Point{3e-4 * uniform(), 3e-4 * uniform(), 1, 0};
        std::sort(normals.begin(), normals.end(), [](const Point& a, const Point& b) {
            return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
        });
        std::vector<Point*> order;
        for (Point& p : normals) order.push_back(&p);
        const double tolerance = 0.001;
        DirectionIndex index(order, tolerance);
        for (size_t i = 0; i < n; ++i) {
            Point* match = index.firstMatch(normals[i], i);
            if (i % 211 != 0) continue;
            // The plain scan, as findSameDirection does it.
            Point* scan = nullptr;
            const Point d = directionOf(normals[i]);
            for (size_t j = 0; j < i && !scan; ++j)
                if (sameDirection(d, directionOf(normals[j]), tolerance)) scan = order[j];
            EXPECT_EQ(match, scan) << "point " << i << " of " << n;
        }
        return index.work();
    };
    const uint64_t small = workFor(40000);
    const uint64_t large = workFor(80000);
    EXPECT_LE(static_cast<double>(large), 2.3 * static_cast<double>(small)) << small << " then " << large;
}

// A nearly flat terrain: normals within about the tolerance of straight up,
// written to 7 decimals as a modeller would, after vertices whose directions
// scatter: over the sphere (a cube) or along a great circle through the
// normals (a thin wall). The vertices come first in visiting order, and a
// position-tree walk over the whole store spends itself on their spans, the
// more the denser they lie near the normals, before it reaches the normals'
// own part, where each answer is found at once. Doubling the triangles must
// about double the work, with the answers of the plain scan.
TEST(DirectionIndex, ScatteredVerticesBeforeClusteredNormalsCostLinearWork)
{
    ScopedSettings scope;
    auto workFor = [](double wall, unsigned triangles) {
        uint64_t state = 7;
        auto uniform = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
        };
        auto gaussian = [&] { return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); };
        auto decimals = [](double v) { return std::round(v * 1e7) / 1e7; };
        Mesh m(Encoding::Indices);
        for (unsigned i = 0; i < 3 * triangles; ++i) {
            m.addPoint(pt(wall * (2 * uniform() - 1), 200 * uniform() - 100, 200 * uniform() - 100), Mesh::vertexGroup);
            m.addPoint(pt(decimals(1e-4 * gaussian()), decimals(1e-4 * gaussian()), 1), Mesh::normalGroup);
        }
        std::vector<Point*> order = storeOrder(m);
        const size_t vertices = m.groups[Mesh::vertexGroup].size();
        DirectionIndex index(order, settings.optimizeTolerance, {vertices, order.size()});
        size_t matched = 0;
        for (size_t i = vertices; i < order.size(); ++i) {
            Point* match = index.firstMatch(*order[i], i);
            matched += match != nullptr;
            if (i % 2999 == 0) {
                EXPECT_EQ(match, m.findSameDirection(order[i])) << "point " << i << " of " << order.size();
            }
        }
        // Nearly every normal has an earlier point in its box.
        EXPECT_GT(matched, (order.size() - vertices) * 9 / 10);
        return index.work();
    };
    for (double wall : {100.0, 3.0}) {
        SCOPED_TRACE("vertices within " + std::to_string(wall) + " of the plane x = 0");
        const uint64_t small = workFor(wall, 40000);
        const uint64_t large = workFor(wall, 80000);
        EXPECT_LE(static_cast<double>(large), 2.3 * static_cast<double>(small)) << small << " then " << large;
    }
}

// Built on several threads, the tree is the one built on one: the same
// searches do the same work, node for node.
TEST(DirectionIndex, BuiltOnThreadsIsTheTreeBuiltOnOne)
{
    ScopedSettings scope;
    std::mt19937 rng(3);
    std::normal_distribution<double> gauss;
    std::vector<Point> points(100000);
    for (Point& p : points) p = Point{gauss(rng), gauss(rng), rng() % 4 ? gauss(rng) : 1.0, 0};
    std::vector<Point*> order;
    for (Point& p : points) order.push_back(&p);
    std::vector<Point*> answers[2];
    uint64_t work[2];
    for (int run = 0; run < 2; ++run) {
        settings.threads = run == 0 ? 1 : 4;
        DirectionIndex index(order, 0.01);
        for (size_t i = 0; i < points.size(); i += 7) answers[run].push_back(index.firstMatch(points[i], i));
        work[run] = index.work();
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(work[0], work[1]);
    EXPECT_GT(std::count(answers[0].begin(), answers[0].end(), nullptr), 0);
    EXPECT_LT(std::count(answers[0].begin(), answers[0].end(), nullptr), static_cast<long>(answers[0].size()));
}
