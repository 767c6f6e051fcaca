// The worker threads: every task runs once, ordered pieces are handed over in
// order with no more than their slots in flight, and a step inside a step runs.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/parallel.h"
#include "base/settings.h"
#include "support.h"

namespace {

TEST(Parallel, TasksAndOrderedPieces)
{
    for (uint32_t threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        ScopedSettings scope;
        settings.threads = threads;
        std::vector<std::atomic<int>> runs(1000);
        runTasks(runs.size(), [&](size_t i) {
            // A step started inside a task runs on that thread.
            runTasks(3, [&](size_t) { ++runs[i]; });
        });
        for (auto& r : runs) EXPECT_EQ(r.load(), 3);

        constexpr size_t slots = 3;
        std::vector<size_t> slotHolds(slots, SIZE_MAX);
        std::vector<size_t> consumed;
        std::mutex mutex;
        bool clash = false;
        runInOrder(
            500, slots,
            [&](size_t i, size_t slot) {
                std::lock_guard lock(mutex);
                // A slot is free again only once its last piece is consumed.
                if (slot != i % slots || (slotHolds[slot] != SIZE_MAX)) clash = true;
                slotHolds[slot] = i;
            },
            [&](size_t i, size_t slot) {
                std::lock_guard lock(mutex);
                if (slotHolds[slot] != i) clash = true;
                slotHolds[slot] = SIZE_MAX;
                consumed.push_back(i);
            });
        EXPECT_FALSE(clash);
        ASSERT_EQ(consumed.size(), 500u);
        for (size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], i);
    }
}

}  // namespace
