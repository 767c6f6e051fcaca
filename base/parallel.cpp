// The worker threads of a run: started on first use and kept, parked between
// calls, since starting a set of threads costs more than a small step's work;
// ordered pieces are made on them and handed over in order.
#include "base/parallel.h"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <utility>
#include <mutex>
#include <thread>
#include <vector>

#include "base/settings.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Beyond this the memory bandwidth of the machines measured is spent.
constexpr unsigned maxDefaultThreads = 16;

// A task that calls runTasks runs the inner tasks itself.
thread_local bool insideTask = false;

class Pool {
public:
    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        start_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    void run(size_t count, const std::function<void(size_t)>& task, size_t helpers)
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A helper that woke late for the last call may still be looking.
            finished_.wait(lock, [&] { return busy_ == 0; });
            while (workers_.size() < helpers) {
                size_t id = workers_.size();
                try {
                    workers_.emplace_back([this, id] { work(id); });
                } catch (const std::system_error&) {
                    break;  // no more threads to be had: the ones there do the work
                }
            }
            task_ = &task;
            count_ = count;
            next_.store(0);
            wanted_ = std::min(helpers, workers_.size());
            error_ = nullptr;
            ++round_;
        }
        start_.notify_all();
        take();
        // Every task is taken; wait for those still running on the helpers.
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return busy_ == 0; });
        // A task's exception (exhausted memory) goes on in the caller.
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    void take()
    {
        insideTask = true;
        for (size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
            try {
                (*task_)(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!error_) error_ = std::current_exception();
                next_.store(count_);  // the rest is not started
            }
        }
        insideTask = false;
    }

    void work(size_t id)
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            start_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
            if (id >= wanted_) continue;
            ++busy_;
            lock.unlock();
            take();
            lock.lock();
            if (--busy_ == 0) finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable start_, finished_;
    std::vector<std::thread> workers_;
    const std::function<void(size_t)>* task_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    size_t wanted_ = 0;
    size_t busy_ = 0;
    std::exception_ptr error_;
    uint64_t round_ = 0;
    bool stopping_ = false;
};

}  // namespace

unsigned threadCount()
{
    if (settings.threads != 0) return settings.threads;
    // Asked once: the library reads a file of the system for it at every call,
    // which a scene of thousands of small meshes made twice a mesh.
    static const unsigned hardware = std::clamp(std::thread::hardware_concurrency(), 1u, maxDefaultThreads);
    return hardware;
}

