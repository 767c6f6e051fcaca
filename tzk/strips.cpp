// The TZK3 strip encoder: greedy strips that always continue with the first
// remaining triangle in mesh order sharing the open edge, found through an edge index.
#include "tzk/strips.h"

#include "base/parallel.h"
#include "base/progress.h"
#include "base/unset.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <limits>

StripBuilding stripBuilding;

namespace {

// Pieces of a pass for the steps that run on all threads: a few a thread, or
// one for a pass too small to be worth waking them.
size_t piecesFor(size_t n)
{
    if (n < std::max<size_t>(stripBuilding.minParallel, 2) || threadCount() <= 1) return 1;
    return std::min<size_t>(4 * threadCount(), n);
}

// One triangle kind, its corners flattened to point numbers so the search never
// touches the Point records: cornersOf(k) gives triangle k's three. The
// numbers are the pass's own, given in the order the triangles first name the
// points, and global[] turns them back into point indices. Neighbouring
// triangles then have neighbouring numbers, so the edge index is walked
// nearly in order; by point index (store order, sorted by coordinates) every
// step would miss the caches, more so the larger the mesh. A smooth pass keeps
// its normals' indices beside them: reached through the mesh's triangle and
// the points, they were two cache misses at every step of a strip.
struct Pass {
    // Three values a triangle, or, when they span at most 2^21 values, the
    // three in one word a triangle above a base (4 bytes less), in `words`.
    // In a smooth pass whose corners and normals are both packed, each
    // triangle's two words lie side by side: a step of a strip loads both.
    struct Triples {
        static constexpr int bits = 21;
        static constexpr uint64_t mask = (uint64_t{1} << bits) - 1;
        uint64_t* words = nullptr;  // packed, the first triangle's word
        size_t stride = 1;
        UnsetVector<int32_t> wide;
        int32_t base = 0;

        static bool packs(int32_t lowest, int32_t highest)
        {
            return static_cast<uint64_t>(int64_t{highest} - lowest) <= mask;
        }
        void set(size_t k, const int32_t v[3])
        {
            if (words) {
                uint64_t word = 0;
                for (int i = 0; i < 3; ++i) word |= static_cast<uint64_t>(int64_t{v[i]} - base) << (bits * i);
                words[stride * k] = word;
            } else {
                for (int i = 0; i < 3; ++i) wide[3 * k + static_cast<size_t>(i)] = v[i];
            }
        }
        void get(size_t k, int32_t v[3]) const
        {
            if (words) {
                const uint64_t w = words[stride * k];
                for (int i = 0; i < 3; ++i)
                    v[i] = static_cast<int32_t>(int64_t{base} + static_cast<int64_t>((w >> (bits * i)) & mask));
            } else {
                for (int i = 0; i < 3; ++i) v[i] = wide[3 * k + static_cast<size_t>(i)];
            }
        }
    };
    // The lists below are left unset when sized: collect() fills each right
    // after, on the threads, which then set up its pages (on one thread that
    // took a quarter of the collection).
    Triples corners;        // numbers, from 0
    Triples normalIndices;  // smooth pass: point indices of the normals
    UnsetVector<uint64_t> words;
    size_t count = 0;
    UnsetVector<int32_t> global;  // point index of each number
    // The corners' point indices as first read, three a triangle: the edge
    // index takes over the room (its pages are set up by then).
    UnsetVector<uint32_t> spare;
    bool smooth = false;
    size_t size() const { return count; }
    void cornersOf(size_t k, int32_t c[3]) const { corners.get(k, c); }
    void listLargeBlocks(std::vector<SpentBlock>& out)
    {
        out.insert(out.end(), {spentBlockOf(words), spentBlockOf(corners.wide), spentBlockOf(normalIndices.wide),
                               spentBlockOf(global)});
    }
    void normals(size_t k, int32_t n[3]) const { normalIndices.get(k, n); }

