// The parallel mesh reader: chunk parsing on worker threads, the verified join
// in the serial item loop, and the merge of the chunks' points into one store.
#include "mesh/chunked_reading.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <chrono>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <random>

#include "base/parallel.h"
#include "base/settings.h"
#include "mesh/mesh.h"
#include "points/point_rules.h"
#include "points/point_storage.h"
#include "points/text_cache.h"
#include "scene/quick_read.h"

ParallelReading parallelReading;

namespace {

constexpr uint32_t noCorner = UINT32_MAX;
constexpr unsigned partitionBits = 6;
constexpr size_t partitions = size_t{1} << partitionBits;
// Table entries are point addresses with 16 bits of the hash in the address
// bits that user space leaves zero; a partition whose points use them keeps
// plain addresses.
constexpr uintptr_t tagBits = sizeof(uintptr_t) == 8 ? ~((uintptr_t{1} << 48) - 1) : 0;

bool isWordByte(char c)
{
    return (c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A per-process seed, so that no input can be made to collide in the tables.
uint64_t hashSeed()
{
    static const uint64_t seed = [] {
        uint64_t s = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            s ^= (static_cast<uint64_t>(device()) << 32) ^ device();
        } catch (...) {
        }
        return s | 1;
    }();
    return seed;
}

uint64_t bitsOf(double v)
{
    if (v == 0) v = 0.0;  // -0 and 0 are the same coordinate
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

uint64_t hashOf(const Point& p, uint64_t seed)
{
    uint64_t h = (bitsOf(p.x) ^ seed) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ bitsOf(p.y)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 31) ^ bitsOf(p.z)) * 0x94D049BB133111EBull;
    return h ^ (h >> 32);
}

size_t partitionOf(uint64_t hash)
{
    return static_cast<size_t>(hash >> 42) & (partitions - 1);
}

bool sameExact(const Point& a, const Point& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// A function object, so that the sorts that take it inline the comparison.
constexpr auto lessExact = [](const Point* a, const Point* b) {
    if (a->x != b->x) return a->x < b->x;
    if (a->y != b->y) return a->y < b->y;
    return a->z < b->z;
};

// The limits as extendLimits leaves them after a sequence of points: per
// coordinate the first least and the first greatest value. Two folds in a
// row combine into the fold of the joined sequence.
struct Fold {
    bool valid = false;
    Point min, max;

    void extend(const Point& p)
    {
        if (!valid) {
            min = max = p;
            valid = true;
            return;
        }
        if (p.x < min.x) min.x = p.x;
        else if (p.x > max.x) max.x = p.x;
        if (p.y < min.y) min.y = p.y;
        else if (p.y > max.y) max.y = p.y;
        if (p.z < min.z) min.z = p.z;
        else if (p.z > max.z) max.z = p.z;
    }
    void extend(const Fold& later)
    {
        if (!later.valid) return;
        if (!valid) {
            *this = later;
            return;
        }
        if (later.min.x < min.x) min.x = later.min.x;
        if (later.max.x > max.x) max.x = later.max.x;
        if (later.min.y < min.y) min.y = later.min.y;
        if (later.max.y > max.y) max.y = later.max.y;
        if (later.min.z < min.z) min.z = later.min.z;
        if (later.max.z > max.z) max.z = later.max.z;
    }
};

// One group's distinct values of a run, numbered in the order they first
// appear. Keys are the values as stored (under -r rounded again, as addPoint
// rounds what it is given); entries the values addPoint would be given.
struct LocalGroup {
    std::vector<Point> entries;
    std::vector<Point> keys;  // under -r only; else the entries are the keys
    std::vector<uint64_t> hashes;
    std::vector<uint32_t> slots;  // local number + 1; 0 = empty
    // Once the run is complete: the keys and hashes by partition, in order,
    // so that each partition's task reads one stretch of memory (not a few
    // values scattered over the run's), and where each number's went.
    std::vector<Point> partKeys;
    std::vector<uint64_t> partHashes;
    std::vector<uint32_t> position;
    uint32_t offsets[partitions + 1] = {};
    // Filled by the merge, by position: the stored point, its low bit set
    // where it is new.
    std::vector<uintptr_t> results;
    uintptr_t result(size_t i) const { return results[position[i]]; }

    const Point& key(size_t i) const { return keys.empty() ? entries[i] : keys[i]; }
    size_t count() const { return entries.size(); }

    // Room for about n values, so that a chunk's lists do not grow step by step.
    void reserve(size_t n, bool rounding)
    {
        entries.reserve(n);
        if (rounding) keys.reserve(n);
        hashes.reserve(n);
        slots.assign(std::bit_ceil(std::max<size_t>(2 * n + 2, 256)), 0);
    }

    uint32_t add(const Point& entry, const PointRules& rules, uint64_t seed)
    {
        Point rounded = entry;
        if (rules.rounding) rules.roundPoint(rounded);
        const uint64_t hash = hashOf(rounded, seed);
        if ((count() + 1) * 2 > slots.size()) grow();
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t s = slots[i];
            if (s == 0) {
                slots[i] = static_cast<uint32_t>(count() + 1);
                entries.push_back(entry);
                if (rules.rounding) keys.push_back(rounded);
                hashes.push_back(hash);
                return static_cast<uint32_t>(count() - 1);
            }
            if (hashes[s - 1] == hash && sameExact(key(s - 1), rounded)) return s - 1;
        }
    }

    // The run is complete: its keys sorted by partition, stably; the table,
    // the hashes and the rounded keys are not needed after.
    void close()
    {
        std::vector<uint32_t>().swap(slots);
        uint32_t at[partitions] = {};
        for (uint64_t h : hashes) ++at[partitionOf(h)];
        offsets[0] = 0;
        for (size_t p = 0; p < partitions; ++p) {
            offsets[p + 1] = offsets[p] + at[p];
            at[p] = offsets[p];
        }
        const size_t n = count();
        partKeys.resize(n);
        partHashes.resize(n);
        position.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t k = at[partitionOf(hashes[i])]++;
            partKeys[k] = key(i);
            partHashes[k] = hashes[i];
            position[i] = k;
        }
        std::vector<uint64_t>().swap(hashes);
        std::vector<Point>().swap(keys);
    }

private:
    void grow()
    {
        const size_t size = slots.empty() ? 256 : slots.size() * 2;
        slots.assign(size, 0);
        for (size_t k = 0; k < count(); ++k) {
            size_t i = hashes[k] & (size - 1);
            while (slots[i]) i = (i + 1) & (size - 1);
            slots[i] = static_cast<uint32_t>(k + 1);
        }
    }
};

