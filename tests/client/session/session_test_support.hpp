/*
 * Collects what other threads report and lets the test's thread wait for it, count it or copy it.
 * Recorder keeps items in arrival order behind one mutex and wakes its waiters on each add;
 * nothing is removed, so a later wait also sees earlier items. LogCapture feeds a Recorder from
 * the log sink and searches it by substring. Its destructor installs an empty sink and level info
 * rather than the previous settings, so two captures should not overlap.
 */
#pragma once
// Helpers shared by the session tests: a capture of log lines and a thread-safe record of
// stanzas reaching hooks (the service configuration and polling come from tests/support).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/session/chat_client.hpp"
#include "common/log.hpp"
#include "tests/support/service_accounts.hpp"

namespace veltra::session::testing {

using namespace std::chrono_literals;

using test::configFor;
using test::eventually;

// Things recorded from any thread, waited for on the test's thread.
template <typename T>
class Recorder {
public:
    // The inner block releases the mutex before the notification, so a woken waiter can take it at
    // once.
    void add(T item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
    // Items already recorded are checked before sleeping, so one that came early is not missed.
    // The first match in arrival order is copied out but stays recorded: the same call again gives
    // the same item. The predicate runs with the mutex held and must not call back into this
    // Recorder, or it deadlocks.
    std::optional<T> waitFor(const std::function<bool(const T&)>& matches,
                             std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<T> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& item : items_) {
                if (matches(item)) {
                    found = item;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits until `n` recorded items match; false when the time is up first.
    bool waitForCount(const std::function<bool(const T&)>& matches, std::size_t n,
                      std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t found = 0;
            // Counted from the start on each wake-up, so items recorded before the call are
            // included.
            for (const auto& item : items_) found += matches(item) ? 1 : 0;
            return found >= n;
        });
    }
    std::size_t count(const std::function<bool(const T&)>& matches) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& item : items_) n += matches(item) ? 1 : 0;
        return n;
    }
    std::vector<T> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

struct LogLine {
    std::string text;
    // Taken when the line reaches the sink, from a steady clock, so the gap between two lines can
    // be measured even if the system time changes.
    std::chrono::steady_clock::time_point at;
};

// Captures every log line while it lives.
class LogCapture {
public:
    LogCapture() {
        log::setMinimumLevel(log::Level::debug);
        log::setSink([this](log::Level, const std::string& line) {
            lines_.add(LogLine{line, std::chrono::steady_clock::now()});
        });
    }
    ~LogCapture() {
        log::setSink({});
        log::setMinimumLevel(log::Level::info);
    }
    // The sink holds a pointer to this object; a copy would leave it pointing at the wrong one.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::optional<LogLine> waitFor(const std::string& part, std::chrono::milliseconds timeout = 10s) {
        return lines_.waitFor([&](const LogLine& line) { return line.text.find(part) != std::string::npos; },
                              timeout);
    }
    bool waitForCount(const std::string& part, std::size_t n, std::chrono::milliseconds timeout = 10s) {
        return lines_.waitForCount(
            [&](const LogLine& line) { return line.text.find(part) != std::string::npos; }, n, timeout);
    }
    std::size_t count(const std::string& part) const {
        return lines_.count([&](const LogLine& line) { return line.text.find(part) != std::string::npos; });
    }
    std::vector<LogLine> matching(const std::string& part) const {
        std::vector<LogLine> found;
        for (auto& line : lines_.items()) {
            if (line.text.find(part) != std::string::npos) found.push_back(line);
        }
        return found;
    }

private:
    Recorder<LogLine> lines_;
};

}  // namespace veltra::session::testing
