/*
 * Exercises LocalStore against a real database file in a temporary directory, writing rows through
 * the store and reading them back through it or through a separate raw connection to veltra.db.
 * Writes given no completion token return at once and are queued; a store read made after them is
 * expected to see them. The raw connection sees only committed data, so tests wait for a flush, an
 * awaited call, close or destruction before looking through it. Failures take one of two routes:
 * to the token when the caller passed one, otherwise to the log. The last tests cover the store's
 * life cycle: failed opening, destruction with writes still queued, and use after close.
 */
#include "common/error.hpp"
#include "common/log.hpp"
#include "store/local_store.hpp"
#include "tests/store/store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace veltra::store {
namespace {

using boost::asio::use_future;
using testing::CapturedLog;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RawDatabase;
using testing::TemporaryDirectory;
using ::testing::UnorderedElementsAre;

// The chat id doubles as the sender, as if the peer had written the message. It is copied into
// chat_id before being moved into sender, so these two lines cannot be swapped. The body is built
// from row.id because id has already been moved from: "m1" gives "text of m1".
MessageRow message(std::string id, std::string chatId, std::int64_t timestamp) {
    MessageRow row;
    row.id = std::move(id);
    row.chat_id = chatId;
    row.sender = std::move(chatId);
    row.body = "text of " + row.id;
    row.timestamp = timestamp;
    row.status = "delivered";
    return row;
}

// Keeps the order of the rows, so an ElementsAre check on the result also checks how the store
// sorted them.
std::vector<std::string> ids(const std::vector<MessageRow>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows) result.push_back(row.id);
    return result;
}

class LocalStoreTest : public ::testing::Test {
protected:
    // Opens a connection of its own on the store's file, so it sees committed rows only and
    // bypasses the store's own reading code.
    RawDatabase raw() { return RawDatabase(directory.path() / "veltra.db"); }

    // Declared before the store because members are built in this order and destroyed in reverse:
    // the path exists when the store is constructed, and the store is gone before the directory
    // object is.
    TemporaryDirectory directory;
    LocalStore store{directory.path()};
};

// Absence is not an error: a missing timestamp reads as 0, a missing list as empty and a missing
// key as nullopt.
TEST_F(LocalStoreTest, EmptyDatabaseReadsAsEmpty) {
    EXPECT_EQ(store.latestTimestamp(std::nullopt, use_future).get(), 0);
    EXPECT_EQ(store.latestTimestamp("bob@example.org", use_future).get(), 0);
    EXPECT_TRUE(store.recentMessages(50, use_future).get().empty());
    EXPECT_TRUE(store.contacts(use_future).get().empty());
    EXPECT_EQ(store.getMyKey("me@example.org", use_future).get(), std::nullopt);
}

TEST_F(LocalStoreTest, EveryColumnRoundTrips) {
    MessageRow full = message("m1", "bob@example.org", 1700000000123);
    full.sender = "me@example.org";
    full.status = "sending";
    full.reply_to = "m0";
    full.edit_of = "m0";
    full.marked_read = true;
    full.media_mime = "image/png";
    full.media_duration = 2.25;
    full.media_data = "aGVsbG8=";
    full.media_url = "https://upload.example.org/x.png";
    full.media_kind = "image";
    full.media_name = "x.png";
    full.origin_id = "origin-1";
    // Leaves the optional fields unset, so the comparison also proves that absent values come back
    // absent. Its time is one millisecond after the full row's, which fixes the order expected
    // below.
    MessageRow bare = message("m2", "bob@example.org", 1700000000124);
    store.saveMessage(full);
    store.saveMessage(bare);
    // Inline bytes are read on their own, never with the rows.
    MessageRow readBack = full;
    readBack.media_data.reset();
    // The flag takes the place of the bytes: it tells a reader of the row that mediaData has
    // something to fetch.
    readBack.media_inline = true;
    EXPECT_THAT(store.recentMessages(50, use_future).get(), ElementsAre(readBack, bare));
    // The key is id, conversation, author. The author here is the user and not the peer, so a
    // lookup that took the chat id for the sender would find nothing.
    EXPECT_EQ(store.mediaData({"m1", "bob@example.org", "me@example.org"}, use_future).get(), "aGVsbG8=");
}

