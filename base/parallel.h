// The worker threads of a run: how many to use, and calls that run a numbered
// set of tasks on them. Leaf header: includes nothing of the project.
#pragma once

#include <cstddef>
#include <functional>

// The threads a parallel step may use: -j<n>, or else the hardware threads
// (capped where more stopped helping). 1 means every step runs serially.
unsigned threadCount();

// Calls task(i) for every i in [0, count), on up to threadCount() threads
// (the calling one among them), and returns when all have returned. Tasks must
// not depend on each other's order; with one thread they run as a plain loop.
// A call made from inside a task runs serially on that task's thread.
void runTasks(size_t count, const std::function<void(size_t)>& task);

// Runs step(begin, end) over pieces of [0, n), perPiece items each, on the
// worker threads when there are several and n is more than one piece.
template <typename Step>
void overPieces(size_t n, Step step, size_t perPiece = 4096)
{
    if (threadCount() <= 1 || n <= perPiece) {
        step(size_t{0}, n);
        return;
    }
    runTasks((n + perPiece - 1) / perPiece, [&](size_t k) {
        const size_t begin = k * perPiece;
        step(begin, n - begin < perPiece ? n : begin + perPiece);
    });
}

// Makes the pieces of an ordered result in parallel and hands them over in
// order: produce(i, slot) runs on any thread for every i in [0, count), and
// consume(i, slot) runs for i = 0, 1, ... in turn, one at a time, once piece i
// is made. slot = i % slots names the buffer piece i is made in: no more than
// `slots` pieces are made and not yet consumed, so a slot is free again when
// its last piece has been consumed. With one thread: produce, consume, in turn.
void runInOrder(size_t count, size_t slots, const std::function<void(size_t, size_t)>& produce,
                const std::function<void(size_t, size_t)>& consume);
