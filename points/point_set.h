// One group of distinct points in store order. Without an epsilon it is a hash
// of exact coordinates sorted once when first walked; with one, an ordered set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "points/point_rules.h"
#include "points/point_storage.h"
#include "points/point_tree.h"
#include "scene/point.h"

class PointSet {
public:
    using iterator = std::vector<Point*>::const_iterator;

    explicit PointSet(const PointRules& rules);

    // The stored point that is the same point as p, or null.
    Point* find(const Point& p);
    // Stores p unless the same point is there; returns the stored point and
    // whether p was stored.
    std::pair<Point*, bool> insert(Point* p);
    // The same for a value: a copy is made in storage only when it is new.
    // A search made ahead (see searchAhead) saves the search if the set has
    // not changed since.
    struct Search {
        PointTree::Node at = PointTree::none;
        uint64_t version = 0;  // of the set searched; 0: no search
    };
    std::pair<Point*, bool> insertCopy(const Point& value, PointStorage& storage, const Search* ahead = nullptr);
    // Epsilon mode: searches values[i] in *sets[i] (exact sets are skipped),
    // the searches side by side. At most PointTree::maxTogether.
    static void searchAhead(PointSet* const* sets, const Point* const* values, size_t n, Search* out);
    // Takes this very point out (by address); false when it is not here.
    bool erase(Point* p);
    // The same through a position of ordered(); returns the next position
    // (the listing itself changes only at the next walk).
    iterator erase(iterator position)
    {
        erase(*position);
        return position + 1;
    }
    // Whether this very point is in the set. A linear search: for tests only.
    bool contains(const Point* p) const;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The points in store order: the rules' order as it was when they were
    // added. Coordinates changed in place later do not reorder them.
    const std::vector<Point*>& ordered();
    iterator begin() { return ordered().begin(); }
    iterator end() const { return order_.end(); }  // after begin()

    // Exact mode, an empty set: takes points known to be distinct, in the
    // order they were stored, as its content without hashing them; sorted:
    // each is less than the next. The lookup table is built only if something
    // is looked up later.
    void adoptOrdered(std::vector<Point*> points, bool sorted);
    // Whether p may follow q in a list adoptOrdered takes: exact mode, p after q.
    static bool strictlyAfter(const Point& q, const Point& p);

    // Starts loading what adding p will look at (exact mode), so that the
    // memory waits of several points overlap.
    void prefetch(const Point& p) const;

    // Called before coordinates change in place: the order is fixed from here
    // on, and later additions are placed as an ordered set would place them.
    void freeze();
    // Drops the lookup table to save memory; it is rebuilt if needed again.
    void releaseLookup();
    // Room for up to n points (exact mode): a list of known length goes in
    // without the copies of growing, whose old and new arrays meet at the peak.
    void reserve(size_t n);

    // Whether removeWithIndex may be used: exact mode, not frozen, no NaN point.
    bool removesByIndex() const { return exact_ && !frozen_ && untabledCount() == 0; }
    // Takes out every point whose `index` equals value, keeping the order of
    // the rest; the lookup table is rebuilt if needed again. Only when
    // removesByIndex().
    void removeWithIndex(int32_t value);

    // Table slots looked at so far (exact mode): the work of every lookup.
    uint64_t probeCount() const { return probes_; }
    // Searches made ahead that served (epsilon mode; tests check they do).
    uint64_t searchesReused() const { return approx_ ? approx_->reused : 0; }

    // Bulk loading (the parallel reader): an empty exact set takes points that
    // are distinct, given in store order; the lookup is built when needed.
    void adoptOrdered(std::vector<Point*> points);

private:
    template <typename Make>
    std::pair<Point*, bool> place(const Point& value, Make make, const Search* ahead = nullptr);
    std::pair<Point*, bool> placeUntabled(Point* p);
    // Counts a new point and puts it in the listing.
    void list(Point* p);

    // Exact mode: open addressing over the points, keyed by their coordinates.
    size_t slotOf(const Point& p, size_t hash) const;
    Point* pointOf(uintptr_t entry) const { return reinterpret_cast<Point*>(entry & ~tagMask_); }
    uintptr_t entryOf(Point* p, size_t hash) const
    {
        return reinterpret_cast<uintptr_t>(p) | (static_cast<uintptr_t>(hash) & tagMask_);
    }
    void rebuildTable(size_t capacity);
    void compact();
    static void sortByCoordinates(std::vector<Point*>& points);

    bool exact_;
    size_t size_ = 0;
    std::vector<uintptr_t> table_;  // exact mode: tagged addresses, 0 = empty slot
    uintptr_t tagMask_;              // the tag bits of an entry, 0 when tags are off
    // The points met last, by hash: neighbouring triangles share corners, so
    // most lookups end here without touching the large table.
    std::vector<Point*> recent_;
    size_t used_ = 0;            // slots holding a point or a tombstone
    mutable uint64_t probes_ = 0;
    // Exact mode: the points with a NaN coordinate, which are in no table
    // slot; made at the first such point.
    std::unique_ptr<std::unordered_set<const Point*>> untabled_;
    std::unordered_set<const Point*>& untabled();
    size_t untabledCount() const { return untabled_ ? untabled_->size() : 0; }
    bool tableValid_ = true;
    // Epsilon mode's state, made only for a set in that mode: a scene of
    // thousands of small meshes holds two sets a mesh.
    struct Approximate {
        explicit Approximate(const PointRules& rules) : tree(rules) {}
        PointTree tree;
        uint64_t version = 0;  // names the state of tree
        uint64_t reused = 0;
        // The node of each point. Equality within an epsilon is not
        // transitive, so a search by value may miss a stored point. Made at
        // the first erase (reading alone never needs it).
        std::unordered_map<const Point*, PointTree::Node> where;
        bool whereValid = false;
    };
    std::unique_ptr<Approximate> approx_;
    void locate();
    std::vector<Point*> order_;    // store order once sorted_ (and not stale_)
    std::vector<Point*> removed_;  // taken out but still listed in order_
    bool sorted_ = true;
    bool stale_ = false;           // epsilon mode: order_ must be rebuilt from tree_
    bool frozen_ = false;
};