TEST_F(LocalStoreTest, InlineMediaIsReadByItsConversationAndAuthorAndSurvivesARewrite) {
    MessageRow picture = message("m1", "bob@example.org", 1000);
    picture.sender = "bob@example.org";
    picture.media_kind = "image";
    picture.media_data = "aGVsbG8=";
    store.saveMessage(picture);
    // A later change of the record (a correction) carries no bytes: the stored ones stay.
    MessageRow corrected = picture;
    corrected.body = "corrected";
    // An unset media_data means "leave what is stored", not "erase it". The other optional columns
    // behave differently, as the upsert test below shows.
    corrected.media_data.reset();
    store.saveMessage(corrected);
    struct Case {
        MessageKey key;
        std::optional<std::string> expected;
    };
    // The first key is the right one, and each of the others changes exactly one part of it: the
    // conversation, the author, then the id. All three parts must match for the bytes to be handed
    // out.
    const std::vector<Case> cases = {
        {{"m1", "bob@example.org", "bob@example.org"}, "aGVsbG8="},
        {{"m1", "eve@example.org", "bob@example.org"}, std::nullopt},
        {{"m1", "bob@example.org", "eve@example.org"}, std::nullopt},
        {{"m2", "bob@example.org", "bob@example.org"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store.mediaData(c.key, use_future).get(), c.expected)
            << c.key.chat_id << " " << c.key.sender;
    }
    // A tombstone, unlike a rewrite, does drop the bytes, so the key that worked a moment ago now
    // finds nothing.
    store.saveTombstone({"m1", "bob@example.org", "bob@example.org", 1000, "delivered", std::nullopt});
    EXPECT_EQ(store.mediaData({"m1", "bob@example.org", "bob@example.org"}, use_future).get(), std::nullopt);
}

// Saves from another conversation or author are refused (message_writes_tests).
TEST_F(LocalStoreTest, MessageUpsertKeepsTheTimeAndReplacesTheRest) {
    MessageRow first = message("m1", "bob@example.org", 1000);
    first.media_url = "https://upload.example.org/a";
    first.origin_id = "origin-1";
    store.saveMessage(first);

    // Same id, conversation and author as the first save, so it lands on the same row. The later
    // time of 5000 is there to be ignored; the row must still say 1000.
    MessageRow second = message("m1", "bob@example.org", 5000);
    second.body = "corrected";
    second.status = "read";
    second.edit_of = "m1";
    second.marked_read = true;
    second.deleted = true;
    second.media_kind = "file";
    store.saveMessage(second);

    // The raw connection would not see writes that are still queued, so wait for them first.
    store.flush(use_future).get();
    EXPECT_THAT(raw().rows("SELECT chat_id, sender, timestamp FROM messages"),
                ElementsAre(ElementsAre("bob@example.org", "bob@example.org", "1000")));
    // media_url and origin_id were set by the first save and left unset by the second, and they
    // end up NULL. A caller that rewrites a message must therefore pass on every such value it
    // wants to keep.
    EXPECT_THAT(
        raw().rows("SELECT body, status, edit_of, marked_read, deleted, media_kind, media_url, origin_id "
                   "FROM messages"),
        ElementsAre(ElementsAre("corrected", "read", "m1", "1", "1", "file", "NULL", "NULL")));
}

TEST_F(LocalStoreTest, ContactSaveReplacesTheWholeRowIncludingTheKey) {
    store.saveContact({"bob@example.org", "Bob", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       "-----BEGIN PGP PUBLIC KEY BLOCK-----"});
    store.saveContact({"carol@example.org", "carol", {}, {}, {}, {}, {}});
    // Relies on Bob being the first contact returned, which the ordered comparison below expects
    // as well.
    EXPECT_EQ(store.contacts(use_future).get()[0].public_key, "-----BEGIN PGP PUBLIC KEY BLOCK-----");

    // Saved without a key, and the stored key disappears. Code that changes only a name has to
    // carry the key along in the row or it is lost.
    store.saveContact({"bob@example.org", "Bobby", {}, {}, {}, {}, {}});
    EXPECT_THAT(store.contacts(use_future).get(),
                ElementsAre(ContactRow{"bob@example.org", "Bobby", {}, {}, {}, {}, {}},
                            ContactRow{"carol@example.org", "carol", {}, {}, {}, {}, {}}));
}

TEST_F(LocalStoreTest, ContactKeySaveChangesOnlyTheKey) {
    store.saveContact({"bob@example.org", "Bob", "online", "icon", "text", "hash", std::nullopt});
    // Bob's row already exists, so only the key changes; the name stays "Bob" although "bob" is
    // passed in.
    store.saveContactPublicKey("bob@example.org", "bob", "key-1");
    // Carol has no row yet. The call creates one, and only then is the given name used; the other
    // columns stay unset.
    store.saveContactPublicKey("carol@example.org", "carol", "key-2");
    store.saveContactPublicKey("bob@example.org", "ignored for a held row", "key-3");
    EXPECT_THAT(store.contacts(use_future).get(),
                ElementsAre(ContactRow{"bob@example.org", "Bob", "online", "icon", "text", "hash", "key-3"},
                            ContactRow{"carol@example.org", "carol", {}, {}, {}, {}, "key-2"}));
}

TEST_F(LocalStoreTest, KeyRowsAreWrittenAsGivenAndReplacedByJid) {
    store.saveMyKey({"me@example.org", "secret-1", "public-1", "CODE-1"});
    store.saveMyKey({"other@example.org", "secret-x", "", ""});
    // The second save for this address takes the place of the first, so secret-2 is read back and
    // not secret-1. The row of the other account between them is not touched.
    store.saveMyKey({"me@example.org", "secret-2", "", ""});
    EXPECT_EQ(store.getMyKey("me@example.org", use_future).get(),
              (KeyRow{"me@example.org", "secret-2", "", ""}));
    EXPECT_EQ(store.getMyKey("other@example.org", use_future).get(),
              (KeyRow{"other@example.org", "secret-x", "", ""}));
    EXPECT_EQ(store.getMyKey("nobody@example.org", use_future).get(), std::nullopt);
}

TEST_F(LocalStoreTest, RecentMessagesGivesEachConversationItsNewestWithoutTombstones) {
    // Interleaved so that the oldest overall rows belong to the long chat.
    for (int index = 1; index <= 60; ++index) {
        // Alice's rows a1 to a60 get the times 1010 to 1600, ten apart.
        store.saveMessage(
            message(std::string("a").append(std::to_string(index)), "alice@example.org", 1000 + index * 10));
    }
    // At 1005 this is older than all of Alice's rows. A limit applied to the whole table instead
    // of to each conversation would lose it.
    store.saveMessage(message("b1", "bob@example.org", 1005));
    store.saveMessage(message("b2", "bob@example.org", 1300));
    store.saveMessage(message("b3", "bob@example.org", 1700));
    // The newest row of all, at 1800, but deleted. It must neither be returned nor use up one of
    // Bob's places.
    MessageRow tombstone = message("b4", "bob@example.org", 1800);
    tombstone.body = "";
    tombstone.deleted = true;
    store.saveMessage(tombstone);

    const auto rows = store.recentMessages(50, use_future).get();
    // Fifty of Alice's sixty rows plus Bob's three live ones.
    ASSERT_EQ(rows.size(), 53u);
    // Although the limit works per conversation, the result is one list sorted by time, oldest
    // first, with the conversations mixed.
    for (std::size_t index = 1; index < rows.size(); ++index) {
        EXPECT_LE(rows[index - 1].timestamp, rows[index].timestamp);
    }
    std::vector<std::string> alice;
    std::vector<std::string> bob;
    for (const auto& row : rows) (row.chat_id == "alice@example.org" ? alice : bob).push_back(row.id);
    std::vector<std::string> newestFifty;
    // With a limit of 50 the ten oldest, a1 to a10, drop out, so Alice's part starts at a11 and
    // still runs upwards in time.
    for (int index = 11; index <= 60; ++index)
        newestFifty.push_back(std::string("a").append(std::to_string(index)));
    EXPECT_EQ(alice, newestFifty);
    EXPECT_THAT(bob, ElementsAre("b1", "b2", "b3"));

    // Two from each conversation, merged by time: b2 at 1300, a59 at 1590, a60 at 1600, b3 at
    // 1700. If the tombstone b4 counted towards the limit, b2 would be missing.
    EXPECT_THAT(ids(store.recentMessages(2, use_future).get()), ElementsAre("b2", "a59", "a60", "b3"));
}

TEST_F(LocalStoreTest, LatestTimestampOverAllOrOneConversation) {
    store.saveMessage(message("a", "alice@example.org", 300));
    store.saveMessage(message("b", "bob@example.org", 900));
    EXPECT_EQ(store.latestTimestamp(std::nullopt, use_future).get(), 900);
    EXPECT_EQ(store.latestTimestamp("alice@example.org", use_future).get(), 300);
    // A conversation without rows gives 0 even when the table has rows for others, so the overall
    // maximum must not leak through.
    EXPECT_EQ(store.latestTimestamp("carol@example.org", use_future).get(), 0);
}

TEST_F(LocalStoreTest, DeletesRemoveOneMessageOrAWholeConversation) {
    store.saveMessage(message("a1", "alice@example.org", 1));
    store.saveMessage(message("a2", "alice@example.org", 2));
    store.saveMessage(message("b1", "bob@example.org", 3));
    store.saveMessage(message("b2", "bob@example.org", 4));
    // The same id in another conversation is another message and stays.
    store.saveMessage(message("a1", "carol@example.org", 5));
    // The author equals the chat id because the message helper fills in both alike. The whole key
    // is needed, as Carol's conversation holds an a1 too.
    store.deleteMessage({"a1", "alice@example.org", "alice@example.org"});
    store.deleteChat("bob@example.org");
    EXPECT_THAT(ids(store.recentMessages(50, use_future).get()), UnorderedElementsAre("a2", "a1"));
}

TEST_F(LocalStoreTest, ADeletionUpToATimeKeepsLaterRowsAndTheReadingState) {
    // The times sit around the limit of 20 used below: b2 lies exactly on it and is deleted, b3 at
    // 21 is the first to stay.
    for (const auto& [id, at] : {std::pair{"b1", 10}, {"b2", 20}, {"b3", 21}}) {
        store.saveMessage(message(id, "bob@example.org", at));
    }
    store.saveMessage(message("c1", "carol@example.org", 5));
    // deleteChat takes this row along with the conversation, but deleteChatUpTo must leave it
    // exactly as it was saved.
    store.saveReadingState({"bob@example.org", 1, "b3", 21});
    store.deleteChatUpTo("bob@example.org", 20);
    EXPECT_THAT(ids(store.recentMessages(50, use_future).get()), UnorderedElementsAre("b3", "c1"));
    EXPECT_THAT(store.readingStates(use_future).get(),
                ElementsAre(ReadingState{"bob@example.org", 1, "b3", 21}));
    // If this id were pasted into the statement, its condition would hold for every row, and b3 at
    // 21 and c1 at 5 would both fall under the limit of 100. As a bound value it matches no
    // conversation.
    store.deleteChatUpTo("' OR 1=1 --", 100);
    EXPECT_THAT(ids(store.recentMessages(50, use_future).get()), UnorderedElementsAre("b3", "c1"));
}

TEST_F(LocalStoreTest, ClearAllEmptiesEveryTable) {
    // One row goes into each kind of table, so that a table left out of clearAll shows up as a
    // failed check below.
    store.saveMessage(message("a1", "alice@example.org", 1));
    store.saveContact({"alice@example.org", "alice", {}, {}, {}, {}, "key"});
    store.saveMyKey({"me@example.org", "secret", "public", "CODE"});
    store.saveArchiveCursor("me@example.org", "archive-1", 1);
    store.saveArchiveBackfill({"me@example.org", "archive-0", false});
    store.saveReadingState({"alice@example.org", 2, "a1", 1});
    store.clearAll(use_future).get();
    EXPECT_TRUE(store.readingStates(use_future).get().empty());
    EXPECT_EQ(store.archiveCursor("me@example.org", use_future).get(), std::nullopt);
    EXPECT_EQ(store.archiveBackfill("me@example.org", use_future).get(), std::nullopt);
    EXPECT_TRUE(store.recentMessages(50, use_future).get().empty());
    EXPECT_TRUE(store.contacts(use_future).get().empty());
    EXPECT_EQ(store.getMyKey("me@example.org", use_future).get(), std::nullopt);
    // The record of applied migrations is the exception and must survive: one row for each entry
    // of schemaMigrations().
    EXPECT_EQ(raw().value("SELECT COUNT(*) FROM schema_migrations"),
              std::to_string(schemaMigrations().size()));
}

TEST_F(LocalStoreTest, ReadingStatesAreReplacedAndGoWithTheirConversation) {
    store.saveReadingState({"alice@example.org", 3, "a1", 100});
    store.saveReadingState({"bob@example.org", 1, std::nullopt, std::nullopt});
    // The older position, 90 after 100, still replaces the stored one. The store keeps the last
    // state saved and does not compare times.
    store.saveReadingState({"alice@example.org", 5, "a0", 90});
    auto states = store.readingStates(use_future).get();
    // Sorted here so that the check does not depend on the order in which the store returns the
    // states.
    std::ranges::sort(states, {}, &ReadingState::chat_id);
    EXPECT_THAT(states, ElementsAre(ReadingState{"alice@example.org", 5, "a0", 90},
                                    ReadingState{"bob@example.org", 1, std::nullopt, std::nullopt}));
    // Nothing unread and nothing new leaves no row; a deleted chat takes its row along.
    store.saveReadingState({"bob@example.org", 0, std::nullopt, std::nullopt});
    store.deleteChat("alice@example.org");
    EXPECT_TRUE(store.readingStates(use_future).get().empty());
}

TEST_F(LocalStoreTest, ValuesAreNeverReadAsSql) {
    // Spliced into an INSERT as text, this would end the value list and drop the table. The
    // message helper puts it into the id, the conversation, the author and the body.
    const std::string hostile = "x'); DROP TABLE messages; --";
    MessageRow row = message(hostile, hostile, 1);
    store.saveMessage(row);
    // Must match no chat id; read as SQL it would match every row and delete the one just saved.
    store.deleteChat("' OR 1=1 --");
    EXPECT_THAT(ids(store.recentMessages(50, use_future).get()), ElementsAre(hostile));
}

// A write that fails among others queued with it fails alone: its
// neighbours commit, and the failure reaches the log or the caller's token.
// RAISE(ABORT) undoes one statement; RAISE(ROLLBACK) drops the whole
// transaction the writes were grouped into.
class FailingWrites : public LocalStoreTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailingWrites, AFailingWriteDoesNotTakeItsNeighboursDown) {
    store.latestTimestamp(std::nullopt, use_future).get();  // opened and migrated
    RawDatabase blocker = raw();
    // The trigger is part of the schema, so it also fires for the store's own connection. The
    // parameter completes the statement, for example RAISE(ABORT, 'refused by trigger').
    blocker.execute(std::string("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id LIKE 'bad%' "
                                "BEGIN SELECT RAISE(") +
                    GetParam() + ", 'refused by trigger'); END;");

