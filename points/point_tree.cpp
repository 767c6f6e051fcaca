// Insertion, erasure and the walk of an epsilon store's red-black tree, each
// relinking and recolouring as the node-based ordered set does.
#include "points/point_tree.h"

#include <cassert>
#include <limits>
#include <new>
#include <utility>

// Gives each search the answer lowerBound would give, but moves all of them down one level per
// round. A search that has reached none is skipped while the others go on, and an empty tree
// leaves its out at none.
void PointTree::lowerBounds(const PointTree* const* trees, const Point* const* points, size_t n, Node* out)
{
    // The cursors live in a fixed array of maxTogether, so a larger n would write past its end.
    assert(n <= maxTogether);
    Node at[maxTogether];
    for (size_t i = 0; i < n; ++i) {
        out[i] = none;
        at[i] = trees[i]->root_;
    }
    for (bool going = true; going;) {
        going = false;
        for (size_t i = 0; i < n; ++i) {
            if (at[i] == none) continue;
            const PointTree& tree = *trees[i];
            const Entry& e = tree.nodes_[at[i]];
            // A node that is not before the point is a candidate, and an earlier one may still lie
            // to its left. Later candidates overwrite this one, so the last on the way down
            // remains.
            if (!tree.before(e, *points[i])) {
                out[i] = at[i];
                at[i] = e.left;
            } else {
                at[i] = e.right;
            }
            if (at[i] != none) {
                // The node is read only in the next round, so its load runs while the other
                // searches take their step.
                __builtin_prefetch(&tree.nodes_[at[i]]);
                going = true;
            }
        }
    }
}

// The successor is the leftmost node of the right subtree or, without one, the first ancestor
// reached from its left side. From the last node the climb passes the root and returns none. n
// itself must not be none.
PointTree::Node PointTree::next(Node n) const
{
    const Entry* e = &nodes_[n];
    if (e->right != none) {
        n = e->right;
        while (nodes_[n].left != none) n = nodes_[n].left;
        return n;
    }
    Node up = e->parent;
    while (up != none && nodes_[up].right == n) {
        n = up;
        up = nodes_[up].parent;
    }
    return up;
}

PointTree::Node PointTree::previous(Node n) const
{
    const Entry* e = &nodes_[n];
    if (e->left != none) {
        n = e->left;
        while (nodes_[n].right != none) n = nodes_[n].right;
        return n;
    }
    Node up = e->parent;
    while (up != none && nodes_[up].left == n) {
        n = up;
        up = nodes_[up].parent;
    }
    return up;
}

// x must have a right child y, which takes x's place. The subtree between them changes sides, so
// the walk order stays the same and leftmost_ and rightmost_ need no update. Colours are left to
// the caller.
void PointTree::rotateLeft(Node x)
{
    const Node y = nodes_[x].right;
    nodes_[x].right = nodes_[y].left;
    if (nodes_[y].left != none) nodes_[nodes_[y].left].parent = x;
    const Node up = nodes_[x].parent;
    nodes_[y].parent = up;
    if (x == root_) {
        root_ = y;
    } else if (x == nodes_[up].left) {
        nodes_[up].left = y;
    } else {
        nodes_[up].right = y;
    }
    nodes_[y].left = x;
    nodes_[x].parent = y;
}

void PointTree::rotateRight(Node x)
{
    const Node y = nodes_[x].left;
    nodes_[x].left = nodes_[y].right;
    if (nodes_[y].right != none) nodes_[nodes_[y].right].parent = x;
    const Node up = nodes_[x].parent;
    nodes_[y].parent = up;
    if (x == root_) {
        root_ = y;
    } else if (x == nodes_[up].right) {
        nodes_[up].right = y;
    } else {
        nodes_[up].left = y;
    }
    nodes_[y].right = x;
    nodes_[x].parent = y;
}

