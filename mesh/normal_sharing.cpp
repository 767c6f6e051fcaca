// -o: normals of smooth triangles take over an earlier point of the same
// direction, then the points that no triangle uses any more are dropped.
#include <atomic>
#include <cstdint>
#include <limits>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <vector>

#include "base/messages.h"
#include "base/parallel.h"
#include "base/progress.h"
#include "base/settings.h"
#include "mesh/mesh.h"
#include "points/direction_index.h"

void Mesh::optimize()
{
    if (!settings.transformations.empty()) {
        // The transformations run after reading and would have to move vertices
        // and normals shared as one point in two different ways.
        printError("Sorry, can't optimize when using transformations (see documentation)\n");
        return;
    }
    printStatus("Optimizing...\n");

    // Every stored point is tagged with its position in visiting order, so that
    // a normal finds its own position, and its cached answer, in constant time.
    // On the threads, the list's pages set up there first.
    std::vector<size_t> groupEnds;
    std::vector<const std::vector<Point*>*> listed;
    size_t count = 0;
    for (PointSet& set : groups) {
        listed.push_back(&set.ordered());
        count += listed.back()->size();
        groupEnds.push_back(count);
    }
    // What reading freed on the threads stays with their heaps, beside the
    // large mesh's tree, the peak of this mode; a small mesh's trim would
    // cost more than its tree (thousands of them: a fifth of the run).
    if (count >= (size_t{1} << 16)) malloc_trim(0);
    std::vector<Point*> order;
    order.reserve(count);
    const FreshPages fresh(order.data(), count * sizeof(Point*));
    if (threadCount() > 1 && fresh.pieces() >= 4) runTasks(fresh.pieces(), [&](size_t k) { fresh.touch(k); });
    order.resize(count);
    for (size_t g = 0; g < listed.size(); ++g) {
        const std::vector<Point*>& points = *listed[g];
        const size_t first = g == 0 ? 0 : groupEnds[g - 1];
        overPieces(points.size(), [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                points[i]->index = static_cast<int32_t>(first + i);
                order[first + i] = points[i];
            }
        });
    }
    DirectionIndex index(std::move(order), settings.optimizeTolerance, groupEnds);
    const std::vector<Point*>& stored = index.points();

    // All answers are taken against the store as it was before this pass (no
    // set changes during it), so each normal point is looked up once.
    constexpr uint32_t unknown = std::numeric_limits<uint32_t>::max();
    constexpr uint32_t wanted = unknown - 1;       // a normal in use, not searched yet
    std::vector<uint32_t> answer(count, unknown);  // position of the match, or count for none
    // The position of a point of this mesh, or unknown.
    auto storedAt = [&](const Point* p) {
        auto position = static_cast<uint32_t>(p->index);
        return position < count && stored[position] == p ? position : unknown;
    };
    // On the threads: every writer of a slot writes the same mark.
    overPieces(triangles.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const Triangle& t = triangles[i];
            if (!t.smooth) continue;
            for (const Point* normal : t.normals) {
                if (!normal) continue;
                const uint32_t position = storedAt(normal);
                if (position == unknown) continue;
                std::atomic_ref<uint32_t> slot(answer[position]);
                if (slot.load(std::memory_order_relaxed) == unknown) slot.store(wanted, std::memory_order_relaxed);
            }
        }
    });
    // Searched in store order, one search walks much the same nodes as the
    // one before, which are still in cache. The searches are independent, so
    // runs of them go to all threads, each thread with a searcher of its own
    // (kept from run to run, as its choice of tree learns from its searches).
    {
        std::vector<uint32_t> positions;
        for (uint32_t position = 0; position < count; ++position)
            if (answer[position] == wanted) positions.push_back(position);
        const size_t searches = positions.size();
        // Shown, as for the other long steps, from 100,000 triangles on.
        constexpr size_t kShownFrom = 100000;
        ProgressScope progress("Optimizing", searches, triangles.size() > kShownFrom ? 0 : searches);
        constexpr size_t kRun = 8192;
        const size_t runs = (positions.size() + kRun - 1) / kRun;
        std::mutex mutex;
        std::vector<std::unique_ptr<DirectionIndex::Searcher>> idle;
        runInOrder(
            runs, std::max<size_t>(runs, 1),
            [&](size_t r, size_t) {
                std::unique_ptr<DirectionIndex::Searcher> searcher;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!idle.empty()) {
                        searcher = std::move(idle.back());
                        idle.pop_back();
                    }
                }
                if (!searcher) searcher = std::make_unique<DirectionIndex::Searcher>(index);
                for (size_t k = r * kRun; k < std::min(positions.size(), (r + 1) * kRun); ++k) {
                    const uint32_t position = positions[k];
                    Point* match = index.firstMatch(*stored[position], position, *searcher);
                    answer[position] = match ? static_cast<uint32_t>(match->index) : static_cast<uint32_t>(count);
                }
                std::lock_guard<std::mutex> lock(mutex);
                idle.push_back(std::move(searcher));
            },
            [&](size_t r, size_t) {
                for (size_t k = r * kRun; k < std::min(positions.size(), (r + 1) * kRun); ++k) progress.advance();
            });
        for (const auto& searcher : idle) index.countIn(*searcher);
    }
    // On the threads, each triangle its own; a normal that is not a point of
    // this mesh is searched afterwards on this thread, in triangle order
    // (nothing stops its search early, and it uses the index's own searcher).
    const size_t pieces = triangles.size() > 4096 && threadCount() > 1 ? 4 * size_t{threadCount()} : 1;
    std::vector<std::vector<Point**>> outside(pieces);
    inPieces(triangles.size(), pieces, [&](size_t part, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            Triangle& t = triangles[i];
            if (!t.smooth) continue;
            for (Point*& normal : t.normals) {
                if (!normal) continue;
                const uint32_t position = storedAt(normal);
                if (position == unknown) {
                    outside[part].push_back(&normal);
                } else if (answer[position] < count) {
                    normal = stored[answer[position]];
                }
            }
        }
    });
    for (const auto& part : outside)
        for (Point** normal : part)
            if (Point* match = index.firstMatch(**normal, count)) *normal = match;
    {
        // Freed on this thread alone, the tree's pages took some 10 ms at 1M triangles.
        std::vector<SpentBlock> blocks;
        index.listLargeBlocks(blocks);
        blocks.push_back(spentBlockOf(answer));
        discardPages(blocks);
    }

    uint32_t removed = removeUnusedPoints();
    if (removed > 0) printStatus("%u points removed.\n", removed);
    else printStatus("No points could be removed.\n");
}

uint32_t Mesh::removeUnusedPoints()
{
    setGroupIndices(vertexGroup, 0);
    setGroupIndices(normalGroup, 0);
    // Triangles share points: every store writes the same mark, atomically.
    auto mark = [](Point* p) { std::atomic_ref<int32_t>(p->index).store(1, std::memory_order_relaxed); };
    overPieces(triangles.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const Triangle& t = triangles[i];
            for (Point* v : t.vertices)
                if (v) mark(v);
            if (!t.smooth) continue;
            for (Point* n : t.normals)
                if (n) mark(n);
        }
    });
    return removePointsWithIndex(0);
}
