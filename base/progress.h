// The progress line of long steps: shown only when standard error is a
// terminal and -q is not given, redrawn at most ten times a second, and
// erased before any other text.
#pragma once

#include <cstdint>

// total 0: unknown, `done` is then shown as a count (in MiB when bytes).
void progressBegin(const char* label, uint64_t total, bool bytes);
void progressUpdate(uint64_t done);
void progressEnd();
// Erases a line that stands on the terminal now (the text channels call it).
void progressErase();

// The line of a step that goes on beneath the others (the compression of an
// output, whose workers run while the model is still being written): drawn
// only while no other step shows a line, which takes over when it begins.
// A new total starts the line afresh.
void progressBeneath(const char* label, uint64_t done, uint64_t total, bool bytes);
// Erases that line and ends the step, if it is the one under way.
void progressBeneathEnd();

// One step over `total` items: a line only when there are more than
// `threshold` of them, updated every 4096 items, gone when the scope ends.
class ProgressScope {
public:
    ProgressScope(const char* label, uint64_t total, uint64_t threshold = 100000)
        : active_(total > threshold)
    {
        if (active_) progressBegin(label, total, false);
    }
    ~ProgressScope()
    {
        if (active_) progressEnd();
    }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    // One more item done.
    void advance()
    {
        if (active_ && (++done_ & 4095) == 0) progressUpdate(done_);
    }

private:
    bool active_;
    uint64_t done_ = 0;
};