// Which local point a vector's text stood for: texts point into the buffer,
// which stays in place while a chunk is parsed.
class LocalTextCache;

// Every thread's caches, so that the end of the scene can hand their pages
// back (the threads live on, and so would 256 kB each beside the writers).
// Never destroyed: threads may end after the statics.
struct CacheList {
    std::mutex mutex;
    std::vector<LocalTextCache*> caches;
};
CacheList& cacheList()
{
    static CacheList* list = new CacheList;
    return *list;
}

class LocalTextCache {
public:
    LocalTextCache() : entries_(size)
    {
        std::lock_guard<std::mutex> lock(cacheList().mutex);
        cacheList().caches.push_back(this);
    }
    ~LocalTextCache()
    {
        CacheList& list = cacheList();
        std::lock_guard<std::mutex> lock(list.mutex);
        list.caches.erase(std::find(list.caches.begin(), list.caches.end(), this));
    }
    LocalTextCache(const LocalTextCache&) = delete;
    LocalTextCache& operator=(const LocalTextCache&) = delete;
    // Where its pages are. Handed back they read as zero: entries never
    // used, which a cache in use may hold.
    SpentBlock block() { return spentBlockOf(entries_); }
    uint32_t find(const char* text, size_t length, uint64_t hash) const
    {
        const Entry& e = entries_[hash & (size - 1)];
        if (e.generation == generation_ && e.hash == hash && e.length == length &&
            std::memcmp(e.text, text, length) == 0)
            return e.index;
        return noCorner;
    }
    void remember(const char* text, size_t length, uint64_t hash, uint32_t index)
    {
        entries_[hash & (size - 1)] = Entry{hash, text, static_cast<uint16_t>(length), generation_, index};
    }
    // Forgets every text (a new segment numbers its points anew), in one step.
    void clear()
    {
        if (++generation_ == 0) {
            std::fill(entries_.begin(), entries_.end(), Entry{});
            generation_ = 1;
        }
    }

private:
    static constexpr size_t size = 4096;
    struct Entry {
        uint64_t hash = 0;
        const char* text = nullptr;
        uint16_t length = 0;
        uint16_t generation = 0;  // 0: never used
        uint32_t index = 0;
    };
    std::vector<Entry> entries_;
    uint16_t generation_ = 1;
};

}  // namespace

// Triangles in file order with their points numbered locally: a segment that
// a chunk parsed, or the items the serial reader read between segments.
struct ChunkedReading::Segment {
    uint64_t start = 0;  // input positions of its first item and of its end
    uint64_t end = 0;
    uint32_t lines = 0;  // line feeds in between
    uint32_t smooth = 0;
    uint32_t degenerate = 0;
    uint64_t fullConversions = 0;
    LocalGroup groups[2];
    std::vector<uint32_t> corners;  // six a triangle: v0 n0 v1 n1 v2 n2; flat: no normals
    size_t first = 0;               // where its triangles go in the mesh
    Fold limits;                    // of its points new to the mesh
    unsigned kinds = 0;             // what the rest of its items held (KeptKind bits)

    size_t triangles() const { return corners.size() / 6; }
    void reserve(size_t triangles, const size_t points[2], bool rounding)
    {
        corners.reserve(6 * triangles);
        groups[0].reserve(points[0], rounding);
        groups[1].reserve(points[1], rounding);
    }
    void close()
    {
        groups[0].close();
        groups[1].close();
    }
};

namespace {

// One partition of one group of the mesh being read: the points whose hash
// falls in it, in a table of their own, so that the partitions can be merged
// on separate threads without locks.
struct Partition {
    std::vector<uintptr_t> table;
    size_t count = 0;
    uintptr_t tagMask = tagBits;
    // Segments that grow with it: a scene may have many small meshes, and a
    // large one's points come in a few allocations, not one per few points.
    PointStorage storage;

