// Nothing lost and nothing twice when the link breaks under a burst, counted by id at the
// receiver: a link that is cut, stalled and cut in the middle of a frame (a loopback proxy
// between the sender and the real server), and a server restart in the middle of a burst.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/client/messaging/service/service_test_support.hpp"
#include "tests/store/store_test_support.hpp"
#include "tests/support/loopback_proxy.hpp"
#include "tests/support/test_service.hpp"
#include "tests/tools/cli/cli_process.hpp"

namespace veltra::cli::testing {
namespace {

using namespace std::chrono_literals;

// Real veltra-cli processes send from one installation to another while the link or the server
// between them is disturbed, and the verdict comes from the two installations' database files. In
// both tests the receiver's follow process first reports a ready key, one warm-up message goes
// straight to the server, and the burst then runs through a LoopbackProxy whose byte counter shows
// when to strike. arrived() polls both databases until the ids match. expectEverythingOnce() takes
// the final count after the follow process has ended, so that nothing is still writing to the
// receiver's file.
constexpr auto LINE_WAIT = 60s;

struct Installation {
    test::Account account;
    std::string jid;
    std::filesystem::path dataDir;
};

// One installation's messages with a peer: id → status, and how many rows each body has.
struct Held {
    std::map<std::string, std::string> statusById;
    std::map<std::string, int> copiesOfBody;
};

// Opens the database file again on each call. arrived() relies on that: it calls this in a loop
// while the receiver's process is still running and sees new rows from one call to the next.
Held heldWith(const Installation& installation, const std::string& peer) {
    store::testing::RawDatabase raw(installation.dataDir / "veltra.db");
    Held held;
    for (const auto& row :
         raw.rows("SELECT id, status, body FROM messages WHERE deleted = 0 AND chat_id = '" + peer + "'")) {
        held.statusById[row[0]] = row[1];
        // Counting by body finds what statusById cannot: one message stored under two ids gives
        // two map entries there, but a count of 2 here. This works as long as each message of a
        // burst has a body of its own.
        ++held.copiesOfBody[row[2]];
    }
    return held;
}

std::function<bool(const std::string&)> keyReady() {
    return [](const std::string& line) {
        // The last argument turns parse exceptions off. A line that is not JSON gives a discarded
        // value, is_object() is false for it, and the wait goes on to the next line.
        auto value = nlohmann::json::parse(line, nullptr, false);
        return value.is_object() && value.value("event", "") == "key-state" && value.contains("data") &&
               value["data"].is_object() && value["data"].value("state", "") == "ready";
    };
}

// The condition is tested before the clock, so it runs at least once, and one that already holds
// returns without a sleep.
bool eventuallyTrue(const std::function<bool()>& holds, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The threshold is compared with the proxy's running count, not with what arrives from now on. To
// wait for new traffic, add the current count first, as the first test does with before + 16 *
// 1024.
bool waitForBytes(const test::LoopbackProxy& proxy, std::uint64_t bytes) {
    return eventuallyTrue([&] { return proxy.bytesFromClients() >= bytes; });
}

class LinkFaults : public ::testing::Test {
protected:
    // Only names the folder and does not create it. The jid has no resource, because the same
    // string is the chat_id under which the peer's database files the conversation.
    Installation installationOf(const test::TestService& service, test::Account account) {
        auto folder = scratch_.path() / account.user;
        return {account, account.user + "@" + service.domain, folder};
    }

    // The url is passed apart from the service so that a burst can go through the proxy's port
    // while the domain and the CA file stay those of the real server.
    static std::unique_ptr<CliProcess> start(const test::TestService& service, const std::string& url,
                                             const Installation& installation,
                                             std::vector<std::string> command) {
        std::vector<std::string> arguments{"--url",      url,
                                           "--domain",   service.domain,
                                           "--ca-file",  service.caFile,
                                           "--user",     installation.account.user,
                                           "--data-dir", installation.dataDir.string(),
                                           "--timeout",  "90"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        // The password travels in the environment and so stays out of the argument list.
        return std::make_unique<CliProcess>(
            arguments, Environment{{"VELTRA_CLI_PASSWORD", installation.account.password}});
    }

    // Waits until the receiver holds every id the sender holds, or the time is up.
    static bool arrived(const Installation& sender, const Installation& receiver, std::size_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The sender is read first. A message stored on both sides between the two reads then
            // shows up as an extra id at the receiver, not as a missing one.
            const auto sent = heldWith(sender, receiver.jid);
            const auto got = heldWith(receiver, sender.jid);
            std::size_t present = 0;
            for (const auto& [id, status] : sent.statusById) present += got.statusById.contains(id) ? 1 : 0;
            // Matching ids are not enough: an empty sender would match at once with 0 == 0. With
            // expected 301 and 120 rows stored and received so far, the loop goes on.
            if (sent.statusById.size() >= expected && present == sent.statusById.size()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    static void expectEverythingOnce(const Installation& sender, const Installation& receiver,
                                     std::size_t expected, const std::string& what) {
        const auto sent = heldWith(sender, receiver.jid);
        const auto got = heldWith(receiver, sender.jid);
        std::size_t lost = 0;
        std::size_t duplicated = 0;
        for (const auto& [id, status] : sent.statusById) {
            lost += got.statusById.contains(id) ? 0 : 1;
            EXPECT_NE(status, "sending") << id;
            EXPECT_NE(status, "failed") << id;
        }
        // The first copy is the message itself, so a body found in three rows adds 2.
        for (const auto& [body, copies] : got.copiesOfBody) duplicated += copies > 1 ? copies - 1 : 0;
        std::cout << "[link] " << what << ": sent " << sent.statusById.size() << ", lost " << lost
                  << ", duplicated " << duplicated << "\n";
        EXPECT_EQ(sent.statusById.size(), expected);
        EXPECT_EQ(lost, 0U);
        EXPECT_EQ(duplicated, 0U);
        for (const auto* installation : {&sender, &receiver}) {
            store::testing::RawDatabase raw(installation->dataDir / "veltra.db");
            // SQLite answers an intact database with the single row "ok"; otherwise the rows
            // describe the damage.
            EXPECT_EQ(raw.column("PRAGMA integrity_check").at(0), "ok");
        }
    }

    store::testing::TemporaryDirectory scratch_;
};

TEST_F(LinkFaults, ALinkCutStalledAndTruncatedMidFrameLosesNothingAndDuplicatesNothing) {
    const auto service = test::TestService::shared(test::Variant::sasl2);
    auto alice =
        installationOf(service, messaging::testing::freshAccount(test::Variant::sasl2, "link-alice"));
    auto bob = installationOf(service, messaging::testing::freshAccount(test::Variant::sasl2, "link-bob"));
    auto bobFollows = start(service, service.wsUrl, bob, {"follow"});
    ASSERT_TRUE(bobFollows->outLines.waitFor(keyReady(), LINE_WAIT)) << bobFollows->errors();
    {
        // This message bypasses the proxy and is stored like the others, which is why the totals
        // below are BURST + 1, that is 301.
        auto warmUp = start(service, service.wsUrl, alice, {"send", bob.jid, "warm-up"});
        ASSERT_EQ(warmUp->wait(), 0) << warmUp->errors();
    }

    test::LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    constexpr int BURST = 300;
    // The bodies alone come to 300 * 2000 = 600,000 bytes. The 64 KiB awaited below are about 33
    // bodies' worth, so the stall falls early in the burst.
    auto burst = start(service, service.wsUrlViaPort(proxy.port()), alice,
                       {"send", bob.jid, std::string(2000, 'l'), "--repeat", std::to_string(BURST)});
    // Messages are flowing: stalled, nothing can be acknowledged, so the burst is still going.
    ASSERT_TRUE(waitForBytes(proxy, 64 * 1024));
    proxy.stall();
    std::this_thread::sleep_for(3s);
    // What the server held back reaches the client cut in the middle of a frame.
    proxy.truncateNext();
    // The truncation is armed while the link is still stalled, so it applies to the first data let
    // through after this call. In the opposite order whole frames could slip past before it.
    proxy.restore();
    ASSERT_TRUE(eventuallyTrue([&] { return proxy.acceptedConnections() >= 2; }));
    // The baseline is taken after the second connection was accepted, so the next 16 KiB show
    // messages flowing again over the renewed link before it is cut.
    const auto before = proxy.bytesFromClients();
    ASSERT_TRUE(waitForBytes(proxy, before + 16 * 1024));
    proxy.cut();
    EXPECT_EQ(burst->wait(), 0) << burst->errors();

    EXPECT_TRUE(arrived(alice, bob, BURST + 1));
    // The receiver is ended and waited for before the final count, so its database no longer
    // changes while it is read.
    bobFollows->signal(SIGTERM);
    bobFollows->wait();
    expectEverythingOnce(alice, bob, BURST + 1, "cut, stalled and truncated");
    EXPECT_GT(proxy.acceptedConnections(), 1U) << "the faults never broke the link";
    // The truncated frame has to be taken for a lost connection. An error about bad XML would mean
    // that the client blamed the server's XML for the cut.
    EXPECT_EQ(burst->errors().find("bad XML"), std::string::npos) << burst->errors();
}

TEST_F(LinkFaults, AServerRestartDuringABurstLosesNothingAndDuplicatesNothing) {
    // restart() hits everyone connected to the server, so this test runs an instance of its own
    // and not the shared one.
    auto instance = test::TestService::startPrivate(test::Variant::sasl2);
    const auto& service = instance->service();
    auto alice = installationOf(service, service.account("alice"));
    auto bob = installationOf(service, service.account("bob"));
    auto bobFollows = start(service, service.wsUrl, bob, {"follow"});
    ASSERT_TRUE(bobFollows->outLines.waitFor(keyReady(), LINE_WAIT)) << bobFollows->errors();
    {
        auto warmUp = start(service, service.wsUrl, alice, {"send", bob.jid, "warm-up"});
        ASSERT_EQ(warmUp->wait(), 0) << warmUp->errors();
    }

    // Through a proxy that only forwards: it tells when the burst is under way.
    test::LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    constexpr int BURST = 300;
    auto burst = start(service, service.wsUrlViaPort(proxy.port()), alice,
                       {"send", bob.jid, std::string(2000, 'r'), "--repeat", std::to_string(BURST)});
    ASSERT_TRUE(waitForBytes(proxy, 64 * 1024));
    // The proxy keeps forwarding to the httpsPort it was given above, and bob's process keeps its
    // URL, so the server has to come back on the same port for either to reconnect.
    instance->restart();
    EXPECT_EQ(burst->wait(), 0) << burst->errors();

    EXPECT_TRUE(arrived(alice, bob, BURST + 1));
    bobFollows->signal(SIGTERM);
    bobFollows->wait();
    expectEverythingOnce(alice, bob, BURST + 1, "server restarted");
    // One connection carried the burst up to the restart; at least one more must have followed it.
    EXPECT_GE(proxy.acceptedConnections(), 2U) << "the restart never broke the link";
    EXPECT_EQ(burst->errors().find("bad XML"), std::string::npos) << burst->errors();
}

}  // namespace
}  // namespace veltra::cli::testing
