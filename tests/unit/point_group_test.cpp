// The point store: merging, the epsilon rules, limits while adding, rounding,
// the point-list section written and read, and the four transformations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>
#include <vector>

#include "mesh/mesh.h"
#include "scene/parse.h"
#include "support.h"

namespace {

// The comparison is exact, but 0 and -0 count as equal, which matters where a scale by a negative
// factor turns 0 into -0.
void expectPoint(const Point& p, double x, double y, double z)
{
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
}

TEST(PointStore, MergesEqualPointsWithAndWithoutEpsilon)
{
    ScopedSettings scope;
    Mesh m(Encoding::Indices);
    Point* a = m.addPoint(pt(1, 2, 3), 0);
    EXPECT_EQ(m.addPoint(pt(1, 2, 3), 0), a);
    EXPECT_NE(m.addPoint(pt(1, 2, 3.5), 0), a);
    // The two are (1,2,3) and (1,2,3.5); the second (1,2,3) added nothing.
    EXPECT_EQ(m.pointCount, 2u);
    // The same coordinates in another group are another point.
    EXPECT_NE(m.addPoint(pt(1, 2, 3), 1), a);

    settings.useEpsilon = true;
    settings.epsilon = 0.5;
    // The store is made after the settings change because it takes its rules when it is
    // constructed.
    Mesh e(Encoding::Indices);
    Point* b = e.addPoint(pt(1, 2, 3), 0);
    // x and y are both off by 0.25, within the epsilon of 0.5, so the stored point is returned.
    EXPECT_EQ(e.addPoint(pt(1.25, 2.25, 3), 0), b);
    EXPECT_NE(e.addPoint(pt(1, 2, 3.25), 0), b);  // z is always compared exactly
    EXPECT_EQ(e.pointCount, 2u);
}

TEST(PointStore, StoreOrderIsCoordinateOrder)
{
    // Large sets are put in order by a radix sort, small ones by comparison:
    // the same order.
    for (int count : {3000, 60, 12}) {
        SCOPED_TRACE(count);
        // Many equal x values, both zeros, negatives, infinities and values that
        // differ only in low bits, added in a shuffled order.
        std::mt19937 random(3);
        const double xs[] = {0.0, -0.0, 1.0, -1.0, 0.5, -2.5e-300, 1e300, -INFINITY, INFINITY,
                             1.0000000000000002, 0.9999999999999999, 3e-310};
        Mesh m(Encoding::Indices);
        std::vector<Point> added;
        for (int i = 0; i < count; ++i) {
            Point p = pt(xs[random() % 12], static_cast<double>(random() % 7) - 3, (random() % 5) * 0.25);
            // A third of the x values get widely spread exponents instead, from 2^-20 to 2^19
            // times a whole number between -500 and 499.
            if (i % 3 == 0) p.x = std::ldexp(static_cast<double>(random() % 1000) - 500, static_cast<int>(random() % 40) - 20);
            m.addPoint(p, 0);
            added.push_back(p);
        }
        const PointRules exact;
        std::vector<Point> expected;
        for (const Point& p : added) {
            // The expected set is built by plain pairwise comparison, independent of the store's
            // own search. It keeps the first of equal points, so 0.0 and -0.0 collapse into one.
            bool seen = false;
            for (const Point& q : expected) seen = seen || exact.pointsEqual(p, q);
            if (!seen) expected.push_back(p);
        }
        // With equal points already removed there are no ties, so only one order is possible and
        // an unstable sort is good enough.
        std::sort(expected.begin(), expected.end(), [&](const Point& a, const Point& b) { return exact.less(a, b); });
        std::vector<Point*> order(m.groups[0].begin(), m.groups[0].end());
        ASSERT_EQ(order.size(), expected.size());
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_TRUE(exact.pointsEqual(*order[i], expected[i])) << i;
        }
    }
}

