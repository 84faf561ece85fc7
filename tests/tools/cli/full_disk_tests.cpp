// veltra-cli with its data folder on a real filesystem that runs full: a run that could not
// store what it received fails with the disk's words and claims nothing it did not store;
// a long-running one keeps what arrived and stores it once room returns.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/client/messaging/service/service_test_support.hpp"
#include "tests/store/store_test_support.hpp"
#include "tests/support/small_filesystem.hpp"
#include "tests/support/test_service.hpp"
#include "tests/tools/cli/cli_process.hpp"

namespace veltra::cli::testing {
namespace {

using namespace std::chrono_literals;
using messaging::testing::freshAccount;

constexpr auto LINE_WAIT = 60s;
constexpr std::string_view DISK_FULL_TEXT = "Veltra cannot save messages: the disk is full.";

std::function<bool(const std::string&)> eventNamed(const std::string& name) {
    return [name](const std::string& line) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        return value.is_object() && value.value("event", "") == name;
    };
}

class CliOnAFullDisk : public ::testing::Test {
protected:
    struct User {
        test::Account account;
        std::string jid;
        std::filesystem::path dataDir;
    };

    User newUser(const std::string& stem, const std::filesystem::path& parent) {
        auto account = freshAccount(test::Variant::sasl2, stem);
        return {account, account.user + "@" + service_.domain, parent / ("veltra-" + account.user)};
    }

