// A group of distinct points: exact coordinates hashed while points arrive and
// sorted once when walked, or an ordered set when an epsilon makes equality fuzzy.
#include "points/point_set.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "base/parallel.h"

namespace {

// Table entries are point addresses with the top 16 bits of the point's hash
// in the address bits that user space leaves zero, so that a probe compares
// coordinates only when the tags agree. Addresses that use those bits turn
// the tags off (every entry then compares).
constexpr uintptr_t tagBits = sizeof(uintptr_t) == 8 ? ~((uintptr_t{1} << 48) - 1) : 0;
constexpr uintptr_t tombstoneEntry = alignof(Point);

uint64_t bitsOf(double v)
{
    if (v == 0) v = 0.0;  // -0 and 0 are the same coordinate
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A bijective mixer (every input bit reaches every output bit).
uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// Chosen once a process, so that no file can be made whose points all land on
// one probe chain. Nothing written depends on it: a store is sorted by value
// before it is listed.
uint64_t makeSeed()
{
    uint64_t seed = 0;
    try {
        std::random_device device;
        seed = (uint64_t{device()} << 32) ^ device();
    } catch (...) {
        // No entropy source: the clock and the address layout still differ per run.
    }
    int local = 0;
    seed ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= reinterpret_cast<uintptr_t>(&local);
    return mix(seed);
}

// Tree states are numbered across the process, so that two sets share a number
// only as a copy and its original before either changes (their trees are the
// same then): a search made ahead never serves another tree. Each thread
// counts in a range of its own; a locked increment would wait on the tree's
// pending memory accesses at every change.
std::atomic<uint64_t> versionRanges{0};

uint64_t newVersion()
{
    thread_local uint64_t last = versionRanges.fetch_add(1, std::memory_order_relaxed) << 40;
    return ++last;
}

size_t hashOf(const Point& p)
{
    static const uint64_t seed = makeSeed();
    uint64_t h = mix(seed ^ bitsOf(p.x));
    h = mix(h ^ bitsOf(p.y));
    h = mix(h ^ bitsOf(p.z));
    return static_cast<size_t>(h);
}

bool sameExact(const Point& a, const Point& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The recent-point table grows with the set up to this many entries; small
// sets, whose table stays in cache anyway, have none.
constexpr size_t recentMax = 1 << 13;
constexpr size_t recentMin = 64;

size_t recentSlot(size_t hash, size_t size)
{
    return (hash >> 20) & (size - 1);
}

// The order of an exact store: x, then y, then z.
bool lessExact(const Point* a, const Point* b)
{
    if (a->x != b->x) return a->x < b->x;
    if (a->y != b->y) return a->y < b->y;
    return a->z < b->z;
}

}  // namespace

PointSet::PointSet(const PointRules& rules)
    : exact_(rules.exact()), tagMask_(sizeof(uintptr_t) == 8 ? tagBits : 0)
{
    if (!exact_) {
        approx_ = std::make_unique<Approximate>(rules);
        approx_->version = newVersion();
    }
}

std::unordered_set<const Point*>& PointSet::untabled()
{
    if (!untabled_) untabled_ = std::make_unique<std::unordered_set<const Point*>>();
    return *untabled_;
}

void PointSet::locate()
{
    if (approx_->whereValid) return;
    approx_->where.clear();
    approx_->where.reserve(approx_->tree.size());
    for (PointTree::Node n = approx_->tree.first(); n != PointTree::none; n = approx_->tree.next(n)) approx_->where.emplace(approx_->tree.pointAt(n), n);
    approx_->whereValid = true;
}

size_t PointSet::slotOf(const Point& p, size_t hash) const
{
    size_t mask = table_.size() - 1;
    size_t i = hash & mask;
    const uintptr_t tag = hash & tagMask_;
    for (;; i = (i + 1) & mask) {
        ++probes_;
        uintptr_t entry = table_[i];
        if (entry == 0) return i;
        // Otherwise a tombstone or a tagged point address.
        assert(entry == tombstoneEntry || reinterpret_cast<uintptr_t>(pointOf(entry)) % alignof(Point) == 0);
        if (entry != tombstoneEntry && (entry & tagMask_) == tag && sameExact(*pointOf(entry), p)) return i;
    }
}

void PointSet::rebuildTable(size_t capacity)
{
    // Filled to at most three quarters (below): the table is a good part of
    // the memory of a large mesh read on one thread; the recent points take
    // most lookups before it.
    size_t size = 16;
    while (size * 3 < capacity * 4) size *= 2;
    table_.assign(size, 0);
    used_ = 0;
    // order_ is left alone: a walk over it may be under way.
    std::vector<Point*> gone = removed_;
    std::sort(gone.begin(), gone.end());
    if (untabled_) untabled_->clear();
    for (Point* p : order_) {
        if (std::binary_search(gone.begin(), gone.end(), p)) continue;
        // Also a point that became NaN in place.
        if (hasNaN(*p)) {
            untabled().insert(p);
            continue;
        }
        size_t hash = hashOf(*p);
        size_t mask = size - 1;
        size_t i = hash & mask;
        for (; table_[i]; i = (i + 1) & mask) ++probes_;
        table_[i] = entryOf(p, hash);
        ++used_;
    }
    // Every listed point not taken out is in the set, and nothing else.
    assert(used_ + untabledCount() == size_);
    tableValid_ = true;
}

void PointSet::prefetch(const Point& p) const
{
    if (!exact_ || table_.empty() || recent_.empty()) return;
    size_t hash = hashOf(p);
    __builtin_prefetch(&recent_[recentSlot(hash, recent_.size())]);
    __builtin_prefetch(&table_[hash & (table_.size() - 1)]);
}

Point* PointSet::find(const Point& p)
{
    if (!exact_) {
        PointTree::Node n = approx_->tree.lowerBound(p);
        return approx_->tree.matches(n, p) ? approx_->tree.pointAt(n) : nullptr;
    }
    if (!tableValid_ || table_.empty()) rebuildTable(size_);
    return pointOf(table_[slotOf(p, hashOf(p))]);
}

void PointSet::searchAhead(PointSet* const* sets, const Point* const* values, size_t n, Search* out)
{
    const PointTree* trees[PointTree::maxTogether];
    const Point* keys[PointTree::maxTogether];
    PointTree::Node found[PointTree::maxTogether];
    size_t taken[PointTree::maxTogether];
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        out[i] = Search{};
        if (sets[i]->exact_) continue;
        trees[count] = &sets[i]->approx_->tree;
        keys[count] = values[i];
        taken[count++] = i;
    }
    PointTree::lowerBounds(trees, keys, count, found);
    for (size_t k = 0; k < count; ++k) out[taken[k]] = {found[k], sets[taken[k]]->approx_->version};
}

template <typename Make>
std::pair<Point*, bool> PointSet::place(const Point& value, Make make, const Search* ahead)
{
    if (!exact_) {
        // A search on the set as it still is found what a search now would.
        PointTree::Node at;
        if (ahead && ahead->version == approx_->version) {
            at = ahead->at;
            ++approx_->reused;
        } else {
            at = approx_->tree.lowerBound(value);
        }
        if (approx_->tree.matches(at, value)) return {approx_->tree.pointAt(at), false};
        Point* p = make();
        PointTree::Node n = approx_->tree.insertBefore(at, p);
        approx_->version = newVersion();
        ++size_;
        stale_ = true;
        if (approx_->whereValid) approx_->where.emplace(p, n);
        return {p, true};
    }
    if (hasNaN(value)) return placeUntabled(make());
    if (frozen_) {
        recent_.clear();  // coordinates may have changed under it
    } else if (size_ >= 2 * std::max(recent_.size(), recentMin / 2) && recent_.size() < recentMax) {
        // Sized by the set, so that thousands of small sets cost little.
        recent_.assign(std::min(recentMax, std::bit_floor(size_)), nullptr);
    }
    const size_t hash = hashOf(value);
    Point* unused = nullptr;
    Point*& recent = recent_.empty() ? unused : recent_[recentSlot(hash, recent_.size())];
    if (recent && sameExact(*recent, value)) return {recent, false};
    if (!tableValid_ || (used_ + 1) * 4 > table_.size() * 3) rebuildTable(size_ + 1);
    size_t i = slotOf(value, hash);
    assert(table_[i] != tombstoneEntry);
    if (table_[i]) {
        recent = pointOf(table_[i]);
        return {recent, false};
    }
    Point* p = make();
    if (reinterpret_cast<uintptr_t>(p) & tagMask_) {
        tagMask_ = 0;
        rebuildTable(size_ + 1);
        i = slotOf(value, hash);
    }
    recent = p;
    // Reuse the first tombstone on the probe path, if any.
    size_t mask = table_.size() - 1;
    for (size_t j = hash & mask; j != i; j = (j + 1) & mask) {
        if (table_[j] == tombstoneEntry) {
            i = j;
            --used_;
            break;
        }
    }
    table_[i] = entryOf(p, hash);
    ++used_;
    list(p);
    return {p, true};
}

std::pair<Point*, bool> PointSet::placeUntabled(Point* p)
{
    untabled().insert(p);
    list(p);
    return {p, true};
}

void PointSet::list(Point* p)
{
    ++size_;
    if (frozen_) {
        // As an ordered set would: placed by comparison with what stands there.
        order_.insert(std::upper_bound(order_.begin(), order_.end(), p, lessExact), p);
    } else {
        if (!order_.empty() && sorted_ && !lessExact(order_.back(), p)) sorted_ = false;
        order_.push_back(p);
    }
}

std::pair<Point*, bool> PointSet::insert(Point* p)
{
    return place(*p, [p] { return p; });
}

std::pair<Point*, bool> PointSet::insertCopy(const Point& value, PointStorage& storage, const Search* ahead)
{
    return place(value, [&] {
        return &storage.push_back(value);
    }, ahead);
}

bool PointSet::erase(Point* p)
{
    if (!recent_.empty()) {
        if (frozen_) {
            recent_.clear();
        } else {
            Point*& recent = recent_[recentSlot(hashOf(*p), recent_.size())];
            if (recent == p) recent = nullptr;
        }
    }
    if (!exact_) {
        locate();
        auto found = approx_->where.find(p);
        if (found == approx_->where.end()) return false;
        approx_->tree.erase(found->second);
        approx_->version = newVersion();
        approx_->where.erase(found);
        --size_;
        stale_ = true;
        return true;
    }
    if (!tableValid_ || table_.empty()) rebuildTable(size_);
    if (untabled_ && untabled_->erase(p)) {
        --size_;
        removed_.push_back(p);
        return true;
    }
    size_t i = slotOf(*p, hashOf(*p));
    if (pointOf(table_[i]) != p) {
        // Points changed in place may no longer hash where their value says.
        auto it = std::find_if(table_.begin(), table_.end(), [&](uintptr_t e) { return pointOf(e) == p; });
        if (it == table_.end()) return false;
        i = static_cast<size_t>(it - table_.begin());
    }
    table_[i] = tombstoneEntry;
    --size_;
    removed_.push_back(p);
    return true;
}

bool PointSet::contains(const Point* p) const
{
    if (!exact_) {
        for (PointTree::Node n = approx_->tree.first(); n != PointTree::none; n = approx_->tree.next(n))
            if (approx_->tree.pointAt(n) == p) return true;
        return false;
    }
    bool listed = std::find(order_.begin(), order_.end(), p) != order_.end();
    return listed && std::find(removed_.begin(), removed_.end(), p) == removed_.end();
}

void PointSet::removeWithIndex(int32_t value)
{
    assert(removesByIndex());
    compact();
    // Which go, read on the threads (each a load from anywhere in memory),
    // then the list closed up in order.
    std::vector<uint8_t> gone(order_.size());
    overPieces(order_.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) gone[i] = order_[i]->index == value ? 1 : 0;
    });
    size_t kept = 0;
    for (size_t i = 0; i < order_.size(); ++i)
        if (!gone[i]) order_[kept++] = order_[i];
    order_.resize(kept);
    size_ = order_.size();
    std::fill(recent_.begin(), recent_.end(), nullptr);
    std::vector<uintptr_t>().swap(table_);
    used_ = 0;
    tableValid_ = false;
}

