// Figures for sending; build the release preset for meaningful numbers.
//   send → delivered: one encrypted message at a time between two installations on a
//     private loopback Prosody, from the call to the "delivered" status (the peer decrypts
//     and answers with a receipt); median and 95th percentile of 100
//   burst: 1,000 messages sent back to back, until every one is "delivered"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/secure_device.hpp"

namespace {

using namespace veltra;
using Clock = std::chrono::steady_clock;

// Ids that reached "delivered", filled from the event bus.
class DeliveredIds {
public:
    // Called from the event callback while the main thread waits. A repeated event for the same id
    // changes nothing, because the set holds it once.
    void note(const std::string& id) {
        std::lock_guard lock(mutex_);
        ids_.insert(id);
        changed_.notify_all();
    }
    // Checks the set before sleeping, so an id that was delivered before the call returns at once.
    // Returns false on timeout.
    bool waitFor(const std::string& id, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ids_.contains(id); });
    }
    // Counts distinct ids, whichever they are, so ids from an earlier phase must be cleared first.
    bool waitForCount(std::size_t count, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ids_.size() >= count; });
    }
    // Needs no notification: emptying the set cannot fulfil either wait.
    void clear() {
        std::lock_guard lock(mutex_);
        ids_.clear();
    }

private:
    // Guards ids_, which the event callback fills and the main thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> ids_;
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    auto privateService = test::TestService::startPrivate(test::Variant::sasl2);
    const auto& service = privateService->service();
    const auto aliceFolder = e2e::testing::freshFolder();
    const auto bobFolder = e2e::testing::freshFolder();
    DeliveredIds delivered;  // outlives the devices whose events fill it
    {
        e2e::testing::SecureDevice alice(service, service.account("alice"), "desk", aliceFolder);
        e2e::testing::SecureDevice bob(service, service.account("bob"), "laptop", bobFolder);
        alice.connect();
        bob.connect();
        alice.waitReady();
        bob.waitReady();
        const std::string bobJid = bob.bareJid();
        auto messaging = alice.messaging();
        // Subscribes before the first send, so that no status change can be missed.
        alice.onCore([&](session::ChatClient& client) {
            client.on("message-status", [&delivered](const session::EventPayload& payload) {
                const auto value = payload.value();
                if (value.value("status", "") == "delivered") delivered.note(value.value("id", ""));
            });
            return 0;
        });
        // Blocks until sendMessage has finished and returns the message id. The strings are
        // captured by value, so the call holds its own copies.
        const auto send = [&](const std::string& body) {
            return alice.run([messaging, bobJid, body](session::ChatClient&) {
                return messaging->sendMessage(bobJid, body);
            });
        };

        send("warm-up: fetches the peer's key");
        delivered.waitForCount(1, std::chrono::seconds(30));

        std::vector<double> times;
        // Only one message is under way at a time, so no sample includes waiting behind another.
        for (int i = 0; i < 100; ++i) {
            const auto start = Clock::now();
            const std::string id = send("ping " + std::to_string(i));
            if (!delivered.waitFor(id, std::chrono::seconds(30))) {
                std::fprintf(stderr, "message %d never delivered\n", i);
                return 1;
            }
            times.push_back(millisecondsSince(start));
        }
        std::sort(times.begin(), times.end());
        // The list holds exactly 100 sorted samples here, since a failed wait returns early. Index
        // 50 is the 51st smallest and index 94 the 95th.
        std::printf("send -> delivered: median %.2f ms, p95 %.2f ms (100 messages)\n", times[50], times[94]);

        constexpr std::size_t BURST = 1000;
        // Drops the ids of the warm-up and the 100 pings. With those 101 left in, a count of 1,000
        // would be reached after only 899 burst messages.
        delivered.clear();
        const auto start = Clock::now();
        for (std::size_t i = 0; i < BURST; ++i) send("burst " + std::to_string(i));
        // Taken when the last send call has returned, whether or not any receipt has come back.
        const double queued = millisecondsSince(start);
        if (!delivered.waitForCount(BURST, std::chrono::seconds(600))) {
            std::fprintf(stderr, "the burst was not delivered in full\n");
            return 1;
        }
        const double total = millisecondsSince(start);
        // The rate follows from the total: 1,000 messages in 2,000 ms give 500 messages/s.
        std::printf("burst of %zu: all stored after %.0f ms, all delivered after %.0f ms (%.0f messages/s)\n",
                    BURST, queued, total, BURST * 1000.0 / total);
    }
    // The devices were destroyed with the block above, so their folders are no longer in use.
    std::error_code ignored;
    std::filesystem::remove_all(aliceFolder, ignored);
    std::filesystem::remove_all(bobFolder, ignored);
    return 0;
}
