// The store of distinct points shared by meshes and patch sets: groups ordered
// by the rules' order, rounding, limits, the TZK point-list section, the transformations.
#pragma once

#include <cstdint>
#include <vector>

#include "model/object.h"
#include "points/point_set.h"
#include "scene/tokenizer.h"

// How often a rotation matrix was derived in this process (it is cached).
unsigned rotationMatrixComputations();

// With several threads, a window of at least `from` entries of a TZK point
// list in store order is taken on the threads, in pieces of `piece` entries
// (and its two runs merged in pieces of 16 times that); tests lower both and
// check that `entries` grew.
struct BulkTaking {
    size_t from = 8192;
    size_t piece = 4096;
    uint64_t entries = 0;  // taken that way
};
inline BulkTaking bulkTaking;

class PointGroup : public Object {
public:
    using PointSet = ::PointSet;

    // The rules compare and round every point of the groups (by default those
    // of the run's options).
    PointGroup(int groupCount, int excludedGroup, const PointRules& rules = runRules());
    const PointRules& rules() const { return rules_; }

    // The stored point equal to p in the group, or a new (rounded) copy of p.
    // ahead: a search by searchAhead, used if the group has not changed since.
    Point* addPoint(const Point& p, int group, const PointSet::Search* ahead = nullptr);
    // Under an epsilon: searches points[i] (as addPoint stores it) in group
    // groupOf[i], the searches side by side; at most PointTree::maxTogether.
    void searchAhead(const Point* points, const int* groupOf, size_t n, PointSet::Search* out);
    // Reads the point-list section of a TZK record into the group and pointTable.
    bool readPointList(Tokenizer& tokenizer, int group);
    // Lists readPointList took in the order they came (tests check the quick path ran).
    inline static uint64_t listsTakenInOrder = 0;

    // Writes the count line and the entries, perLine a line, numbering the
    // points written. decoration: nullptr, or two characters put around each
    // entry; group -1: all.
    void writePointList(TextOutput& output, const char* decoration, int group, unsigned perLine);
    // Reads n bracketed vectors, rounding them under -r.
    bool readVectorList(Tokenizer& tokenizer, Point* points, int n);

    void round() override;
    void updateLimits() override;
    void listLargeBlocks(std::vector<SpentBlock>& out) override;
    bool scale(double factor, bool verbose) override;
    bool translate(const Point& offset, bool verbose) override;
    bool swap(char first, char second, bool verbose) override;
    bool rotate(double angle, const Point& p1, const Point& p2, bool verbose) override;

    // Sets `index` of every point of the group.
    void setGroupIndices(int group, int32_t value);
    // Deletes every point whose `index` equals value; returns how many.
    uint32_t removePointsWithIndex(int32_t value);
    // The first point before n in store order whose direction (both scaled to
    // length 10) is within the -o tolerance on every axis; null when none.
    // A plain scan, quadratic over a mesh: it serves the tests as the
    // reference for the direction tree, which -o uses.
    Point* findSameDirection(const Point* n);

    // Reading is over: the lookup tables go, the store order stays.
    void finishReading();
    // Bulk loading (the parallel reader): the group, still empty, receives
    // distinct points in store order, which live in storage, taken over here.
    // The limits are the caller's to set.
    void adoptPoints(int group, std::vector<Point*> inStoreOrder, std::vector<PointStorage> storage);

    // Exact stores without rounding: parts group `from` into the empty group
    // `to` by the points' indices in one walk, without a lookup. A point
    // marked moveMark moves; one marked copyMark stays and an equal copy goes
    // to `to`, its index then -1 - the copy's position in `copies`. False, and
    // nothing done, when the groups do not allow it.
    bool partGroup(int from, int to, int32_t moveMark, int32_t copyMark, std::vector<Point*>& copies);
    // Whether partGroup(from, to, ...) would part the groups.
    bool partsGroup(int from, int to);

    // Moves a stored point of one group into another (same object, same address).
    // Returns the point that now stands for it in the target group.
    Point* movePoint(Point* p, int from, int to);

    std::vector<PointSet> groups;
    int excludedGroup;
    uint32_t pointCount = 0;
    std::vector<Point*> pointTable;
    // pointTable[i] (i below its size), found without reading the table when
    // the entries are the store's own points in order: records name entries
    // all over the list, and the store's block map is far smaller.
    Point* tableEntry(size_t i) { return tableIsStorage_ ? &storage_[tableBase_ + i] : pointTable[i]; }

private:
    bool readVectorsOneByOne(Tokenizer& tokenizer, Point* points, int n);
    // Points are about to change in place: their order is kept as it is.
    void freezeOrder();

    PointStorage storage_;  // owns every point; addresses stay valid
    std::vector<PointStorage> adoptedStorage_;  // points made by a bulk load
    PointRules rules_;
    size_t tableBase_ = 0;
    bool tableIsStorage_ = false;
};
