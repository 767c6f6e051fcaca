// One group of distinct points in store order. Without an epsilon it is a hash
// of exact coordinates sorted once when first walked; with one, an ordered set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "points/point_rules.h"
#include "points/point_storage.h"
#include "scene/point.h"

// An entry of an epsilon store's tree: the point, with a copy of its
// coordinates beside the node's links so that a descent reads one cache line
// a level.
struct PointKey {
    double x;
    double y;
    double z;
    Point* point;
};

// The order of a store's points under its rules. The copies serve until
// coordinates change in place; from then on (*live) the points are read.
struct PointLess {
    PointRules rules;
    const bool* live;
    bool operator()(const PointKey& p, const PointKey& q) const
    {
        return *live ? rules.less(*p.point, *q.point) : rules.less(p, q);
    }
};

// Equal-sized blocks cut in address order from large chunks, so that the nodes
// of an ordered set lie close together and cost no allocation each; freed
// blocks are used again.
class NodePool {
public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool();

    void* take(size_t bytes);
    void give(void* block);

private:
    void grow();

    struct Free {
        Free* next;
    };
    std::vector<std::byte*> chunks_;
    size_t chunkBytes_ = 0;  // of the last chunk
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    Free* free_ = nullptr;
    size_t blockSize_ = 0;
};

// Gives a node container's nodes from a pool the container shares in: a moved
// set takes its pool along, a copy gets a pool of its own.
template <typename T>
struct PoolAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_copy_assignment = std::false_type;
    std::shared_ptr<NodePool> pool;

    explicit PoolAllocator(std::shared_ptr<NodePool> p) : pool(std::move(p)) {}
    template <typename U>
    PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool) {}

    PoolAllocator select_on_container_copy_construction() const
    {
        return PoolAllocator(pool ? std::make_shared<NodePool>() : nullptr);
    }
    T* allocate(size_t n)
    {
        static_assert(alignof(T) <= alignof(void*), "blocks are pointer-aligned");
        if (n == 1 && pool) return static_cast<T*>(pool->take(sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n)
    {
        if (n == 1 && pool) return pool->give(p);
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const PoolAllocator<U>& other) const { return pool == other.pool; }
};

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
    std::pair<Point*, bool> insertCopy(const Point& value, PointStorage& storage);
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

    // The points in store order: PointLess order as it was when they were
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

    // Whether removeWithIndex may be used: exact mode, not frozen, no NaN point.
    bool removesByIndex() const { return exact_ && !frozen_ && untabled_.empty(); }
    // Takes out every point whose `index` equals value, keeping the order of
    // the rest; the lookup table is rebuilt if needed again. Only when
    // removesByIndex().
    void removeWithIndex(int32_t value);

    // Table slots looked at so far (exact mode): the work of every lookup.
    uint64_t probeCount() const { return probes_; }

    // Bulk loading (the parallel reader): an empty exact set takes points that
    // are distinct, given in store order; the lookup is built when needed.
    void adoptOrdered(std::vector<Point*> points);

private:
    static PointKey keyOf(Point* p) { return {p->x, p->y, p->z, p}; }
    template <typename Make>
    std::pair<Point*, bool> place(const Point& value, Make make);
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
    // Exact mode: the points with a NaN coordinate, which are in no table slot.
    std::unordered_set<const Point*> untabled_;
    bool tableValid_ = true;
    using Tree = std::set<PointKey, PointLess, PoolAllocator<PointKey>>;
    // Whether the tree compares the points themselves (set by freeze); shared
    // by copies of the set, which then compare so too, losing nothing but time.
    std::shared_ptr<bool> live_;
    Tree tree_;  // epsilon mode
    // Epsilon mode: where each point stands in tree_. Equality within an
    // epsilon is not transitive, so a search by value may miss a stored point.
    // Made at the first erase (reading alone never needs it); a copy of the
    // set makes its own.
    struct Locations {
        std::unordered_map<const Point*, Tree::iterator> map;
        bool valid = false;
        Locations() = default;
        Locations(const Locations&) {}
        Locations(Locations&&) noexcept = default;
        Locations& operator=(const Locations&)
        {
            map.clear();
            valid = false;
            return *this;
        }
        Locations& operator=(Locations&&) noexcept = default;
    };
    Locations where_;
    void locate();
    std::vector<Point*> order_;    // store order once sorted_ (and not stale_)
    std::vector<Point*> removed_;  // taken out but still listed in order_
    bool sorted_ = true;
    bool stale_ = false;           // epsilon mode: order_ must be rebuilt from tree_
    bool frozen_ = false;
};