TEST(PointStore, EpsilonNotAboveZeroComparesExactly)
{
    ScopedSettings scope;
    settings.useEpsilon = true;
    // NaN is the hard case: comparisons with it are false, so a test such as difference > epsilon
    // would call all points equal.
    for (double eps : {0.0, -1.0, double(NAN)}) {
        settings.epsilon = eps;
        Mesh m(Encoding::Indices);
        Point* a = m.addPoint(pt(1, 2, 3), 0);
        EXPECT_NE(m.addPoint(pt(1, 5, 3), 0), a);
        EXPECT_EQ(m.addPoint(pt(1, 2, 3), 0), a);
        EXPECT_TRUE(m.rules().exact());
        EXPECT_TRUE(m.rules().pointsEqual(pt(1, 2, 3), pt(1, 2, 3)));
        EXPECT_FALSE(m.rules().pointsEqual(pt(1, 2, 3), pt(1, 2, 3.0000001)));
    }
}

// Corners searched side by side before they are added (as a smooth triangle's
// are) end where adding them one by one puts them, also when an earlier
// corner of the batch changed the group and the later search must be redone.
TEST(PointStore, SearchesAheadAddWhatSearchesInTurnAdd)
{
    for (bool rounding : {false, true}) {
        SCOPED_TRACE(rounding);
        ScopedSettings scope;
        settings.useEpsilon = true;
        // The grid step of 0.3 is finer than the epsilon, so equality is not transitive: 0 equals
        // 0.9 and 0.9 equals 1.8, but 0 does not equal 1.8. Which stored point a corner merges
        // with therefore depends on what was added before it.
        settings.epsilon = 1.0;
        settings.roundValues = rounding;
        settings.roundFactor = 2;
        Mesh ahead(Encoding::Indices), inTurn(Encoding::Indices);
        // Each store's points numbered as they are first returned.
        std::unordered_map<const Point*, int> aheadIds, inTurnIds;
        // Pointers of two stores cannot be compared, so a point is known by the order in which it
        // was first returned. emplace leaves an existing number alone and adds the next free one
        // for a new pointer.
        auto id = [](std::unordered_map<const Point*, int>& ids, const Point* p) {
            return ids.emplace(p, static_cast<int>(ids.size())).first->second;
        };
        std::mt19937 random(7);
        std::uniform_int_distribution<int> cell(0, 15);
        size_t added = 0;
        for (int batch = 0; batch < 400; ++batch) {
            Point corners[6];
            int groups[6];
            for (int i = 0; i < 6; ++i) {
                corners[i] = pt(cell(random) * 0.3, cell(random) * 0.3, cell(random) % 2);
                groups[i] = i % 2;
            }
            PointSet::Search searches[6];
            // All six searches are made before the first corner is added, so a corner that inserts
            // a point can outdate the searches after it in the same group.
            ahead.searchAhead(corners, groups, 6, searches);
            for (int i = 0; i < 6; ++i) {
                Point* a = ahead.addPoint(corners[i], groups[i], &searches[i]);
                Point* b = inTurn.addPoint(corners[i], groups[i]);
                // An assertion that stops the test, since after one difference the numbering of
                // the two stores would drift apart.
                ASSERT_EQ(id(aheadIds, a), id(inTurnIds, b));
                ++added;
            }
        }
        EXPECT_EQ(ahead.pointCount, inTurn.pointCount);
        // The 400 batches of six add 2400 corners, so between 1201 and 2399 searches must have
        // been reused over both groups.
        uint64_t reused = 0;
        for (size_t g = 0; g < 2; ++g) {
            std::vector<int> a, b;
            for (const Point* p : ahead.groups[g]) a.push_back(aheadIds.at(p));
            for (const Point* p : inTurn.groups[g]) b.push_back(inTurnIds.at(p));
            EXPECT_EQ(a, b);
            reused += ahead.groups[g].searchesReused();
            EXPECT_EQ(inTurn.groups[g].searchesReused(), 0u);
        }
        // Most searches served; those after a change were made again.
        EXPECT_GT(reused, added / 2);
        EXPECT_LT(reused, added);
    }
}

