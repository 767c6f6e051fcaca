// The ordered set of an epsilon store: a red-black tree of point addresses in
// one array, whose shape, and so every answer, is that of the node-based set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "points/point_rules.h"
#include "scene/point.h"

// Equality within an epsilon is not transitive, so which point a search finds
// depends on the shape of the tree: insertion and erasure here rebalance step
// for step as the standard library's ordered set does, and a search compares
// the same nodes. Nodes are 32 bytes (two a cache line) and carry x, which
// decides most comparisons without reading the point.
class PointTree {
public:
    using Node = uint32_t;
    static constexpr Node none = 0;

    explicit PointTree(const PointRules& rules) : rules_(rules) {}

    size_t size() const { return size_; }
    const PointRules& rules() const { return rules_; }

    // The first node in order whose point p is not after: where p is found
    // or goes; none for the end.
    Node lowerBound(const Point& p) const
    {
        Node found = none;
        for (Node n = root_; n != none;) {
            const Entry& e = nodes_[n];
            if (!before(e, p)) {
                found = n;
                n = e.left;
            } else {
                n = e.right;
            }
        }
        return found;
    }
    // Whether p is the point at n (not after it either).
    bool matches(Node n, const Point& p) const { return n != none && !rules_.less(p, *nodes_[n].point); }
    Point* pointAt(Node n) const { return nodes_[n].point; }

    // Stores q just before `at` (none: at the end), where lowerBound(*q) put
    // it; returns its node.
    Node insertBefore(Node at, Point* q);
    void erase(Node n);

    // From here on the points themselves are compared: their coordinates
    // are about to change in place.
    void compareLive() { live_ = true; }

    Node first() const { return leftmost_; }
    Node next(Node n) const;

private:
    struct Entry {
        double x;  // the point's x when it was stored
        Point* point;
        Node left;
        Node right;
        Node parent;
        uint32_t red;
    };

    // Whether e's point comes before p.
    bool before(const Entry& e, const Point& p) const
    {
        if (!live_ && !rules_.nearlyEqual(e.x, p.x)) return e.x < p.x;
        return rules_.less(*e.point, p);
    }
    bool black(Node n) const { return n == none || !nodes_[n].red; }
    Node previous(Node n) const;
    void rotateLeft(Node x);
    void rotateRight(Node x);
    void rebalanceAfterInsert(Node x);

    PointRules rules_;
    bool live_ = false;
    std::vector<Entry> nodes_;  // [0] stands for none; taken ones are listed in free_
    std::vector<Node> free_;
    Node root_ = none;
    Node leftmost_ = none;
    Node rightmost_ = none;
    size_t size_ = 0;
};
