// The epsilon store's tree against the node-based ordered set it stands in
// for: the same point found, inserted or erased, step for step.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "points/point_tree.h"

namespace {

struct ReferenceLess {
    PointRules rules;
    bool operator()(const Point* a, const Point* b) const { return rules.less(*a, *b); }
};

// Both stores side by side, driven as the epsilon store drives its tree.
struct Pair {
    explicit Pair(const PointRules& rules) : rules(rules), tree(rules), reference(ReferenceLess{rules}) {}

    // The stored point equal to p, or a new one; both stores must agree.
    Point* add(const Point& p, bool findOnly)
    {
        auto it = reference.lower_bound(const_cast<Point*>(&p));
        Point* expected = it != reference.end() && !rules.less(p, **it) ? *it : nullptr;
        PointTree::Node n = tree.lowerBound(p);
        Point* got = tree.matches(n, p) ? tree.pointAt(n) : nullptr;
        EXPECT_EQ(got, expected);
        if (expected) {
            // Shape matters only if a scan in order would have found another.
            Point* scanned = nullptr;
            for (Point* q : reference)
                if (!rules.less(*q, p)) {
                    scanned = rules.less(p, *q) ? nullptr : q;
                    break;
                }
            if (scanned != expected) ++shapeDecided;
        }
        if (expected || findOnly) return expected;
        storage.push_back(p);
        Point* q = &storage.back();
        where[q] = {reference.insert(it, q), tree.insertBefore(n, q)};
        return q;
    }
    void erase(Point* q)
    {
        auto found = where.find(q);
        ASSERT_NE(found, where.end());
        reference.erase(found->second.first);
        tree.erase(found->second.second);
        where.erase(found);
    }
    void expectSameOrder()
    {
        std::vector<Point*> walked;
        for (PointTree::Node n = tree.first(); n != PointTree::none; n = tree.next(n)) walked.push_back(tree.pointAt(n));
        ASSERT_EQ(walked, std::vector<Point*>(reference.begin(), reference.end()));
        ASSERT_EQ(tree.size(), reference.size());
    }

    PointRules rules;
    PointTree tree;
    std::set<Point*, ReferenceLess> reference;
    std::deque<Point> storage;
    std::unordered_map<Point*, std::pair<std::set<Point*, ReferenceLess>::iterator, PointTree::Node>> where;
    int shapeDecided = 0;  // answers that depended on the shape of the tree
};

// Coordinates on a grid finer than the epsilon, so that "equal" chains across
// many points and the order is far from transitive.
TEST(PointTree, AnswersAsTheOrderedSetUnderMixedInsertsFindsAndErases)
{
    const struct {
        double epsilon;
        double step;
        int cells;
        int erasePercent;
    } cases[] = {
        {1.0, 0.25, 12, 0},   // inserts and finds only (reading)
        {1.0, 0.25, 12, 30},  // many erases: every rebalancing case
        {1.0, 0.5, 40, 10},   // a larger tree, fewer merges
        {0.3, 0.25, 6, 45},   // erases about as often as inserts: small, churning
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.epsilon);
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(seed);
            PointRules rules;
            rules.epsilon = c.epsilon;
            Pair pair(rules);
            std::mt19937 random(seed);
            std::uniform_int_distribution<int> cell(0, c.cells - 1), percent(0, 99);
            std::vector<Point*> stored;
            for (int op = 0; op < 3000; ++op) {
                int roll = percent(random);
                if (roll < c.erasePercent && !stored.empty()) {
                    size_t i = std::uniform_int_distribution<size_t>(0, stored.size() - 1)(random);
                    pair.erase(stored[i]);
                    stored[i] = stored.back();
                    stored.pop_back();
                } else {
                    Point p{cell(random) * c.step, cell(random) * c.step, static_cast<double>(cell(random) % 3), 0};
                    size_t before = pair.reference.size();
                    Point* q = pair.add(p, roll % 10 == 0);
                    if (pair.reference.size() > before) stored.push_back(q);
                }
                if (op % 97 == 0) pair.expectSameOrder();
                if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
            }
            pair.expectSameOrder();
            // The fixture reaches answers that a tree of another shape could give otherwise.
            EXPECT_GT(pair.shapeDecided, 0);
        }
    }
}

// Edges: the empty tree, erasing down to nothing and refilling, the first and
// last positions, NaN coordinates (equal to nothing, ordered after nothing).
TEST(PointTree, EmptiesRefillsAndTakesNaN)
{
    PointRules rules;
    rules.epsilon = 0.5;
    Pair pair(rules);
    EXPECT_EQ(pair.tree.lowerBound(Point{1, 1, 1, 0}), PointTree::none);
    EXPECT_EQ(pair.tree.first(), PointTree::none);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int round = 0; round < 3; ++round) {
        std::vector<Point*> stored;
        for (double x : {5.0, 1.0, 9.0, 0.0, 10.0, 3.0, 7.0})
            stored.push_back(pair.add(Point{x, round * 1.0, 0, 0}, false));
        // A NaN coordinate is before nothing and nothing is before it, so the
        // first point the search meets takes it; 0 and -0 are one.
        EXPECT_NE(pair.add(Point{nan, 0, 0, 0}, false), nullptr);
        EXPECT_EQ(pair.add(Point{2, nan, 0, 0}, true), nullptr);
        EXPECT_EQ(pair.add(Point{-0.0, round * 1.0, 0, 0}, true), stored[3]);
        ASSERT_EQ(pair.tree.size(), stored.size());
        pair.expectSameOrder();
        // Erased from the ends inwards, then the middle.
        for (size_t i : {3u, 4u, 0u, 2u, 1u, 6u, 5u}) {
            pair.erase(stored[i]);
            pair.expectSameOrder();
        }
        EXPECT_EQ(pair.tree.size(), 0u);
        EXPECT_EQ(pair.tree.first(), PointTree::none);
    }
}

// After compareLive the points themselves are compared: a point moved in
// place is found where its new coordinates lead.
TEST(PointTree, ComparesMovedPointsOnceLive)
{
    PointRules rules;
    rules.epsilon = 0.5;
    PointTree tree(rules);
    std::deque<Point> storage;
    for (double x : {0.0, 10.0, 20.0, 30.0}) {
        storage.push_back(Point{x, 0, 0, 0});
        tree.insertBefore(tree.lowerBound(storage.back()), &storage.back());
    }
    const Point probe{15.0, 0, 0, 0};
    EXPECT_FALSE(tree.matches(tree.lowerBound(probe), probe));
    tree.compareLive();
    storage[1].x = 15.0;  // still between its neighbours
    PointTree::Node n = tree.lowerBound(probe);
    ASSERT_TRUE(tree.matches(n, probe));
    EXPECT_EQ(tree.pointAt(n), &storage[1]);
}

}  // namespace