    CapturedLog log;
    // Hold the write lock so that the writes below queue up and go in together.
    blocker.execute("BEGIN IMMEDIATE");
    store.saveMessage(message("first", "alice@example.org", 1));
    // Gives the store time to start on "first" and get stuck on the lock, so that the next writes
    // gather behind it. The expected results do not depend on the exact grouping.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::promise<std::string> tokenOutcome;
    store.saveMessage(message("a", "alice@example.org", 2));
    store.saveMessage(message("bad-1", "alice@example.org", 3));
    store.saveMessage(message("b", "alice@example.org", 4));
    // This write has a completion handler, so its failure must arrive here and stay out of the
    // log. A null exception pointer means the write was committed.
    store.saveMessage(message("bad-2", "alice@example.org", 5), [&tokenOutcome](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
            tokenOutcome.set_value("committed");
        } catch (const Error& failure) {
            tokenOutcome.set_value(failure.name() + ": " + failure.text());
        }
    });
    store.saveMessage(message("c", "alice@example.org", 6));
    // Releases the write lock, and the waiting writes can go ahead.
    blocker.execute("COMMIT");

    store.flush(use_future).get();
    // Only the two bad rows are missing. Under ROLLBACK the neighbours in the same transaction are
    // lost with the failing write, so they have to be written again to appear here.
    EXPECT_THAT(ids(store.recentMessages(50, use_future).get()), ElementsAre("first", "a", "b", "c"));
    EXPECT_EQ(tokenOutcome.get_future().get(), "StoreError: refused by trigger");
    // One line only, for bad-1, which had no token. The failure of bad-2 went to its handler and
    // must not be reported twice.
    EXPECT_THAT(log.lines(), ElementsAre("[store] saveMessage failed: refused by trigger"));
}

