// The model writing through StorePersist into a real SQLite file, and read
// back the way start-up does it.

#include "client/messaging/model/store_persist.hpp"
#include "tests/client/messaging/model/model_test_support.hpp"
#include "tests/store/store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace veltra::messaging {
namespace {

using boost::asio::use_future;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace testing;
using store::testing::CapturedLog;
using store::testing::RawDatabase;
using store::testing::TemporaryDirectory;
using Outcome = UpsertResult::Outcome;

// Each test drives a ConversationModel, or StorePersist directly, and the writes queue in a
// LocalStore on a temporary directory. settle() then flushes the store and runs the completions
// StorePersist left on `core`, and only after that are rows or log lines checked. Checks read the
// database through a second raw connection or through the store's own queries. The last two
// members depend on the earlier ones: the store lives in the directory, and StorePersist uses the
// store and the executor, so this declaration order also gives the right order of destruction.
class StorePersistTest : public ::testing::Test {
protected:
    // Opens a new connection on each call and sees only committed data, so writes still in the
    // store's queue are invisible until a flush.
    RawDatabase raw() { return RawDatabase(directory.path() / "veltra.db"); }
    // Commits everything queued and runs the completions.
    void settle() {
        store.flush(use_future).get();
        // An io_context that ran out of work stays stopped; without the restart a second settle()
        // in the same test would return from run() without handling anything.
        core.restart();
        core.run();
    }

    TemporaryDirectory directory;
    store::LocalStore store{directory.path()};
    boost::asio::io_context core;
    StorePersist persist{store, core.get_executor()};
};

TEST_F(StorePersistTest, StatusAndReadMarksNeverRewriteBodyOrMedia) {
    // The trigger below needs the messages table, so this blocking query makes the store create it
    // first.
    store.latestTimestamp(std::nullopt, use_future).get();  // opened and migrated
    // SQLite fires an UPDATE OF trigger when the column is named in the statement, even if its
    // value stays the same, so rewriting identical bytes is caught too.
    raw().execute(
        "CREATE TABLE rewrites (id TEXT);"
        "CREATE TRIGGER count_rewrites AFTER UPDATE OF body, media_data ON messages "
        "BEGIN INSERT INTO rewrites VALUES (NEW.id); END;");

    ConversationModel model(persist);
    model.setOwnJid(ME);
    ChatMessage picture = withOrigin(toBob("m1", "a picture", 1000), "o1");
    picture.mediaKind = "image";
    picture.mediaData = "aGVsbG8=";
    model.upsert(picture, MessageSource::ownSend);
    ChatMessage voice = fromBob("b1", "", 2000);
    voice.mediaData = "dm9pY2U=";
    model.upsert(voice, MessageSource::live);
    model.updateStatus(BOB, "m1", DeliveryStatus::delivered, BOB);
    model.updateStatus(BOB, "m1", DeliveryStatus::read, BOB);
    // The archive's copy is behind the held record: it says delivered where m1 is already read. It
    // must neither lower the status nor cause a full write.
    ChatMessage archivedCopy = picture;
    archivedCopy.status = DeliveryStatus::delivered;
    model.upsert(archivedCopy, MessageSource::archive);
    EXPECT_EQ(model.markRead(BOB), "b1");
    settle();

    EXPECT_THAT(raw().column("SELECT id FROM rewrites"), IsEmpty());
    // b1 keeps the status delivered while marked_read turns 1: what the user has read is stored
    // apart from the delivery status.
    EXPECT_THAT(raw().rows("SELECT id, status, marked_read, media_data FROM messages ORDER BY timestamp"),
                ElementsAre(ElementsAre("m1", "read", "0", "aGVsbG8="),
                            ElementsAre("b1", "delivered", "1", "dm9pY2U=")));

    // A content change is a full write: the trigger does see those.
    ChatMessage correction = fromBob("b1", "with a caption", 2000);
    correction.editOf = "b1";
    EXPECT_EQ(model.upsert(correction, MessageSource::live).outcome, Outcome::merged);
    settle();
    // One entry proves that the trigger works, which gives the empty result above its meaning.
    EXPECT_THAT(raw().column("SELECT id FROM rewrites"), ElementsAre("b1"));
}

TEST_F(StorePersistTest, InlineBytesGoToTheStoreAndNeverStayInTheModel) {
    ConversationModel model(persist);
    model.setOwnJid(ME);
    ChatMessage picture = fromBob("b1", "[photo]", 1000);
    picture.mediaKind = "image";
    picture.mediaData = "aGVsbG8=";
    const MessagePtr held = model.upsert(picture, MessageSource::live).record;
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->mediaData);
    EXPECT_TRUE(held->mediaInline);
    // Eight base64 characters with one padding sign make 8 / 4 * 3 - 1 = 5 bytes.
    EXPECT_EQ(held->mediaSize, 5);
    EXPECT_TRUE(held->hasMedia());