    Point* pointOf(uintptr_t entry) const { return reinterpret_cast<Point*>(entry & ~tagMask); }

    // The stored point with this key; a new one (low bit set) when there is none.
    uintptr_t place(const Point& key, uint64_t hash, uint64_t seed)
    {
        if ((count + 1) * 3 > table.size() * 2) rebuild(seed);
        for (;;) {
            const size_t mask = table.size() - 1;
            const uintptr_t tag = static_cast<uintptr_t>(hash) & tagMask;
            size_t i = hash & mask;
            for (;; i = (i + 1) & mask) {
                const uintptr_t e = table[i];
                if (e == 0) break;
                if ((e & tagMask) == tag && sameExact(*pointOf(e), key)) return reinterpret_cast<uintptr_t>(pointOf(e));
            }
            Point* p = &storage.push_back(key);
            if (reinterpret_cast<uintptr_t>(p) & tagMask) {
                storage.pop_back();
                tagMask = 0;
                rebuild(seed);
                continue;
            }
            table[i] = reinterpret_cast<uintptr_t>(p) | tag;
            ++count;
            return reinterpret_cast<uintptr_t>(p) | 1;
        }
    }

    void rebuild(uint64_t seed)
    {
        size_t size = std::max<size_t>(table.size() * 2, 256);
        while (count * 3 >= size * 2) size *= 2;
        table.assign(size, 0);
        storage.forEach([&](Point& p) {
            const uint64_t hash = hashOf(p, seed);
            size_t i = hash & (size - 1);
            while (table[i]) i = (i + 1) & (size - 1);
            table[i] = reinterpret_cast<uintptr_t>(&p) | (static_cast<uintptr_t>(hash) & tagMask);
        });
    }
};

bool lessValue(const Point& a, const Point& b)
{
    return lessExact(&a, &b);
}

// The points of both groups' partitions in store order, on all threads. Each
// partition's points are walked where they lie, in memory order, rather than
// through a list of their addresses in hash order (a cache miss a point at
// every step of a sort): a sample gives splitter values, each point is
// counted into the bucket of its value and then placed there, and every
// bucket is sorted on its own. The points are distinct, so the order is the
// one a plain sort gives.
void storeOrder(std::vector<Partition> (&parts)[2], std::vector<Point*> (&out)[2])
{
    size_t total = 0, sizes[2];
    for (size_t g = 0; g < 2; ++g) {
        sizes[g] = 0;
        for (const Partition& part : parts[g]) sizes[g] += part.count;
        total += sizes[g];
    }
    if (total == 0 || total < parallelReading.minSortPoints || threadCount() <= 1) {
        for (size_t g = 0; g < 2; ++g) {
            out[g].resize(sizes[g]);
            size_t i = 0;
            for (Partition& part : parts[g]) part.storage.forEach([&](Point& q) { out[g][i++] = &q; });
            std::sort(out[g].begin(), out[g].end(), lessExact);
        }
        return;
    }
    ++parallelReading.ordersOnThreads;
    const size_t buckets = 8 * size_t{threadCount()};
    std::vector<Point> splitters[2];
    for (size_t g = 0; g < 2; ++g) {
        std::vector<Point> sample;
        const size_t stride = std::max<size_t>(sizes[g] / (buckets * 32), 1);
        for (Partition& part : parts[g])
            for (size_t i = 0; i < part.storage.size(); i += stride) sample.push_back(part.storage[i]);
        std::sort(sample.begin(), sample.end(), lessValue);
        for (size_t b = 1; b < buckets && !sample.empty(); ++b) splitters[g].push_back(sample[b * sample.size() / buckets]);
    }
    auto bucketOf = [&](size_t g, const Point& q) {
        return static_cast<size_t>(std::upper_bound(splitters[g].begin(), splitters[g].end(), q, lessValue) -
                                   splitters[g].begin());
    };
    // counts[(g * partitions + p) * buckets + b]: then where partition p's
    // points of bucket b go. Beside the counting: the first touch of the
    // lists' pages, which on one thread took as long as the counting.
    std::vector<size_t> counts(2 * partitions * buckets, 0);
    for (size_t g = 0; g < 2; ++g) out[g].reserve(sizes[g]);
    const FreshPages fresh[2] = {FreshPages(out[0].data(), sizes[0] * sizeof(Point*)),
                                 FreshPages(out[1].data(), sizes[1] * sizeof(Point*))};
    const size_t touches = fresh[0].pieces() + fresh[1].pieces();
    runTasks(touches + 2 * partitions, [&](size_t task) {
        if (task < touches) {
            const size_t g = task < fresh[0].pieces() ? 0 : 1;
            fresh[g].touch(g == 0 ? task : task - fresh[0].pieces());
            return;
        }
        task -= touches;
        const size_t g = task / partitions;
        size_t* count = &counts[task * buckets];
        parts[g][task % partitions].storage.forEach([&](Point& q) { ++count[bucketOf(g, q)]; });
    });
    for (size_t g = 0; g < 2; ++g) out[g].resize(sizes[g]);
    std::vector<size_t> bucketStart(2 * (buckets + 1));
    for (size_t g = 0; g < 2; ++g) {
        size_t at = 0;
        for (size_t b = 0; b < buckets; ++b) {
            bucketStart[g * (buckets + 1) + b] = at;
            for (size_t p = 0; p < partitions; ++p) {
                size_t& c = counts[(g * partitions + p) * buckets + b];
                const size_t n = c;
                c = at;
                at += n;
            }
        }
        bucketStart[g * (buckets + 1) + buckets] = at;
        assert(at == out[g].size());
    }
    runTasks(2 * partitions, [&](size_t task) {
        const size_t g = task / partitions;
        size_t* at = &counts[task * buckets];
        Point** list = out[g].data();
        parts[g][task % partitions].storage.forEach([&](Point& q) { list[at[bucketOf(g, q)]++] = &q; });
    });
    runTasks(2 * buckets, [&](size_t task) {
        const size_t g = task / buckets, b = task % buckets;
        Point** list = out[g].data();
        std::sort(list + bucketStart[g * (buckets + 1) + b], list + bucketStart[g * (buckets + 1) + b + 1], lessExact);
    });
}

// How many bytes the segments parsed so far took a triangle and how many
// points of each group a triangle brought, to size a new segment's lists.
// Only a guess, shared by the threads without order: the lists grow when it
// is short, and no result depends on it.
struct SegmentShape {
    std::atomic<uint32_t> bytesPerTriangle{0};
    std::atomic<uint32_t> pointsPer256Triangles[2] = {0, 0};

