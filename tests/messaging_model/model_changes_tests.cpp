// The display order and the numbered deltas the page is kept up to date with.

#include "tests/messaging_model/model_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltra::messaging {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

// Exercises the conversation list and the change feed of the messaging model. Calls such as
// upsert, markDeleted and updateStatus alter the model and gather pending changes; takeDelta hands
// these over as one numbered record and clears them, or returns nothing when there are none. The
// order is recomputed from each conversation's last remaining message, so a retraction can move a
// conversation back. Each test builds its own fixture, and the numbers checked depend on how many
// deltas were taken before.
const std::string kDave = "dave@example.org";
const std::string kEve = "eve@example.org";

// Builds on fromBob and replaces only the author, so the text is the same for every sender.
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

std::vector<std::string> jids(const std::vector<ConversationPtr>& conversations) {
    std::vector<std::string> result;
    for (const auto& conversation : conversations) result.push_back(conversation->jid);
    return result;
}

// The sequence of creation matters throughout: Carol, Bob, Dave, the user's own, Eve, zed. It
// settles ties between equal timestamps and the order of conversations without messages.
TEST(DisplayOrder, OwnFirstThenNewestLastMessageThenTheEmptyOnesInCreationOrder) {
    ModelFixture fixture;
    auto& model = fixture.model;
    model.ensureConversation(kCarol);
    model.upsert(from(kBob, "b1", 2000), MessageSource::live);
    model.upsert(from(kDave, "d1", 3000), MessageSource::live);
    // Created fourth and without a message, yet listed first: the user's own conversation ignores
    // both sorting rules.
    model.ensureConversation(kMe);
    model.upsert(from(kEve, "e1", 2000), MessageSource::live);  // ties with Bob: created later
    model.ensureConversation("zed@example.org");
    // Dave leads the others with 3000, Bob and Eve share 2000, and Carol and zed have no messages.
    EXPECT_THAT(model.order(), ElementsAre(kMe, kDave, kBob, kEve, kCarol, "zed@example.org"));

    model.upsert(from(kBob, "b2", 5000), MessageSource::live);
    EXPECT_THAT(model.order(), ElementsAre(kMe, kBob, kDave, kEve, kCarol, "zed@example.org"));
    // An older archived message does not move a conversation.
    model.upsert(from(kEve, "e0", 100), MessageSource::archive);
    EXPECT_THAT(model.order(), ElementsAre(kMe, kBob, kDave, kEve, kCarol, "zed@example.org"));
    // Retracting the newest message moves it back.
    model.markDeleted(kBob, "b2", kBob);
    // With b2 gone, Bob's last message is b1 at 2000 again. That puts him behind Dave's 3000 and,
    // on the tie, ahead of Eve.
    EXPECT_THAT(model.order(), ElementsAre(kMe, kDave, kBob, kEve, kCarol, "zed@example.org"));
    // Without messages it joins the empty ones, by creation.
    model.markDeleted(kBob, "b1", kBob);
    // Bob was created after Carol and before zed, so he lands between them, not at the end.
    EXPECT_THAT(model.order(), ElementsAre(kMe, kDave, kEve, kCarol, kBob, "zed@example.org"));
}

TEST(DisplayOrder, MessagesOfOneConversationSortByTimeThenArrival) {
    ModelFixture fixture;
    fixture.model.upsert(from(kBob, "late", 3000), MessageSource::live);
    fixture.model.upsert(from(kBob, "same-1", 2000), MessageSource::archive);
    // Three messages share the time 2000 but come from the archive, the user's own send and live
    // traffic. The source must not affect their order; only arrival does.
    fixture.model.upsert(toBob("same-2", "mine", 2000), MessageSource::ownSend);
    fixture.model.upsert(from(kBob, "early", 1000), MessageSource::archive);
    fixture.model.upsert(from(kBob, "same-3", 2000), MessageSource::live);
    EXPECT_THAT(ids(fixture.model.conversation(kBob)),
                ElementsAre("early", "same-1", "same-2", "same-3", "late"));
}