    // Room for count triangles, corners in [0, cornerSpan), normals in
    // [lowestNormal, highestNormal] when smooth.
    void size(size_t triangles, size_t cornerSpan, int32_t lowestNormal, int32_t highestNormal)
    {
        count = triangles;
        const bool packCorners = Triples::packs(0, static_cast<int32_t>(cornerSpan - 1));
        const bool packNormals = smooth && Triples::packs(lowestNormal, highestNormal);
        const size_t stride = size_t{packCorners} + size_t{packNormals};
        words.resize(stride * count);
        if (packCorners) {
            corners.words = words.data();
            corners.stride = stride;
        } else {
            corners.wide.resize(3 * count);
        }
        normalIndices.base = lowestNormal;
        if (packNormals) {
            normalIndices.words = words.data() + size_t{packCorners};
            normalIndices.stride = stride;
        } else if (smooth) {
            normalIndices.wide.resize(3 * count);
        }
    }
};

// Which two corner positions (first, second) hold the open edge (a, b) in each
// strip case, and the position of the remaining corner.
struct StripCase {
    int first;
    int second;
    int remaining;
};
constexpr StripCase stripCases[6] = {
    {0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0},
};

// The last case whose corner condition holds, or nullptr. Only a triangle with
// repeated corners can meet several, and then the last one decides its normals.
const StripCase* findCase(const int32_t* c, int32_t a, int32_t b)
{
    for (int i = 5; i >= 0; --i) {
        const StripCase& s = stripCases[i];
        if (c[s.first] == a && c[s.second] == b) return &s;
    }
    return nullptr;
}

// What a search returns when its view stopped it.
constexpr int64_t gaveUp = -2;

// Index from the unordered corner pairs of every triangle of a pass to the
// triangles holding them. Entries are bucketed by the smaller number of the
// pair and sorted by (larger number, triangle), so the triangles of one pair
// form a run in mesh order. An entry is one word: the triangle and a bit that
// tells which of its corners is the pair's larger one (the larger or the
// smaller of the two left when the bucket's corner is taken out once), read
// back through the pass's corners; the larger number kept beside it would be
// 12 bytes a triangle more, past the memory this mode may take. A removed
// triangle stays in its runs, which a search passes over.
//
// A search also passes over the triangles that do not fit the strip (the
// other direction of the edge, or in the smooth pass other normals). Most
// edges have one or two triangles, but a fan of many around one edge would
// be walked again at every search: such long runs get a side index keyed by
// the direction of the open edge and the two normals the strip rules compare
// (those of the case that decides, see findCase), so that a search there
// meets only triangles it takes; a key's leading entries, once removed, are
// marked to be skipped.
class EdgeIndex {
public:
    explicit EdgeIndex(Pass& pass);

    // The first triangle listed under the pair {a, b}, in mesh order, that
    // the view does not take as removed and for which accept(triangle) holds,
    // or -1; gaveUp when the view stopped the search. accept must be the
    // strip rules' test for the open edge (a, b) (and in the smooth pass for
    // the normals (na, nb)); the side index makes it itself.
    template <typename View, typename Accept>
    int64_t findFirst(int32_t a, int32_t b, int32_t na, int32_t nb, View& view, Accept accept);

    void listLargeBlocks(std::vector<SpentBlock>& out)
    {
        out.insert(out.end(), {spentBlockOf(bucketStart_), spentBlockOf(entries_), spentBlockOf(side_)});
    }

private:
    using Entry = uint32_t;  // triangle << 1 | whether the larger corner is the pair's
    static Entry entry(uint32_t k, bool larger) { return k << 1 | (larger ? 1u : 0u); }
    // The corners of c other than one occurrence of low, the smaller first.
    static void othersOf(const int32_t* c, int32_t low, int32_t& first, int32_t& second)
    {
        const int32_t x = c[0] == low ? c[1] : c[0];
        const int32_t y = c[0] == low || c[1] == low ? c[2] : c[1];
        first = std::min(x, y);
        second = std::max(x, y);
    }
    uint32_t highOf(Entry e, int32_t low) const
    {
        int32_t c[3];
        pass_.cornersOf(e >> 1, c);
        int32_t first, second;
        othersOf(c, low, first, second);
        return static_cast<uint32_t>(e & 1 ? second : first);
    }

    // The distinct pairs of triangle k: one per two corner positions, repeated
    // pairs (from repeated corners) given once. Returns their number.
    static int pairsOf(const int32_t* c, uint32_t low[3], uint32_t high[3]);

    const Pass& pass_;
    // By smaller number, plus an end. 32 bits hold every entry count of a
    // pass that fits in memory (three entries a triangle of 56 bytes).
    std::vector<uint32_t> bucketStart_;
    UnsetVector<Entry> entries_;