void PointSet::compact()
{
    if (removed_.empty()) return;
    std::sort(removed_.begin(), removed_.end());
    auto gone = [&](Point* q) { return std::binary_search(removed_.begin(), removed_.end(), q); };
    order_.erase(std::remove_if(order_.begin(), order_.end(), gone), order_.end());
    removed_.clear();
}

namespace {

// x as an integer that orders as the double does (both zeros as one).
uint64_t orderKey(double x)
{
    uint64_t b = bitsOf(x);
    return (b >> 63) ? ~b : b | (uint64_t{1} << 63);
}

}  // namespace

// The order without an epsilon: x, then y, then z. A radix sort on x
// (stable, eleven bits a pass, passes where every key has the same digit
// skipped), then the rare runs of equal x sorted by y and z.
void PointSet::sortByCoordinates(std::vector<Point*>& points)
{
    struct Key {
        uint64_t x;
        Point* point;
    };
    const size_t n = points.size();
    for (const Point* p : points) {
        if (std::isnan(p->x)) {
            // No order to speak of; leave it to the comparison sort.
            std::sort(points.begin(), points.end(), lessExact);
            return;
        }
    }
    // A few points (the meshes of a scene of thousands of small ones): the
    // same order by comparison, without the passes' tables to clear.
    constexpr size_t fewPoints = 64;
    if (n < fewPoints) {
        std::sort(points.begin(), points.end(), [](const Point* a, const Point* b) {
            const uint64_t ka = orderKey(a->x), kb = orderKey(b->x);
            return ka != kb ? ka < kb : lessExact(a, b);
        });
        return;
    }
    std::vector<Key> keys(n), spare(n);
    for (size_t i = 0; i < n; ++i) keys[i] = {orderKey(points[i]->x), points[i]};
    constexpr int digitBits = 11;
    constexpr size_t buckets = size_t{1} << digitBits;
    std::vector<size_t> count(buckets);
    for (int shift = 0; shift < 64; shift += digitBits) {
        std::fill(count.begin(), count.end(), 0);
        for (const Key& k : keys) ++count[(k.x >> shift) & (buckets - 1)];
        if (count[(keys[0].x >> shift) & (buckets - 1)] == n) continue;
        size_t total = 0;
        for (size_t& c : count) {
            size_t here = c;
            c = total;
            total += here;
        }
        for (const Key& k : keys) spare[count[(k.x >> shift) & (buckets - 1)]++] = k;
        keys.swap(spare);
    }
    for (size_t i = 0; i < n; ++i) points[i] = keys[i].point;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && keys[j].x == keys[i].x) ++j;
        if (j - i > 1) std::sort(points.begin() + static_cast<long>(i), points.begin() + static_cast<long>(j), lessExact);
        i = j;
    }
}

