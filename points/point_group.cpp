// Adding, rounding, bounding, writing and reading the distinct points of an
// object; every group is a set ordered by the store's rules.
#include "points/point_group.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

#include "base/messages.h"
#include "base/parallel.h"
#include "base/settings.h"
#include "base/unset.h"
#include "points/piece_output.h"
#include "points/text_pieces.h"
#include "scene/parse.h"

PointRules runRules()
{
    PointRules rules;
    rules.epsilon = settings.useEpsilon ? settings.epsilon : 0.0;
    rules.rounding = settings.roundValues;
    rules.roundFactor = settings.roundFactor;
    return rules;
}

PointGroup::PointGroup(int groupCount, int excluded, const PointRules& rules)
    : excludedGroup(excluded), rules_(rules)
{
    groups.reserve(static_cast<size_t>(groupCount));
    for (int g = 0; g < groupCount; ++g) groups.emplace_back(rules);
}

Point* PointGroup::addPoint(const Point& p, int group, const PointSet::Search* ahead)
{
    Point copy = p;
    if (rules_.rounding) rules_.roundPoint(copy);
    auto [stored, inserted] = groups[static_cast<size_t>(group)].insertCopy(copy, storage_, ahead);
    if (!inserted) return stored;
    ++pointCount;
    if (group != excludedGroup) extendLimits(p);
    return stored;
}

void PointGroup::searchAhead(const Point* points, const int* groupOf, size_t n, PointSet::Search* out)
{
    assert(n <= PointTree::maxTogether);
    Point copies[PointTree::maxTogether];
    const Point* values[PointTree::maxTogether];
    PointSet* sets[PointTree::maxTogether];
    for (size_t i = 0; i < n; ++i) {
        copies[i] = points[i];
        if (rules_.rounding) rules_.roundPoint(copies[i]);
        values[i] = &copies[i];
        sets[i] = &groups[static_cast<size_t>(groupOf[i])];
    }
    PointSet::searchAhead(sets, values, n, out);
}

Point* PointGroup::movePoint(Point* p, int from, int to)
{
    if (!groups[static_cast<size_t>(from)].erase(p)) return p;
    // An equal point already in the target stands for it from now on.
    auto [placed, inserted] = groups[static_cast<size_t>(to)].insert(p);
    if (!inserted) --pointCount;
    return placed;
}

bool PointGroup::partsGroup(int from, int to)
{
    return !rules_.rounding && groups[static_cast<size_t>(to)].empty() &&
           groups[static_cast<size_t>(from)].removesByIndex();
}

bool PointGroup::partGroup(int from, int to, int32_t moveMark, int32_t copyMark, std::vector<Point*>& copies)
{
    if (!partsGroup(from, to)) return false;
    PointSet& source = groups[static_cast<size_t>(from)];
    // The source lies in value order and its points are distinct, so the moved
    // points and the copies come out in value order each, and merged they are
    // the target's store order. Checked all the same: a sort if not.
    std::vector<Point*> moved;
    copies.clear();
    bool sorted = true;
    auto append = [&](std::vector<Point*>& list, Point* p) {
        if (!list.empty() && !PointSet::strictlyAfter(*list.back(), *p)) sorted = false;
        list.push_back(p);
    };
    for (Point* p : source.ordered()) {
        if (p->index == moveMark) {
            append(moved, p);
        } else if (p->index == copyMark) {
            append(copies, &storage_.push_back(*p));
            p->index = -static_cast<int32_t>(copies.size());
        }
    }
    pointCount += static_cast<uint32_t>(copies.size());
    source.removeWithIndex(moveMark);
    std::vector<Point*> target(moved.size() + copies.size());
    std::merge(moved.begin(), moved.end(), copies.begin(), copies.end(), target.begin(),
               [](const Point* a, const Point* b) { return PointSet::strictlyAfter(*a, *b); });
    groups[static_cast<size_t>(to)].adoptOrdered(std::move(target), sorted);
    return true;
}

void PointGroup::finishReading()
{
    for (PointSet& set : groups) set.releaseLookup();
}

void PointGroup::adoptPoints(int group, std::vector<Point*> inStoreOrder, std::vector<PointStorage> storage)
{
    pointCount += static_cast<uint32_t>(inStoreOrder.size());
    groups[static_cast<size_t>(group)].adoptOrdered(std::move(inStoreOrder));
    for (PointStorage& block : storage) adoptedStorage_.push_back(std::move(block));
}

