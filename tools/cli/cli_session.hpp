#pragma once
// One run of veltra-cli on the client core: the installation of the data folder, sign-in
// with the password and recovery code, waiting on the core with the run's time limit, and
// the stop signals (SIGINT, SIGTERM) that end any wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/core/core_services.hpp"
#include "common/error.hpp"
#include "tools/cli/cli_options.hpp"

namespace veltra::cli {

// Takes SIGINT and SIGTERM on a thread of its own. Construct it before any other thread
// starts: the signals are blocked for every thread created afterwards.
class StopSignal {
public:
    StopSignal();
    bool requested() const { return requested_.load(); }
    // Waits until a stop signal arrives or the time is up; true when one arrived.
    bool waitFor(std::chrono::milliseconds timeout);
    void wait();

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable arrived;
        std::atomic<bool>* requested;
    };
    std::atomic<bool> requested_{false};
    std::shared_ptr<Shared> shared_;
};

class CliSession {
public:
    CliSession(const CliOptions& options, StopSignal& stop);

    core::CoreServices& core() { return *core_; }

    // Signs in; fails with the attempt's error ("sign-in failed: ..."). The password is
    // needed again by the key initialisation and is kept by the core only. The run's own
    // status, when given, is in force before, so the first presence already carries it.
    void signIn(std::string password, std::optional<std::string> recoveryCode);
    // Waits for the key initialisation of this sign-in to end and returns the key's state
    // ("ready", "locked", "disabled"). A key created in this run gets its recovery code shown
    // on a terminal's standard error, and never anywhere else.
    std::string waitForKeys();
    void signOut();
    // Waits until every write the run made is in the store; fails with the store's reason
    // ("Veltra cannot save messages: the disk is full.") while the disk turns them down.
    void ensureSaved();
    // Fails with the store's reason while its writes fail.
    void throwIfStoreFailing();

    // Checks `holds` (on this thread) until it is true or the run's time limit is up; false
    // then. A stop signal fails the wait with a veltra::Error.
    bool waitUntil(const std::function<bool()>& holds, const std::string& what);

    // The future's value, waiting at most the run's time limit; a stop signal or the time
    // limit fails the wait with a veltra::Error.
    template <typename T>
    T await(std::future<T> future, const std::string& what) {
        waitReady(future, what);
        return future.get();
    }

private:
    template <typename T>
    void waitReady(std::future<T>& future, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
        while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (stop_.requested()) throw Error("Cancelled", what + " cancelled");
            if (std::chrono::steady_clock::now() >= deadline) {
                throw Error("TimeoutError",
                            what + " took longer than " + std::to_string(options_.timeout.count()) + " s");
            }
        }
    }

    const CliOptions& options_;
    StopSignal& stop_;
    std::unique_ptr<core::CoreServices> core_;
    std::uint64_t keyRunsBefore_ = 0;
};

}  // namespace veltra::cli
