// Adding, rounding, bounding, writing and reading the distinct points of an
// object; every group is an ordered set keyed by PointLess.
#include "points/point_group.h"

#include <cmath>

#include "base/messages.h"
#include "base/settings.h"
#include "points/piece_output.h"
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
    : groups(static_cast<size_t>(groupCount), PointSet(rules)), excludedGroup(excluded), rules_(rules)
{
}

Point* PointGroup::addPoint(const Point& p, int group)
{
    Point copy = p;
    if (rules_.rounding) rules_.roundPoint(copy);
    auto [stored, inserted] = groups[static_cast<size_t>(group)].insertCopy(copy, storage_);
    if (!inserted) return stored;
    ++pointCount;
    if (group != excludedGroup) extendLimits(p);
    return stored;
}

Point* PointGroup::movePoint(Point* p, int from, int to)
{
    if (!groups[static_cast<size_t>(from)].erase(p)) return p;
    // An equal point already in the target stands for it from now on.
    auto [placed, inserted] = groups[static_cast<size_t>(to)].insert(p);
    if (!inserted) --pointCount;
    return placed;
}

void PointGroup::finishReading()
{
    for (PointSet& set : groups) set.releaseLookup();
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
    auto format = [&](TextOutput& out, size_t begin, size_t end) {
        size_t k = 0;
        while (starts[k + 1] <= begin && k + 1 < lists.size()) ++k;
        size_t column = begin % perLine;
        for (size_t i = begin; i < end; ++i) {
            while (i >= starts[k + 1]) ++k;
            Point* p = (*lists[k])[i - starts[k]];
            if (decorated) out << decoration[0];
            out << p->x << ',' << p->y << ',' << p->z;
            if (decorated) out << (decoration + 1);
            else out << ',';
            p->index = static_cast<int32_t>(i);
            if (++column == perLine) {
                out << '\n';
                column = 0;
            }
        }
    };
    // About 40 bytes an entry: pieces of some 160 kB.
    writeInPieces(output, total, 4096, format);
    if (total % perLine != 0) output << '\n';
}

bool PointGroup::readPointList(Tokenizer& tokenizer, int group)
{
    static const Token comma = symbolToken(",");
    // The count is only a promise: the table grows with the entries actually read.
    uint32_t n = static_cast<uint32_t>(parseInteger(tokenizer.next().text));
    pointTable.clear();
    if (!expectToken(tokenizer, comma, "")) return false;
    Point work;
    tableBase_ = storage_.size();
    tableIsStorage_ = true;
    PointSet& set = groups[static_cast<size_t>(group)];
    // A list as this program writes it is in store order, each entry after the
    // one before: while that holds, the entries are distinct and are kept as
    // they come, with no hashing and no sorting. The first entry that breaks
    // it hands the list to the lookup, which then holds what came before.
    bool inOrder = rules_.exact() && set.empty() && quickReading.enabled;
    std::vector<Point*> ordered;
    auto leaveOrder = [&] {
        if (!inOrder) return;
        inOrder = false;
        set.adoptOrdered(std::move(ordered));
    };
    for (uint32_t i = 0; i < n; ++i) {
        // A plain entry is taken whole, its comma included.
        bool plain = readPointEntry(tokenizer, work);
        if (!plain && !readVector(tokenizer, work, false)) {
            leaveOrder();
            printError("Invalid vector at line %u\n", tokenizer.source->line);
            return false;
        }
        Point* p;
        Point copy = work;
        if (rules_.rounding) rules_.roundPoint(copy);
        if (inOrder && (ordered.empty() || PointSet::strictlyAfter(*ordered.back(), copy))) {
            // As addPoint would store a new point.
            storage_.push_back(copy);
            p = &storage_.back();
            ordered.push_back(p);
            ++pointCount;
            if (group != excludedGroup) extendLimits(work);
        } else {
            leaveOrder();
            p = addPoint(work, group);
        }
        pointTable.push_back(p);
        // While every entry is a new point, entry i is storage i (after the base).
        tableIsStorage_ = tableIsStorage_ && storage_.size() == tableBase_ + i + 1 && p == &storage_.back();
        if (!plain && !expectToken(tokenizer, comma, "")) {
            leaveOrder();
            return false;
        }
    }
    if (inOrder) ++listsTakenInOrder;
    leaveOrder();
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
