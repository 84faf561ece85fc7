// The display order and the numbered deltas the page is kept up to date with.

#include "tests/client/messaging/model/model_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltra::messaging {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

const std::string DAVE = "dave@example.org";
const std::string EVE = "eve@example.org";

// Builds on fromBob and then replaces the author, so messages of several peers are alike except
// for author, id and time. The tests rely on the model filing each under its author's
// conversation.
ChatMessage from(const std::string& author, std::string id, std::int64_t timestamp) {
    ChatMessage message = fromBob(std::move(id), "text", timestamp);
    message.from = author;
    return message;
}

std::vector<std::string> messageIds(const std::vector<MessagePtr>& messages) {
    std::vector<std::string> result;
    for (const auto& message : messages) result.push_back(message->id);
    return result;
}

// Keeps the order of the records, so the result shows the sequence in which a delta or snapshot
// lists them, not just which ones it holds.
std::vector<std::string> jids(const std::vector<ConversationPtr>& conversations) {
    std::vector<std::string> result;
    for (const auto& conversation : conversations) result.push_back(conversation->jid);
    return result;
}

TEST(DisplayOrder, OwnFirstThenNewestLastMessageThenTheEmptyOnesInCreationOrder) {
    ModelFixture fixture;
    auto& model = fixture.model;
    model.ensureConversation(CAROL);
    model.upsert(from(BOB, "b1", 2000), MessageSource::live);
    model.upsert(from(DAVE, "d1", 3000), MessageSource::live);
    // Created fourth and without a message, yet expected first: the user's own conversation stands
    // outside both the time order and the group of empty ones.
    model.ensureConversation(ME);
    model.upsert(from(EVE, "e1", 2000), MessageSource::live);  // ties with Bob: created later
    model.ensureConversation("zed@example.org");
    // Dave leads the peers with 3000, Bob and Eve tie at 2000, and Carol and Zed have no message.
    // Carol was created first of all and still comes after each peer that has one.
    EXPECT_THAT(model.order(), ElementsAre(ME, DAVE, BOB, EVE, CAROL, "zed@example.org"));

    model.upsert(from(BOB, "b2", 5000), MessageSource::live);
    EXPECT_THAT(model.order(), ElementsAre(ME, BOB, DAVE, EVE, CAROL, "zed@example.org"));
    // An older archived message does not move a conversation.
    model.upsert(from(EVE, "e0", 100), MessageSource::archive);
    EXPECT_THAT(model.order(), ElementsAre(ME, BOB, DAVE, EVE, CAROL, "zed@example.org"));
    // Retracting the newest message moves it back.
    model.markDeleted(BOB, "b2", BOB);
    // With b2 gone, Bob falls back to b1 at 2000. That ties with Eve again, and his earlier
    // creation puts him in front of her.
    EXPECT_THAT(model.order(), ElementsAre(ME, DAVE, BOB, EVE, CAROL, "zed@example.org"));
    // Without messages it joins the empty ones, by creation.
    model.markDeleted(BOB, "b1", BOB);
    // Bob was created after Carol and before Zed, so he goes between them; losing his last message
    // does not count as a new creation.
    EXPECT_THAT(model.order(), ElementsAre(ME, DAVE, EVE, CAROL, BOB, "zed@example.org"));
}

// Arrival is the order of the upsert calls, whatever the source: the three messages at 2000 keep
// the order archive, own send, live, and the user's own message gets no special place among them.
TEST(DisplayOrder, MessagesOfOneConversationSortByTimeThenArrival) {
    ModelFixture fixture;
    fixture.model.upsert(from(BOB, "late", 3000), MessageSource::live);
    fixture.model.upsert(from(BOB, "same-1", 2000), MessageSource::archive);
    fixture.model.upsert(toBob("same-2", "mine", 2000), MessageSource::ownSend);
    fixture.model.upsert(from(BOB, "early", 1000), MessageSource::archive);
    fixture.model.upsert(from(BOB, "same-3", 2000), MessageSource::live);
    EXPECT_THAT(ids(fixture.model.conversation(BOB)),
                ElementsAre("early", "same-1", "same-2", "same-3", "late"));
}