// Compares nothing: at must come from a search of the tree as it is now, or the order breaks.
PointTree::Node PointTree::insertBefore(Node at, Point* q)
{
    Node z;
    // Numbers of erased nodes are used again, so a Node kept past its erasure may later name a
    // different point.
    if (!free_.empty()) {
        z = free_.back();
        free_.pop_back();
    } else {
        if (nodes_.empty()) nodes_.push_back({});  // the stand-in for none
        // Beyond the node numbers: as much as memory running out.
        if (nodes_.size() >= std::numeric_limits<Node>::max()) throw std::bad_alloc();
        z = static_cast<Node>(nodes_.size());
        nodes_.push_back({});
    }
    // The values follow the field order of Entry. The node starts red, which leaves the number of
    // black nodes on every path unchanged; only a red parent then needs repair.
    nodes_[z] = {q->x, none, none, q->y, q->z, q, none, 1};
    ++size_;
    if (root_ == none) {
        root_ = leftmost_ = rightmost_ = z;
        nodes_[z].red = 0;
        return z;
    }
    // The one free link between at's predecessor and at: the predecessor's
    // right or at's left.
    Node parent;
    bool left;
    if (at == none) {
        parent = rightmost_;
        left = false;
    } else if (at == leftmost_) {
        parent = at;
        left = true;
    } else {
        // Exactly one of the two links is free. With 2 at the root over 1 and 3, going before 3
        // finds 2 with a right child, so 3's left is used; going before 2 finds 1 without one, so
        // 1's right is used.
        const Node before = previous(at);
        left = nodes_[before].right != none;
        parent = left ? at : before;
    }
    nodes_[z].parent = parent;
    if (left) {
        assert(nodes_[parent].left == none);
        nodes_[parent].left = z;
        if (parent == leftmost_) leftmost_ = z;
    } else {
        assert(nodes_[parent].right == none);
        nodes_[parent].right = z;
        if (parent == rightmost_) rightmost_ = z;
    }
    rebalanceAfterInsert(z);
    return z;
}

void PointTree::rebalanceAfterInsert(Node x)
{
    while (x != root_ && nodes_[nodes_[x].parent].red) {
        const Node up = nodes_[x].parent;
        // A red parent is never the root, which is kept black, so the grandparent exists.
        const Node grand = nodes_[up].parent;
        if (up == nodes_[grand].left) {
            const Node uncle = nodes_[grand].right;
            // With a red uncle recolouring is enough here, but the grandparent turns red and may
            // now clash with its own parent, so the loop goes on from there.
            if (!black(uncle)) {
                nodes_[up].red = 0;
                nodes_[uncle].red = 0;
                nodes_[grand].red = 1;
                x = grand;
            } else {
                // An inner grandchild is first turned into an outer one. With 10 over 5 over 7,
                // rotating at 5 puts 7 above it; then 7 turns black, 10 red, and rotating at 10
                // leaves 7 over 5 and 10.
                if (x == nodes_[up].right) {
                    x = up;
                    rotateLeft(x);
                }
                nodes_[nodes_[x].parent].red = 0;
                nodes_[grand].red = 1;
                rotateRight(grand);
            }
        } else {
            const Node uncle = nodes_[grand].left;
            if (!black(uncle)) {
                nodes_[up].red = 0;
                nodes_[uncle].red = 0;
                nodes_[grand].red = 1;
                x = grand;
            } else {
                if (x == nodes_[up].left) {
                    x = up;
                    rotateRight(x);
                }
                nodes_[nodes_[x].parent].red = 0;
                nodes_[grand].red = 1;
                rotateLeft(grand);
            }
        }
    }
    // Recolouring may have reached the root; blackening it adds one to every path alike.
    nodes_[root_].red = 0;
}