    void learn(size_t bytes, const ChunkedReading::Segment& s);
    void size(ChunkedReading::Segment& s, size_t bytes, bool rounding) const
    {
        const uint32_t per = bytesPerTriangle.load(std::memory_order_relaxed);
        if (per == 0) return;
        const size_t triangles = bytes / per + 16;
        size_t points[2];
        for (int g = 0; g < 2; ++g)
            points[g] = triangles * pointsPer256Triangles[g].load(std::memory_order_relaxed) / 256 + 16;
        s.reserve(triangles, points, rounding);
    }
};
SegmentShape segmentShape;

// Every thread keeps its two caches from chunk to chunk: making and clearing
// their 256 kB for each chunk cost more than parsing it.
LocalTextCache* threadCaches()
{
    thread_local LocalTextCache caches[2];
    return caches;
}

// Parses the chunk [begin, end) of the buffered bytes, which are readable up
// to limit (the sentinel); the items found may run on past end.
class ChunkParser {
public:
    ChunkParser(const char* buffer, uint64_t base, const char* limit, const PointRules& rules)
        : buffer_(buffer), base_(base), limit_(limit), rules_(rules), seed_(hashSeed()),
          useCache_(!rules.rounding), caches_(threadCaches())
    {
    }

    void parse(const char* begin, const char* end, std::vector<ChunkedReading::Segment>& out)
    {
        const char* p = begin;
        // Segments of a single item between texts the chunk declines cost
        // more than they save; past this many the serial reader does the rest.
        size_t segmentsLeft = std::max<size_t>(16, static_cast<size_t>(end - begin) / 4096);
        while (p < end && segmentsLeft > 0) {
            const char* k = findKeyword(p, end);
            if (!k) return;
            reach_ = k;
            ChunkedReading::Segment segment;
            segment_ = &segment;
            segmentShape.size(segment, static_cast<size_t>(end - k), rules_.rounding);
            if (useCache_) {
                caches_[0].clear();
                caches_[1].clear();
            }
            const char* q = k;
            const char* last = k;  // where the items taken so far end
            uint32_t lines = 0, lastLines = 0;
            size_t items = 0;
            for (;;) {
                const int n = keywordAt(q);
                if (n == 0) break;
                uint32_t itemLines = 0;
                const char* after = parseItem(q + (n == 6 ? 15 : 8), n, itemLines);
                if (!after) break;
                ++items;
                lines += itemLines;
                q = between(after, lines);
                last = q;
                lastLines = lines;
                if (q >= end) break;
            }
            // What a failed attempt passed over holds no start worth trying:
            // resuming after it keeps the work linear whatever the text.
            if (items == 0) {
                p = std::max(k + 1, reach_);
                continue;
            }
            --segmentsLeft;
            segment.start = base_ + static_cast<uint64_t>(k - buffer_);
            segment.end = base_ + static_cast<uint64_t>(last - buffer_);
            segment.lines = lastLines;
            segmentShape.learn(static_cast<size_t>(last - k), segment);
            segment.close();
            out.push_back(std::move(segment));
            p = std::max(last, reach_);
        }
    }

private:
    // 6 for "smooth_triangle", 3 for "triangle" as a whole word at q, else 0.
    int keywordAt(const char* q) const
    {
        auto is = [&](const char* word, size_t length) {
            return static_cast<size_t>(limit_ - q) > length && std::memcmp(q, word, length) == 0 &&
                   !isWordByte(q[length]);
        };
        if (*q == 's') return is("smooth_triangle", 15) ? 6 : 0;
        if (*q == 't') return is("triangle", 8) ? 3 : 0;
        return 0;
    }