    // A correction rewrites the row from the held record, which has no bytes: they stay stored.
    ChatMessage correction = fromBob("b1", "a cat", 1000);
    correction.editOf = "b1";
    const MessagePtr corrected = model.upsert(correction, MessageSource::live).record;
    ASSERT_TRUE(corrected);
    EXPECT_FALSE(corrected->mediaData);
    // The correction itself set no media fields, so these values can only come from the record it
    // was merged into.
    EXPECT_TRUE(corrected->mediaInline);
    EXPECT_EQ(corrected->mediaSize, 5);
    settle();
    EXPECT_EQ(store.mediaData({"b1", BOB, BOB}, use_future).get(), "aGVsbG8=");

    // Start-up knows the bytes are there without reading them.
    const auto rows = store.recentMessages(50, use_future).get();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].media_data);
    const ChatMessage restored = fromRow(rows[0]);
    EXPECT_TRUE(restored.mediaInline);
    EXPECT_EQ(restored.mediaSize, 5);
    EXPECT_FALSE(restored.mediaData);
}

TEST_F(StorePersistTest, StartUpReadsBackWhatTheModelWrote) {
    {
        // The scope ends this model, so the second one can know only what the store gives back.
        ConversationModel model(persist);
        model.setOwnJid(ME);
        model.upsert(toBob("m1", "still sending", 1000), MessageSource::ownSend);
        model.upsert(toBob("m2", "read by bob", 2000), MessageSource::ownSend);
        model.updateStatus(BOB, "m2", DeliveryStatus::read, BOB);
        model.upsert(withOrigin(fromBob("b1", "regret", 3000), "o1"), MessageSource::live);
        model.upsert(fromBob("b2", "stays", 4000), MessageSource::live);
        // Deletes by origin id, not by message id: b1 was saved with origin o1.
        model.markDeleted(BOB, "o1", BOB);
        model.markDeleted(BOB, "b9", BOB);  // before its message
        model.upsert(fromBob("b9", "never shown", 5000), MessageSource::archive);
        settle();
    }

    // Start-up: tombstones first, then the recent rows, before sign-in.
    RecordingSink sink;
    // The recording sink would show any write made while hydrating; the own JID is still unset,
    // yet m1 and m2 must land in Bob's conversation.
    ConversationModel model(sink);
    model.restoreTombstones(store.recentTombstones(1000, use_future).get());
    for (const auto& row : store.recentMessages(50, use_future).get()) {
        model.upsert(fromRow(row), MessageSource::hydration);
    }
    EXPECT_EQ(model.conversationCount(), 1u);
    EXPECT_THAT(
        describe(model.conversation(BOB)),
        ElementsAre("m1|me|still sending|sending|", "m2|me|read by bob|read|", "b2|bob|stays|delivered|"));
    EXPECT_THAT(sink.writes, IsEmpty());
    // b2 was never marked read, but hydration does not count it as unread; markRead at the end
    // still finds it.
    EXPECT_EQ(model.conversation(BOB)->unread, 0);

    model.setOwnJid(ME);
    for (const auto& replay :
         {withOrigin(fromBob("b1", "regret", 3000), "o1"), fromBob("b9", "never shown", 5000)}) {
        // b1 was deleted through its origin id and b9 before it arrived; both restored tombstones
        // must still stop an archive replay.
        EXPECT_EQ(model.upsert(replay, MessageSource::archive).outcome, Outcome::refused) << replay.id;
    }
    EXPECT_EQ(model.markRead(BOB), "b2");
}

TEST_F(StorePersistTest, FailedWritesAreLoggedByIdentityWithoutContent) {
    // These two rows go straight to the store and are flushed before the trigger and the log
    // capture exist, so they add no log lines.
    store.saveMessage(toRow(toBob("m1", "mine"), BOB));
    store.saveTombstone({"t1", BOB, BOB, 1000, "delivered", std::nullopt});
    store.flush(use_future).get();
    raw().execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'm2' "
        "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
    CapturedLog log;
    persist.saveMessage(toRow(fromBob("t1", "secret words"), BOB));
    persist.saveMessage(toRow(withOrigin(fromBob("m2", "more secret words"), "o2"), BOB));
    // The user wrote m1, but this key names Bob as its author, so no live row matches.
    persist.updateStatus({"m1", BOB, BOB}, "read");
    settle();

    EXPECT_THAT(
        log.lines(),
        ElementsAre("[xmpp] persist failed: message t1 was deleted, or a notice and a message share its id "
                    "id t1 origin none",
                    "[xmpp] persist failed: disk trouble id m2 origin o2",
                    "[xmpp] persist failed: message m1 is not a live message of this conversation and "
                    "author id m1 origin none"));
    // A write the store's own rules turn down is a warning; a failure raised by the database is an
    // error.
    EXPECT_THAT(log.levels(), ElementsAre(log::Level::warn, log::Level::error, log::Level::warn));
    for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("secret")));
    EXPECT_EQ(raw().value("SELECT body FROM messages WHERE id = 'm1'"), "mine");
}

}  // namespace
}  // namespace veltra::messaging
