// Nothing lost, counted by id at both ends: veltra-cli installations killed with SIGKILL in
// the middle of a burst and started again, and two processes on one installation. Each run
// asserts 0 lost, 0 duplicated, statuses true and an intact database on both sides, and prints
// its figures.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/client/messaging/service/service_test_support.hpp"
#include "tests/store/store_test_support.hpp"
#include "tests/support/test_service.hpp"
#include "tests/tools/cli/cli_process.hpp"

namespace veltra::cli::testing {
namespace {

using namespace std::chrono_literals;
using messaging::testing::freshAccount;

// Kills veltra-cli processes with SIGKILL at random moments and compares what the sender's and the
// receiver's database files hold of their conversation. storedConversation() reads one side, and
// tally() turns the two sides into the counts that are asserted. After the kills both users run
// follow at the same time while the test polls tally() for up to 120 seconds; then both processes
// are ended and the files are read once more for the final figures. The last test sends nothing:
// it starts a second process on an installation that is in use, and another after the holder was
// killed.
constexpr auto LINE_WAIT = 60s;

struct User {
    test::Account account;
    std::string jid;
    std::filesystem::path dataDir;
};

std::function<bool(const std::string&)> keyReady() {
    return [](const std::string& line) {
        // With exceptions off, a line that is not JSON becomes a discarded value and counts as no
        // match, so other output on the stream does not end the wait.
        auto value = nlohmann::json::parse(line, nullptr, false);
        return value.is_object() && value.value("event", "") == "key-state" && value.contains("data") &&
               value["data"].is_object() && value["data"].value("state", "") == "ready";
    };
}

// One installation's messages of one conversation, straight from its database file.
struct Stored {
    std::map<std::string, std::string> statusById;  // id → status
    std::map<std::string, int> copiesOfBody;        // body → rows holding it
};

// The chat is the other side's bare JID: alice's file is read with bob.jid and bob's with
// alice.jid. The polling loops call this while both processes are running, so a result is a
// snapshot.
Stored storedConversation(const User& user, const std::string& chat) {
    store::testing::RawDatabase raw(user.dataDir / "veltra.db");
    Stored stored;
    for (const auto& row :
         raw.rows("SELECT id, status, body FROM messages WHERE deleted = 0 AND chat_id = '" + chat + "'")) {
        // The columns come in the order of the SELECT: id, status, body.
        stored.statusById[row[0]] = row[1];
        ++stored.copiesOfBody[row[2]];
    }
    return stored;
}

std::string integrityOf(const User& user) {
    store::testing::RawDatabase raw(user.dataDir / "veltra.db");
    return raw.column("PRAGMA integrity_check").at(0);
}

// The folders lie in the system's temporary directory and are removed in TearDown(). GoogleTest
// calls that after the test body has returned, when the CliProcess objects local to the body are
// already destroyed.
class OutboxFaults : public ::testing::Test {
protected:
    User newUser(const std::string& stem) {
        auto account = freshAccount(test::Variant::sasl2, stem);
        auto folder = std::filesystem::temp_directory_path() / ("veltra-outbox-" + account.user);
        // Recorded before any process uses the folder, so it is removed even when an ASSERT ends
        // the test early.
        folders_.push_back(folder);
        return {account, account.user + "@" + service_.domain, folder};
    }