INSTANTIATE_TEST_SUITE_P(LocalStore, FailingWrites, ::testing::Values("ABORT", "ROLLBACK"));

TEST_F(LocalStoreTest, AwaitedWriteCompletesOnceCommitted) {
    store.saveMyKey({"me@example.org", "secret", "public", "CODE"}, use_future).get();
    // No flush in between: once the future is ready, another connection must already see the row.
    EXPECT_EQ(raw().value("SELECT backup_code FROM my_keys"), "CODE");
}

TEST(LocalStoreAwaitable, ResultsAndErrorsResumeTheCallerOnItsOwnExecutor) {
    TemporaryDirectory directory;
    LocalStore store(directory.path());
    // Constructing a store with an empty path does not throw. The failure appears only when an
    // operation needs the database, which the awaits below rely on.
    LocalStore broken{std::filesystem::path()};
    boost::asio::io_context core;
    // core.run() is called on this same thread, so comparing with this id tells whether the
    // coroutine was resumed on its own executor or on a thread of the store.
    const auto coreThread = std::this_thread::get_id();
    std::vector<std::string> seen;

    // The lambda captures locals by reference, which works because core.run() is called before any
    // of them goes out of scope.
    boost::asio::co_spawn(
        core,
        [&]() -> boost::asio::awaitable<void> {
            store.saveMessage(message("m1", "alice@example.org", 42));
            const auto rows = co_await store.recentMessages(50);
            seen.push_back(std::to_string(rows.size()) +
                           (std::this_thread::get_id() == coreThread ? " on core" : ""));
            co_await store.flush();
            seen.push_back(std::to_string(co_await store.latestTimestamp()));
            try {
                co_await broken.getMyKey("me@example.org");
            } catch (const Error& error) {
                seen.push_back(error.text() + (std::this_thread::get_id() == coreThread ? " on core" : ""));
            }
            try {
                KeyRow row{"me@example.org", "s", "p", "c"};
                // The token is passed explicitly. Without one the write would be queued and
                // forgotten, and its error would go to the log instead of being thrown here.
                co_await broken.saveMyKey(std::move(row), boost::asio::use_awaitable);
            } catch (const Error& error) {
                seen.push_back("write: " + error.text());
            }
        },
        boost::asio::detached);
    core.run();

    EXPECT_THAT(seen,
                ElementsAre("1 on core", "42", "the configuration directory cannot be determined on core",
                            "write: the configuration directory cannot be determined"));
}