unsigned threadsToBeHad(unsigned wanted)
{
    if (wanted <= 1) return 1;
    // Threads that wait until every one is started, so that each counts
    // against the limit at once, then end.
    std::mutex mutex;
    std::condition_variable started;
    bool go = false;
    std::vector<std::thread> threads;
    threads.reserve(wanted - 1);
    for (unsigned k = 1; k < wanted; ++k) {
        try {
            threads.emplace_back([&] {
                std::unique_lock<std::mutex> lock(mutex);
                started.wait(lock, [&] { return go; });
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    started.notify_all();
    for (std::thread& t : threads) t.join();
    return static_cast<unsigned>(threads.size()) + 1;
}

void runTasks(size_t count, const std::function<void(size_t)>& task)
{
    size_t threads = std::min<size_t>(threadCount(), count);
    if (threads <= 1 || insideTask) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    // One run at a time: callers on several threads take turns.
    static std::mutex callers;
    static Pool pool;
    std::lock_guard<std::mutex> lock(callers);
    pool.run(count, task, threads - 1);
}

void runInOrder(size_t count, size_t slots, const std::function<void(size_t, size_t)>& produce,
                const std::function<void(size_t, size_t)>& consume)
{
    slots = std::max<size_t>(slots, 1);
    size_t threads = insideTask ? 1 : std::min<size_t>(threadCount(), count);
    if (threads <= 1 || slots == 1) {
        for (size_t i = 0; i < count; ++i) {
            produce(i, i % slots);
            consume(i, i % slots);
        }
        return;
    }
    // One task consumes in order (and makes pieces itself rather than wait),
    // the others make pieces. A piece may be claimed while it is within
    // `slots` of the next one to consume. Tasks are claimed in order, so the
    // consumer runs before any maker can wait for it.
    //
    // The counters and the made marks are atomic, so that no piece takes a
    // lock in the common case: taking one around every piece, shared by
    // all the makers, cost the consumer more than its own work. The lock is
    // only for sleeping: a side that is about to sleep says so first, then
    // checks again under the lock, and the other side, having changed what
    // it checks, takes the lock before waking it if it said so (both in one
    // order of all such steps, so one of them sees the other).
    std::atomic<size_t> next{0}, consumed{0};
    std::vector<std::atomic<size_t>> madeAs(slots);  // slot: the piece made there plus one, or 0
    std::atomic<bool> failed{false};  // a piece threw: everyone stops, runTasks rethrows
    std::atomic<size_t> makersAsleep{0};
    std::atomic<bool> consumerAsleep{false};
    std::mutex mutex;
    std::condition_variable made, freed;
    auto wake = [&](std::condition_variable& sleepers, bool all) {
        { std::lock_guard<std::mutex> lock(mutex); }
        all ? sleepers.notify_all() : sleepers.notify_one();
    };
    auto claimable = [&](size_t i) { return i < consumed.load() + slots; };
    // The next piece to make, or count when there is none (or, unless it
    // may wait, none now).
    auto claim = [&](bool wait) -> size_t {
        for (;;) {
            if (failed.load()) return count;
            size_t i = next.load();
            if (i >= count) return count;
            if (claimable(i)) {
                if (next.compare_exchange_weak(i, i + 1)) return i;
                continue;
            }
            if (!wait) return count;
            std::unique_lock<std::mutex> lock(mutex);
            ++makersAsleep;
            freed.wait(lock, [&] {
                const size_t n = next.load();
                return failed.load() || n >= count || claimable(n);
            });
            --makersAsleep;
        }
    };
    auto fail = [&] {
        failed.store(true);
        wake(made, true);
        wake(freed, true);
    };
    auto make = [&](size_t i) {
        try {
            produce(i, i % slots);
        } catch (...) {
            fail();
            throw;
        }
        madeAs[i % slots].store(i + 1);
        if (consumerAsleep.load()) wake(made, false);
    };
    runTasks(threads, [&](size_t task) {
        if (task != 0) {
            for (size_t i = claim(true); i < count; i = claim(true)) make(i);
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            std::atomic<size_t>& mark = madeAs[i % slots];
            while (mark.load() != i + 1) {
                if (failed.load()) return;
                const size_t mine = claim(false);
                if (mine < count) {
                    make(mine);
                    continue;
                }
                std::unique_lock<std::mutex> lock(mutex);
                consumerAsleep.store(true);
                made.wait(lock, [&] { return failed.load() || mark.load() == i + 1; });
                consumerAsleep.store(false);
            }
            try {
                consume(i, i % slots);
            } catch (...) {
                fail();
                throw;
            }
            consumed.store(i + 1);
            // One more piece may be claimed: one sleeping maker is enough,
            // until every piece is claimed and those still asleep must end.
            if (makersAsleep.load() > 0) wake(freed, next.load() >= count);
        }
    });
}

void discardPages(const std::vector<SpentBlock>& blocks)
{
#ifdef __linux__
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The whole pages of each block, cut into pieces of a few megabytes.
    struct Piece {
        uintptr_t begin, end;
    };
    constexpr uintptr_t pieceBytes = uintptr_t{4} << 20;
    std::vector<Piece> pieces;
    for (const SpentBlock& b : blocks) {
        if (b.bytes < smallestSpentBlock) continue;
        const uintptr_t start = reinterpret_cast<uintptr_t>(b.data);
        const uintptr_t begin = (start + page - 1) / page * page, end = (start + b.bytes) / page * page;
        for (uintptr_t at = begin; at < end; at += pieceBytes) pieces.push_back({at, std::min(end, at + pieceBytes)});
    }
    runTasks(pieces.size(), [&](size_t i) {
        // Advice only: a piece the kernel declines keeps its pages until the end.
        ::madvise(reinterpret_cast<void*>(pieces[i].begin), pieces[i].end - pieces[i].begin, MADV_DONTNEED);
    });
#else
    (void)blocks;
#endif
}