TEST(Deltas, NumberedCoalescedAndOnlyWhatChanged) {
    ModelFixture fixture;
    auto& model = fixture.model;
    model.ensureConversation(ME);
    model.upsert(toBob("m1", "hi", 1000), MessageSource::ownSend);
    model.upsert(from(BOB, "b1", 2000), MessageSource::live);
    // Two status changes without a takeDelta between them; the page should see only the final one.
    model.updateStatus(BOB, "m1", DeliveryStatus::delivered, BOB);
    model.updateStatus(BOB, "m1", DeliveryStatus::read, BOB);

    auto delta = model.takeDelta();
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->seq, 1u);
    EXPECT_FALSE(delta->reset);
    // An order is sent because it changed: both conversations are new since the start.
    EXPECT_EQ(delta->order, (std::vector<std::string>{ME, BOB}));
    EXPECT_THAT(jids(delta->conversations), ElementsAre(ME, BOB));
    // One entry per conversation, with m1 in it once, although it was added and then changed
    // twice. Its status is the last one, read.
    ASSERT_EQ(delta->messages.size(), 1u);
    EXPECT_EQ(delta->messages[0].first, BOB);
    EXPECT_THAT(messageIds(delta->messages[0].second), ElementsAre("m1", "b1"));
    EXPECT_EQ(delta->messages[0].second[0]->status, DeliveryStatus::read);
    EXPECT_THAT(delta->removedMessages, IsEmpty());
    // Kept so that the test can check later that further changes leave this record as it was.
    const auto firstBob = delta->conversations[1];

    // Nothing is pending, so there is no delta and no number is used up: the next one is still 2,
    // and the page can take a gap in the numbers as a lost delta.
    EXPECT_EQ(model.takeDelta(), std::nullopt);
    // A change to the conversation that is first already leaves the order alone.
    model.upsert(from(BOB, "b2", 3000), MessageSource::live);
    model.markDeleted(BOB, "b1", BOB);
    delta = model.takeDelta();
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->seq, 2u);
    // Without a value the page keeps the order it has. An empty list would mean something else,
    // namely that no conversation is left.
    EXPECT_EQ(delta->order, std::nullopt);
    EXPECT_THAT(jids(delta->conversations), ElementsAre(BOB));
    ASSERT_EQ(delta->messages.size(), 1u);
    EXPECT_THAT(messageIds(delta->messages[0].second), ElementsAre("b2"));
    // The page got b1 in the first delta, so it has to be told of the removal; b2 travels as an
    // ordinary change in the same delta.
    ASSERT_EQ(delta->removedMessages.size(), 1u);
    EXPECT_EQ(delta->removedMessages[0].first, BOB);
    EXPECT_THAT(delta->removedMessages[0].second, ElementsAre("b1"));
    // Records handed out earlier are values.
    EXPECT_THAT(ids(firstBob), ElementsAre("m1", "b1"));

    // A message added and retracted within one delta only shows as removed.
    model.upsert(from(BOB, "b3", 4000), MessageSource::live);
    // The removal is announced although the page never had b3, so a receiver must accept a removal
    // for an id it does not know.
    model.markDeleted(BOB, "b3", BOB);
    delta = model.takeDelta();
    ASSERT_TRUE(delta);
    EXPECT_THAT(delta->messages, IsEmpty());
    ASSERT_EQ(delta->removedMessages.size(), 1u);
    EXPECT_THAT(delta->removedMessages[0].second, ElementsAre("b3"));

    EXPECT_TRUE(model.removeConversation(BOB));
    EXPECT_EQ(fixture.sink.writes.back(), "deleteChat bob@example.org");
    delta = model.takeDelta();
    ASSERT_TRUE(delta);
    // The third delta was the one that carried b3's removal, and dropping the conversation is the
    // fourth.
    EXPECT_EQ(delta->seq, 4u);
    EXPECT_THAT(delta->removedConversations, ElementsAre(BOB));
    EXPECT_EQ(delta->order, std::vector<std::string>{ME});
    // A removed conversation may appear only under removedConversations; listing it as changed as
    // well would leave the page with two contradicting entries.
    EXPECT_THAT(delta->conversations, IsEmpty());
    EXPECT_EQ(model.findMessage(BOB, "m1"), nullptr);
    // Its ids are free again for a new conversation with Bob.
    EXPECT_EQ(model.upsert(toBob("m1", "hi again", 9000), MessageSource::ownSend).outcome,
              UpsertResult::Outcome::added);
}

TEST(Deltas, ADeletionUpToATimeRemovesTheOlderMessagesThenTheConversation) {
    ModelFixture fixture;
    auto& model = fixture.model;
    model.upsert(from(BOB, "b1", 1000), MessageSource::live);
    model.upsert(toBob("m1", "mine", 2000), MessageSource::ownSend);
    model.upsert(from(BOB, "b2", 3000), MessageSource::live);
    // Drops the set-up's delta and writes, so that the checks below see only what the deletion
    // caused.
    model.takeDelta();
    fixture.sink.take();

    // The limit is inclusive: m1 at exactly 2000 goes together with b1, and only b2 at 3000 stays.
    // The user's own message is removed like the peer's.
    EXPECT_TRUE(model.removeConversationUpTo(BOB, 2000));
    EXPECT_EQ(fixture.sink.take(), std::vector<std::string>{"deleteChatUpTo bob@example.org 2000"});
    auto delta = model.takeDelta();
    ASSERT_TRUE(delta);
    ASSERT_EQ(delta->removedMessages.size(), 1u);
    EXPECT_THAT(delta->removedMessages[0].second, ElementsAre("b1", "m1"));
    EXPECT_THAT(delta->removedConversations, IsEmpty());
    EXPECT_EQ(model.conversation(BOB)->unread, 1) << "the later message is still unread";

    // Nothing held is that old: the store is still asked, nothing else changes.
    EXPECT_FALSE(model.removeConversationUpTo(BOB, 500));
    EXPECT_EQ(fixture.sink.take(), std::vector<std::string>{"deleteChatUpTo bob@example.org 500"});
    EXPECT_EQ(model.takeDelta(), std::nullopt);

    // The limit now reaches the last message, b2. With none left the whole conversation goes, and
    // its unread message must leave the total as well.
    EXPECT_TRUE(model.removeConversationUpTo(BOB, 3000));
    delta = model.takeDelta();
    ASSERT_TRUE(delta);
    EXPECT_THAT(delta->removedConversations, ElementsAre(BOB));
    EXPECT_EQ(model.conversation(BOB), nullptr);
    EXPECT_EQ(model.totalUnread(), 0);
    ASSERT_FALSE(fixture.sink.readingStates.empty());
    // The last reading state written for Bob is the cleared one, so no old count stays behind in
    // the store for a conversation that is gone.
    EXPECT_EQ(fixture.sink.readingStates.back(), (store::ReadingState{BOB, 0, std::nullopt, std::nullopt}));
}