    // The first item keyword starting in [p, end) at a word start, or null.
    const char* findKeyword(const char* p, const char* end) const
    {
        const char* from = p;
        const char* searchEnd = std::min(limit_, end + 15);
        while (from < searchEnd) {
            const void* found = memmem(from, static_cast<size_t>(searchEnd - from), "triangle", 8);
            if (!found) return nullptr;
            const char* t = static_cast<const char*>(found);
            const char* c = t;
            if (t - p >= 7 && std::memcmp(t - 7, "smooth_", 7) == 0) c = t - 7;
            if (c >= end) return nullptr;
            if ((c == p || !isWordByte(c[-1])) && keywordAt(c)) return c;
            from = t + 1;
        }
        return nullptr;
    }

    // Past blanks and whole comments after an item; stops before a comment
    // whose end is not buffered.
    const char* between(const char* q, uint32_t& lines)
    {
        for (;;) {
            q = scanBlanks(q, lines);
            // Under -k a comment is kept as the block's text, by the serial reader.
            if (*q != '/' || q + 1 >= limit_ || settings.keepScene) return q;
            if (q[1] == '/') {
                const void* feed = std::memchr(q + 2, '\n', static_cast<size_t>(limit_ - (q + 2)));
                if (!feed) {
                    reach_ = limit_;
                    return q;
                }
                q = static_cast<const char*>(feed) + 1;
                ++lines;
                continue;
            }
            if (q[1] != '*') return q;
            const char* r = q + 2;
            uint32_t inside = 0;
            int depth = 1;
            while (depth > 0 && r < limit_) {
                if (r[0] == '*' && r[1] == '/') {
                    --depth;
                    r += 2;
                } else if (r[0] == '/' && r[1] == '*') {
                    ++depth;
                    r += 2;
                } else {
                    inside += *r++ == '\n';
                }
            }
            if (depth > 0) {
                reach_ = limit_;
                return q;
            }
            lines += inside;
            q = r;
        }
    }

    // One item from just after its keyword; the position after its '}', or
    // null when it is not in the spelling taken here.
    const char* parseItem(const char* q, int n, uint32_t& lines)
    {
        q = scanBlanks(q, lines);
        if (*q != '{') return nullptr;
        ++q;
        Point entries[6];
        uint32_t known[6];
        const char* texts[6] = {};
        size_t lengths[6];
        uint64_t hashes[6] = {};
        const int step = n == 6 ? 2 : 1;
        for (int i = 0; i < n; ++i) {
            if (*q != '<') {
                q = scanBlanks(q, lines);
                if (*q != '<') return nullptr;
            }
            const char* text = q + 1;
            const int group = i % step;
            known[i] = noCorner;
            lengths[i] = TextCache::maxText + 1;
            const char* close = nullptr;
            if (useCache_) {
                size_t reach = std::min(TextCache::maxText + 1, static_cast<size_t>(limit_ - text));
                close = static_cast<const char*>(std::memchr(text, '>', reach));
                if (close) {
                    lengths[i] = static_cast<size_t>(close - text);
                    hashes[i] = TextCache::hashOf(text, lengths[i]);
                    known[i] = caches_[group].find(text, lengths[i], hashes[i]);
                }
            }
            if (known[i] != noCorner) {
                // The text of an earlier vector: a whole vector without line feeds.
                entries[i] = segment_->groups[group].entries[known[i]];
                q = close + 1;
            } else {
                double v[3];
                const uint32_t before = lines;
                const char* after = scanVector(text, '>', v, lines, segment_->fullConversions);
                if (!after) return nullptr;
                entries[i] = Point{v[0], v[1], v[2], 0};
                texts[i] = text;
                if (after - 1 != close || lines != before) lengths[i] = TextCache::maxText + 1;
                q = after;
            }
            if (*q != ',') q = scanBlanks(q, lines);
            if (*q == ',') ++q;
        }
        // The rest of the item: raw bytes up to the balancing brace. Under -k
        // the serial reader keeps it; else only what it holds is noted.
        q = scanBlanks(q, lines);
        if (*q == '}') {
            ++q;
        } else {
            if (settings.keepScene) {
                reach_ = q;
                return nullptr;
            }
            const char* rest = q;
            int depth = 1;
            uint32_t inside = 0;
            while (depth > 0) {
                if (q >= limit_ || *q == '/' || *q == '"') {
                    reach_ = q;
                    return nullptr;
                }
                const char c = *q++;
                if (c == '{') ++depth;
                else if (c == '}') --depth;
                else inside += c == '\n';
            }
            lines += inside;
            segment_->kinds |= tailKinds(std::string_view(rest, static_cast<size_t>(q - 1 - rest)));
        }
        if (rules_.rounding) {
            for (int i = 0; i < n; ++i) rules_.roundPoint(entries[i]);
        }
        if (!settings.keepDegenerate && isDegenerate(rules_, entries[0], entries[step], entries[2 * step])) {
            ++segment_->degenerate;
            return q;
        }
        uint32_t corner[6] = {noCorner, noCorner, noCorner, noCorner, noCorner, noCorner};
        for (int i = 0; i < n; ++i) {
            const int group = i % step;
            uint32_t index = known[i];
            if (index == noCorner) {
                index = segment_->groups[group].add(entries[i], rules_, seed_);
                if (lengths[i] <= TextCache::maxText) caches_[group].remember(texts[i], lengths[i], hashes[i], index);
            }
            corner[n == 6 ? i : 2 * i] = index;
        }
        segment_->corners.insert(segment_->corners.end(), corner, corner + 6);
        if (n == 6) ++segment_->smooth;
        return q;
    }

