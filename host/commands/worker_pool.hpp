#pragma once
// A few long-lived worker threads for CPU-heavy work (OpenPGP, PBKDF2, key
// generation) so the main thread never waits for it. Tasks run in the order
// they were posted, several at once when there are several workers.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltra::host {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Runs the tasks already queued, then joins the workers.
    ~WorkerPool();

    void post(std::function<void()> task);

    // One worker per core, at least one and at most four.
    static std::size_t defaultSize();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace veltra::host