    // The connection options come first and the command with its own arguments last, so the
    // command may carry options such as --repeat.
    std::vector<std::string> signedIn(const User& user, std::vector<std::string> command) const {
        std::vector<std::string> arguments{
            "--url",  service_.wsUrl,    "--domain",   service_.domain,       "--ca-file", service_.caFile,
            "--user", user.account.user, "--data-dir", user.dataDir.string(), "--timeout", "45"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }

    std::unique_ptr<CliProcess> start(const User& user, std::vector<std::string> command) const {
        return std::make_unique<CliProcess>(signedIn(user, std::move(command)),
                                            Environment{{"VELTRA_CLI_PASSWORD", user.account.password}});
    }

    // Returns once the key is ready, which the tests take as the sign that the process is up. It
    // uses EXPECT because ASSERT needs a function returning void; after a timeout the failure is
    // recorded and the process is still handed back.
    std::unique_ptr<CliProcess> follow(const User& user) const {
        auto process = start(user, {"follow"});
        EXPECT_TRUE(process->outLines.waitFor(keyReady(), LINE_WAIT)) << process->errors();
        return process;
    }

    void TearDown() override {
        // remove_all() treats a folder that was never created as nothing to do, not as an error.
        for (const auto& folder : folders_) std::filesystem::remove_all(folder);
    }

    test::TestService service_ = test::TestService::shared(test::Variant::sasl2);
    std::vector<std::filesystem::path> folders_;
};

// What both ends hold once the sender's outbox drained.
struct Tally {
    std::size_t sent = 0;        // the sender's stored messages
    std::size_t lost = 0;        // stored by the sender, never by the receiver
    std::size_t duplicated = 0;  // extra copies at the receiver
    // These messages are counted in notDelivered as well.
    std::size_t failedButDelivered = 0;
    std::size_t notDelivered = 0;  // the receiver has it, the sender still says sending or failed
};

// Goes through the sender's ids and looks each one up at the receiver. Say the sender holds a
// "sent", b "failed" and c "sending", and the receiver holds a and b: sent is 3, lost is 1 for c,
// and b counts in both failedButDelivered and notDelivered. A message that has not arrived is lost
// whatever its status.
Tally tally(const Stored& sender, const Stored& receiver) {
    Tally result;
    result.sent = sender.statusById.size();
    for (const auto& [id, status] : sender.statusById) {
        const bool arrived = receiver.statusById.contains(id);
        if (!arrived) ++result.lost;
        if (arrived && status == "failed") ++result.failedButDelivered;
        // "sent": the server's archive has it, which is all the sender can know without a receipt.
        if (arrived && (status == "sending" || status == "failed")) ++result.notDelivered;
    }
    // Goes by body, not by id, so a message stored twice under different ids is found. Three rows
    // with one body add 2.
    for (const auto& [body, copies] : receiver.copiesOfBody) result.duplicated += copies > 1 ? copies - 1 : 0;
    return result;
}

TEST_F(OutboxFaults, ASenderKilledMidBurstSendsEverythingAfterItsRestart) {
    auto alice = newUser("outbox-alice");
    auto bob = newUser("outbox-bob");
    auto bobFollows = follow(bob);
    // The installation exists and the key is made before the trials.
    {
        auto first = start(alice, {"send", bob.jid, "warm-up"});
        ASSERT_EQ(first->wait(), 0) << first->errors();
    }

    constexpr int TRIALS = 3;
    constexpr int BURST = 600;
    // The seed differs from run to run, so the kills fall at different points. The delay is put
    // into the trace below so that a failure shows which one it was.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> killAfterMs(500, 2500);
    for (int trial = 1; trial <= TRIALS; ++trial) {
        const int delay = killAfterMs(random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " + std::to_string(delay) + " ms");
        // The trial number is part of the body. Without it, messages of different trials could
        // have equal bodies and be counted as duplicates.
        auto burst = start(
            alice, {"send", bob.jid, "trial-" + std::to_string(trial), "--repeat", std::to_string(BURST)});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // SIGKILL cannot be caught, so no shutdown code runs, and the next process has just what
        // had reached the disk or the server.
        burst->signal(SIGKILL);
        // The next trial opens the same installation, which admits one process at a time, so this
        // one must be gone first.
        burst->wait();
    }

    // Started again: the outbox goes out on its own.
    const auto restarted = std::chrono::steady_clock::now();
    auto aliceFollows = follow(alice);
    bool drained = false;
    // Taken when follow() has returned, so messages that went out before the key was reported
    // ready are no longer pending here. A message is either lost or notDelivered and not both,
    // since one needs the id to be absent at the receiver and the other needs it present; the sum
    // counts none twice.
    Tally result = tally(storedConversation(alice, bob.jid), storedConversation(bob, alice.jid));
    const std::size_t pendingAtRestart = result.lost + result.notDelivered;
    while (std::chrono::steady_clock::now() - restarted < 120s) {
        result = tally(storedConversation(alice, bob.jid), storedConversation(bob, alice.jid));
        // Both must be zero: a message can be in the receiver's database while the sender still
        // shows it as sending.
        if (result.lost == 0 && result.notDelivered == 0) {
            drained = true;
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    // Measured from before the restart and ahead of the SIGTERMs, so it includes the start of
    // alice's process but not the shutdown.
    const auto recovery =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted);
    aliceFollows->signal(SIGTERM);
    bobFollows->signal(SIGTERM);
    aliceFollows->wait();
    bobFollows->wait();

    const Stored sender = storedConversation(alice, bob.jid);
    result = tally(sender, storedConversation(bob, alice.jid));
    std::cout << "[outbox] sender killed: trials " << TRIALS << ", sent " << result.sent
              << ", pending at restart " << pendingAtRestart << ", lost " << result.lost << ", duplicated "
              << result.duplicated << ", failed-but-delivered " << result.failedButDelivered << ", recovery "
              << recovery.count() << " ms\n";
    EXPECT_TRUE(drained) << "the outbox did not drain within 120 s";
    // How many messages a burst stored before its kill is a matter of chance, up to 3 * 600 + 1 =
    // 1801 in all. The test therefore asks only for more than the warm-up.
    EXPECT_GT(result.sent, 1U);
    EXPECT_EQ(result.lost, 0U);
    EXPECT_EQ(result.duplicated, 0U);
    EXPECT_EQ(result.failedButDelivered, 0U);
    EXPECT_EQ(result.notDelivered, 0U);
    // Broader than notDelivered, which looks at messages that arrived: here no row of the sender
    // may still be sending.
    for (const auto& [id, status] : sender.statusById) EXPECT_NE(status, "sending") << id;
    EXPECT_EQ(integrityOf(alice), "ok");
    EXPECT_EQ(integrityOf(bob), "ok");
}

// The receiver is killed while it catches up with what arrived while it was away, then starts
// again: it ends with every message once, and the sender shows nothing failed that it has.
TEST_F(OutboxFaults, AReceiverKilledDuringCatchUpEndsWithEverythingOnce) {
    auto alice = newUser("catchup-alice");
    auto bob = newUser("catchup-bob");
    {
        auto keys = start(bob, {"conversations"});  // bob's key exists before alice writes
        ASSERT_EQ(keys->wait(), 0) << keys->errors();
    }

    constexpr int TRIALS = 2;
    constexpr int BURST = 150;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> killAfterMs(300, 2500);
    for (int trial = 1; trial <= TRIALS; ++trial) {
        auto burst = start(
            alice, {"send", bob.jid, "away-" + std::to_string(trial), "--repeat", std::to_string(BURST)});
        // The burst must end with success while no process of bob is running, so its 150 messages
        // are complete before the catch-up starts.
        ASSERT_EQ(burst->wait(), 0) << burst->errors();
        const int delay = killAfterMs(random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", receiver killed after " + std::to_string(delay) +
                     " ms");
        // Uses start() and not follow(), which would first wait for the ready key. The delay thus
        // counts from the launch, and the kill may also fall before the sign-in is finished.
        auto catchingUp = start(bob, {"follow"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        catchingUp->signal(SIGKILL);
        catchingUp->wait();
    }

    const auto restarted = std::chrono::steady_clock::now();
    auto bobFollows = follow(bob);
    auto aliceFollows = follow(alice);
    Tally result;
    bool settled = false;
    while (std::chrono::steady_clock::now() - restarted < 120s) {
        result = tally(storedConversation(alice, bob.jid), storedConversation(bob, alice.jid));
        if (result.lost == 0 && result.notDelivered == 0) {
            settled = true;
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    const auto recovery =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted);
    aliceFollows->signal(SIGTERM);
    bobFollows->signal(SIGTERM);
    aliceFollows->wait();
    bobFollows->wait();

    const Stored sender = storedConversation(alice, bob.jid);
    result = tally(sender, storedConversation(bob, alice.jid));
    std::cout << "[outbox] receiver killed during catch-up: trials " << TRIALS << ", sent " << result.sent
              << ", lost " << result.lost << ", duplicated " << result.duplicated << ", failed-but-delivered "
              << result.failedButDelivered << ", recovery " << recovery.count() << " ms\n";
    EXPECT_TRUE(settled) << "not settled within 120 s";
    // There is no warm-up here and no burst was killed, so the number is exact: 2 * 150 = 300.
    EXPECT_EQ(result.sent, static_cast<std::size_t>(TRIALS * BURST));
    EXPECT_EQ(result.lost, 0U);
    EXPECT_EQ(result.duplicated, 0U);
    EXPECT_EQ(result.failedButDelivered, 0U);
    for (const auto& [id, status] : sender.statusById) EXPECT_NE(status, "sending") << id;
    EXPECT_EQ(integrityOf(alice), "ok");
    EXPECT_EQ(integrityOf(bob), "ok");
}

TEST_F(OutboxFaults, ASecondProcessOnOneInstallationIsRefused) {
    auto alice = newUser("outbox-lock");
    // follow() returns after the ready key, so this process already holds the installation when
    // the second one starts.
    auto running = follow(alice);

    auto second = start(alice, {"conversations"});
    // The second process has to end by itself with exit code 1; it must not queue up behind the
    // first.
    EXPECT_EQ(second->wait(), 1);
    EXPECT_NE(second->errors().find("Another Veltra process"), std::string::npos) << second->errors();
    EXPECT_NE(second->errors().find("only one may run per installation"), std::string::npos);

    // The kernel lets go of the lock however the holder ends.
    running->signal(SIGKILL);
    // The process must have ended before the next start, or that one could still meet the lock.
    running->wait();
    auto after = start(alice, {"conversations"});
    EXPECT_EQ(after->wait(), 0) << after->errors();
}

}  // namespace
}  // namespace veltra::cli::testing