TEST(Deltas, NoOpChangesAnnounceNothing) {
    ModelFixture fixture;
    auto& model = fixture.model;
    // These calls put the conversation in its final state and takeDelta empties the queue, so each
    // call further down repeats something already true.
    model.upsert(from(BOB, "b1", 1000), MessageSource::live);
    model.setActive(BOB);
    model.markRead(BOB);
    model.clearNewMessages(BOB);
    model.takeDelta();

    model.upsert(from(BOB, "b1", 1000), MessageSource::archive);  // duplicate
    model.updateStatus(BOB, "b1", DeliveryStatus::read, BOB);     // not the user's
    model.markRead(BOB);                                          // nothing unread
    model.setTyping(BOB, false, BOB);                             // not typing already
    model.updatePresence(BOB, PresenceFields{});                  // unchanged
    model.ensureConversation(BOB, "bob");                         // same name
    model.clearNewMessages(BOB);                                  // cleared already
    model.setActive(std::nullopt);
    // One takeDelta judges all the calls together. If it fails, the number of changed
    // conversations is printed as a first hint; running the calls one at a time finds the guilty
    // one.
    const auto delta = model.takeDelta();
    EXPECT_EQ(delta, std::nullopt) << (delta ? delta->conversations.size() : 0);
}

TEST(Deltas, SnapshotHoldsEverythingInOrderAtTheLastSeq) {
    ModelFixture fixture;
    auto& model = fixture.model;
    model.upsert(from(BOB, "b1", 1000), MessageSource::live);
    model.upsert(from(CAROL, "c1", 2000), MessageSource::live);
    model.takeDelta();
    // Left pending on purpose: b2 is in the model but in no delta yet when the snapshot is taken.
    model.upsert(from(BOB, "b2", 3000), MessageSource::live);

    const auto snapshot = model.snapshot();
    // The snapshot already contains b2 but carries the number of the last delta taken, 1, and does
    // not use up a number itself.
    EXPECT_EQ(snapshot.seq, 1u);
    EXPECT_THAT(jids(snapshot.conversations), ElementsAre(BOB, CAROL));
    EXPECT_THAT(ids(snapshot.conversations[0]), ElementsAre("b1", "b2"));
    // The pending change still comes as the next delta.
    EXPECT_EQ(model.takeDelta()->seq, 2u);
}

// Records nobody holds are grown in place (start-up); a record that a delta or
// snapshot handed out must never change under its holder.
TEST(Deltas, RecordsHandedOutNeverChangeLater) {
    ModelFixture fixture;
    auto& model = fixture.model;
    // Seventy hydrated messages go in before anything is handed out, which is the case where the
    // model may grow the record in place.
    for (int i = 0; i < 70; ++i) {
        model.upsert(from(BOB, std::string("h").append(std::to_string(i)), 1000 + i),
                     MessageSource::hydration);
    }
    const auto delta = model.takeDelta();
    ASSERT_TRUE(delta);
    const auto snapshot = model.snapshot();
    const ConversationPtr handedOut = snapshot.conversations.at(0);
    // The size is noted before the next upserts; reading it from the record afterwards would
    // compare the record with itself.
    const std::size_t held = handedOut->messages.size();

    model.upsert(from(BOB, "later", 5000), MessageSource::live);
    // Hydration is the source that grew the record in place above, so it is tried again now that
    // the delta and the snapshot hold one.
    model.upsert(from(BOB, "later-still", 6000), MessageSource::hydration);
    EXPECT_EQ(handedOut->messages.size(), held);
    EXPECT_EQ(handedOut->messages.back()->id, "h69");
    EXPECT_EQ(delta->conversations.at(0)->messages.size(), held);
    // A fresh snapshot shows the new message, which proves that the upserts took effect and the
    // old records are not unchanged merely because nothing happened.
    EXPECT_EQ(model.snapshot().conversations.at(0)->messages.back()->id, "later-still");
}

}  // namespace
}  // namespace veltra::messaging
