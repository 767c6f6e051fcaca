// Directions of stored points (vectors scaled to length 10) and a search tree
// that finds, without scanning, the first earlier point pointing the same way.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/unset.h"
#include "scene/point.h"

// p scaled to length 10. A vector whose length is not greater than 0 has the
// direction (0, 0, 0): the zero vector, one so short that its squares underflow
// (<1e-200, 0, 0>), and one with a NaN coordinate. Every direction comparison
// goes through this function and sameDirection, so that the tree and the plain
// scan see the very same numbers.
inline Point directionOf(const Point& p)
{
    Point d = p;
    double length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (length > 0) {
        double f = 10.0 / length;
        d.x = p.x * f;
        d.y = p.y * f;
        d.z = p.z * f;
    } else {
        d.x = d.y = d.z = 0;
    }
    return d;
}

// Two directions match when they are within the tolerance on every axis.
inline bool sameDirection(const Point& a, const Point& b, double tolerance)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance;
}

// Answers "which is the first of points[0 .. before) whose direction matches
// that of p" exactly as a scan in that order would. The directions sit in a
// k-d tree whose nodes know their bounding box and the lowest position below
// them, so a subtree is settled at once when its box lies wholly inside the
// tolerance box of p (its lowest position wins), wholly outside it, or holds
// nothing earlier than the best answer so far. Equal directions, clusters and
// huge tolerances thus cost no more than a walk down the tree.
//
// The tree proves an answer only by walking every node its tolerance box
// cuts, and when the box holds many directions those are many. Stored normals
// are mostly ordered much as their directions are (by x, as most have one
// length), so the answer then lies among the first positions whose directions
// reach into the box: a second tree over the positions in order, walked in
// that order, finds it at once. Searches come in windows: when those of the
// k-d tree cost more than a walk to a few leaves, the first searches of the
// second window and of every fourth after it ask the position tree first
// (built then), and the tree whose searches cost less on average is asked
// first in the next windows. A search has a budget in each tree it tries
// before the k-d tree settles it without one, so every answer is the one the
// plain scan gives.
//
// The store's groups (vertices, then normals) each make that choice on their
// own, and are asked in order: every position of a group precedes those of
// the next, so the first group with a match holds the answer. The vertices'
// directions scatter over the sphere while the normals may cluster, and a
// position tree over both would spend its walks among the vertices. Groups
// that ask the k-d tree first share one search of it within its budget, as
// scattered directions want no more; past the budget each is asked alone.
class DirectionIndex {
public:
    // points: the store in visiting order; they must not change while the
    // index is used. groupEnds: where each group ends in it (none: one group).
    DirectionIndex(std::vector<Point*> points, double tolerance, const std::vector<size_t>& groupEnds = {});

    // Which tree each group asks first, and the work of the searches made
    // with it. Each thread searching at once needs one of its own; the
    // answers do not depend on it.
    class Searcher;

    // The matching point of lowest position below `before`, or null.
    Point* firstMatch(const Point& p, size_t before) const;
    Point* firstMatch(const Point& p, size_t before, Searcher& searcher) const;