    // Side index of the long runs: entries of one run sorted by key, then triangle.
    struct SideKey {
        uint32_t backward;  // the open edge runs from the larger number to the smaller
        int32_t first, second;  // normals at the edge's first and second corner (0 in a flat pass)
        bool operator==(const SideKey&) const = default;
        auto operator<=>(const SideKey&) const = default;
    };
    struct SideEntry {
        SideKey key;
        uint32_t triangle;  // or skipMark | number of leading entries to skip
    };
    // Triangle numbers stay below this bit: at 56 bytes a Triangle, a pass of
    // 2^31 of them would need over 100 GB before the encoder starts.
    static constexpr uint32_t skipMark = 0x80000000u;
    struct SideRun {
        uint32_t runStart;  // position of the run in entries_
        uint32_t begin, end;  // its entries in side_
    };
    struct LongRun {
        uint32_t begin, end;  // in entries_
        int32_t low, high;
    };
    static constexpr ptrdiff_t longRun = 8;
    void buildSide(const std::vector<LongRun>& runs);
    std::vector<SideEntry> side_;
    std::vector<SideRun> sideRuns_;  // by runStart
};

EdgeIndex::EdgeIndex(Pass& pass) : pass_(pass), entries_(std::move(pass.spare))
{
    if (pass.size() == 0) return;
    // Numbered by first use, the corners are 0 up to the last number, each used.
    const size_t span = pass.global.size();
    bucketStart_.assign(span + 1, 0);

    // Counted and placed on all threads: the order in which a bucket is
    // filled does not matter, since each is sorted by (larger number,
    // triangle) after, and no two entries are equal in both.
    const size_t n = pass.size();
    assert(n <= skipMark);
    const size_t pieces = piecesFor(n);
    // f(triangle, corners, low, high) for each distinct pair of the triangles [from, to).
    auto eachPair = [&](size_t from, size_t to, auto f) {
        uint32_t low[3];
        uint32_t high[3];
        for (size_t k = from; k < to; ++k) {
            int32_t c[3];
            pass.cornersOf(k, c);
            int count = pairsOf(c, low, high);
            for (int i = 0; i < count; ++i) f(k, c, low[i], high[i]);
        }
    };
    // One piece, one thread: a plain add is several times cheaper.
    auto bump = [pieces](uint32_t& v) {
        return pieces > 1 ? std::atomic_ref<uint32_t>(v).fetch_add(1, std::memory_order_relaxed) : v++;
    };
    inPieces(n, pieces, [&](size_t, size_t from, size_t to) {
        eachPair(from, to, [&](size_t, const int32_t*, uint32_t low, uint32_t) { bump(bucketStart_[low + 1]); });
    });
    for (size_t i = 1; i <= span; ++i) bucketStart_[i] += bucketStart_[i - 1];

    entries_.resize(bucketStart_[span]);
    {
        std::vector<uint32_t> next(bucketStart_.begin(), bucketStart_.end() - 1);
        inPieces(n, pieces, [&](size_t, size_t from, size_t to) {
            eachPair(from, to, [&](size_t k, const int32_t* c, uint32_t low, uint32_t high) {
                int32_t first, second;
                othersOf(c, static_cast<int32_t>(low), first, second);
                entries_[bump(next[low])] = entry(static_cast<uint32_t>(k), static_cast<int32_t>(high) == second);
            });
        });
    }

    // Each bucket sorted through its entries' larger numbers, which the
    // same step looks at for runs long enough for the side index.
    const size_t sortPieces = piecesFor(span);
    std::vector<std::vector<LongRun>> longRuns(sortPieces);
    inPieces(span, sortPieces, [&](size_t part, size_t from, size_t to) {
        std::vector<std::pair<uint32_t, Entry>> keyed;
        for (size_t i = from; i < to; ++i) {
            const uint32_t first = bucketStart_[i], last = bucketStart_[i + 1];
            assert(first <= last);
            if (last - first < 2) continue;
            const int32_t low = static_cast<int32_t>(i);
            keyed.clear();
            for (uint32_t e = first; e < last; ++e) keyed.emplace_back(highOf(entries_[e], low), entries_[e]);
            std::sort(keyed.begin(), keyed.end());
            for (uint32_t e = first; e < last; ++e) entries_[e] = keyed[e - first].second;
            for (size_t run = 0; run < keyed.size();) {
                size_t end = run + 1;
                while (end < keyed.size() && keyed[end].first == keyed[run].first) ++end;
                if (static_cast<ptrdiff_t>(end - run) > longRun)
                    longRuns[part].push_back({static_cast<uint32_t>(first + run), static_cast<uint32_t>(first + end),
                                              low, static_cast<int32_t>(keyed[run].first)});
                run = end;
            }
        }
    });
    std::vector<LongRun> runs;
    for (const auto& part : longRuns) runs.insert(runs.end(), part.begin(), part.end());
    buildSide(runs);
}

void EdgeIndex::buildSide(const std::vector<LongRun>& runs)
{
    for (const LongRun& run : runs) {
        SideRun sideRun{run.begin, static_cast<uint32_t>(side_.size()), 0};
        for (uint32_t e = run.begin; e < run.end; ++e) {
            const uint32_t k = entries_[e] >> 1;
            int32_t c[3];
            pass_.cornersOf(k, c);
            int32_t n[3] = {0, 0, 0};
            if (pass_.smooth) pass_.normals(k, n);
            // Both directions of the open edge, or the one of a pair of equal corners.
            for (uint32_t backward = 0; backward < (run.low == run.high ? 1u : 2u); ++backward) {
                const StripCase* s = backward ? findCase(c, run.high, run.low) : findCase(c, run.low, run.high);
                assert(s);
                side_.push_back({{backward, n[s->first], n[s->second]}, k});
            }
        }
        sideRun.end = static_cast<uint32_t>(side_.size());
        std::sort(side_.begin() + sideRun.begin, side_.end(), [](const SideEntry& x, const SideEntry& y) {
            return x.key != y.key ? x.key < y.key : x.triangle < y.triangle;
        });
        sideRuns_.push_back(sideRun);
    }
}

int EdgeIndex::pairsOf(const int32_t* c, uint32_t low[3], uint32_t high[3])
{
    static constexpr int positions[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    int count = 0;
    for (const auto& p : positions) {
        int32_t u = c[p[0]];
        int32_t v = c[p[1]];
        uint32_t l = static_cast<uint32_t>(std::min(u, v));
        uint32_t h = static_cast<uint32_t>(std::max(u, v));
        bool seen = false;
        for (int i = 0; i < count; ++i) seen = seen || (low[i] == l && high[i] == h);
        if (seen) continue;
        low[count] = l;
        high[count] = h;
        ++count;
    }
    return count;
}

template <typename View, typename Accept>
int64_t EdgeIndex::findFirst(int32_t a, int32_t b, int32_t na, int32_t nb, View& view, Accept accept)
{
    const int32_t low = std::min(a, b);
    const int64_t h = std::max(a, b);
    // A pair outside the span of the pass's corners belongs to no triangle.
    if (low < 0 || static_cast<size_t>(h) + 1 >= bucketStart_.size()) return -1;
    const uint32_t high = static_cast<uint32_t>(h);

    // The run of high: a few entries are looked at in turn, more halved.
    uint32_t runStart = bucketStart_[static_cast<size_t>(low)];
    const uint32_t bucketEnd = bucketStart_[static_cast<size_t>(low) + 1];
    if (bucketEnd - runStart > 8) {
        uint32_t count = bucketEnd - runStart;
        while (count > 0) {
            const uint32_t half = count / 2;
            if (highOf(entries_[runStart + half], low) < high) {
                runStart += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
    } else {
        while (runStart < bucketEnd && highOf(entries_[runStart], low) < high) ++runStart;
    }
    if (runStart == bucketEnd || highOf(entries_[runStart], low) != high) return -1;

    if (!sideRuns_.empty() && bucketEnd - runStart > longRun && highOf(entries_[runStart + longRun], low) == high) {
        auto found = std::lower_bound(sideRuns_.begin(), sideRuns_.end(), runStart,
                                      [](const SideRun& r, uint32_t p) { return r.runStart < p; });
        assert(found != sideRuns_.end() && found->runStart == runStart);
        const SideKey key{a > b ? 1u : 0u, na, nb};
        auto sideEnd = side_.begin() + found->end;
        auto start = std::lower_bound(side_.begin() + found->begin, sideEnd, key,
                                      [](const SideEntry& e, const SideKey& v) { return e.key < v; });
        if (start == sideEnd || start->key != key) return -1;
        auto it = start;
        if (it->triangle & skipMark) it += it->triangle & ~skipMark;
        // Skip marks hold for the removals of the walk in order, which a
        // view that sees more removed (a guess) may read but not leave.
        for (; it != sideEnd && it->key == key; ++it) {
            if (!view.visit()) return gaveUp;
            if (view.isRemoved(it->triangle)) continue;
            if constexpr (View::marks)
                if (it != start) start->triangle = skipMark | static_cast<uint32_t>(it - start);
            return it->triangle;
        }
        if constexpr (View::marks) start->triangle = skipMark | static_cast<uint32_t>(it - start);
        return -1;
    }

    // A short run: at most longRun entries.
    for (uint32_t at = runStart; at < bucketEnd; ++at) {
        const Entry e = entries_[at];
        if (at > runStart && highOf(e, low) != high) break;
        const uint32_t k = e >> 1;
        if (!view.visit()) return gaveUp;
        if (view.isRemoved(k)) continue;
        if (accept(k)) return k;
    }
    return -1;
}

uint32_t code(int32_t index)
{
    return static_cast<uint32_t>(index) + 1;
}

uint32_t vertexCode(const Pass& pass, int32_t number)
{
    return code(pass.global[static_cast<size_t>(number)]);
}

// The walk in order: what it has removed is removed, and the skip marks it
// leaves in the index hold for every later search.
struct Walked {
    std::vector<bool>& removed;
    size_t taken = 0;
    static constexpr bool marks = true;
    static constexpr bool visit() { return true; }
    bool isRemoved(uint32_t k) const { return removed[k]; }
};

// One strip from triangle t by the strip rules, the searches seeing removed
// what the view says: take(k) for t and each triangle that continues the
// strip, put(code) for its codes. False when the view stopped a search.
template <typename View, typename Take, typename Put>
bool walkStrip(const Pass& pass, EdgeIndex& edges, size_t t, View& view, Take take, Put put)
{
    const bool normals = pass.smooth;
    take(t);
    int32_t c[3];
    pass.cornersOf(t, c);
    put(vertexCode(pass, c[0]));
    put(vertexCode(pass, c[1]));
    put(vertexCode(pass, c[2]));
    int32_t a = c[1];
    int32_t b = c[2];
    int32_t na = 0;
    int32_t nb = 0;
    if (normals) {
        int32_t three[3];
        pass.normals(t, three);
        put(code(three[0]));
        put(code(three[1]));
        put(code(three[2]));
        na = three[1];
        nb = three[2];
    }
    for (;;) {
        const StripCase* taken = nullptr;
        int32_t nd = 0;
        int64_t k = edges.findFirst(a, b, na, nb, view, [&](uint32_t candidate) {
            int32_t cc[3];
            pass.cornersOf(candidate, cc);
            const StripCase* s = findCase(cc, a, b);
            if (!s) return false;
            if (normals) {
                // The third is the next code if the candidate is taken.
                int32_t three[3];
                pass.normals(candidate, three);
                if (three[s->first] != na || three[s->second] != nb) return false;
                nd = three[s->remaining];
            }
            taken = s;
            return true;
        });
        if (k == gaveUp) return false;
        if (k < 0) return true;
        int32_t kc[3];
        pass.cornersOf(static_cast<size_t>(k), kc);
        if (!taken) {
            // Found through the side index, which made the test itself.
            taken = findCase(kc, a, b);
            if (normals) {
                int32_t three[3];
                pass.normals(static_cast<size_t>(k), three);
                nd = three[taken->remaining];
            }
        }
        take(static_cast<size_t>(k));
        int32_t d = kc[taken->remaining];
        put(vertexCode(pass, d));
        a = b;
        b = d;
        if (normals) {
            put(code(nd));
            na = nb;
            nb = nd;
        }
    }
}

// The triangles a guess has taken, each with the number of its strip in the
// guess: an open-addressing table that grows, cleared for every guess.
class Owned {
public:
    static constexpr uint32_t none = std::numeric_limits<uint32_t>::max();
    void clear()
    {
        if (keys_.size() != initial) {
            keys_.assign(initial, 0);
            strips_.resize(initial);
        } else {
            std::fill(keys_.begin(), keys_.end(), 0u);
        }
        count_ = 0;
    }
    uint32_t stripOf(uint32_t k) const
    {
        const uint32_t key = k + 1;
        for (size_t at = slot(key);; at = (at + 1) & (keys_.size() - 1)) {
            if (keys_[at] == key) return strips_[at];
            if (keys_[at] == 0) return none;
        }
    }
    // k is not in the table yet.
    void insert(uint32_t k, uint32_t strip)
    {
        if (2 * (count_ + 1) > keys_.size()) grow();
        place(k + 1, strip);
        ++count_;
    }

private:
    static constexpr size_t initial = 2048;  // a power of two
    size_t slot(uint32_t key) const
    {
        // Fibonacci hashing: triangle numbers taken near each other spread.
        return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> 32) & (keys_.size() - 1);
    }
    void place(uint32_t key, uint32_t strip)
    {
        size_t at = slot(key);
        while (keys_[at] != 0) at = (at + 1) & (keys_.size() - 1);
        keys_[at] = key;
        strips_[at] = strip;
    }
    void grow()
    {
        std::vector<uint32_t> keys(2 * keys_.size(), 0), strips(2 * keys_.size());
        keys.swap(keys_);
        strips.swap(strips_);
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != 0) place(keys[i], strips[i]);
    }
    std::vector<uint32_t> keys_ = std::vector<uint32_t>(initial, 0);  // triangle + 1, 0 free
    std::vector<uint32_t> strips_ = std::vector<uint32_t>(initial);
    size_t count_ = 0;
};

// The walk itself, one strip after the other, is the encoder's one serial
// step, and for a large mesh it took longer than reading it. So it goes in
// waves: the threads first guess the strips of the wave's pieces, each piece
// as if nothing from its first position on were removed but what the walk
// had removed when the wave began and what its own strips take (everything
// before its first position is removed by the time the walk gets there).
// The walk then goes through the wave in order, and where a strip of its
// own would start at a guessed strip's start, it takes the guess if the
// guess saw removed and not removed what the walk sees now: each triangle
// the guess took must still be there, and each triangle it passed over as
// taken by one of its earlier strips must be gone. A search's outcome
// depends on nothing else (triangles it rejected fail the test whether
// removed or not), so such a strip is the walk's own, code for code; any
// other strip is walked. Most strips are short and stay near their start,
// so most guesses hold; where they do not (a piece's first strip, which an
// earlier piece's last strip ran into), the walk only loses the time of
// walking. A guess stops where it would take or look at far more than its
// piece (a fan, or a long strip such as a closed grid's along a diagonal,
// which may run through half the mesh): the walk makes that one, and the
// guesses after it know what it took: those of the next wave, or, when it
// took more triangles than the wave has positions (the guesses left in the
// wave were made without them, most in vain), the rest of the wave guessed again.
struct Guess {
    struct Strip {
        uint32_t takenEnd, codesEnd, checksEnd;
    };
    std::vector<Strip> strips;
    std::vector<uint32_t> taken;   // each strip's triangles, its start first
    std::vector<uint32_t> codes;
    std::vector<uint32_t> checks;  // passed over as taken by an earlier strip
    Owned owned;
    size_t cursor = 0;  // the first strip the walk has not yet passed

    // Where strip j's lists begin: where the one before ends.
    Strip before(size_t j) const { return j == 0 ? Strip{0, 0, 0} : strips[j - 1]; }
    // Where the lists end now.
    Strip ends() const
    {
        return {static_cast<uint32_t>(taken.size()), static_cast<uint32_t>(codes.size()),
                static_cast<uint32_t>(checks.size())};
    }
    uint32_t start(size_t j) const { return taken[before(j).takenEnd]; }
    void clear()
    {
        strips.clear();
        taken.clear();
        codes.clear();
        checks.clear();
        owned.clear();
        cursor = 0;
    }
};

// A guess's view: removed are the triangles before its piece, those the walk
// had removed when the wave began, and those its strips took.
struct Guessing {
    const std::vector<bool>& removed;
    uint32_t from;
    Guess& guess;
    uint32_t strip;
    size_t visitsLeft;
    size_t mostTaken;
    static constexpr bool marks = false;
    bool visit()
    {
        if (visitsLeft == 0 || guess.taken.size() > mostTaken || guess.checks.size() > mostTaken) return false;
        --visitsLeft;
        return true;
    }
    bool isRemoved(uint32_t k)
    {
        if (k < from || removed[k]) return true;
        const uint32_t by = guess.owned.stripOf(k);
        if (by == Owned::none) return false;
        if (by != strip) guess.checks.push_back(k);
        return true;
    }
};

void guessPiece(const Pass& pass, EdgeIndex& edges, const std::vector<bool>& removed, size_t from, size_t to,
                Guess& guess)
{
    guess.clear();
    const size_t positions = to - from;
    Guessing view{removed, static_cast<uint32_t>(from), guess, 0, 16 * positions + 256, 2 * positions + 256};
    for (size_t next = from;; ++view.strip) {
        while (next < to && (removed[next] || guess.owned.stripOf(static_cast<uint32_t>(next)) != Owned::none))
            ++next;
        if (next >= to) return;
        const Guess::Strip before = guess.ends();
        const bool whole = walkStrip(
            pass, edges, next, view,
            [&](size_t k) {
                guess.owned.insert(static_cast<uint32_t>(k), view.strip);
                guess.taken.push_back(static_cast<uint32_t>(k));
            },
            [&](uint32_t c) { guess.codes.push_back(c); });
        if (!whole) {
            guess.taken.resize(before.takenEnd);
            guess.codes.resize(before.codesEnd);
            guess.checks.resize(before.checksEnd);
            return;
        }
        guess.strips.push_back(guess.ends());
    }
}

// Whether guessed strip j is what the walk makes from its start now.
bool holds(const Guess& guess, size_t j, const std::vector<bool>& removed)
{
    const Guess::Strip from = guess.before(j);
    for (uint32_t i = from.takenEnd; i < guess.strips[j].takenEnd; ++i)
        if (removed[guess.taken[i]]) return false;
    for (uint32_t i = from.checksEnd; i < guess.strips[j].checksEnd; ++i)
        if (!removed[guess.checks[i]]) return false;
    return true;
}

// Codes gathered and handed to the sink in runs: a call for each code was a
// good part of a strip step's time.
class CodeRun {
public:
    explicit CodeRun(StripSink& sink) : sink_(sink) {}
    void put(uint32_t code)
    {
        if (size_ == codes_.size()) flush();
        codes_[size_++] = code;
    }
    void flush()
    {
        if (size_ > 0) sink_.put(codes_.data(), size_);
        size_ = 0;
    }

private:
    StripSink& sink_;
    std::array<uint32_t, 4096> codes_;
    size_t size_ = 0;
};

// The strips of a pass, in order.
void placeStrips(const Pass& pass, EdgeIndex& edges, CodeRun& codes, bool& any, ProgressScope& progress)
{
    const size_t n = pass.size();
    std::vector<bool> removed(n, false);  // a bit a triangle: memory is tight here
    Walked walked{removed};
    auto separate = [&] {
        if (any) codes.put(0);
        any = true;
    };
    auto walk = [&](size_t t) {
        separate();
        walkStrip(
            pass, edges, t, walked,
            [&](size_t k) {
                removed[k] = true;
                ++walked.taken;
                progress.advance();
            },
            [&](uint32_t c) { codes.put(c); });
    };

    const size_t pieces = piecesFor(n) > 1 ? 2 * size_t{threadCount()} : 1;
    size_t next = 0;  // every triangle before it is removed
    if (pieces == 1) {
        for (;;) {
            while (next < n && removed[next]) ++next;
            if (next == n) return;
            walk(next);
        }
    }

    std::vector<Guess> guesses(pieces);
    const size_t wave = pieces * stripBuilding.guessedPositions;
    for (;;) {
        while (next < n && removed[next]) ++next;
        if (next == n) return;
        const size_t waveStart = next;
        const size_t waveEnd = std::min(n, waveStart + wave);
        auto pieceStart = [&](size_t k) { return waveStart + k * (waveEnd - waveStart) / pieces; };
        runTasks(pieces, [&](size_t k) { guessPiece(pass, edges, removed, pieceStart(k), pieceStart(k + 1), guesses[k]); });
        size_t piece = 0;
        for (;;) {
            while (next < waveEnd && removed[next]) ++next;
            if (next >= waveEnd) break;
            while (pieceStart(piece + 1) <= next) ++piece;
            Guess& guess = guesses[piece];
            while (guess.cursor < guess.strips.size() && guess.start(guess.cursor) < next) ++guess.cursor;
            if (guess.cursor < guess.strips.size() && guess.start(guess.cursor) == next &&
                holds(guess, guess.cursor, removed)) {
                const size_t j = guess.cursor++;
                separate();
                const Guess::Strip from = guess.before(j);
                for (uint32_t i = from.takenEnd; i < guess.strips[j].takenEnd; ++i) {
                    removed[guess.taken[i]] = true;
                    progress.advance();
                }
                for (uint32_t i = from.codesEnd; i < guess.strips[j].codesEnd; ++i)
                    codes.put(guess.codes[i]);
                ++stripBuilding.guessedStrips;
            } else {
                const size_t taken = walked.taken;
                walk(next);
                ++stripBuilding.walkedStrips;
                if (walked.taken - taken > wave) {
                    ++stripBuilding.wavesCut;
                    break;
                }
            }
        }
    }
}

void encodePass(Pass& pass, CodeRun& codes, bool& any, ProgressScope& progress)
{
    if (pass.size() == 0) return;
    EdgeIndex edges(pass);
    placeStrips(pass, edges, codes, any, progress);
    // Freed on this thread alone, their pages took some 4 ms at 1M triangles.
    std::vector<SpentBlock> blocks;
    pass.listLargeBlocks(blocks);
    edges.listLargeBlocks(blocks);
    discardPages(blocks);
}

Pass collect(const std::vector<Triangle>& triangles, bool smooth)
{
    Pass pass;
    pass.smooth = smooth;
    const size_t total = triangles.size();
    const size_t pieces = piecesFor(total);
    struct Range {
        int32_t lowest = std::numeric_limits<int32_t>::max(), highest = std::numeric_limits<int32_t>::min();
        void take(int32_t v)
        {
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        void take(const Range& r)
        {
            lowest = std::min(lowest, r.lowest);
            highest = std::max(highest, r.highest);
        }
    };
    // Per piece: its triangles of this kind and the range of their corners
    // and normals.
    struct Piece {
        size_t count = 0;
        Range corners, normals;
    };
    std::vector<Piece> piece(pieces);
    inPieces(total, pieces, [&](size_t part, size_t from, size_t to) {
        size_t count = 0;
        for (size_t i = from; i < to; ++i)
            if (triangles[i].smooth == smooth) ++count;
        piece[part].count = count;
    });
    std::vector<size_t> triangleStart(pieces + 1, 0);
    for (size_t k = 0; k < pieces; ++k) triangleStart[k + 1] = triangleStart[k] + piece[k].count;
    const size_t count = triangleStart[pieces];
    if (count == 0) return pass;
    if (pieces > 1) ++stripBuilding.parallelPasses;

    // Each corner's point index read once and kept by position in the pass:
    // the points lie in store order, so that every read misses the caches.
    UnsetVector<uint32_t>& indices = pass.spare;
    indices.resize(3 * count);
    inPieces(total, pieces, [&](size_t part, size_t from, size_t to) {
        Piece& mine = piece[part];
        size_t k = triangleStart[part];
        for (size_t i = from; i < to; ++i) {
            if (i + fetchAhead < to) fetchPoints(triangles[i + fetchAhead]);
            const Triangle& t = triangles[i];
            if (t.smooth != smooth) continue;
            for (int c = 0; c < 3; ++c) {
                const int32_t v = t.vertices[c]->index;
                indices[3 * k + static_cast<size_t>(c)] = static_cast<uint32_t>(v);
                mine.corners.take(v);
                if (smooth) mine.normals.take(t.normals[c]->index);
            }
            ++k;
        }
    });
    Range corners, normals;
    for (const Piece& p : piece) {
        corners.take(p.corners);
        normals.take(p.normals);
    }

    // Numbers by first use. Only equality of corners matters to the encoder,
    // and a renumbering keeps it, so the codes are those of the indices.
    const int64_t base = corners.lowest;
    const size_t span = static_cast<size_t>(int64_t{corners.highest} - base) + 1;
    auto index = [&](size_t at) { return static_cast<int32_t>(indices[at]); };
    auto slot = [&](size_t at) { return static_cast<size_t>(int64_t{index(at)} - base); };
    // On threads: the first corner position in the pass that names each
    // point (an atomic minimum), then each piece's share of first uses,
    // which tells where its numbers begin; numbered in the order of those
    // positions, the points get the numbers a walk in order gives them. A
    // point's slot then holds its number, marked: no position is marked.
    // On one thread (or for a pass too large for the marked positions) the
    // points are numbered as met.
    constexpr uint32_t numbered = 0x80000000u;
    constexpr uint32_t unseen = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> numberOf(span, unseen);
    const bool inOrder = pieces > 1 && 3 * count < numbered;
    if (inOrder) {
        inPieces(count, pieces, [&](size_t, size_t from, size_t to) {
            for (size_t at = 3 * from; at < 3 * to; ++at) {
                std::atomic_ref<uint32_t> first(numberOf[slot(at)]);
                const auto here = static_cast<uint32_t>(at);
                uint32_t seen = first.load(std::memory_order_relaxed);
                while (here < seen && !first.compare_exchange_weak(seen, here, std::memory_order_relaxed)) {
                }
            }
        });
        std::vector<size_t> uses(pieces, 0);
        inPieces(count, pieces, [&](size_t part, size_t from, size_t to) {
            size_t mine = 0;
            for (size_t at = 3 * from; at < 3 * to; ++at)
                if (numberOf[slot(at)] == at) ++mine;
            uses[part] = mine;
        });
        std::vector<size_t> numberStart(pieces + 1, 0);
        for (size_t k = 0; k < pieces; ++k) numberStart[k + 1] = numberStart[k] + uses[k];
        pass.global.resize(numberStart[pieces]);
        inPieces(count, pieces, [&](size_t part, size_t from, size_t to) {
            size_t number = numberStart[part];
            for (size_t at = 3 * from; at < 3 * to; ++at) {
                std::atomic_ref<uint32_t> first(numberOf[slot(at)]);
                if (first.load(std::memory_order_relaxed) != at) continue;
                pass.global[number] = index(at);
                first.store(static_cast<uint32_t>(number++) | numbered, std::memory_order_relaxed);
            }
        });
    }
    // At most span numbers are given, from 0.
    pass.size(count, span, normals.lowest, normals.highest);
    inPieces(total, inOrder ? pieces : 1, [&](size_t part, size_t from, size_t to) {
        size_t k = inOrder ? triangleStart[part] : 0;
        for (size_t i = from; i < to; ++i) {
            if (smooth && i + fetchAhead < to) fetchPoints(triangles[i + fetchAhead]);
            const Triangle& t = triangles[i];
            if (t.smooth != smooth) continue;
            int32_t numbers[3];
            for (int c = 0; c < 3; ++c) {
                const size_t at = 3 * k + static_cast<size_t>(c);
                uint32_t& number = numberOf[slot(at)];
                if (number == unseen) {  // numbered as met
                    number = static_cast<uint32_t>(pass.global.size()) | numbered;
                    pass.global.push_back(index(at));
                }
                numbers[c] = static_cast<int32_t>(number & ~numbered);
            }
            pass.corners.set(k, numbers);
            if (smooth) {
                const int32_t normal[3] = {t.normals[0]->index, t.normals[1]->index, t.normals[2]->index};
                pass.normalIndices.set(k, normal);
            }
            ++k;
        }
    });
    return pass;
}

}  // namespace

void encodeStripCodes(const std::vector<Triangle>& triangles, std::deque<uint32_t>& codes)
{
    struct Collect final : StripSink {
        std::deque<uint32_t>& codes;
        explicit Collect(std::deque<uint32_t>& c) : codes(c) {}
        void put(uint32_t code) override { codes.push_back(code); }
    } collect(codes);
    codes.clear();
    encodeStripCodes(triangles, collect);
}

void encodeStripCodes(const std::vector<Triangle>& triangles, StripSink& codes)
{
    ProgressScope progress("Encoding strips", triangles.size());
    bool any = false;
    CodeRun run(codes);
    for (bool smooth : {false, true}) {
        Pass pass = collect(triangles, smooth);
        encodePass(pass, run, any, progress);
    }
    run.flush();
}
