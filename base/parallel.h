// The worker threads of a run: how many to use, and one call that runs a
// numbered set of independent tasks on them. Leaf header: includes nothing of the project.
#pragma once

#include <cstddef>
#include <functional>

// The threads a parallel step may use: -j<n>, or else the hardware threads
// (capped where more stopped helping). 1 means every step runs serially.
unsigned threadCount();

// Calls task(i) for every i in [0, count), on up to threadCount() threads
// (the calling one among them), and returns when all have returned. Tasks must
// not depend on each other's order; with one thread they run as a plain loop.
void runTasks(size_t count, const std::function<void(size_t)>& task);
