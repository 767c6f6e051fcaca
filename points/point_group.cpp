// Adding, rounding, bounding, writing and reading the distinct points of an
// object; every group is an ordered set keyed by PointLess.
#include "points/point_group.h"

#include <cmath>

#include "base/messages.h"
#include "base/settings.h"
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

void PointGroup::adoptPoints(int group, std::vector<Point*> inStoreOrder, std::vector<std::deque<Point>> storage)
{
    pointCount += static_cast<uint32_t>(inStoreOrder.size());
    groups[static_cast<size_t>(group)].adoptOrdered(std::move(inStoreOrder));
    for (std::deque<Point>& block : storage) adoptedStorage_.push_back(std::move(block));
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
    int32_t written = 0;
    unsigned column = 0;  // entries on the current line
    size_t first = group < 0 ? 0 : static_cast<size_t>(group);
    size_t last = group < 0 ? groups.size() : first + 1;
    for (size_t g = first; g < last; ++g) {
        for (Point* p : groups[g]) {
            if (decorated) output << decoration[0];
            output << p->x << ',' << p->y << ',' << p->z;
            if (decorated) output << (decoration + 1);
            else output << ',';
            p->index = written++;
            if (++column == perLine) {
                output << '\n';
                column = 0;
            }
        }
    }
    if (column != 0) output << '\n';
}

bool PointGroup::readPointList(Tokenizer& tokenizer, int group)
{
    static const Token comma = symbolToken(",");
    // The count is only a promise: the table grows with the entries actually read.
    uint32_t n;
    const long long count = parseInteger(tokenizer.next().text);
    if (!countInRange(count, "point count", tokenizer.source->line, n)) return false;
    pointTable.clear();
    if (!expectToken(tokenizer, comma, "")) return false;
    Point work;
    tableBase_ = storage_.size();
    tableIsStorage_ = true;
    for (uint32_t i = 0; i < n; ++i) {
        // A plain entry is taken whole, its comma included.
        bool plain = readPointEntry(tokenizer, work);
        if (!plain && !readVector(tokenizer, work, false)) {
            printError("Invalid vector at line %u\n", tokenizer.source->line);
            return false;
        }
        Point* p = addPoint(work, group);
        pointTable.push_back(p);
        // While every entry is a new point, entry i is storage i (after the base).
        tableIsStorage_ = tableIsStorage_ && storage_.size() == tableBase_ + i + 1 && p == &storage_.back();
        if (!plain && !expectToken(tokenizer, comma, "")) return false;
    }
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
