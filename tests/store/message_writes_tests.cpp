// The guarded message writes: a row is keyed by its conversation, author and
// id, tombstones stay tombstones, narrow writes touch only their column, and the
// archive sync point commits in queue order.

#include "common/error.hpp"
#include "common/log.hpp"
#include "store/local_store.hpp"
#include "tests/store/store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

namespace veltra::store {
namespace {

using boost::asio::use_future;
using testing::CapturedLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RawDatabase;
using testing::TemporaryDirectory;

// The user's own address. As a sender it marks the user's messages, while BOB and CAROL serve both
// as conversation ids and as the authors of what those peers send.
constexpr const char* ME = "me@example.org";
constexpr const char* BOB = "bob@example.org";
constexpr const char* CAROL = "carol@example.org";

// Takes conversation and author separately, since these tests turn on the two differing. Time and
// status are fixed at 1000 and "sending", so a changed value in the table must come from the write
// under test.
MessageRow row(std::string id, std::string chatId, std::string sender, std::string body) {
    MessageRow result;
    result.id = std::move(id);
    result.chat_id = std::move(chatId);
    result.sender = std::move(sender);
    result.body = std::move(body);
    result.timestamp = 1000;
    result.status = "sending";
    return result;
}

// The user's picture to Bob, with inline bytes.
MessageRow ownPicture() {
    // The origin id o1 works as a marker in the guarded saves: it is still there if the row was
    // left alone and becomes NULL if a row without one was written over it.
    MessageRow result = row("m1", BOB, ME, "mine");
    result.media_kind = "image";
    result.media_mime = "image/png";
    result.media_data = "aGVsbG8=";
    result.origin_id = "o1";
    return result;
}

// The status "delivered" differs from the "sending" of the row helper, so a check can tell whether
// a stored status came from the tombstone or from the message. The origin id stays unset unless a
// test fills it in.
TombstoneRow tombstone(std::string id, std::string chatId, std::string sender, std::int64_t timestamp) {
    return TombstoneRow{std::move(id), std::move(chatId), std::move(sender),
                        timestamp,     "delivered",       std::nullopt};
}

// "committed", or the name of the error the write failed with.
std::string outcome(std::future<void> future) {
    // get() waits until the write has finished and rethrows its failure. Only Error is turned into
    // a name; another type of exception escapes and fails the test.
    try {
        future.get();
        return "committed";
    } catch (const Error& error) {
        return error.name();
    }
}

// Gives each test a store of its own and looks at the result through a second connection. The
// helpers see committed rows only, so tests wait for their last write, usually through outcome(),
// before calling them.
class MessageWrites : public ::testing::Test {
protected:
    RawDatabase raw() { return RawDatabase(directory.path() / "veltra.db"); }
    // chat_id, sender, body, status, deleted, media_data, origin_id of one row.
    std::vector<std::string> stored(const std::string& id) {
        // Finds rows by id alone and returns the first, so it suits tests in which the id occurs
        // once. A missing row gives an empty vector, and a NULL column reads as the text "NULL".
        const auto rows = raw().rows(
            "SELECT chat_id, sender, body, status, deleted, media_data, origin_id FROM messages "
            "WHERE id = '" +
            id + "'");
        return rows.empty() ? std::vector<std::string>{} : rows[0];
    }
    // The same of the row of one conversation, author and id.
    std::vector<std::string> storedAs(const MessageKey& key) {
        // Uses the full key, so it finds the right row even when several conversations or authors
        // share the id.
        const auto rows = raw().rows(
            "SELECT chat_id, sender, body, status, deleted, media_data, origin_id FROM messages "
            "WHERE id = '" +
            key.id + "' AND chat_id = '" + key.chat_id + "' AND sender = '" + key.sender + "'");
        return rows.empty() ? std::vector<std::string>{} : rows[0];
    }
    // Counts across all conversations and authors: 2 shows that two messages with the same id live
    // side by side, 1 that a write replaced a row or was refused.
    std::size_t rowsWithId(const std::string& id) {
        return raw().rows("SELECT 1 FROM messages WHERE id = '" + id + "'").size();
    }