bool PointGroup::readVectorList(Tokenizer& tokenizer, Point* points, int n)
{
    // Most lists are spelt plainly throughout and are read in one step.
    if (!readPlainVectors(tokenizer, points, n) && !readVectorsOneByOne(tokenizer, points, n)) return false;
    if (rules_.rounding) {
        for (int i = 0; i < n; ++i) rules_.roundPoint(points[i]);
    }
    return true;
}

bool PointGroup::readVectorsOneByOne(Tokenizer& tokenizer, Point* points, int n)
{
    static const Token open = symbolToken("<");
    static const Token close = symbolToken(">");
    // Up to the last '>', whatever the tokenizer drops stood in for a number
    // or a vector; it is named before the error it leads to.
    DroppedInVector dropped(tokenizer);
    for (int i = 0; i < n; ++i) {
        Point& entry = points[i];
        bool read = readBracketedVector(tokenizer, entry);
        if (!read) {
            if (!isSymbol(tokenizer.peek(), '<')) {
                dropped.report();
                return expectToken(tokenizer, open, "");
            }
            tokenizer.skip();
            if (!readVector(tokenizer, entry, true)) {
                dropped.report();
                printError("Invalid vector at line %u\n", tokenizer.source->line);
                return false;
            }
            if (!isSymbol(tokenizer.peek(), '>')) dropped.report();
            if (!expectToken(tokenizer, close, "")) return false;
        }
        if (i == n - 1) dropped.report();
        takeOptionalComma(tokenizer);
    }
    return true;
}

void PointGroup::writePointList(TextOutput& output, const char* decoration, int group, unsigned perLine)
{
    uint32_t count = group < 0 ? pointCount : static_cast<uint32_t>(groups[static_cast<size_t>(group)].size());
    output << count << ",\n";
    bool decorated = decoration && decoration[0];
    size_t first = group < 0 ? 0 : static_cast<size_t>(group);
    size_t last = group < 0 ? groups.size() : first + 1;
    // The entries of the groups one after another; starts[k] is where list k begins.
    std::vector<const std::vector<Point*>*> lists;
    std::vector<size_t> starts{0};
    for (size_t g = first; g < last; ++g) {
        lists.push_back(&groups[g].ordered());
        starts.push_back(starts.back() + lists.back()->size());
    }
    const size_t total = starts.back();
    // Entry i ends its line when i + 1 is a multiple of perLine; it is numbered i.
    // The loop runs over one group's points at a time through a plain pointer,
    // which the text stores (they may alias anything) do not make it reload.
    auto format = [&](TextOutput& out, size_t begin, size_t end) {
        const char open = decorated ? decoration[0] : '\0';
        const char* close = decorated ? decoration + 1 : ",";
        unsigned column = static_cast<unsigned>(begin % perLine);
        for (size_t k = 0; k < lists.size(); ++k) {
            size_t from = std::max(begin, starts[k]), to = std::min(end, starts[k + 1]);
            if (from >= to) continue;
            Point* const* p = lists[k]->data() + (from - starts[k]);
            for (size_t i = from; i < to; ++i, ++p) {
                // The points lie anywhere in memory: one a little ahead is
                // fetched (for writing its number) while this one is written.
                if (i + 8 < to) __builtin_prefetch(p[8], 1);
                Point* point = *p;
                if (decorated) out << open;
                out << point->x << ',' << point->y << ',' << point->z << close;
                point->index = static_cast<int32_t>(i);
                if (++column == perLine) {
                    out << '\n';
                    column = 0;
                }
            }
        }
    };
    // About 40 bytes an entry: pieces of some 160 kB.
    writeInPieces(output, total, 4096, format);
    if (total % perLine != 0) output << '\n';
}

namespace {

struct Entry {
    double v[3];
};

}  // namespace