    std::unique_ptr<CliProcess> start(const User& user, std::vector<std::string> command) const {
        std::vector<std::string> arguments{
            "--url",  service_.wsUrl,    "--domain",   service_.domain,       "--ca-file", service_.caFile,
            "--user", user.account.user, "--data-dir", user.dataDir.string(), "--timeout", "45"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return std::make_unique<CliProcess>(arguments,
                                            Environment{{"VELTRA_CLI_PASSWORD", user.account.password}});
    }

    static std::set<std::string> storedIds(const User& user, const std::string& chat) {
        store::testing::RawDatabase raw(user.dataDir / "veltra.db");
        const auto ids = raw.column("SELECT id FROM messages WHERE deleted = 0 AND chat_id = '" + chat + "'");
        return {ids.begin(), ids.end()};
    }

    static std::set<std::string> printedIds(const CliProcess& process) {
        std::set<std::string> ids;
        for (const auto& line : process.outLines.items()) {
            auto value = nlohmann::json::parse(line, nullptr, false);
            if (value.is_object() && value.contains("id")) ids.insert(value.value("id", ""));
        }
        return ids;
    }

    test::TestService service_ = test::TestService::shared(test::Variant::sasl2);
    store::testing::TemporaryDirectory scratch_;
};

TEST_F(CliOnAFullDisk, HistoryFailsWithTheDisksWordsAndWhatArrivedLandsWhenRoomReturns) {
    test::SmallFilesystem disk(48);
    if (!disk.available()) GTEST_SKIP() << "no small filesystem: " << disk.whyNot();
    auto alice = newUser("fulldisk-alice", scratch_.path());
    auto bob = newUser("fulldisk-bob", disk.path());
    {
        auto keys = start(bob, {"conversations"});  // bob's installation and key exist first
        ASSERT_EQ(keys->wait(), 0) << keys->errors();
    }
    // Long enough that the burst outgrows whatever room bob's files still have.
    const std::string text(3000, 'w');
    constexpr int BURST = 300;
    constexpr int WHILE_FULL = 40;
    {
        auto burst = start(alice, {"send", bob.jid, text, "--repeat", std::to_string(BURST)});
        ASSERT_EQ(burst->wait(), 0) << burst->errors();
    }

    disk.fill();
    std::set<std::string> printed;
    {
        auto history = start(bob, {"history", alice.jid});
        EXPECT_EQ(history->wait(), 1);
        EXPECT_NE(history->errors().find(DISK_FULL_TEXT), std::string::npos) << history->errors();
        EXPECT_EQ(history->errors().find("encryption key"), std::string::npos) << history->errors();
        printed = printedIds(*history);
    }
    // Read with room to open the file: nothing was printed as history that it does not hold.
    disk.makeRoom();
    const auto stored = storedIds(bob, alice.jid);
    for (const auto& id : printed) EXPECT_TRUE(stored.contains(id)) << id;
    EXPECT_LT(stored.size(), static_cast<std::size_t>(BURST));

    // A running installation whose disk fills keeps what arrives and stores it later.
    auto follows = start(bob, {"follow"});
    const auto keyReady = [](const std::string& line) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        return value.is_object() && value.value("event", "") == "key-state" && value.contains("data") &&
               value["data"].is_object() && value["data"].value("state", "") == "ready";
    };
    ASSERT_TRUE(follows->outLines.waitFor(keyReady, LINE_WAIT)) << follows->errors();
    // Caught up with the archive (the burst is stored) before the disk fills.
    const auto deadline = std::chrono::steady_clock::now() + LINE_WAIT;
    while (storedIds(bob, alice.jid).size() < static_cast<std::size_t>(BURST) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(storedIds(bob, alice.jid).size(), static_cast<std::size_t>(BURST));
    {
        // No room left in the write-ahead log either: the next writes need new space.
        store::testing::RawDatabase raw(bob.dataDir / "veltra.db");
        raw.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    disk.fill();
    {
        auto more = start(alice, {"send", bob.jid, std::string(3000, 'f') + " while full", "--repeat",
                                  std::to_string(WHILE_FULL)});
        ASSERT_EQ(more->wait(), 0) << more->errors();
    }
    ASSERT_TRUE(follows->outLines.waitFor(eventNamed("store-error"), LINE_WAIT)) << follows->errors();
    EXPECT_NE(follows->errors().find(DISK_FULL_TEXT), std::string::npos);
    // All of them arrived while nothing could be written: they are in memory only.
    const auto whileFull = [](const std::string& line) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        return value.is_object() && value.value("event", "") == "message" && value.contains("data") &&
               value["data"].is_object() &&
               value["data"].value("body", "").find("while full") != std::string::npos;
    };
    ASSERT_TRUE(follows->outLines.waitForCount(whileFull, WHILE_FULL, LINE_WAIT)) << follows->errors();
    disk.makeRoom();
    ASSERT_TRUE(follows->outLines.waitFor(eventNamed("store-recovered"), LINE_WAIT)) << follows->errors();
    follows->signal(SIGTERM);
    EXPECT_EQ(follows->wait(), 0) << follows->errors();
    EXPECT_EQ(storedIds(bob, alice.jid).size(), static_cast<std::size_t>(BURST + WHILE_FULL));

    auto history = start(bob, {"history", alice.jid});
    EXPECT_EQ(history->wait(), 0) << history->errors();
    EXPECT_EQ(printedIds(*history).size(), static_cast<std::size_t>(BURST + WHILE_FULL));
    store::testing::RawDatabase raw(bob.dataDir / "veltra.db");
    EXPECT_EQ(raw.column("PRAGMA integrity_check").at(0), "ok");
}

TEST_F(CliOnAFullDisk, ASendOnAFullDiskSaysTheDiskIsFull) {
    test::SmallFilesystem disk(16);
    if (!disk.available()) GTEST_SKIP() << "no small filesystem: " << disk.whyNot();
    auto alice = newUser("fulldisk-sender", disk.path());
    auto bob = newUser("fulldisk-peer", scratch_.path());
    {
        auto keys = start(bob, {"conversations"});
        ASSERT_EQ(keys->wait(), 0) << keys->errors();
    }
    disk.fill();
    // A new installation: not even its key can be stored.
    auto send = start(alice, {"send", bob.jid, "hello"});
    EXPECT_EQ(send->wait(), 1);
    EXPECT_NE(send->errors().find(DISK_FULL_TEXT), std::string::npos) << send->errors();
    EXPECT_EQ(send->errors().find("encryption key is"), std::string::npos) << send->errors();
}

}  // namespace
}  // namespace veltra::cli::testing
