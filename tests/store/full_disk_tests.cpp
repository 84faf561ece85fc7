// The store on a real filesystem that runs out of space: what the disk turns down is kept,
// in order, said once, and lands when room returns. Also the classification of the disk's
// failures.

#include "common/error.hpp"
#include "store/local_store.hpp"
#include "store/write_failure.hpp"
#include "tests/store/store_test_support.hpp"
#include "tests/support/small_filesystem.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltra::store {
namespace {

using boost::asio::use_future;
using namespace std::chrono_literals;

TEST(WriteFailure, TheDiskIsBlamedOnlyForItsOwnFailures) {
    struct Case {
        int code;
        std::string_view condition;
    };
    for (const auto& [code, condition] : std::vector<Case>{{SQLITE_FULL, DISK_FULL},
                                                           {SQLITE_READONLY, READ_ONLY},
                                                           {SQLITE_READONLY_DBMOVED, READ_ONLY},
                                                           {SQLITE_IOERR_WRITE, DISK_ERROR},
                                                           {SQLITE_IOERR_FSYNC, DISK_ERROR},
                                                           {SQLITE_CANTOPEN, DISK_ERROR},
                                                           {SQLITE_CONSTRAINT, ""},
                                                           {SQLITE_CONSTRAINT_UNIQUE, ""},
                                                           {SQLITE_BUSY, ""},
                                                           {SQLITE_ERROR, ""}}) {
        EXPECT_EQ(diskConditionOfSqlite(code), condition) << code;
    }
    EXPECT_EQ(diskConditionOfErrno(ENOSPC), DISK_FULL);
    EXPECT_EQ(diskConditionOfErrno(EROFS), READ_ONLY);
    EXPECT_EQ(diskConditionOfErrno(EIO), DISK_ERROR);
    EXPECT_EQ(diskConditionOfErrno(ENOENT), "");

    EXPECT_EQ(writeFailureFor(DISK_FULL)->text, "Veltra cannot save messages: the disk is full.");
    EXPECT_NE(writeFailureFor(READ_ONLY)->text, writeFailureFor(DISK_FULL)->text);
    EXPECT_NE(writeFailureFor(DISK_ERROR)->text, writeFailureFor(DISK_FULL)->text);
    EXPECT_FALSE(writeFailureFor(""));

    const auto of = [](Error error) { return writeFailureOf(std::make_exception_ptr(error)); };
    EXPECT_EQ(of(Error("StoreError", "database or disk is full", "disk-full"))->reason, DISK_FULL);
    EXPECT_FALSE(of(Error("StoreRefused", "message m1 is a tombstone")));
    EXPECT_FALSE(of(Error("StoreError", "UNIQUE constraint failed")));
    EXPECT_FALSE(writeFailureOf(nullptr));
}

// What the observer heard, in order: a text, or "" for "writes succeed again".
class Heard {
public:
    void operator()(const std::optional<WriteFailure>& failure) {
        std::lock_guard lock(mutex_);
        said_.push_back(failure ? failure->text : "");
        changed_.notify_all();
    }
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return said_.size() >= count; });
        return said_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> said_;
};

MessageRow largeMessage(int number) {
    MessageRow row;
    row.id = "m" + std::to_string(number);
    row.chat_id = "bob@example.org";
    row.sender = "bob@example.org";
    row.body = std::string(2000, 'a' + static_cast<char>(number % 26));
    row.timestamp = 1'700'000'000'000 + number;
    row.status = "delivered";
    return row;
}

std::string flushOutcome(LocalStore& store) {
    try {
        store.flush(use_future).get();
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST(FullDisk, WritesTurnedDownAreKeptInOrderAndLandWhenRoomReturns) {
    test::SmallFilesystem disk(32);
    if (!disk.available()) GTEST_SKIP() << "no small filesystem: " << disk.whyNot();
    auto heard = std::make_shared<Heard>();
    std::optional<LocalStore> store(std::in_place, disk.path() / "data");
    store->onWriteFailure([heard](const std::optional<WriteFailure>& failure) { (*heard)(failure); });
    store->saveMessage(largeMessage(0));
    ASSERT_EQ(flushOutcome(*store), "");

    disk.fill();
    // Enough to outgrow whatever room the file and its log still had.
    constexpr int COUNT = 3000;
    std::vector<std::future<void>> outcomes;
    for (int number = 1; number <= COUNT; ++number) {
        outcomes.push_back(store->saveMessage(largeMessage(number), use_future));
        if (number % 500 == 0)
            store->updateMessageStatus({"m1", "bob@example.org", "bob@example.org"}, "read");
    }
    EXPECT_EQ(flushOutcome(*store), "Veltra cannot save messages: the disk is full.");
    EXPECT_EQ(store->writeFailure()->reason, DISK_FULL);
    // Nothing failed: the writes wait.
    EXPECT_EQ(outcomes.back().wait_for(300ms), std::future_status::timeout);
    // Still full a while later: said once.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(heard->waitFor(1), std::vector<std::string>{"Veltra cannot save messages: the disk is full."});

    disk.makeRoom();
    for (auto& outcome : outcomes) {
        ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
        EXPECT_NO_THROW(outcome.get());
    }
    EXPECT_EQ(flushOutcome(*store), "");
    EXPECT_FALSE(store->writeFailure());
    EXPECT_EQ(heard->waitFor(2),
              (std::vector<std::string>{"Veltra cannot save messages: the disk is full.", ""}));
    EXPECT_EQ(store->countMessages(use_future).get(), COUNT + 1);
    store.reset();

    testing::RawDatabase raw(disk.path() / "data" / "veltra.db");
    EXPECT_EQ(raw.column("PRAGMA integrity_check").at(0), "ok");
    // The status update queued after m1 landed after it.
    EXPECT_EQ(raw.column("SELECT status FROM messages WHERE id = 'm1'").at(0), "read");

    // Full again after recovery: said again.
    LocalStore again(disk.path() / "data");
    auto heardAgain = std::make_shared<Heard>();
    again.onWriteFailure(
        [heardAgain](const std::optional<WriteFailure>& failure) { (*heardAgain)(failure); });
    disk.fill();
    for (int number = COUNT + 1; number <= 2 * COUNT; ++number) again.saveMessage(largeMessage(number));
    EXPECT_NE(flushOutcome(again), "");
    EXPECT_EQ(heardAgain->waitFor(1).size(), 1u);
    disk.makeRoom();
    EXPECT_EQ(flushOutcome(again), "");
    EXPECT_EQ(again.countMessages(use_future).get(), 2 * COUNT + 1);
}

TEST(FullDisk, AFolderThatCannotBeCreatedFailsReadsWithTheDisksWords) {
    test::SmallFilesystem disk(1);
    if (!disk.available()) GTEST_SKIP() << "no small filesystem: " << disk.whyNot();
    disk.fill();
    auto heard = std::make_shared<Heard>();
    LocalStore store(disk.path() / "data");
    store.onWriteFailure([heard](const std::optional<WriteFailure>& failure) { (*heard)(failure); });
    EXPECT_THROW(store.contacts(use_future).get(), Error);
    EXPECT_EQ(heard->waitFor(1), std::vector<std::string>{"Veltra cannot save messages: the disk is full."});
    disk.makeRoom();
    EXPECT_TRUE(store.contacts(use_future).get().empty());
    EXPECT_EQ(heard->waitFor(2).size(), 2u);
}

}  // namespace
}  // namespace veltra::store