    const char* buffer_;
    uint64_t base_;
    const char* limit_;
    const PointRules& rules_;
    uint64_t seed_;
    bool useCache_;
    const char* reach_ = nullptr;  // the furthest byte a failed attempt looked at
    ChunkedReading::Segment* segment_ = nullptr;
    LocalTextCache* caches_;
};

}  // namespace

void SegmentShape::learn(size_t bytes, const ChunkedReading::Segment& s)
{
    const size_t triangles = s.triangles();
    if (triangles < 64) return;  // too few to tell
    bytesPerTriangle.store(static_cast<uint32_t>(std::max<size_t>(bytes / triangles, 1)), std::memory_order_relaxed);
    for (int g = 0; g < 2; ++g)
        pointsPer256Triangles[g].store(static_cast<uint32_t>(s.groups[g].count() * 256 / triangles),
                                       std::memory_order_relaxed);
}

// The mesh being read: its partitions, the runs waiting for the merge, the
// serial reader's current run, and the limits so far.
struct ChunkedReading::MeshState {
    Mesh* mesh = nullptr;
    std::vector<Partition> parts[2];
    std::vector<Segment> pending;
    Segment serial;
    bool serialOpen = false;
    // Runs have gone into the partitions, which the first merge makes.
    bool merged() const { return !parts[0].empty(); }
    Fold limits;

    void closeSerial()
    {
        if (!serialOpen) return;
        serial.close();
        pending.push_back(std::move(serial));
        serial = Segment();
        serialOpen = false;
    }
};

std::unique_ptr<ChunkedReading> ChunkedReading::forRun(InputSource& source)
{
    if (!parallelReading.enabled || !quickReading.enabled || threadCount() <= 1 || !runRules().exact())
        return nullptr;
    // A heap a thread would keep what each thread freed apart, in holes
    // that the writers afterwards cannot use; a few shared heaps cost no
    // measurable time.
    static const bool fewHeaps = mallopt(M_ARENA_MAX, 4) != 0;
    (void)fewHeaps;
    return std::make_unique<ChunkedReading>(source);
}

ChunkedReading::ChunkedReading(InputSource& source) : source_(source) {}

ChunkedReading::~ChunkedReading()
{
    // The large window and the threads' caches are not needed after the
    // scene; no thread parses now.
    source_.shrinkWindow();
    std::vector<SpentBlock> blocks;
    {
        std::lock_guard<std::mutex> lock(cacheList().mutex);
        for (LocalTextCache* cache : cacheList().caches) blocks.push_back(cache->block());
    }
    discardPages(blocks);
}

ChunkedReading::MeshState& ChunkedReading::stateOf(Mesh& mesh)
{
    if (!state_ || state_->mesh != &mesh) {
        if (trimPending_) {
            malloc_trim(0);
            trimPending_ = false;
        }
        state_ = std::make_unique<MeshState>();
        state_->mesh = &mesh;
    }
    return *state_;
}

void ChunkedReading::prepare(InputSource& in)
{
    segments_.clear();
    next_ = 0;
    prepared_ = true;
    // The first windows are smaller, each twice the one before, so that the
    // threads start on the input soon after it opens.
    const size_t block = std::max<size_t>(parallelReading.blockBytes, 1);
    window_ = window_ == 0 ? std::min(block, std::max<size_t>(parallelReading.firstBlockBytes, 1))
                           : std::min(block, 2 * window_);
    const size_t want = window_;
    // The next window is read, in pieces on the threads, while the runs of
    // the last are merged, which does not touch the input.
    const size_t reads = in.beginWindow(want, block);
    auto read = [&](size_t k) { in.readPiece(k); };
    if (state_) merge(*state_, reads, read);
    else runTasks(reads, read);
    const size_t have = in.endWindow();
    const char* start = in.cursor();
    const char* limit = in.limit();
    const uint64_t base = in.position();
    const bool ended = have < want;
    if (ended && have < parallelReading.minBytes) {
        regionEnd_ = base + have;
        return;
    }
    // The block ends after its last line feed, unless it is the input's end.
    const char* blockEnd = limit;
    if (!ended) {
        blockEnd = start + want;
        const void* feed = memrchr(start, '\n', want);
        if (feed) blockEnd = static_cast<const char*>(feed) + 1;
    }
    regionEnd_ = base + static_cast<uint64_t>(blockEnd - start);
    std::vector<const char*> bounds{start};
    // A few chunks a thread, so that none waits long for the last one.
    const size_t span = static_cast<size_t>(blockEnd - start);
    const size_t chunk = std::max<size_t>(
        std::min(parallelReading.chunkBytes, std::max(span / (4 * threadCount()), parallelReading.minChunkBytes)), 1);
    for (const char* p = start; static_cast<size_t>(blockEnd - p) > chunk;) {
        const void* feed = std::memchr(p + chunk, '\n', static_cast<size_t>(blockEnd - (p + chunk)));
        if (!feed) break;
        p = static_cast<const char*>(feed) + 1;
        if (p >= blockEnd) break;
        bounds.push_back(p);
    }
    bounds.push_back(blockEnd);
    const size_t chunks = bounds.size() - 1;
    std::vector<std::vector<Segment>> found(chunks);
    const PointRules rules = runRules();
    runTasks(chunks, [&](size_t i) {
        ChunkParser parser(start, base, limit, rules);
        parser.parse(bounds[i], bounds[i + 1], found[i]);
    });
    for (auto& list : found)
        for (Segment& s : list) segments_.push_back(std::move(s));
}

