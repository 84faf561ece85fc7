// A burst through a stalled link: alice reaches the server through a loopback proxy that stops
// forwarding for 45 s after the first half of a 1,000-message burst; the second half is written
// during the stall. Prints when every message was delivered (peer's receipt) after the stall
// ended, how many reached bob, and how many copies he holds beyond one.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tests/support/loopback_proxy.hpp"
#include "tests/support/secure_device.hpp"

namespace {

using namespace veltra;
using Clock = std::chrono::steady_clock;

// Ids of messages whose receipt has come back. The event handler adds to it while main waits and
// reads, so each method takes the mutex. A set makes a second status for the same message, such as
// "read" after "delivered", count once.
class DeliveredIds {
public:
    void note(const std::string& id) {
        std::lock_guard lock(mutex_);
        ids_.insert(id);
        changed_.notify_all();
    }
    bool waitForCount(std::size_t count, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        // The size is tested under the lock before waiting, so a count reached earlier returns
        // true at once; false means the timeout passed first.
        return changed_.wait_for(lock, timeout, [&] { return ids_.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return ids_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        ids_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> ids_;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    auto privateService = test::TestService::startPrivate(test::Variant::sasl2);
    const auto& service = privateService->service();
    test::LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    const auto aliceFolder = e2e::testing::freshFolder();
    const auto bobFolder = e2e::testing::freshFolder();
    // Declared before the block below because alice's event handler keeps a reference to it until
    // she is destroyed.
    DeliveredIds delivered;
    int code = 0;
    {
        e2e::testing::DeviceOptions viaProxy;
        viaProxy.wsUrl = service.wsUrlViaPort(proxy.port());
        e2e::testing::SecureDevice alice(service, service.account("alice"), "desk", aliceFolder, viaProxy);
        // Bob connects directly, so the stall cuts only alice's side.
        e2e::testing::SecureDevice bob(service, service.account("bob"), "laptop", bobFolder);
        alice.connect();
        bob.connect();
        alice.waitReady();
        bob.waitReady();
        const std::string bobJid = bob.bareJid();
        const std::string aliceJid = alice.bareJid();
        auto messaging = alice.messaging();
        alice.onCore([&](session::ChatClient& client) {
            client.on("message-status", [&delivered](const session::EventPayload& payload) {
                const auto value = payload.value();
                const auto status = value.value("status", "");
                if (status == "delivered" || status == "read") delivered.note(value.value("id", ""));
            });
            return 0;
        });
        const auto send = [&](const std::string& body) {
            return alice.run([messaging, bobJid, body](session::ChatClient&) {
                return messaging->sendMessage(bobJid, body);
            });
        };
        send("warm-up: fetches the peer's key");
        // The warm-up receipt is awaited and then cleared, or it would stand in for one of the
        // burst's 1,000.
        delivered.waitForCount(1, std::chrono::seconds(30));
        delivered.clear();

        constexpr std::size_t BURST = 1000;
        std::set<std::string> ids;
        for (std::size_t i = 0; i < BURST / 2; ++i) ids.insert(send("burst " + std::to_string(i)));
        proxy.stall();
        for (std::size_t i = BURST / 2; i < BURST; ++i) ids.insert(send("burst " + std::to_string(i)));
        std::this_thread::sleep_for(std::chrono::seconds(45));
        // Read before restore(), so nothing that needed the reopened link is in it; it counts from
        // the clear() above.
        const std::size_t deliveredDuringStall = delivered.count();
        proxy.restore();
        const auto restored = Clock::now();
        const bool all = delivered.waitForCount(BURST, std::chrono::seconds(300));
        // Time until the last receipt, or about 300 s if the wait ran out.
        const double recovery = secondsSince(restored);

        std::size_t arrived = 0;
        std::size_t held = 0;
        bob.onCore([&](session::ChatClient&) {
            if (auto conversation = bob.messaging()->model().conversation(aliceJid)) {
                for (const auto& message : conversation->messages) {
                    if (ids.contains(message->id)) ++arrived;
                    // Counted by text rather than id, so a copy stored under an id alice never got
                    // back still shows; the warm-up text does not match. With 1,000 matching ids
                    // and 1,003 matching texts, 3 extra copies are printed.
                    if (message->body.starts_with("burst ")) ++held;
                }
            }
            return 0;
        });
        std::printf(
            "stall of 45 s mid-burst of %zu: %zu delivered during the stall, %s after %.1f s; "
            "bob holds %zu of %zu, %zu extra copies\n",
            BURST, deliveredDuringStall, all ? "all delivered" : "NOT all delivered", recovery, arrived,
            BURST, held - arrived);
        // Exit code 0 needs every receipt in time and exactly 1,000 matching ids at bob; held
        // plays no part.
        code = all && arrived == BURST ? 0 : 1;
    }
    // After the block, so both devices are gone before their folders are removed; a failed removal
    // leaves the exit code as it is.
    std::error_code ignored;
    std::filesystem::remove_all(aliceFolder, ignored);
    std::filesystem::remove_all(bobFolder, ignored);
    return code;
}
