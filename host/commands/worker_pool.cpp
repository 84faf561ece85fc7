/*
 * Producers append tasks to a queue under the mutex, and each worker loops taking the front one
 * and running it with the mutex released. The destructor sets the stop flag under the same mutex,
 * wakes every worker and joins them.
 */
#include "host/commands/worker_pool.hpp"

#include <algorithm>

namespace veltra::host {

WorkerPool::WorkerPool(std::size_t threads) {
    workers_.reserve(std::max<std::size_t>(threads, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
        workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

std::size_t WorkerPool::defaultSize() {
    // hardware_concurrency may return 0 when the count is unknown, which gives 1; 16 cores give 4.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Tested instead of stopping_, so workers leave only once the queue is drained.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // A task reports its own failures; one that throws must not take the worker down.
        try {
            task();
        } catch (...) {
        }
    }
}

}  // namespace veltra::host
