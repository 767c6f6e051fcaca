// The worker threads of a run: started once, on first use, and kept waiting for
// the next parallel step, so that a step costs a wake-up, not a thread start.
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/settings.h"

namespace {

// Beyond this the memory bandwidth of the machines measured is spent.
constexpr unsigned maxDefaultThreads = 16;

// Set on the pool's threads and on a caller while its step runs: a step
// started from there runs serially instead of waiting on itself.
thread_local bool insideStep = false;

class Pool {
public:
    ~Pool()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // job(0) on the calling thread and job(1..helpers) on pool threads; returns
    // when all have returned.
    void run(unsigned helpers, const std::function<void(unsigned)>& job)
    {
        std::lock_guard step(stepMutex_);  // one step at a time
        {
            std::lock_guard lock(mutex_);
            while (threads_.size() < helpers) {
                unsigned number = static_cast<unsigned>(threads_.size()) + 1;
                threads_.emplace_back([this, number] { serve(number); });
            }
            job_ = &job;
            helpers_ = helpers;
            running_ = helpers;
            ++generation_;
        }
        wake_.notify_all();
        insideStep = true;
        job(0);
        insideStep = false;
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return running_ == 0; });
        job_ = nullptr;
    }

private:
    void serve(unsigned number)
    {
        insideStep = true;
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            if (number > helpers_) continue;
            const std::function<void(unsigned)>* job = job_;
            lock.unlock();
            (*job)(number);
            lock.lock();
            if (--running_ == 0) done_.notify_one();
        }
    }

    std::mutex stepMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const std::function<void(unsigned)>* job_ = nullptr;
    unsigned helpers_ = 0;
    unsigned running_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
};

Pool& pool()
{
    static Pool instance;
    return instance;
}

}  // namespace

unsigned threadCount()
{
    if (settings.threads != 0) return settings.threads;
    unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware, 1u, maxDefaultThreads);
}

void runTasks(size_t count, const std::function<void(size_t)>& task)
{
    size_t threads = insideStep ? 1 : std::min<size_t>(threadCount(), count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::function<void(unsigned)> job = [&](unsigned) {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
    };
    pool().run(static_cast<unsigned>(threads - 1), job);
}

void runInOrder(size_t count, size_t slots, const std::function<void(size_t, size_t)>& produce,
                const std::function<void(size_t, size_t)>& consume)
{
    slots = std::max<size_t>(slots, 1);
    size_t threads = insideStep ? 1 : std::min<size_t>(threadCount(), count);
    if (threads <= 1 || slots == 1) {
        for (size_t i = 0; i < count; ++i) {
            produce(i, i % slots);
            consume(i, i % slots);
        }
        return;
    }
    // Under the lock: the next piece to claim, the next to consume, and which
    // pieces are made. A piece may be claimed while it is within `slots` of
    // the next one to consume.
    std::mutex mutex;
    std::condition_variable made, freed;
    size_t next = 0, consumed = 0;
    std::vector<char> ready(slots, 0);
    auto claim = [&](std::unique_lock<std::mutex>& lock, bool wait) -> size_t {
        for (;;) {
            if (next < count && next < consumed + slots) return next++;
            if (next >= count || !wait) return count;
            freed.wait(lock);
        }
    };
    auto make = [&](std::unique_lock<std::mutex>& lock, size_t i) {
        lock.unlock();
        produce(i, i % slots);
        lock.lock();
        ready[i % slots] = 1;
        made.notify_all();
    };
    std::function<void(unsigned)> job = [&](unsigned number) {
        std::unique_lock lock(mutex);
        if (number != 0) {
            for (size_t i = claim(lock, true); i < count; i = claim(lock, true)) make(lock, i);
            return;
        }
        // The calling thread consumes in order, and makes pieces itself
        // rather than wait for one.
        for (size_t i = 0; i < count; ++i) {
            while (!ready[i % slots]) {
                size_t mine = claim(lock, false);
                if (mine < count) make(lock, mine);
                else made.wait(lock);
            }
            ready[i % slots] = 0;
            lock.unlock();
            consume(i, i % slots);
            lock.lock();
            consumed = i + 1;
            freed.notify_all();
        }
    };
    pool().run(static_cast<unsigned>(threads - 1), job);
}