bool ChunkedReading::join(Tokenizer& tokenizer, Mesh& mesh)
{
    if (tokenizer.lookahead.kind != TokenKind::None || !quickReading.enabled) return false;
    InputSource& in = *tokenizer.source;
    uint32_t lines = 0;
    const char* start = scanBlanks(in.cursor(), lines);
    in.advance(start, lines);
    const uint64_t here = in.position();
    if (!prepared_ || here >= regionEnd_) prepare(in);
    while (next_ < segments_.size() && segments_[next_].start < here) segments_[next_++] = Segment();
    if (next_ == segments_.size() || segments_[next_].start != here) return false;

    Segment& s = segments_[next_++];
    // The statements of a kept block end where the segment's items begin.
    BlockText* text = mesh.extras ? &mesh.extras->body : nullptr;
    if (text) text->item(in, here);
    joinedLine = in.line;
    if (mesh.extras) mesh.extras->kinds |= s.kinds;
    mesh.facesRead += s.triangles();
    MeshState& state = stateOf(mesh);
    state.closeSerial();
    mesh.smoothCount += s.smooth;
    mesh.degenerateCount += s.degenerate;
    quickReading.fullConversions += s.fullConversions;
    ++parallelReading.segmentsTaken;
    parallelReading.trianglesTaken += s.triangles();
    in.advance(in.cursor() + (s.end - here), s.lines);
    if (text) text->begin(in);
    state.pending.push_back(std::move(s));
    s = Segment();
    return true;
}

void ChunkedReading::addTriangle(Mesh& mesh, const Point* entries, int n)
{
    MeshState& state = stateOf(mesh);
    Segment& run = state.serial;
    state.serialOpen = true;
    const PointRules rules = runRules();
    uint32_t corner[6] = {noCorner, noCorner, noCorner, noCorner, noCorner, noCorner};
    const int step = n == 6 ? 2 : 1;
    for (int i = 0; i < n; ++i) {
        const uint32_t index = run.groups[i % step].add(entries[i], rules, hashSeed());
        corner[n == 6 ? i : 2 * i] = index;
    }
    run.corners.insert(run.corners.end(), corner, corner + 6);
    if (n == 6) ++mesh.smoothCount;
}

// The runs' values, each counted in every run that has it.
size_t ChunkedReading::distinctValues(const std::vector<Segment>& runs)
{
    size_t n = 0;
    for (const Segment& run : runs) n += run.groups[0].count() + run.groups[1].count();
    return n;
}

// A small mesh read whole before any of it was merged goes into the mesh as
// the serial reader puts it there, value by value in file order (each run's
// values are its corners' first appearances, so the serial reader's addPoint
// calls make the same points): the partitions' tables and stores cost far
// more than such a mesh's points, and a scene of thousands of them took
// twice the time and memory of one thread.
void ChunkedReading::addInOrder(MeshState& state)
{
    Mesh& mesh = *state.mesh;
    size_t triangles = mesh.triangles.size();
    for (const Segment& run : state.pending) triangles += run.triangles();
    mesh.triangles.reserve(triangles);
    for (const Segment& run : state.pending) {
        const std::vector<Point>& vertices = run.groups[0].entries;
        const std::vector<Point>& normals = run.groups[1].entries;
        for (size_t t = 0; t < run.triangles(); ++t) {
            const uint32_t* c = &run.corners[6 * t];
            Triangle tri;
            tri.smooth = c[1] != noCorner;
            for (int k = 0; k < 3; ++k) {
                tri.vertices[k] = mesh.addPoint(vertices[c[2 * k]], Mesh::vertexGroup);
                if (tri.smooth) tri.normals[k] = mesh.addPoint(normals[c[2 * k + 1]], Mesh::normalGroup);
            }
            mesh.triangles.push_back(tri);
        }
    }
    state.pending.clear();
    ++parallelReading.meshesInOrder;
}