bool PointGroup::readPointList(Tokenizer& tokenizer, int group)
{
    static const Token comma = symbolToken(",");
    // The count is only a promise: the table grows with the entries actually read.
    uint32_t n;
    const long long count = parseInteger(tokenizer.next().text);
    if (!countInRange(count, "point count", tokenizer.source->line, n)) return false;
    pointTable.clear();
    if (!expectToken(tokenizer, comma, "")) return false;
    tableBase_ = storage_.size();
    tableIsStorage_ = true;
    PointSet& set = groups[static_cast<size_t>(group)];
    // A list as this program writes it is in store order, each entry after the
    // one before, or two such runs (the vertices, then the normals of a
    // smooth mesh). While that holds, the first run's entries are distinct and
    // kept as they come; the second run's are matched against the first by
    // walking both in order, so no entry is hashed and nothing is sorted. The
    // first entry that breaks it hands the list to the lookup, which then
    // holds what came before (the same points in the same order).
    bool inOrder = rules_.exact() && set.empty() && quickReading.enabled;
    std::vector<Point*> first, second;  // the runs' points; second: the new ones
    bool inSecond = false;
    bool haveLast = false;
    Point last{};        // the second run's last entry
    size_t matched = 0;  // first[matched] is the first point not below it
    // Handing over keeps the order the lookup would have: the points as they
    // were stored, sorted or not as that sequence is. A list read to its end
    // in order is handed over sorted: distinct points have one order.
    auto leaveOrder = [&] {
        if (!inOrder) return;
        inOrder = false;
        bool sorted = second.empty() || first.empty() || PointSet::strictlyAfter(*first.back(), *second.front());
        first.insert(first.end(), second.begin(), second.end());
        set.adoptOrdered(std::move(first), sorted);
    };
    auto finishInOrder = [&] {
        if (!inOrder) return;
        inOrder = false;
        std::vector<Point*> merged(first.size() + second.size());
        auto before = [](const Point* a, const Point* b) { return PointSet::strictlyAfter(*a, *b); };
        // The runs hold no two equal points, so pieces of the first run and
        // the stretches of the second between their first points merge apart,
        // each into its place: on the threads for a long list (from 16 bulk
        // pieces' worth).
        const size_t pieces = threadCount() > 1 && !first.empty()
                                  ? std::clamp<size_t>(merged.size() / (16 * std::max<size_t>(bulkTaking.piece, 1)), 1,
                                                       4 * size_t{threadCount()})
                                  : 1;
        std::vector<size_t> cut(pieces + 1, second.size());
        cut[0] = 0;
        for (size_t k = 1; k < pieces; ++k)
            cut[k] = static_cast<size_t>(std::lower_bound(second.begin(), second.end(), first[k * first.size() / pieces], before) -
                                         second.begin());
        inPieces(first.size(), pieces, [&](size_t k, size_t from, size_t to) {
            std::merge(first.begin() + static_cast<std::ptrdiff_t>(from), first.begin() + static_cast<std::ptrdiff_t>(to),
                       second.begin() + static_cast<std::ptrdiff_t>(cut[k]),
                       second.begin() + static_cast<std::ptrdiff_t>(cut[k + 1]),
                       merged.begin() + static_cast<std::ptrdiff_t>(from + cut[k]), before);
        });
        set.adoptOrdered(std::move(merged), true);
        ++listsTakenInOrder;
    };
    // A new point, as addPoint would store it.
    auto store = [&](const Point& rounded, const Point& work) {
        storage_.push_back(rounded);
        if (group != excludedGroup) extendLimits(work);
        ++pointCount;
        return &storage_.back();
    };
    // Entry i of the list, as read.
    auto take = [&](const Point& work, uint32_t i) {
        Point* p = nullptr;
        Point copy = work;
        if (rules_.rounding) rules_.roundPoint(copy);
        // Without an order among them, points are left to the lookup.
        if (hasNaN(copy)) leaveOrder();
        if (inOrder && !inSecond) {
            if (first.empty() || PointSet::strictlyAfter(*first.back(), copy)) {
                p = store(copy, work);
                first.push_back(p);
            } else {
                inSecond = true;
            }
        }
        if (inOrder && inSecond && !p) {
            if (!haveLast || PointSet::strictlyAfter(last, copy)) {
                last = copy;
                haveLast = true;
                while (matched < first.size() && PointSet::strictlyAfter(*first[matched], copy)) ++matched;
                if (matched < first.size() && rules_.pointsEqual(*first[matched], copy)) {
                    p = first[matched];
                } else {
                    p = store(copy, work);
                    second.push_back(p);
                }
            } else {
                leaveOrder();
            }
        }
        if (!p) p = addPoint(work, group);
        pointTable.push_back(p);
        // While every entry is a new point, entry i is storage i (after the base).
        tableIsStorage_ = tableIsStorage_ && storage_.size() == tableBase_ + i + 1 && p == &storage_.back();
    };
    // A window's leading entries as take() would take them one by one, while
    // the list keeps to store order, on the threads: first where the order
    // breaks (a NaN, or an entry not after the one before: the start of the
    // second run, or in it the end of the order), then the first run's points
    // stored, the second run's entries matched against the first (a search
    // for each piece's first entry, then a walk, as take() walks) and its new
    // points stored, the limits taken piece by piece and joined in order.
    // Storage, limits and tables end as take() leaves them. Returns how many
    // entries it took; take() goes on from there.
    auto takeInBulk = [&](const UnsetVector<Entry>& batch, uint32_t& i) -> size_t {
        const size_t m = batch.size();
        if (!inOrder || m < bulkTaking.from || threadCount() <= 1) return 0;
        auto copyOf = [&](size_t j) {
            Point c{batch[j].v[0], batch[j].v[1], batch[j].v[2], 0};
            if (rules_.rounding) rules_.roundPoint(c);
            return c;
        };
        auto workOf = [&](size_t j) { return Point{batch[j].v[0], batch[j].v[1], batch[j].v[2], 0}; };
        const size_t pieces = std::clamp<size_t>(m / std::max<size_t>(bulkTaking.piece, 1), 1, 4 * size_t{threadCount()});
        auto startOf = [&](size_t k) { return k * m / pieces; };

        // Each piece's first two breaks; the first entry is compared with
        // what came before the window.
        constexpr size_t none = static_cast<size_t>(-1);
        std::vector<std::array<size_t, 2>> breaks(pieces, {none, none});
        const Point* before = inSecond ? (haveLast ? &last : nullptr) : (first.empty() ? nullptr : first.back());
        runTasks(pieces, [&](size_t k) {
            size_t found = 0;
            Point previous{};
            const size_t from = startOf(k), to = startOf(k + 1);
            if (from > 0) previous = copyOf(from - 1);
            for (size_t j = from; j < to && found < 2; ++j) {
                const Point c = copyOf(j);
                const Point* after = j > 0 ? &previous : before;
                if (hasNaN(c) || (after && !PointSet::strictlyAfter(*after, c))) breaks[k][found++] = j;
                previous = c;
            }
        });
        size_t firstBreak = none, secondBreak = none;
        for (const auto& b : breaks)
            for (size_t j : b) {
                if (j == none) continue;
                if (firstBreak == none) firstBreak = j;
                else if (secondBreak == none) secondBreak = j;
            }
        // [0, split): the first run's; [split, stop): the second run's.
        size_t split = inSecond ? 0 : m, stop = m;
        if (inSecond) {
            stop = std::min(m, firstBreak);
        } else if (firstBreak != none) {
            if (hasNaN(copyOf(firstBreak))) {
                split = stop = firstBreak;
            } else {
                split = firstBreak;
                stop = std::min(m, secondBreak);
            }
        }
        if (stop == 0) return 0;

        // Limits of the stored points' values as read, piece by piece in
        // entry order, joined in order as extendLimits meets them.
        struct Limits {
            bool valid = false;
            Point low{}, high{};
            void take(const Point& p)
            {
                if (!valid) {
                    low = high = p;
                    valid = true;
                    return;
                }
                low.x = p.x < low.x ? p.x : low.x;
                low.y = p.y < low.y ? p.y : low.y;
                low.z = p.z < low.z ? p.z : low.z;
                high.x = p.x > high.x ? p.x : high.x;
                high.y = p.y > high.y ? p.y : high.y;
                high.z = p.z > high.z ? p.z : high.z;
            }
        };
        std::vector<Limits> limits(2 * pieces);
        const bool limited = group != excludedGroup;
        const size_t tableAt = pointTable.size();
        pointTable.resize(tableAt + stop);

        // The first run's entries: every one a new point, stored in order.
        if (split > 0) {
            const size_t at = storage_.extend(split);
            const size_t firstAt = first.size();
            first.resize(firstAt + split);
            runTasks(pieces, [&](size_t k) {
                const size_t from = std::min(split, startOf(k)), to = std::min(split, startOf(k + 1));
                for (size_t j = from; j < to; ++j) {
                    Point* p = &storage_[at + j];
                    *p = copyOf(j);
                    first[firstAt + j] = p;
                    pointTable[tableAt + j] = p;
                    if (limited) limits[k].take(workOf(j));
                }
            });
        }
        // The second run's: matched against the first run, the new ones
        // counted, then stored in order.
        if (stop > split) {
            std::vector<size_t> fresh(pieces, 0), matchedAt(pieces, 0);
            runTasks(pieces, [&](size_t k) {
                const size_t from = std::clamp(startOf(k), split, stop), to = std::clamp(startOf(k + 1), split, stop);
                if (from >= to) return;
                Point c = copyOf(from);
                size_t at = static_cast<size_t>(
                    std::partition_point(first.begin(), first.end(),
                                         [&](const Point* q) { return PointSet::strictlyAfter(*q, c); }) -
                    first.begin());
                size_t added = 0;
                for (size_t j = from; j < to; ++j) {
                    if (j > from) {
                        c = copyOf(j);
                        while (at < first.size() && PointSet::strictlyAfter(*first[at], c)) ++at;
                    }
                    const bool equal = at < first.size() && rules_.pointsEqual(*first[at], c);
                    pointTable[tableAt + j] = equal ? first[at] : nullptr;
                    added += equal ? 0 : 1;
                }
                fresh[k] = added;
                matchedAt[k] = at;
            });
            size_t total = 0;
            std::vector<size_t> freshStart(pieces, 0);
            for (size_t k = 0; k < pieces; ++k) {
                freshStart[k] = total;
                total += fresh[k];
            }
            const size_t at = storage_.extend(total);
            const size_t secondAt = second.size();
            second.resize(secondAt + total);
            runTasks(pieces, [&](size_t k) {
                const size_t from = std::clamp(startOf(k), split, stop), to = std::clamp(startOf(k + 1), split, stop);
                size_t next = freshStart[k];
                for (size_t j = from; j < to; ++j) {
                    if (pointTable[tableAt + j]) continue;
                    Point* p = &storage_[at + next];
                    *p = copyOf(j);
                    second[secondAt + next] = p;
                    pointTable[tableAt + j] = p;
                    if (limited) limits[pieces + k].take(workOf(j));
                    ++next;
                }
            });
            for (size_t k = pieces; k-- > 0;)
                if (std::clamp(startOf(k), split, stop) < std::clamp(startOf(k + 1), split, stop)) {
                    matched = matchedAt[k];
                    break;
                }
            inSecond = true;
            last = copyOf(stop - 1);
            haveLast = true;
            tableIsStorage_ = tableIsStorage_ && total == stop - split;
            pointCount += static_cast<uint32_t>(total);
        }
        pointCount += static_cast<uint32_t>(split);
        for (const Limits& l : limits)
            if (l.valid) {
                extendLimits(l.low);
                extendLimits(l.high);
            }
        i += static_cast<uint32_t>(stop);
        bulkTaking.entries += stop;
        return stop;
    };
    // With several threads, plain entries are read a window at a time in
    // pieces; what they do not take is read entry by entry.
    const bool inPieces = threadCount() > 1 && quickReading.enabled;
    size_t window = firstPieceWindow;
    UnsetVector<Entry> entries;
    auto scanEntry = [](const char* p, Entry& e) {
        uint32_t lines = 0;  // the pieces count line feeds themselves
        return scanVector(p, ',', e.v, lines);
    };
    Point work;
    for (uint32_t i = 0; i < n;) {
        if (inPieces && tokenizer.lookahead.kind == TokenKind::None) {
            InputSource& in = *tokenizer.source;
            const size_t buffered = std::min(in.ensureWindowOnThreads(window), window);
            const char* from = in.cursor();
            const size_t have = toLastLine(from, buffered, window);
            PieceScan scan = scanInPieces(from, from + have, n - i, 1, entries, scanEntry);
            for (size_t j = takeInBulk(entries, i); j < entries.size(); ++j) {
                const Entry& e = entries[j];
                take(Point{e.v[0], e.v[1], e.v[2], 0}, i++);
            }
            in.advance(scan.end, scan.lines);
            quickReading.taken += scan.fields;
            window = nextPieceWindow(window, static_cast<size_t>(scan.end - from), scan.complete);
            if (scan.complete && scan.fields > 0) continue;
            if (i == n) break;
        }
        // A plain entry is taken whole, its comma included.
        bool plain = readPointEntry(tokenizer, work);
        if (!plain && !readVector(tokenizer, work, false)) {
            leaveOrder();
            printError("Invalid vector at line %u\n", tokenizer.source->line);
            return false;
        }
        take(work, i++);
        if (!plain && !expectToken(tokenizer, comma, "")) {
            leaveOrder();
            return false;
        }
    }
    finishInOrder();
    return true;
}

void PointGroup::round()
{
    for (PointSet& set : groups) {
        set.freeze();
        for (Point* p : set) rules_.roundPoint(*p);
    }
}

void PointGroup::updateLimits()
{
    limitsValid = false;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (static_cast<int>(g) == excludedGroup) continue;
        for (const Point* p : groups[g]) extendLimits(*p);
    }
}

void PointGroup::listLargeBlocks(std::vector<SpentBlock>& out)
{
    auto add = [&](void* data, size_t bytes) { addSpentBlock(out, data, bytes); };
    storage_.forEachSegment(add);
    for (const PointStorage& s : adoptedStorage_) s.forEachSegment(add);
    add(pointTable.data(), pointTable.capacity() * sizeof(Point*));
}
