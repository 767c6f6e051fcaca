// The progress line: drawn with a carriage return over itself on a terminal,
// at most ten times a second, and erased with the terminal's line-clear.
#include "base/progress.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "base/settings.h"

namespace {

struct Progress {
    const char* label = nullptr;  // null: no step under way
    uint64_t total = 0;
    bool bytes = false;
    bool shown = false;  // a line stands on the terminal now
    bool beneath = false;  // the step under way is progressBeneath's
    double lastDraw = -1;
};
Progress progress;

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool progressWanted()
{
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    return terminal && !settings.quiet;
}

}  // namespace

void progressErase()
{
    if (!progress.shown) return;
    std::fputs("\r\033[K", stderr);
    progress.shown = false;
}

void progressBegin(const char* label, uint64_t total, bool bytes)
{
    if (!progressWanted()) return;
    // A line standing there (a step's beneath this one) goes first: the new
    // one may be shorter.
    progressErase();
    progress.label = label;
    progress.total = total;
    progress.bytes = bytes;
    progress.beneath = false;
    progress.lastDraw = -1;
}

void progressUpdate(uint64_t done)
{
    if (!progress.label) return;
    double t = now();
    if (progress.lastDraw >= 0 && t - progress.lastDraw < 0.1) return;
    progress.lastDraw = t;
    if (progress.total > 0) {
        std::fprintf(stderr, "\r%s %3u%%", progress.label,
                     static_cast<unsigned>(done * 100 / progress.total));
    } else if (progress.bytes) {
        std::fprintf(stderr, "\r%s %llu MiB", progress.label,
                     static_cast<unsigned long long>(done >> 20));
    } else {
        std::fprintf(stderr, "\r%s %llu", progress.label, static_cast<unsigned long long>(done));
    }
    progress.shown = true;
}

void progressEnd()
{
    progressErase();
    progress.label = nullptr;
    progress.beneath = false;
}

void progressBeneath(const char* label, uint64_t done, uint64_t total, bool bytes)
{
    if (progress.label && !progress.beneath) return;
    if (!progress.label || progress.label != label || progress.total != total || progress.bytes != bytes) {
        progressBegin(label, total, bytes);
        if (!progress.label) return;  // no line wanted
        progress.beneath = true;
    }
    progressUpdate(done);
}

void progressBeneathEnd()
{
    if (progress.beneath) progressEnd();
}
