// The worker threads of a run: a fresh set of threads per call, which is cheap
// beside the steps that use them (each task is megabytes of work).
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/settings.h"

namespace {

// Beyond this the memory bandwidth of the machines measured is spent.
constexpr unsigned maxDefaultThreads = 16;

}  // namespace

unsigned threadCount()
{
    if (settings.threads != 0) return settings.threads;
    unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware, 1u, maxDefaultThreads);
}

void runTasks(size_t count, const std::function<void(size_t)>& task)
{
    size_t threads = std::min<size_t>(threadCount(), count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
}