TEST(Deltas, NumberedCoalescedAndOnlyWhatChanged) {
    ModelFixture fixture;
    auto& model = fixture.model;
    model.ensureConversation(kMe);
    // The changes from here to the read status go into a single delta, because nothing takes one
    // in between.
    model.upsert(toBob("m1", "hi", 1000), MessageSource::ownSend);
    model.upsert(from(kBob, "b1", 2000), MessageSource::live);
    model.updateStatus(kBob, "m1", DeliveryStatus::delivered, kBob);
    model.updateStatus(kBob, "m1", DeliveryStatus::read, kBob);

    auto delta = model.takeDelta();
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->seq, 1u);
    EXPECT_FALSE(delta->reset);
    EXPECT_EQ(delta->order, (std::vector<std::string>{kMe, kBob}));
    EXPECT_THAT(jids(delta->conversations), ElementsAre(kMe, kBob));
    ASSERT_EQ(delta->messages.size(), 1u);
    EXPECT_EQ(delta->messages[0].first, kBob);
    EXPECT_THAT(messageIds(delta->messages[0].second), ElementsAre("m1", "b1"));
    // m1 was added, delivered and read, yet it is listed once and carries its final status.
    EXPECT_EQ(delta->messages[0].second[0]->status, DeliveryStatus::read);
    EXPECT_THAT(delta->removedMessages, IsEmpty());
    // Keeps the record from this delta so that later changes to the model can be checked against
    // it.
    const auto firstBob = delta->conversations[1];

    // An empty take uses up no number: the next real delta is still 2.
    EXPECT_EQ(model.takeDelta(), std::nullopt);
    // A change to the conversation that is first already leaves the order alone.
    model.upsert(from(kBob, "b2", 3000), MessageSource::live);
    model.markDeleted(kBob, "b1", kBob);
    delta = model.takeDelta();
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->seq, 2u);
    EXPECT_EQ(delta->order, std::nullopt);
    EXPECT_THAT(jids(delta->conversations), ElementsAre(kBob));
    ASSERT_EQ(delta->messages.size(), 1u);
    // Only the new b2 is sent; m1 did not change and is left out.
    EXPECT_THAT(messageIds(delta->messages[0].second), ElementsAre("b2"));
    ASSERT_EQ(delta->removedMessages.size(), 1u);
    EXPECT_EQ(delta->removedMessages[0].first, kBob);
    EXPECT_THAT(delta->removedMessages[0].second, ElementsAre("b1"));
    // Records handed out earlier are values.
    EXPECT_THAT(ids(firstBob), ElementsAre("m1", "b1"));

    // A message added and retracted within one delta only shows as removed.
    model.upsert(from(kBob, "b3", 4000), MessageSource::live);
    model.markDeleted(kBob, "b3", kBob);
    delta = model.takeDelta();
    ASSERT_TRUE(delta);
    EXPECT_THAT(delta->messages, IsEmpty());
    ASSERT_EQ(delta->removedMessages.size(), 1u);
    EXPECT_THAT(delta->removedMessages[0].second, ElementsAre("b3"));

    EXPECT_TRUE(model.removeConversation(kBob));
    // The removal also reaches the storage sink, as the last write so far.
    EXPECT_EQ(fixture.sink.writes.back(), "deleteChat bob@example.org");
    delta = model.takeDelta();
    ASSERT_TRUE(delta);
    // The add-and-retract delta above took number 3, although its number is not checked there.
    EXPECT_EQ(delta->seq, 4u);
    EXPECT_THAT(delta->removedConversations, ElementsAre(kBob));
    // The order is sent again because the list itself got shorter.
    EXPECT_EQ(delta->order, std::vector<std::string>{kMe});
    // A removed conversation is reported only as removed, not among the changed ones as well.
    EXPECT_THAT(delta->conversations, IsEmpty());
    EXPECT_EQ(model.findMessage(kBob, "m1"), nullptr);
    // Its ids are free again for a new conversation with Bob.
    EXPECT_EQ(model.upsert(toBob("m1", "hi again", 9000), MessageSource::ownSend).outcome,
              UpsertResult::Outcome::added);
}

TEST(Deltas, NoOpChangesAnnounceNothing) {
    ModelFixture fixture;
    auto& model = fixture.model;
    model.upsert(from(kBob, "b1", 1000), MessageSource::live);
    // These calls bring the conversation to active, read and cleared, and the takeDelta after them
    // drops what that announced. Without this, the repeated calls below would be real changes.
    model.setActive(kBob);
    model.markRead(kBob);
    model.clearNewMessages(kBob);
    model.takeDelta();

    model.upsert(from(kBob, "b1", 1000), MessageSource::archive);  // duplicate
    model.updateStatus(kBob, "b1", DeliveryStatus::read, kBob);    // not the user's
    model.markRead(kBob);                                          // nothing unread
    model.setTyping(kBob, false, kBob);                            // not typing already
    model.updatePresence(kBob, PresenceFields{});                  // unchanged
    model.ensureConversation(kBob, "bob");                         // same name
    model.clearNewMessages(kBob);                                  // cleared already
    // Leaving the active conversation is not announced either.
    model.setActive(std::nullopt);
    const auto delta = model.takeDelta();
    EXPECT_EQ(delta, std::nullopt) << (delta ? delta->conversations.size() : 0);
}

TEST(Deltas, SnapshotHoldsEverythingInOrderAtTheLastSeq) {
    ModelFixture fixture;
    auto& model = fixture.model;
    model.upsert(from(kBob, "b1", 1000), MessageSource::live);
    model.upsert(from(kCarol, "c1", 2000), MessageSource::live);
    model.takeDelta();
    // Left pending on purpose, so that the snapshot is taken between two deltas.
    model.upsert(from(kBob, "b2", 3000), MessageSource::live);

    const auto snapshot = model.snapshot();
    // The snapshot carries the number of the last delta taken, not of the pending one, even though
    // its content already includes b2. A reader that starts from it continues with delta 2.
    EXPECT_EQ(snapshot.seq, 1u);
    EXPECT_THAT(jids(snapshot.conversations), ElementsAre(kBob, kCarol));
    EXPECT_THAT(ids(snapshot.conversations[0]), ElementsAre("b1", "b2"));
    // The pending change still comes as the next delta.
    EXPECT_EQ(model.takeDelta()->seq, 2u);
}

}  // namespace
}  // namespace veltra::messaging