    const std::vector<Point*>& points() const { return points_; }
    // The tree's lists, which a caller done with the index may hand back
    // (discardPages) before it is destroyed.
    void listLargeBlocks(std::vector<SpentBlock>& out)
    {
        out.insert(out.end(), {spentBlockOf(points_), spentBlockOf(candidates_), spentBlockOf(nodes_)});
    }
    // Nodes, spans and directions looked at by all searches so far (those
    // of other searchers once they are counted in).
    uint64_t work() const;
    void countIn(const Searcher& searcher) const;

private:
    struct Candidate {
        double x, y, z;
        uint32_t position;
    };
    struct Node {
        double lo[3], hi[3];
        uint32_t minPosition, maxPosition;
        uint32_t begin, end;  // candidates_[begin .. end)
        uint32_t right;       // 0 for a leaf; the left child follows its parent
    };
    // Rounded to float: half the memory of a copy, checked exactly on a match.
    struct Direction {
        float x, y, z;
    };
    // The position tree: node ranges of positions, with the box of their
    // finite directions (lo above hi when there is none).
    struct Span {
        double lo[3], hi[3];
        uint32_t begin, end;   // positions
        uint32_t right;        // 0 for a leaf; the left child follows its parent
        uint32_t firstFinite;  // lowest position in it with a finite direction
    };
    // Positions [begin .. end) of one group and its position tree, built
    // once, when a search first wants it; the searches are const. The
    // directions in position order spare the walk a visit to every point it
    // scans but the ones that match.
    struct Group {
        uint32_t begin = 0, end = 0;
        mutable std::vector<Span> spans;
        mutable std::vector<Direction> directions;
        std::unique_ptr<std::once_flag> once = std::make_unique<std::once_flag>();
        std::unique_ptr<std::atomic<bool>> built = std::make_unique<std::atomic<bool>>(false);
        bool hasSpans() const { return built->load(std::memory_order_acquire); }
    };
public:
    // A group's choice of the tree it asks first.
    struct Choice {
        bool spansFirst = false;
        bool probing = false;  // the first searches of this window ask the other tree
        uint32_t windowSearches = 0, windows = 0;
        uint64_t ownWork = 0, probeWork = 0;  // in this window
    };
    class Searcher {
    public:
        explicit Searcher(const DirectionIndex& index) : choices(index.groups_.size()) {}
        uint64_t work = 0;

    private:
        friend class DirectionIndex;
        std::vector<Choice> choices;
    };

private:

    // The node over candidates_[begin .. end) without its links, and where
    // they are split for its two children (0: a leaf).
    uint32_t split(Node& node, uint32_t begin, uint32_t end);
    // What split() needs of a range first: its box, positions and sums.
    // Taken in blocks of a fixed size, added in order, so that the sums
    // (which round) are the same whether the blocks are taken on one
    // thread or side by side, and so is the tree.
    struct Scan {
        double lo[3], hi[3];
        double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
        uint32_t minPosition, maxPosition;
    };
    static constexpr uint32_t scanBlock = 16384;
    static uint32_t blockEnd(uint32_t at, uint32_t end) { return end - at <= scanBlock ? end : at + scanBlock; }
    Scan scanOf(uint32_t begin, uint32_t end) const;  // one block at most
    static void addScan(Scan& into, const Scan& later);
    uint32_t split(Node& node, uint32_t begin, uint32_t end, const Scan& scan);
    // Builds the subtree over candidates_[begin .. end) into out, its nodes
    // in preorder.
    template <typename List>
    uint32_t build(List& out, uint32_t begin, uint32_t end);
    // The tree over all candidates: the top levels one level at a time,
    // the nodes of a level on all threads, then the subtrees below them,
    // joined into the one preorder build() gives.
    void buildTree();
    // Positions below `from` are known not to match. False when the budget ran
    // out before the search was done.
    bool search(uint32_t node, const double* d, uint32_t from, uint32_t& best, int& budget) const;
    uint32_t buildSpans(const Group& g, uint32_t begin, uint32_t end) const;
    // Walks the spans in position order: true with best set to the answer (or
    // left at `before` when there is none), false when the budget ran out.
    bool walkSpans(const Group& g, uint32_t span, const double* d, uint32_t before, uint32_t& best,
                   int& budget) const;
    // Whether a group asks its position tree first in its next search.
    static bool spansFirst(const Choice& c) { return c.spansFirst != (c.probing && c.windowSearches < kProbe); }
    // The first match of group i below `below`, or below, the earlier groups
    // holding none; `spent`: work a joint search spent on it in vain.
    uint32_t firstIn(size_t i, const double* d, uint32_t below, uint64_t spent, Searcher& searcher) const;
    // Counts one search of a group and its work, and at a window's end
    // chooses the tree asked first in the next.
    static void account(Choice& c, bool probe, uint64_t work);

    static constexpr uint32_t kProbe = 64;

    std::vector<Point*> points_;
    double tolerance_;
    // Filled on the threads right after they are sized.
    UnsetVector<Candidate> candidates_;
    UnsetVector<Node> nodes_;
    std::vector<Group> groups_;
    // The searcher of the plain firstMatch, and the work of others counted in.
    mutable std::unique_ptr<Searcher> own_;
    mutable uint64_t otherWork_ = 0;
};
