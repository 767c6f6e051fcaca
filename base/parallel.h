// The worker threads of a run: how many to use, and calls that run a numbered
// set of tasks on them. Leaf header: includes nothing of the project.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// The threads a parallel step may use: -j<n>, or else the hardware threads
// (capped where more stopped helping). 1 means every step runs serially.
unsigned threadCount();

// How many of `wanted` threads (the calling one counted) the system lets this
// process have now, under a limit on threads or processes: at least 1. For
// libraries that start threads of their own and fail as a whole without them.
unsigned threadsToBeHad(unsigned wanted);

// Calls task(i) for every i in [0, count), on up to threadCount() threads
// (the calling one among them), and returns when all have returned. Tasks must
// not depend on each other's order; with one thread they run as a plain loop.
// A call made from inside a task runs serially on that task's thread.
void runTasks(size_t count, const std::function<void(size_t)>& task);

// Calls step(k, begin, end) for the pieces k = 0 .. pieces-1 that cut [0, n)
// into nearly equal ranges, on the worker threads (one piece: a plain call).
template <typename Step>
void inPieces(size_t n, size_t pieces, Step step)
{
    if (pieces <= 1) {
        step(size_t{0}, size_t{0}, n);
        return;
    }
    runTasks(pieces, [&](size_t k) { step(k, k * n / pieces, (k + 1) * n / pieces); });
}

// Runs step(begin, end) over pieces of [0, n) of about perPiece items, on the
// worker threads when there are several and n is more than one piece.
template <typename Step>
void overPieces(size_t n, Step step, size_t perPiece = 4096)
{
    const size_t pieces = threadCount() <= 1 || n <= perPiece ? 1 : (n + perPiece - 1) / perPiece;
    inPieces(n, pieces, [&](size_t, size_t begin, size_t end) { step(begin, end); });
}

// Makes the pieces of an ordered result in parallel and hands them over in
// order: produce(i, slot) runs on any thread for every i in [0, count), and
// consume(i, slot) runs for i = 0, 1, ... in turn, one at a time, once piece i
// is made. slot = i % slots names the buffer piece i is made in: no more than
// `slots` pieces are made and not yet consumed, so a slot is free again when
// its last piece has been consumed. With one thread: produce, consume, in turn.
void runInOrder(size_t count, size_t slots, const std::function<void(size_t, size_t)>& produce,
                const std::function<void(size_t, size_t)>& consume);

// A stretch of memory whose contents nothing will read again.
struct SpentBlock {
    void* data;
    size_t bytes;
};
// Blocks smaller than this hold a page or two: not worth a call to hand back.
constexpr size_t smallestSpentBlock = size_t{64} << 10;
// Adds the block to the list when it is worth handing back: a scene of
// thousands of small meshes would otherwise list a few entries for each.
inline void addSpentBlock(std::vector<SpentBlock>& out, void* data, size_t bytes)
{
    if (bytes >= smallestSpentBlock) out.push_back({data, bytes});
}
// The elements of a list (a vector, say) as such a block.
template <typename List>
SpentBlock spentBlockOf(List& list)
{
    return {list.data(), list.size() * sizeof(typename List::value_type)};
}
// Hands the whole pages inside the blocks back to the kernel, on the worker
// threads: at the process's end the kernel would take them back on one, and
// for a large model that is a good part of the run. The blocks read as zero
// afterwards (or keep their bytes where the system has no such call).
void discardPages(const std::vector<SpentBlock>& blocks);