    TemporaryDirectory directory;
    LocalStore store{directory.path()};
};

// One attempt to save a row with id m1 when the table already holds the user's m1 to Bob, either
// as the picture or as a tombstone.
struct GuardCase {
    const char* name;
    bool existingIsTombstone;
    MessageRow incoming;
    const char* expected;          // outcome
    std::vector<std::string> row;  // the user's row m1 to Bob afterwards
    std::size_t rows;              // rows of id m1 afterwards
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as GuardCase. It makes a failure show the name of the case instead of its raw
// bytes.
void PrintTo(const GuardCase& guardCase, std::ostream* out) {
    *out << guardCase.name;
}

class GuardedSave : public MessageWrites, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardedSave, OnlyTheSameConversationAndAuthorReplaceARowAndOthersKeepTheirOwn) {
    const auto& guardCase = GetParam();
    // The existing row is queued without waiting. The awaited save below comes after it in the
    // queue, so both are settled once outcome() returns.
    if (guardCase.existingIsTombstone) {
        store.saveTombstone(tombstone("m1", BOB, ME, 1000));
    } else {
        store.saveMessage(ownPicture());
    }
    // A live row over the tombstone of the same key gives "StoreRefused"; a row with another
    // author or conversation commits even when the id is taken.
    EXPECT_EQ(outcome(store.saveMessage(guardCase.incoming, use_future)), guardCase.expected);
    // Looks at the user's row, not at the incoming one. When Bob reuses the id, this row must
    // still read "mine" with o1, and the count below rises to 2.
    EXPECT_EQ(storedAs({"m1", BOB, ME}), guardCase.row);
    EXPECT_EQ(rowsWithId("m1"), guardCase.rows);
}

// Makes a deleted row that goes through saveMessage, a different route from saveTombstone. Status
// and time are kept, which is why one tombstone over another ends with "sending" instead of
// "delivered".
MessageRow withDeleted(MessageRow message) {
    message.body = "";
    message.deleted = true;
    return message;
}

// The same id from another author or in another conversation is another message: a stranger who
// sends an id first takes nothing from anyone.
INSTANTIATE_TEST_SUITE_P(MessageWrites, GuardedSave,
                         ::testing::Values(GuardCase{"SameConversationAndAuthor",
                                                     false,
                                                     row("m1", BOB, ME, "edited"),
                                                     "committed",
                                                     // A rewrite without inline bytes keeps them.
                                                     {BOB, ME, "edited", "sending", "0", "aGVsbG8=", "NULL"},
                                                     1},
                                           GuardCase{"PeerReusesTheUsersId",
                                                     false,
                                                     row("m1", BOB, BOB, "[encrypted message]"),
                                                     "committed",
                                                     {BOB, ME, "mine", "sending", "0", "aGVsbG8=", "o1"},
                                                     2},
                                           GuardCase{"AnotherConversationReusesTheId",
                                                     false,
                                                     row("m1", CAROL, CAROL, "hi"),
                                                     "committed",
                                                     {BOB, ME, "mine", "sending", "0", "aGVsbG8=", "o1"},
                                                     2},
                                           GuardCase{"SameAuthorInAnotherConversation",
                                                     false,
                                                     row("m1", CAROL, ME, "hi"),
                                                     "committed",
                                                     {BOB, ME, "mine", "sending", "0", "aGVsbG8=", "o1"},
                                                     2},
                                           GuardCase{"LiveRowOverATombstone",
                                                     true,
                                                     row("m1", BOB, ME, "back again"),
                                                     "StoreRefused",
                                                     {BOB, ME, "", "delivered", "1", "NULL", "NULL"},
                                                     1},
                                           GuardCase{"TombstoneOverATombstone",
                                                     true,
                                                     withDeleted(row("m1", BOB, ME, "")),
                                                     "committed",
                                                     {BOB, ME, "", "sending", "1", "NULL", "NULL"},
                                                     1},
                                           GuardCase{"PeerTombstoneBesideTheUsersTombstone",
                                                     true,
                                                     withDeleted(row("m1", BOB, BOB, "")),
                                                     "committed",
                                                     {BOB, ME, "", "delivered", "1", "NULL", "NULL"},
                                                     2}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(MessageWrites, ARefusedSaveWithoutTokenLogsAWarningWithoutContent) {
    store.saveTombstone(tombstone("m1", BOB, BOB, 1000));
    // The tombstone is settled before the log is captured, so the captured lines can only come
    // from the save that follows.
    store.flush(use_future).get();
    CapturedLog log;
    // Same key as the tombstone, so it is refused. The body must not turn up in the log, which the
    // exact comparison of the line below ensures.
    store.saveMessage(row("m1", BOB, BOB, "a secret text"));
    store.flush(use_future).get();
    EXPECT_THAT(
        log.lines(),
        ElementsAre(
            "[store] saveMessage refused: message m1 was deleted, or a notice and a message share its id"));
    // A refusal is a rule at work and not a breakdown, so it is logged as a warning and worded
    // "refused", where other errors say "failed".
    EXPECT_THAT(log.levels(), ElementsAre(log::Level::warn));
}

TEST_F(MessageWrites, StatusUpdateRewritesOnlyTheStatus) {
    const MessageRow picture = ownPicture();
    store.saveMessage(picture);
    EXPECT_EQ(outcome(store.updateMessageStatus({"m1", BOB, ME}, "read", use_future)), "committed");
    MessageRow expected = picture;
    expected.status = "read";
    // The list of recent messages leaves out inline bytes and sets media_inline instead, so the
    // expected row is adjusted to match. The other fields must equal the saved picture.
    expected.media_data.reset();
    expected.media_inline = true;
    EXPECT_THAT(store.recentMessages(10, use_future).get(), ElementsAre(expected));
}

TEST_F(MessageWrites, StatusUpdateIsRefusedOutsideItsConversationAndAuthor) {
    store.saveMessage(ownPicture());
    store.saveTombstone(tombstone("gone", BOB, ME, 900));
    // The first three keys each differ from the stored picture in one part: author, conversation
    // or id. The last one matches a row exactly, but that row is a tombstone.
    const std::vector<std::pair<MessageKey, const char*>> cases = {
        {{"m1", BOB, BOB}, "peer as author"},
        {{"m1", CAROL, ME}, "another conversation"},
        {{"missing", BOB, ME}, "unknown id"},
        {{"gone", BOB, ME}, "tombstone"},
    };
    for (const auto& [key, name] : cases) {
        EXPECT_EQ(outcome(store.updateMessageStatus(key, "read", use_future)), "StoreRefused") << name;
    }
    // Index 3 is the status in the column order of stored(): chat_id, sender, body, status. Both
    // rows must keep the status they were saved with.
    EXPECT_EQ(stored("m1")[3], "sending");
    EXPECT_EQ(stored("gone")[3], "delivered");
}

TEST_F(MessageWrites, MarkedReadTouchesOnlyRowsOfThatConversationAndAuthor) {
    store.saveMessage(row("b1", BOB, BOB, "one"));
    store.saveMessage(row("b2", BOB, BOB, "two"));
    store.saveMessage(row("mine", BOB, ME, "three"));
    store.saveMessage(row("c1", CAROL, CAROL, "four"));
    // Of the four ids only b1 is in Bob's conversation and written by Bob. The others have another
    // author, another conversation or no row, and are passed over without an error, whereas
    // updateMessageStatus refuses such keys.
    EXPECT_EQ(outcome(store.setMarkedRead(BOB, BOB, {"b1", "mine", "c1", "missing"}, use_future)),
              "committed");
    // b2 would have qualified but was not in the list, so it stays unread: the call does not mark
    // the whole conversation.
    EXPECT_THAT(raw().rows("SELECT id, marked_read FROM messages ORDER BY id"),
                ElementsAre(ElementsAre("b1", "1"), ElementsAre("b2", "0"), ElementsAre("c1", "0"),
                            ElementsAre("mine", "0")));
}

TEST_F(MessageWrites, TombstoneClearsTheContentAndKeepsTheIdentity) {
    store.saveMessage(ownPicture());
    // The time of 5000 and the origin id set next differ from the stored ones on purpose, to show
    // that the tombstone does not overwrite them.
    TombstoneRow over = tombstone("m1", BOB, ME, 5000);
    over.origin_id = "ignored-when-one-is-stored";
    EXPECT_EQ(outcome(store.saveTombstone(over, use_future)), "committed");
    // Body and bytes are gone and deleted is 1, while the status "sending" and the origin id o1
    // are still those of the message.
    EXPECT_EQ(stored("m1"), (std::vector<std::string>{BOB, ME, "", "sending", "1", "NULL", "o1"}));
    // The time is still 1000, so a late retraction does not move the message. The media
    // description is cleared together with the bytes.
    EXPECT_THAT(raw().rows("SELECT timestamp, media_kind, media_mime FROM messages WHERE id = 'm1'"),
                ElementsAre(ElementsAre("1000", "NULL", "NULL")));

    // A retraction that came before its message leaves a row of its own.
    TombstoneRow early = tombstone("m9", BOB, BOB, 7000);
    // No row exists yet, so here the origin id of the tombstone is taken over instead of being
    // ignored.
    early.origin_id = "o9";
    EXPECT_EQ(outcome(store.saveTombstone(early, use_future)), "committed");
    EXPECT_EQ(stored("m9"), (std::vector<std::string>{BOB, BOB, "", "delivered", "1", "NULL", "o9"}));

    // This is why the early tombstone is stored at all: when the message itself arrives
    // afterwards, the row already there blocks it.
    EXPECT_EQ(outcome(store.saveMessage(row("m9", BOB, BOB, "replayed"), use_future)), "StoreRefused");
    EXPECT_EQ(stored("m9")[2], "");
    // Both rows are tombstones by now, and recent messages leave those out.
    EXPECT_THAT(store.recentMessages(10, use_future).get(), IsEmpty());
}

TEST_F(MessageWrites, RecentTombstonesAreTheNewestFirst) {
    store.saveMessage(row("live", BOB, BOB, "stays"));
    for (int index = 1; index <= 5; ++index) {
        // Odd numbers are the user's messages to Bob, even ones are Carol's own, and the times run
        // from 100 for t1 to 500 for t5.
        TombstoneRow dead = tombstone(std::string("t").append(std::to_string(index)), index % 2 ? BOB : CAROL,
                                      index % 2 ? ME : CAROL, index * 100);
        // Only t5 carries an origin id, so the check below covers both a set and an unset one.
        if (index == 5) dead.origin_id = "o5";
        store.saveTombstone(dead);
    }
    // The limit covers all conversations together and the newest comes first, whereas
    // recentMessages limits each conversation and returns the oldest first.
    EXPECT_THAT(store.recentTombstones(3, use_future).get(),
                ElementsAre(TombstoneRow{"t5", BOB, ME, 500, "delivered", "o5"},
                            TombstoneRow{"t4", CAROL, CAROL, 400, "delivered", std::nullopt},
                            TombstoneRow{"t3", BOB, ME, 300, "delivered", std::nullopt}));
    // Five and not six: the live row is not counted.
    EXPECT_EQ(store.recentTombstones(50, use_future).get().size(), 5u);
    // A limit of 0 means no rows, not "no limit".
    EXPECT_THAT(store.recentTombstones(0, use_future).get(), IsEmpty());
}

TEST_F(MessageWrites, ArchiveCursorPerAccountIsReplacedAndCleared) {
    EXPECT_EQ(store.archiveCursor(ME, use_future).get(), std::nullopt);
    // Taken before the saves, and again after the cursor is read, to bracket updated_at: the store
    // sets that field itself, in milliseconds of the system clock.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    store.saveArchiveCursor(ME, "archive-1", 1700000000000);
    store.saveArchiveCursor("other@example.org", "archive-x", 5);
    // Replaces archive-1 for this account only. The cursor of the other account, saved in between,
    // must still be archive-x.
    store.saveArchiveCursor(ME, "archive-2", 1700000000500);
    const auto cursor = store.archiveCursor(ME, use_future).get();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // Stops the test here if there is no cursor, because the lines below dereference it.
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->account, ME);
    EXPECT_EQ(cursor->last_archive_id, "archive-2");
    EXPECT_EQ(cursor->last_timestamp, 1700000000500);
    EXPECT_GE(cursor->updated_at, before);
    EXPECT_LE(cursor->updated_at, after);
    EXPECT_EQ(store.archiveCursor("other@example.org", use_future).get()->last_archive_id, "archive-x");

    store.clearAll(use_future).get();
    // Clearing removes the cursor together with the messages, so no sync point stays behind for
    // messages that are gone.
    EXPECT_EQ(store.archiveCursor(ME, use_future).get(), std::nullopt);
}

// The sync point must never be on disk before the messages it covers: when
// its write has committed, every message queued before it has too.
TEST_F(MessageWrites, ArchiveCursorCommitsWithOrAfterTheMessagesBeforeIt) {
    // Done before the lock is taken, so that opening and migrating the database do not have to
    // compete with the blocker for it.
    store.latestTimestamp(std::nullopt, use_future).get();  // opened and migrated
    RawDatabase blocker = raw();
    // Held so that the writes pile up and go in as one batch.
    blocker.execute("BEGIN IMMEDIATE");
    for (int index = 0; index < 300; ++index) {
        store.saveMessage(row(std::string("a").append(std::to_string(index)), BOB, BOB, "page"));
    }
    std::promise<std::string> seenAtCommit;
    // The handler runs when the cursor's write has finished and counts the messages through a new
    // connection, so it sees what is committed at that moment. The promise stays valid because the
    // test waits for its value before returning.
    store.saveArchiveCursor(ME, "archive-300", 300, [this, &seenAtCommit](std::exception_ptr error) {
        seenAtCommit.set_value(error ? "failed" : raw().value("SELECT COUNT(*) FROM messages"));
    });
    // Queued behind the cursor, these may be committed in the same batch or later. The count can
    // thus lie anywhere from 300 to 400.
    for (int index = 0; index < 100; ++index) {
        store.saveMessage(row(std::string("b").append(std::to_string(index)), BOB, BOB, "next page"));
    }
    blocker.execute("COMMIT");
    const std::string count = seenAtCommit.get_future().get();
    // Only the lower bound is checked: all 300 messages queued before the cursor must be there.
    // Had the write failed, the text would be "failed" and stoi would throw, which fails the test
    // as well.
    EXPECT_GE(std::stoi(count), 300) << count;
}

}  // namespace
}  // namespace veltra::store