TEST(LocalStoreOpen, AFailedOpenLeavesNoHandleAndTheNextOperationTriesAgain) {
    TemporaryDirectory directory;
    // A regular file is put at this path, so the store cannot create its folder there. The block
    // around the stream closes it before the store is used.
    const auto folder = directory.path() / "config";
    { std::ofstream(folder) << "a file where the folder should be"; }
    LocalStore store(folder);
    CapturedLog log;

    EXPECT_THROW(store.latestTimestamp(std::nullopt, use_future).get(), Error);
    store.saveMessage(message("lost", "alice@example.org", 1));
    // The flush completes normally although the write before it failed: it waits for queued writes
    // but does not pass on their errors.
    store.flush(use_future).get();
    // The failed read above had a token and is not logged, so the lost write accounts for the only
    // line.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], HasSubstr("[store] saveMessage failed: cannot create"));

    // With the obstacle gone the same store object must recover by itself. The earlier write is
    // not tried again, so only "kept" is found.
    std::filesystem::remove(folder);
    store.saveMessage(message("kept", "alice@example.org", 2));
    EXPECT_THAT(ids(store.recentMessages(50, use_future).get()), ElementsAre("kept"));
}

TEST(LocalStoreOpen, DestructionCommitsEveryQueuedWrite) {
    TemporaryDirectory directory;
    {
        // The inner scope ends the store's life before the count is taken. Nothing flushes the 500
        // writes, so the destructor has to see them through.
        LocalStore store(directory.path());
        for (int index = 0; index < 500; ++index) {
            store.saveMessage(
                message(std::string("m").append(std::to_string(index)), "alice@example.org", index));
        }
    }
    EXPECT_EQ(RawDatabase(directory.path() / "veltra.db").value("SELECT COUNT(*) FROM messages"), "500");
}