TEST(PointStore, LimitsFollowGroupZeroOnly)
{
    Mesh m(Encoding::Indices);
    m.addPoint(pt(3, -1, 2), 0);
    // The first point sets both corners; limits starting from 0 would give a wrong minimum x here.
    expectPoint(m.minCorner, 3, -1, 2);
    expectPoint(m.maxCorner, 3, -1, 2);
    m.addPoint(pt(1, 5, 2), 0);
    expectPoint(m.minCorner, 1, -1, 2);
    expectPoint(m.maxCorner, 3, 5, 2);
    // Points of group 1 count in pointCount but must leave the corners alone, as the group holds
    // normals.
    m.addPoint(pt(100, 100, 100), 1);
    EXPECT_EQ(m.pointCount, 3u);
    expectPoint(m.maxCorner, 3, 5, 2);
}

TEST(PointStore, Rounding)
{
    ScopedSettings scope;
    settings.roundValues = true;
    settings.roundFactor = 10.0;
    const PointRules rules = runRules();
    // The value is multiplied by the factor, rounded to a whole number and divided again, with
    // halves going up: 2.5 becomes 3, but -2.5 becomes -2 and so gives -0.2, not -0.3.
    EXPECT_EQ(rules.roundValue(0.25), 0.3);
    EXPECT_EQ(rules.roundValue(-0.25), -0.2);
    EXPECT_EQ(rules.roundValue(1e308), 1e308);  // the product overflows: unchanged
    EXPECT_TRUE(std::isinf(rules.roundValue(INFINITY)));

    Mesh m(Encoding::Indices);
    Point* p = m.addPoint(pt(0.25, 0, 0), 0);
    EXPECT_EQ(p->x, 0.3);
    EXPECT_EQ(m.minCorner.x, 0.25);  // the limits see the value before rounding

    // round() keeps points that become equal apart.
    settings.roundValues = false;
    // Rounding is off while the points are added, so 0.11 and 0.12 are stored as they are. round()
    // then turns both into 0.1 without removing either, and the group holds two equal points.
    Mesh r(Encoding::Indices);
    r.addPoint(pt(0.11, 0, 0), 0);
    r.addPoint(pt(0.12, 0, 0), 0);
    settings.roundFactor = 10.0;
    r.round();
    EXPECT_EQ(r.groups[0].size(), 2u);
    for (Point* q : r.groups[0]) EXPECT_EQ(q->x, 0.1);
}

TEST(PointStore, WritePointListLinesAndNumbering)
{
    Mesh m(Encoding::Indices);
    // The int i is negated before it becomes a double, so the first z is 0 and is not written as
    // -0.
    for (int i = 0; i < 5; ++i) m.addPoint(pt(i, 0.5, -i), 0);
    Point* n = m.addPoint(pt(0, 0, 1), 1);
    TextOutput all;
    // Group -1 stands for all groups, written one after the other with the numbering running on,
    // so the normal after five points gets index 5. The line breaks after four entries.
    m.writePointList(all, nullptr, -1, 4);
    EXPECT_EQ(all.text(), "6,\n0,0.5,0,1,0.5,-1,2,0.5,-2,3,0.5,-3,\n4,0.5,-4,0,0,1,\n");
    EXPECT_EQ(n->index, 5);

    TextOutput normals;
    m.writePointList(normals, "<>", 1, 4);
    EXPECT_EQ(normals.text(), "1,\n<0,0,1>\n");
    // Writing a list numbers its points afresh: the normal was 5 and is now 0. An index is only
    // good for the list written last.
    EXPECT_EQ(n->index, 0);

    TextOutput four;
    Mesh f(Encoding::Indices);
    for (int i = 0; i < 4; ++i) f.addPoint(pt(i, 0, 0), 0);
    f.writePointList(four, "<>", 0, 4);
    // An exact multiple of four must not leave an empty line at the end.
    EXPECT_EQ(four.text(), "4,\n<0,0,0><1,0,0><2,0,0><3,0,0>\n");

    TextOutput none;
    Mesh e(Encoding::Indices);
    e.writePointList(none, nullptr, -1, 4);
    EXPECT_EQ(none.text(), "0,\n");
}

struct ListCase {
    const char* text;
    bool ok;
    size_t entries;
    const char* err;
};