const std::vector<Point*>& PointSet::ordered()
{
    if (!exact_) {
        if (stale_) {
            order_.clear();
            order_.reserve(approx_->tree.size());
            for (PointTree::Node n = approx_->tree.first(); n != PointTree::none; n = approx_->tree.next(n))
                order_.push_back(approx_->tree.pointAt(n));
        }
        stale_ = false;
        return order_;
    }
    compact();
    if (!sorted_) sortByCoordinates(order_);
    sorted_ = true;
    return order_;
}

void PointSet::adoptOrdered(std::vector<Point*> points, bool sorted)
{
    assert(exact_ && size_ == 0 && order_.empty() && !frozen_);
    // Tags need every address below the tag bits; rebuilding checks nothing.
    for (Point* p : points)
        if (reinterpret_cast<uintptr_t>(p) & tagMask_) tagMask_ = 0;
    size_ = points.size();
    order_ = std::move(points);
    sorted_ = sorted;
    tableValid_ = false;
    std::vector<uintptr_t>().swap(table_);
    used_ = 0;
}

bool PointSet::strictlyAfter(const Point& q, const Point& p)
{
    return lessExact(&q, &p);
}

void PointSet::freeze()
{
    if (approx_) {
        approx_->tree.compareLive();
        approx_->version = newVersion();
    }
    ordered();
    frozen_ = true;
}

void PointSet::reserve(size_t n)
{
    if (!exact_ || n <= size_ || frozen_) return;
    order_.reserve(n);
    rebuildTable(n);
}

void PointSet::releaseLookup()
{
    if (!exact_) return;
    std::vector<Point*>().swap(recent_);
    std::vector<uintptr_t>().swap(table_);
    used_ = 0;
    tableValid_ = false;
    ordered();
}

void PointSet::adoptOrdered(std::vector<Point*> points)
{
    assert(exact_ && size_ == 0 && removed_.empty() && !frozen_);
    order_ = std::move(points);
    size_ = order_.size();
    sorted_ = true;
    tableValid_ = false;
    used_ = 0;
    std::vector<uintptr_t>().swap(table_);
}