// Relinks nodes and never moves a point from one to another, so the numbers of all other nodes
// stay valid.
void PointTree::erase(Node z)
{
    Node y = z;
    Node x;
    // Kept apart from x because x may be none, which has no parent link to follow.
    Node xParent;
    if (nodes_[y].left == none) {
        x = nodes_[y].right;
    } else if (nodes_[y].right == none) {
        x = nodes_[y].left;
    } else {
        // Two children: z's successor takes z's place.
        y = nodes_[y].right;
        while (nodes_[y].left != none) y = nodes_[y].left;
        x = nodes_[y].right;
    }
    if (y != z) {
        nodes_[nodes_[z].left].parent = y;
        nodes_[y].left = nodes_[z].left;
        // A successor further down was reached by left links, so its right child takes over its
        // parent's left link. If it is z's own right child, it keeps that child and becomes
        // xParent itself.
        if (y != nodes_[z].right) {
            xParent = nodes_[y].parent;
            if (x != none) nodes_[x].parent = xParent;
            nodes_[xParent].left = x;
            nodes_[y].right = nodes_[z].right;
            nodes_[nodes_[z].right].parent = y;
        } else {
            xParent = y;
        }
        const Node up = nodes_[z].parent;
        if (root_ == z) {
            root_ = y;
        } else if (nodes_[up].left == z) {
            nodes_[up].left = y;
        } else {
            nodes_[up].right = y;
        }
        nodes_[y].parent = up;
        // The successor takes z's colour, so only the place it came from can lose a black node.
        std::swap(nodes_[y].red, nodes_[z].red);
        y = z;  // the node that leaves, with the colour of the place that went
    } else {
        xParent = nodes_[y].parent;
        if (x != none) nodes_[x].parent = xParent;
        if (root_ == z) {
            root_ = x;
        } else if (nodes_[xParent].left == z) {
            nodes_[xParent].left = x;
        } else {
            nodes_[xParent].right = x;
        }
        // The leftmost node has no left child, so the next one is the start of its right subtree
        // or else its parent; for the only node that is none.
        if (leftmost_ == z) {
            if (nodes_[z].right == none) {
                leftmost_ = xParent;
            } else {
                Node m = x;
                while (nodes_[m].left != none) m = nodes_[m].left;
                leftmost_ = m;
            }
        }
        if (rightmost_ == z) {
            if (nodes_[z].left == none) {
                rightmost_ = xParent;
            } else {
                Node m = x;
                while (nodes_[m].right != none) m = nodes_[m].right;
                rightmost_ = m;
            }
        }
    }
    // Losing a red node changes no black count. After a black one, the paths through x are one
    // short.
    if (!nodes_[y].red) {
        while (x != root_ && black(x)) {
            if (x == nodes_[xParent].left) {
                Node w = nodes_[xParent].right;
                // A red sibling is rotated above the parent, so that the cases below meet a black
                // one.
                if (nodes_[w].red) {
                    nodes_[w].red = 0;
                    nodes_[xParent].red = 1;
                    rotateLeft(xParent);
                    w = nodes_[xParent].right;
                }
                // Reddening the sibling makes both sides equally short, and the shortage moves up
                // to the parent.
                if (black(nodes_[w].left) && black(nodes_[w].right)) {
                    nodes_[w].red = 1;
                    x = xParent;
                    xParent = nodes_[xParent].parent;
                } else {
                    // The red child must be on the far side for the last rotation, so a near one
                    // is rotated outwards first.
                    if (black(nodes_[w].right)) {
                        nodes_[nodes_[w].left].red = 0;
                        nodes_[w].red = 1;
                        rotateRight(w);
                        w = nodes_[xParent].right;
                    }
                    // The sibling takes the parent's colour and place; the blackened parent makes
                    // up the missing node on x's side, and the blackened far child does so on the
                    // other.
                    nodes_[w].red = nodes_[xParent].red;
                    nodes_[xParent].red = 0;
                    if (nodes_[w].right != none) nodes_[nodes_[w].right].red = 0;
                    rotateLeft(xParent);
                    break;
                }
            } else {
                Node w = nodes_[xParent].left;
                if (nodes_[w].red) {
                    nodes_[w].red = 0;
                    nodes_[xParent].red = 1;
                    rotateRight(xParent);
                    w = nodes_[xParent].left;
                }
                if (black(nodes_[w].right) && black(nodes_[w].left)) {
                    nodes_[w].red = 1;
                    x = xParent;
                    xParent = nodes_[xParent].parent;
                } else {
                    if (black(nodes_[w].left)) {
                        nodes_[nodes_[w].right].red = 0;
                        nodes_[w].red = 1;
                        rotateLeft(w);
                        w = nodes_[xParent].left;
                    }
                    nodes_[w].red = nodes_[xParent].red;
                    nodes_[xParent].red = 0;
                    if (nodes_[w].left != none) nodes_[nodes_[w].left].red = 0;
                    rotateRight(xParent);
                    break;
                }
            }
        }
        if (x != none) nodes_[x].red = 0;
    }
    // The slot stays in the array, as removing it would renumber other nodes.
    nodes_[z] = {};
    free_.push_back(z);
    --size_;
}