TEST(PointStore, ReadPointList)
{
    // Commas between the numbers of an entry are optional, but one must follow the count and the
    // last number of an entry. The third case lacks only the final comma and fails with both
    // entries already in the table. A count beyond the data fails where the numbers run out.
    const ListCase cases[] = {
        {"0,", true, 0, ""},
        {"3,\n1,2,3,1 2 3,4,5,6,", true, 3, ""},
        {"2,\n1,2,3,4,5,6", false, 2, "Error at line 2: ',' expected \n"},
        {"2,1,2,3,", false, 1, "Invalid vector at line 1\n"},
        {"1,\n1,2,", false, 0, "Invalid vector at line 2\n"},
        {"4294967295,1,", false, 0, "Invalid vector at line 1\n"},
        {"2 1,2,3,", false, 0, "Error at line 1: ',' expected \n"},
    };
    for (const ListCase& c : cases) {
        InputSource source{std::string_view(c.text)};
        Tokenizer tokenizer(source, {","}, {});
        Mesh m(Encoding::Indices);
        bool ok = false;
        EXPECT_EQ(stderrOf([&] { ok = m.readPointList(tokenizer, 0); }), c.err) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(m.pointTable.size(), c.entries) << c.text;
    }
    // Equal entries collapse into one point, both indices refer to it.
    InputSource source{std::string_view("3,1,2,3,4,5,6,1,2,3,")};
    Tokenizer tokenizer(source, {","}, {});
    Mesh m(Encoding::Indices);
    ASSERT_TRUE(m.readPointList(tokenizer, 0));
    EXPECT_EQ(m.pointCount, 2u);
    // The table keeps one slot for each entry read, merged or not, so the indices of a file can be
    // looked up in it directly.
    EXPECT_EQ(m.pointTable[0], m.pointTable[2]);
    EXPECT_EQ(m.pointTable[0]->index, 0);
}

TEST(PointStore, ReadVectorListRoundsAndReportsOnTheErrorChannel)
{
    ScopedSettings scope;
    settings.roundValues = true;
    settings.roundFactor = 10.0;
    InputSource source{std::string_view("<0.25,1,2> <1> , <1,2>")};
    Tokenizer tokenizer(source, {"{", "}", "<", ">", ","}, {});
    Mesh m(Encoding::Indices);
    Point points[3];
    ASSERT_TRUE(m.readVectorList(tokenizer, points, 3));
    // Missing components become 0 and the comma between vectors is optional. 0.25 comes out as
    // 0.3, so the values are rounded before any store sees them.
    expectPoint(points[0], 0.3, 1, 2);
    expectPoint(points[1], 1, 0, 0);
    expectPoint(points[2], 1, 2, 0);

    // Quiet mode must not hide why a read failed.
    settings.quiet = true;
    InputSource bad{std::string_view("<>")};
    Tokenizer t2(bad, {"{", "}", "<", ">", ","}, {});
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(m.readVectorList(t2, points, 1)); }), "Invalid vector at line 1\n");
}

TEST(PointStore, ScaleTranslateKeepNormalsAndCorners)
{
    Mesh m(Encoding::Indices);
    Point* v = m.addPoint(pt(1, 2, 3), 0);
    Point* n = m.addPoint(pt(0, 0, 1), 1);
    m.addPoint(pt(-1, 0, 2), 0);
    m.addPoint(pt(3, 4, 5), 0);
    EXPECT_EQ(stderrOf([&] { m.scale(2, true); }), "Scaling mesh by 2\n");
    expectPoint(*v, 2, 4, 6);
    expectPoint(*n, 0, 0, 1);
    m.scale(-0.5, false);
    // The points are now (-1,-2,-3), (1,0,-2) and (-3,-4,-5). A negative factor swaps the ends, as
    // the largest x of 6 becomes the smallest at -3, so the corners must change places.
    expectPoint(m.minCorner, -3, -4, -5);
    expectPoint(m.maxCorner, 1, 0, -2);
    EXPECT_EQ(stderrOf([&] { m.translate(pt(1, 1, 1), true); }), "Translating mesh by <1,1,1>\n");
    expectPoint(*v, 0, -1, -2);
    expectPoint(*n, 0, 0, 1);
    expectPoint(m.minCorner, -2, -3, -4);
}