// The runs waiting, in file order, go into the mesh: each partition task
// walks the runs in order, so the first appearance of a value in the file
// makes its point; then each run's triangles get their points.
void ChunkedReading::merge(MeshState& state, size_t reads, const std::function<void(size_t)>& readPiece, bool last)
{
    state.closeSerial();
    std::vector<Segment>& runs = state.pending;
    if (runs.empty()) {
        runTasks(reads, readPiece);
        return;
    }
    if (!state.merged()) {
        // Made at the first merge: most small meshes never have one.
        state.parts[0].resize(partitions);
        state.parts[1].resize(partitions);
    }
    Mesh& mesh = *state.mesh;
    size_t first = mesh.triangles.size();
    size_t adding = 0;
    for (const Segment& run : runs) adding += run.triangles();
    if (mesh.triangles.capacity() < first + adding) {
        // Growing by doubling copies the list again and again; the input's
        // size tells how many triangles are still to come.
        size_t wanted = first + adding;
        const uint64_t read = source_.position(), total = source_.size();
        if (total > read && read > 0)
            wanted = static_cast<size_t>(static_cast<double>(wanted) * (static_cast<double>(total) / static_cast<double>(read)) * 1.05);
        mesh.triangles.reserve(std::max(wanted, 2 * mesh.triangles.capacity()));
    }
    for (Segment& run : runs) {
        run.first = first;
        first += run.triangles();
        for (LocalGroup& g : run.groups) g.results.assign(g.count(), 0);
    }
    const uint64_t seed = hashSeed();
    // Beside the partitions: the caller's step, and the first touch of the
    // pages the new triangles will take. The list is not touched by the others.
    // A small mesh is merged on this thread: waking the others costs more.
    const size_t points = distinctValues(runs);
    auto each = [&](size_t count, const std::function<void(size_t)>& task) {
        if (points < parallelReading.minMergePoints) {
            for (size_t i = 0; i < count; ++i) task(i);
        } else {
            runTasks(count, task);
        }
    };
    const FreshPages fresh(mesh.triangles, first);
    const bool serial = points < parallelReading.minMergePoints;
    if (serial) runTasks(reads, readPiece);
    const size_t alongside = serial ? 0 : reads, touches = serial ? 0 : fresh.pieces();
    each(alongside + touches + 2 * partitions, [&](size_t task) {
        if (task < alongside) {
            readPiece(task);
            return;
        }
        task -= alongside;
        if (task < touches) {
            fresh.touch(task);
            return;
        }
        task -= touches;
        const size_t group = task / partitions, p = task % partitions;
        Partition& part = state.parts[group][p];
        for (Segment& run : runs) {
            LocalGroup& g = run.groups[group];
            for (uint32_t k = g.offsets[p]; k < g.offsets[p + 1]; ++k)
                g.results[k] = part.place(g.partKeys[k], g.partHashes[k], seed);
        }
        if (last) std::vector<uintptr_t>().swap(part.table);
    });
    mesh.triangles.resize(first);
    each(runs.size(), [&](size_t r) {
        Segment& run = runs[r];
        const LocalGroup& vertices = run.groups[0];
        for (size_t i = 0; i < vertices.count(); ++i)
            if (vertices.result(i) & 1) run.limits.extend(vertices.entries[i]);
        auto pointAt = [](const LocalGroup& g, uint32_t i) { return reinterpret_cast<Point*>(g.result(i) & ~uintptr_t{1}); };
        Triangle* out = mesh.triangles.data() + run.first;
        for (size_t t = 0; t < run.triangles(); ++t) {
            const uint32_t* c = &run.corners[6 * t];
            Triangle& tri = out[t];
            tri.smooth = c[1] != noCorner;
            for (int k = 0; k < 3; ++k) {
                tri.vertices[k] = pointAt(run.groups[0], c[2 * k]);
                tri.normals[k] = tri.smooth ? pointAt(run.groups[1], c[2 * k + 1]) : nullptr;
            }
        }
    });
    for (const Segment& run : runs) state.limits.extend(run.limits);
    runs.clear();
}

void ChunkedReading::finishMesh(Mesh& mesh)
{
    if (!state_ || state_->mesh != &mesh) return;
    MeshState& state = *state_;
    state.closeSerial();
    if (!state.merged() && distinctValues(state.pending) < parallelReading.minMergePoints) {
        addInOrder(state);
        state_.reset();
        return;
    }
    merge(state, 0, [](size_t) {}, true);
    for (std::vector<Partition>& parts : state.parts)
        for (Partition& part : parts) std::vector<uintptr_t>().swap(part.table);  // left by a merge of nothing
    std::vector<Point*> ordered[2];
    storeOrder(state.parts, ordered);
    for (int g = 0; g < 2; ++g) {
        std::vector<PointStorage> storage;
        for (Partition& part : state.parts[g])
            if (part.storage.size() > 0) storage.push_back(std::move(part.storage));
        mesh.adoptPoints(g, std::move(ordered[g]), std::move(storage));
    }
    // What the threads freed stays with their heaps, where what this thread
    // allocates would not find it: the heaps are trimmed when the next mesh
    // begins. Once a megabyte of input at the most: a trim after each of
    // thousands of small meshes took 40% of such a scene's run, for a peak
    // only 2% lower than this. After the last mesh the writers' lists are
    // small, or the writer trims first (-x, -o), so no trim is made there:
    // 3 ms on this thread at 1M triangles.
    constexpr uint64_t trimEvery = uint64_t{1} << 20;
    if (source_.position() >= trimAt_) {
        trimPending_ = true;
        trimAt_ = source_.position() + trimEvery;
    }
    if (state.limits.valid) {
        mesh.minCorner = state.limits.min;
        mesh.maxCorner = state.limits.max;
        mesh.limitsValid = true;
    }
    state_.reset();
}
