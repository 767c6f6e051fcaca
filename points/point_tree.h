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
// the same nodes. Nodes carry the coordinates, so that a search reads no
// point until coordinates change in place.
class PointTree {
public:
    using Node = uint32_t;
    static constexpr Node none = 0;

    explicit PointTree(const PointRules& rules) : rules_(rules) {}

    size_t size() const { return size_; }
    const PointRules& rules() const { return rules_; }

    // Where p is found or goes: of the nodes on the way down whose point p
    // is not after, the last (where the order is transitive, the first such
    // in order); none for the end.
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
    // lowerBound of each points[i] in *trees[i], the searches taken a level
    // at a time side by side so that their memory waits overlap. At most
    // maxTogether.
    static constexpr size_t maxTogether = 8;
    static void lowerBounds(const PointTree* const* trees, const Point* const* points, size_t n, Node* out);

    // Whether p is the point at n (not after it either).
    bool matches(Node n, const Point& p) const { return n != none && !rules_.less(p, at(nodes_[n])); }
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
    // What a search reads first comes first: most comparisons are decided
    // by x.
    struct Entry {
        double x;  // the point's coordinates when it was stored
        Node left;
        Node right;
        double y;
        double z;
        Point* point;
        Node parent;
        uint32_t red;
    };

    // The coordinates e stands for.
    Point at(const Entry& e) const { return live_ ? *e.point : Point{e.x, e.y, e.z, 0}; }
    // Whether e's point comes before p.
    bool before(const Entry& e, const Point& p) const { return rules_.less(at(e), p); }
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