TEST(PointStore, SwapAndMirrorIncludeNormals)
{
    Mesh m(Encoding::Indices);
    Point* v = m.addPoint(pt(1, 2, 3), 0);
    Point* n = m.addPoint(pt(1, 0, 0), 1);
    m.addPoint(pt(-3, 0, 0), 0);
    m.addPoint(pt(5, 0, 0), 0);
    std::string err = stderrOf([&] {
        // Naming the same axis twice mirrors it. The vertex goes from (1,2,3) to (-1,2,3) and
        // then, with x and z swapped, to (3,2,-1), so the order of the two calls matters.
        m.swap('x', 'x', true);
        m.swap('x', 'z', true);
    });
    EXPECT_EQ(err, "Mirroring x coordinate\nSwapping x and z coordinates\n");
    expectPoint(*v, 3, 2, -1);
    expectPoint(*n, 0, 0, -1);
    expectPoint(m.minCorner, 0, 0, -5);
    expectPoint(m.maxCorner, 3, 2, 3);
}

TEST(PointStore, RotationAboutAnAxis)
{
    Mesh m(Encoding::Indices);
    Point* v = m.addPoint(pt(2, 0, 0), 0);
    Point* onAxis = m.addPoint(pt(1, 0, 0.5), 0);
    Point* n = m.addPoint(pt(1, 0, 0), 1);
    unsigned before = rotationMatrixComputations();
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(m.rotate(M_PI / 2, pt(1, 0, 0), pt(1, 0, 1), true)); }),
              "Rotating mesh 1.5708 radians around <1,0,0>-<1,0,1>\n");
    // The axis passes through x = 1 along z, so a quarter turn takes (2,0,0) to (1,1,0). The
    // cosine of the angle is not exactly 0 in a double, hence the tolerance.
    EXPECT_NEAR(v->x, 1, 1e-15);
    EXPECT_NEAR(v->y, 1, 1e-15);
    EXPECT_EQ(v->z, 0);
    // A normal turns about the origin, not about the axis: (1,0,0) becomes (0,1,0), whereas as a
    // position it would lie on the axis and stay put.
    EXPECT_NEAR(n->x, 0, 1e-15);
    EXPECT_NEAR(n->y, 1, 1e-15);
    expectPoint(*onAxis, 1, 0, 0.5);
    // The same rotation again reuses the matrix.
    EXPECT_TRUE(m.rotate(M_PI / 2, pt(1, 0, 0), pt(1, 0, 1), false));
    // The count is compared with the reading taken before the first rotation, so matrices computed
    // by other tests do not matter.
    EXPECT_EQ(rotationMatrixComputations(), before + 1);
    EXPECT_NEAR(m.minCorner.x, 0, 1e-15);
    EXPECT_NEAR(m.maxCorner.x, 1, 1e-15);
}

TEST(PointStore, RotationAboutEqualPointsRefuses)
{
    ScopedSettings scope;
    Mesh m(Encoding::Indices);
    Point* v = m.addPoint(pt(2, 0, 0), 0);
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(m.rotate(1, pt(1, 1, 1), pt(1, 1, 1), false)); }),
              "Points are equal. No rotation made.\n");
    expectPoint(*v, 2, 0, 0);
    // A store compares by the rules it was made with.
    settings.useEpsilon = true;
    settings.epsilon = 0.1;
    Mesh near(Encoding::Indices);
    // z differs by 0.05 and the points are still equal, so this check applies the epsilon to z as
    // well, unlike the merging of added points.
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(near.rotate(1, pt(1, 1, 1), pt(1.05, 1, 0.95), true)); }),
              "Points are equal. No rotation made.\n");
    settings.epsilon = 0;  // -e alone: identical points are still equal
    Mesh alone(Encoding::Indices);
    EXPECT_FALSE(alone.rotate(1, pt(1, 1, 1), pt(1, 1, 1), false));
    settings.quiet = true;
    // Quiet mode drops this message, unlike those of failed reads, so the returned false is then
    // the only sign that nothing was rotated.
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(alone.rotate(1, pt(1, 1, 1), pt(1, 1, 1), false)); }), "");
}

}  // namespace