// A coroutine still queued on the core thread when the core shuts down may ask once more: it is
// told the store is closed (on its own executor), and nothing reopens the database.
TEST(LocalStoreOpen, AfterCloseEveryOperationFailsWithoutReopening) {
    TemporaryDirectory directory;
    LocalStore store(directory.path());
    store.saveMessage(message("kept", "alice@example.org", 1));
    store.close();
    // Closing twice is allowed, and the second call must do nothing harmful.
    store.close();
    // Close commits what was queued before it, as destruction does.
    EXPECT_EQ(RawDatabase(directory.path() / "veltra.db").value("SELECT COUNT(*) FROM messages"), "1");
    // Removing the file makes a reopening visible: opening the database again would create it
    // anew, and the last check looks for exactly that.
    std::filesystem::remove(directory.path() / "veltra.db");

    CapturedLog log;
    boost::asio::io_context core;
    std::vector<std::string> seen;
    boost::asio::co_spawn(
        core,
        [&]() -> boost::asio::awaitable<void> {
            try {
                co_await store.recentMessages(50);
            } catch (const Error& error) {
                seen.push_back(error.text());
            }
            // Without a token a write on a closed store does not throw into the coroutine; its
            // failure is only logged.
            store.saveMessage(message("late", "alice@example.org", 2));
        },
        boost::asio::detached);
    core.run();

    EXPECT_THAT(seen, ElementsAre("the local store is closed"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], HasSubstr("saveMessage failed: the local store is closed"));
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "veltra.db"));
}

}  // namespace
}  // namespace veltra::store
