// The TZK3 strip encoder: greedy strips that always continue with the first
// remaining triangle in mesh order sharing the open edge, found through an edge index.
#include "tzk/strips.h"

#include "base/parallel.h"
#include "base/progress.h"

#include <algorithm>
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
// step would miss the caches, more so the larger the mesh. The normals,
// needed only for the few candidates that hold the open edge, are looked up
// through the mesh triangle, which saves memory on large meshes (12 bytes a
// triangle kept here would pass the memory bound); a candidate's three are
// loaded together so that their misses overlap.
struct Pass {
    // Three numbers a triangle, or, when the pass's point indices span at
    // most 2^21 values, the three in one word a triangle (packed): 4 bytes less.
    std::vector<int32_t> corners;
    std::vector<uint64_t> packed;
    static constexpr int packedBits = 21;
    static constexpr uint64_t packedMask = (uint64_t{1} << packedBits) - 1;
    size_t count = 0;
    std::vector<int32_t> global;   // point index of each number
    // Smooth pass: k's position in the mesh, or empty when the pass is the
    // whole mesh and k is its own position (4 bytes a triangle saved).
    std::vector<uint32_t> source;
    const std::vector<Triangle>* mesh = nullptr;
    bool smooth = false;
    size_t size() const { return count; }
    void cornersOf(size_t k, int32_t c[3]) const
    {
        if (!packed.empty()) {
            const uint64_t w = packed[k];
            for (int i = 0; i < 3; ++i) c[i] = static_cast<int32_t>((w >> (packedBits * i)) & packedMask);
        } else {
            for (int i = 0; i < 3; ++i) c[i] = corners[3 * k + static_cast<size_t>(i)];
        }
    }
    const Triangle& triangle(size_t k) const { return (*mesh)[source.empty() ? k : source[k]]; }
    int32_t normal(size_t k, int corner) const { return triangle(k).normals[corner]->index; }
    void normals(size_t k, int32_t n[3]) const
    {
        Point* const* p = triangle(k).normals;
        for (int c = 0; c < 3; ++c) n[c] = p[c]->index;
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

// Index from the unordered corner pairs of every triangle of a pass to the
// triangles holding them. Entries are bucketed by the smaller index of the pair
// and sorted by (larger index, triangle number), so the triangles of one pair
// form a run in mesh order. A removed triangle stays in its runs; a run whose
// leading entries are all removed gets a skip marker in its first entry so that
// later searches jump over them (entries in the middle are passed one by one).
//
// In the smooth pass a search passes over the triangles whose normals do not
// fit. Most edges have one or two triangles, but a fan of many around one edge
// would be walked again at every search: such long runs get a side index keyed
// by the direction of the open edge and the two normals the strip rules compare
// (those of the case that decides, see findCase), so that a search there meets
// only triangles it takes.
class EdgeIndex {
public:
    explicit EdgeIndex(const Pass& pass);

    // The first remaining triangle listed under the pair {a, b}, in mesh order,
    // for which accept(triangle) holds, or -1. In the smooth pass accept must
    // be the normal test of the strip rules for the normals (na, nb).
    template <typename Accept>
    int64_t findFirst(int32_t a, int32_t b, int32_t na, int32_t nb, const std::vector<bool>& removed,
                      Accept accept);

private:
    struct Entry {
        uint32_t high;      // larger corner index of the pair, minus base_
        uint32_t triangle;  // or skipMark | number of leading entries to skip
    };
    // Triangle numbers stay below this bit: at 56 bytes a Triangle, a pass of
    // 2^31 of them would need over 100 GB before the encoder starts.
    static constexpr uint32_t skipMark = 0x80000000u;

    // The distinct pairs of triangle k: one per two corner positions, repeated
    // pairs (from repeated corners) given once. Returns their number.
    int pairsOf(const int32_t* c, uint32_t low[3], uint32_t high[3]) const;

    int64_t base_ = 0;
    // By smaller index minus base_, plus an end. 32 bits hold every entry count
    // of a pass that fits in memory (three entries a triangle of 56 bytes).
    std::vector<uint32_t> bucketStart_;
    std::vector<Entry> entries_;

    // Side index of the long runs: entries of one run sorted by key, then triangle.
    struct SideKey {
        uint32_t backward;  // the open edge runs from the larger index to the smaller
        int32_t first, second;  // normals at the edge's first and second corner
        bool operator==(const SideKey&) const = default;
        auto operator<=>(const SideKey&) const = default;
    };
    struct SideEntry {
        SideKey key;
        uint32_t triangle;  // or skipMark | number, as in entries_
    };
    struct SideRun {
        uint32_t runStart;  // position of the run in entries_
        uint32_t begin, end;  // its entries in side_
    };
    static constexpr ptrdiff_t longRun = 8;
    void buildSide(const Pass& pass);
    std::vector<SideEntry> side_;
    std::vector<SideRun> sideRuns_;  // by runStart
};

EdgeIndex::EdgeIndex(const Pass& pass)
{
    if (pass.size() == 0) return;
    // Numbered by first use, the corners are 0 up to the last number, each used.
    base_ = 0;
    size_t span = pass.global.size();
    bucketStart_.assign(span + 1, 0);

    // Counted and placed on all threads: the order in which a bucket is
    // filled does not matter, since each is sorted by (larger index, triangle)
    // after, and no two entries are equal in both.
    const size_t n = pass.size();
    const size_t pieces = piecesFor(n);
    // f(triangle, low, high) for each distinct pair of the triangles [from, to).
    auto eachPair = [&](size_t from, size_t to, auto f) {
        uint32_t low[3];
        uint32_t high[3];
        for (size_t k = from; k < to; ++k) {
            int32_t c[3];
            pass.cornersOf(k, c);
            int count = pairsOf(c, low, high);
            for (int i = 0; i < count; ++i) f(k, low[i], high[i]);
        }
    };
    // One piece, one thread: a plain add is several times cheaper.
    auto bump = [pieces](uint32_t& v) {
        return pieces > 1 ? std::atomic_ref<uint32_t>(v).fetch_add(1, std::memory_order_relaxed) : v++;
    };
    inPieces(n, pieces, [&](size_t, size_t from, size_t to) {
        eachPair(from, to, [&](size_t, uint32_t low, uint32_t) { bump(bucketStart_[low + 1]); });
    });
    for (size_t i = 1; i <= span; ++i) bucketStart_[i] += bucketStart_[i - 1];

    entries_.resize(bucketStart_[span]);
    std::vector<uint32_t> next(bucketStart_.begin(), bucketStart_.end() - 1);
    inPieces(n, pieces, [&](size_t, size_t from, size_t to) {
        eachPair(from, to, [&](size_t k, uint32_t low, uint32_t high) {
            assert(k < skipMark);
            const uint32_t at = bump(next[low]);
            entries_[at] = Entry{high, static_cast<uint32_t>(k)};
        });
    });
    std::vector<uint32_t>().swap(next);

    inPieces(span, piecesFor(span), [&](size_t, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            auto first = entries_.begin() + static_cast<ptrdiff_t>(bucketStart_[i]);
            auto last = entries_.begin() + static_cast<ptrdiff_t>(bucketStart_[i + 1]);
            assert(first <= last);
            if (last - first > 1)
                std::sort(first, last, [](const Entry& x, const Entry& y) {
                    return x.high != y.high ? x.high < y.high : x.triangle < y.triangle;
                });
        }
    });
    if (pass.smooth) buildSide(pass);
}

void EdgeIndex::buildSide(const Pass& pass)
{
    for (size_t i = 0; i + 1 < bucketStart_.size(); ++i) {
        const uint32_t bucketEnd = bucketStart_[i + 1];
        for (uint32_t run = bucketStart_[i]; run < bucketEnd;) {
            uint32_t end = run + 1;
            while (end < bucketEnd && entries_[end].high == entries_[run].high) ++end;
            if (end - run > longRun) {
                const int32_t low = static_cast<int32_t>(static_cast<int64_t>(i) + base_);
                const int32_t high = static_cast<int32_t>(int64_t{entries_[run].high} + base_);
                SideRun sideRun{run, static_cast<uint32_t>(side_.size()), 0};
                for (uint32_t e = run; e < end; ++e) {
                    const uint32_t k = entries_[e].triangle;
                    int32_t c[3];
                    pass.cornersOf(k, c);
                    // Both directions of the open edge, or the one of a pair of equal corners.
                    for (uint32_t backward = 0; backward < (low == high ? 1u : 2u); ++backward) {
                        const StripCase* s = backward ? findCase(c, high, low) : findCase(c, low, high);
                        assert(s);
                        side_.push_back({{backward, pass.normal(k, s->first), pass.normal(k, s->second)}, k});
                    }
                }
                sideRun.end = static_cast<uint32_t>(side_.size());
                std::sort(side_.begin() + sideRun.begin, side_.end(), [](const SideEntry& x, const SideEntry& y) {
                    return x.key != y.key ? x.key < y.key : x.triangle < y.triangle;
                });
                sideRuns_.push_back(sideRun);
            }
            run = end;
        }
    }
}

int EdgeIndex::pairsOf(const int32_t* c, uint32_t low[3], uint32_t high[3]) const
{
    static constexpr int positions[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    int count = 0;
    for (const auto& p : positions) {
        int32_t u = c[p[0]];
        int32_t v = c[p[1]];
        uint32_t l = static_cast<uint32_t>(int64_t{std::min(u, v)} - base_);
        uint32_t h = static_cast<uint32_t>(int64_t{std::max(u, v)} - base_);
        bool seen = false;
        for (int i = 0; i < count; ++i) seen = seen || (low[i] == l && high[i] == h);
        if (seen) continue;
        low[count] = l;
        high[count] = h;
        ++count;
    }
    return count;
}

template <typename Accept>
int64_t EdgeIndex::findFirst(int32_t a, int32_t b, int32_t na, int32_t nb, const std::vector<bool>& removed,
                             Accept accept)
{
    int64_t l = int64_t{std::min(a, b)} - base_;
    int64_t h = int64_t{std::max(a, b)} - base_;
    // A pair outside the span of the pass's corners belongs to no triangle.
    if (l < 0 || static_cast<size_t>(h) + 1 >= bucketStart_.size()) return -1;

    const uint32_t high = static_cast<uint32_t>(h);
    auto bucketEnd = entries_.begin() + static_cast<ptrdiff_t>(bucketStart_[static_cast<size_t>(l) + 1]);
    auto runStart = std::lower_bound(entries_.begin() + static_cast<ptrdiff_t>(bucketStart_[static_cast<size_t>(l)]),
                                     bucketEnd, high, [](const Entry& e, uint32_t v) { return e.high < v; });
    if (runStart == bucketEnd || runStart->high != high) return -1;

    if (!sideRuns_.empty() && bucketEnd - runStart > longRun && (runStart + longRun)->high == high) {
        const uint32_t position = static_cast<uint32_t>(runStart - entries_.begin());
        auto found = std::lower_bound(sideRuns_.begin(), sideRuns_.end(), position,
                                      [](const SideRun& r, uint32_t p) { return r.runStart < p; });
        assert(found != sideRuns_.end() && found->runStart == position);
        const SideKey key{a > b ? 1u : 0u, na, nb};
        auto sideEnd = side_.begin() + found->end;
        auto start = std::lower_bound(side_.begin() + found->begin, sideEnd, key,
                                      [](const SideEntry& e, const SideKey& v) { return e.key < v; });
        if (start == sideEnd || start->key != key) return -1;
        auto it = start;
        if (it->triangle & skipMark) it += it->triangle & ~skipMark;
        for (; it != sideEnd && it->key == key; ++it) {
            if (removed[it->triangle]) continue;
            if (it != start) start->triangle = skipMark | static_cast<uint32_t>(it - start);
            return it->triangle;
        }
        start->triangle = skipMark | static_cast<uint32_t>(it - start);
        return -1;
    }

    auto it = runStart;
    if (it->triangle & skipMark) it += it->triangle & ~skipMark;
    bool leading = true;
    int64_t found = -1;
    for (; it != bucketEnd && it->high == high; ++it) {
        uint32_t k = it->triangle;
        assert((k & skipMark) == 0);  // only a run's first entry carries the mark
        if (removed[k]) continue;
        if (leading) {
            // Everything before the first remaining entry is removed for good.
            size_t skip = static_cast<size_t>(it - runStart);
            if (skip > 0) runStart->triangle = skipMark | static_cast<uint32_t>(skip);
            leading = false;
        }
        if (accept(k)) {
            found = k;
            break;
        }
    }
    if (leading) {
        size_t skip = static_cast<size_t>(it - runStart);
        runStart->triangle = skipMark | static_cast<uint32_t>(skip);
    }
    return found;
}

uint32_t code(int32_t index)
{
    return static_cast<uint32_t>(index) + 1;
}

uint32_t vertexCode(const Pass& pass, int32_t number)
{
    return code(pass.global[static_cast<size_t>(number)]);
}

void encodePass(const Pass& pass, StripSink& codes, bool& any, ProgressScope& progress)
{
    const size_t n = pass.size();
    if (n == 0) return;
    EdgeIndex edges(pass);
    std::vector<bool> removed(n, false);  // a bit a triangle: memory is tight here
    const bool normals = pass.smooth;

    size_t next = 0;  // every triangle before it is removed
    for (;;) {
        while (next < n && removed[next]) ++next;
        if (next == n) break;
        if (any) codes.put(0);
        any = true;

        size_t t = next;
        removed[t] = true;
        progress.advance();
        int32_t c[3];
        pass.cornersOf(t, c);
        codes.put(vertexCode(pass, c[0]));
        codes.put(vertexCode(pass, c[1]));
        codes.put(vertexCode(pass, c[2]));
        int32_t a = c[1];
        int32_t b = c[2];
        int32_t na = 0;
        int32_t nb = 0;
        if (normals) {
            codes.put(code(pass.normal(t, 0)));
            codes.put(code(pass.normal(t, 1)));
            codes.put(code(pass.normal(t, 2)));
            na = pass.normal(t, 1);
            nb = pass.normal(t, 2);
        }

        for (;;) {
            const StripCase* taken = nullptr;
            int32_t nd = 0;
            int64_t k = edges.findFirst(a, b, na, nb, removed, [&](uint32_t candidate) {
                int32_t cc[3];
                pass.cornersOf(candidate, cc);
                const StripCase* s = findCase(cc, a, b);
                if (!s) return false;
                if (normals) {
                    // All three at once, so that their cache misses overlap:
                    // the third is the next code if the candidate is taken.
                    int32_t three[3];
                    pass.normals(candidate, three);
                    if (three[s->first] != na || three[s->second] != nb) return false;
                    nd = three[s->remaining];
                }
                taken = s;
                return true;
            });
            if (k < 0) break;
            int32_t kc[3];
            pass.cornersOf(static_cast<size_t>(k), kc);
            if (!taken) {
                // Found through the side index, which tested the normals itself.
                taken = findCase(kc, a, b);
                if (normals) nd = pass.normal(static_cast<size_t>(k), taken->remaining);
            }

            size_t u = static_cast<size_t>(k);
            removed[u] = true;
            progress.advance();
            int32_t d = kc[taken->remaining];
            codes.put(vertexCode(pass, d));
            a = b;
            b = d;
            if (normals) {
                codes.put(code(nd));
                na = nb;
                nb = nd;
            }
        }
    }
}

Pass collect(const std::vector<Triangle>& triangles, bool smooth)
{
    Pass pass;
    pass.smooth = smooth;
    pass.mesh = &triangles;
    const size_t total = triangles.size();
    const size_t pieces = piecesFor(total);
    // Per piece: its triangles of this kind, the lowest and highest corner,
    // and (below) the points it is the first to name.
    struct Piece {
        size_t count = 0, firstUses = 0;
        int32_t lowest = std::numeric_limits<int32_t>::max(), highest = std::numeric_limits<int32_t>::min();
    };
    std::vector<Piece> piece(pieces);
    inPieces(total, pieces, [&](size_t part, size_t from, size_t to) {
        Piece& mine = piece[part];
        for (size_t i = from; i < to; ++i) {
            const Triangle& t = triangles[i];
            if (t.smooth != smooth) continue;
            for (const Point* v : t.vertices) {
                mine.lowest = std::min(mine.lowest, v->index);
                mine.highest = std::max(mine.highest, v->index);
            }
            ++mine.count;
        }
    });
    size_t count = 0;
    int32_t lowest = std::numeric_limits<int32_t>::max(), highest = std::numeric_limits<int32_t>::min();
    for (const Piece& p : piece) {
        count += p.count;
        lowest = std::min(lowest, p.lowest);
        highest = std::max(highest, p.highest);
    }
    pass.count = count;
    if (count == 0) return pass;
    if (pieces > 1) ++stripBuilding.parallelPasses;
    // Numbers by first use. Only equality of corners matters to the encoder,
    // and a renumbering keeps it, so the codes are those of the indices.
    const int64_t base = lowest;
    const size_t span = static_cast<size_t>(int64_t{highest} - base) + 1;
    auto slot = [base](const Point* v) { return static_cast<size_t>(int64_t{v->index} - base); };
    // On threads: the first corner position that names each point (an
    // atomic minimum), then each piece's share of first uses, which tells
    // where its numbers begin. Numbered in the order of those positions, the
    // points get the numbers a walk in order gives them.
    std::vector<int32_t> numberOf(span, -1);
    std::vector<uint64_t> firstAt;
    if (pieces > 1) {
        firstAt.assign(span, std::numeric_limits<uint64_t>::max());
        inPieces(total, pieces, [&](size_t, size_t from, size_t to) {
            for (size_t i = from; i < to; ++i) {
                const Triangle& t = triangles[i];
                if (t.smooth != smooth) continue;
                for (int c = 0; c < 3; ++c) {
                    std::atomic_ref<uint64_t> first(firstAt[slot(t.vertices[c])]);
                    const uint64_t here = 3 * uint64_t{i} + static_cast<uint64_t>(c);
                    uint64_t seen = first.load(std::memory_order_relaxed);
                    while (here < seen && !first.compare_exchange_weak(seen, here, std::memory_order_relaxed)) {
                    }
                }
            }
        });
        inPieces(total, pieces, [&](size_t part, size_t from, size_t to) {
            Piece& mine = piece[part];
            for (size_t i = from; i < to; ++i) {
                const Triangle& t = triangles[i];
                if (t.smooth != smooth) continue;
                for (int c = 0; c < 3; ++c)
                    if (firstAt[slot(t.vertices[c])] == 3 * uint64_t{i} + static_cast<uint64_t>(c)) ++mine.firstUses;
            }
        });
    }
    // Where each piece's triangles and numbers begin.
    std::vector<size_t> triangleStart(pieces + 1, 0), numberStart(pieces + 1, 0);
    for (size_t k = 0; k < pieces; ++k) {
        triangleStart[k + 1] = triangleStart[k] + piece[k].count;
        numberStart[k + 1] = numberStart[k] + piece[k].firstUses;
    }
    // At most span numbers are given, so the word a triangle is known to do.
    const bool packing = span <= Pass::packedMask + 1;
    if (packing) {
        pass.packed.resize(count);
    } else {
        pass.corners.resize(3 * count);
    }
    const bool mapped = smooth && count < triangles.size();
    if (mapped) pass.source.resize(count);
    if (pieces > 1) {
        pass.global.resize(numberStart[pieces]);
        inPieces(total, pieces, [&](size_t part, size_t from, size_t to) {
            auto number = static_cast<int32_t>(numberStart[part]);
            for (size_t i = from; i < to; ++i) {
                const Triangle& t = triangles[i];
                if (t.smooth != smooth) continue;
                for (int c = 0; c < 3; ++c) {
                    const size_t at = slot(t.vertices[c]);
                    if (firstAt[at] != 3 * uint64_t{i} + static_cast<uint64_t>(c)) continue;
                    numberOf[at] = number;
                    pass.global[static_cast<size_t>(number++)] = t.vertices[c]->index;
                }
            }
        });
        std::vector<uint64_t>().swap(firstAt);
    }
    inPieces(total, pieces, [&](size_t part, size_t from, size_t to) {
        size_t k = triangleStart[part];
        for (size_t i = from; i < to; ++i) {
            const Triangle& t = triangles[i];
            if (t.smooth != smooth) continue;
            uint64_t word = 0;
            for (int c = 0; c < 3; ++c) {
                const int32_t corner = t.vertices[c]->index;
                int32_t& number = numberOf[slot(t.vertices[c])];
                if (number < 0) {  // one piece only: numbered as met
                    number = static_cast<int32_t>(pass.global.size());
                    pass.global.push_back(corner);
                }
                if (packing) {
                    word |= uint64_t{static_cast<uint32_t>(number)} << (Pass::packedBits * c);
                } else {
                    pass.corners[3 * k + static_cast<size_t>(c)] = number;
                }
            }
            if (packing) pass.packed[k] = word;
            if (mapped) pass.source[k] = static_cast<uint32_t>(i);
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
    for (bool smooth : {false, true}) {
        Pass pass = collect(triangles, smooth);
        encodePass(pass, codes, any, progress);
    }
}
