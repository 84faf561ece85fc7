// Fresh versus replayed messages, the user's other devices, which operations
// may create a conversation, read marks, delivery states and reset.

#include "tests/client/messaging/model/model_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace veltra::messaging {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;
using Outcome = UpsertResult::Outcome;

// Takes its argument by value, so callers can pass a temporary or a moved message and get back a
// changed copy. The tests use it to shape rows for hydration, where the model files a message
// under the address in its to field, even a message from the peer.
ChatMessage inConversation(ChatMessage message, std::string conversation) {
    message.to = std::move(conversation);
    return message;
}

// One upsert and its expected results. The fields fresh and isNew are checked separately because
// they can differ: fresh is reported for this one call, while isNew is a flag on the stored
// record. A repeated live message therefore gives fresh false while isNew stays true from the
// first arrival.
struct FreshCase {
    const char* name;
    // Optional setup, run before the upsert under test. A nullptr in the table makes an empty
    // std::function, which the test skips, since calling it would throw.
    std::function<void(ConversationModel&)> before;
    ChatMessage message;
    MessageSource source;
    Outcome outcome;
    bool fresh;
    bool isNew;
    // Compared with both the conversation's count and the model's total, so a case must not leave
    // unread messages in a second conversation.
    int unread;
    // The complete list of sink writes expected from the upsert alone. An empty list asserts that
    // nothing was written.
    std::vector<std::string> writes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FreshCase. Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const FreshCase& freshCase, std::ostream* out) {
    *out << freshCase.name;
}

class FreshOrReplayed : public ::testing::TestWithParam<FreshCase> {};

TEST_P(FreshOrReplayed, OnlyNewLiveMessagesAreNews) {
    const auto& freshCase = GetParam();
    ModelFixture fixture;
    if (freshCase.before) freshCase.before(fixture.model);
    // Drops what the setup wrote. Otherwise the saveMessage from receiveB1 would show up in the
    // duplicate cases, which expect no writes at all.
    fixture.sink.take();
    const auto result = fixture.model.upsert(freshCase.message, freshCase.source);
    EXPECT_EQ(result.outcome, freshCase.outcome);
    EXPECT_EQ(result.fresh, freshCase.fresh);
    EXPECT_EQ(result.conversation, BOB);
    // An assertion rather than an expectation, because the next check dereferences the record.
    ASSERT_NE(result.record, nullptr);
    EXPECT_EQ(result.record->isNew, freshCase.isNew);
    EXPECT_EQ(fixture.model.conversation(BOB)->unread, freshCase.unread);
    EXPECT_EQ(fixture.model.totalUnread(), freshCase.unread);
    EXPECT_EQ(fixture.sink.writes, freshCase.writes);
}

PresenceFields online() {
    PresenceFields presence;
    presence.online = true;
    presence.statusType = "online";
    return presence;
}

// Uses the same id and body as the messages in the table, so the upsert that follows meets a
// message already held and counted.
void receiveB1(ConversationModel& model) {
    model.upsert(fromBob("b1", "hello"), MessageSource::live);
}

const std::vector<std::string> SAVED_B1 = {"saveMessage b1 bob@example.org"};

// Each source has its own effect. Live messages and carbons from the peer are fresh, counted and
// saved. Archive results are saved but neither fresh nor counted, and hydrated rows are not
// written back. A replay of a counted message leaves the count at 1, neither raising nor clearing
// it. With the conversation open the message is still fresh, yet isNew is false and unread is 0.
// The user's own messages are fresh and saved but never unread. The case names become part of the
// test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    ConversationModel, FreshOrReplayed,
    ::testing::Values(FreshCase{"LiveMessage", nullptr, fromBob("b1", "hello"), MessageSource::live,
                                Outcome::added, true, true, 1, SAVED_B1},
                      FreshCase{"LiveDuplicate",
                                receiveB1,
                                fromBob("b1", "hello"),
                                MessageSource::live,
                                Outcome::unchanged,
                                false,
                                true,
                                1,
                                {}},
                      FreshCase{"ArchiveResultNotSeenBefore", nullptr, fromBob("b1", "hello"),
                                MessageSource::archive, Outcome::added, false, false, 0, SAVED_B1},
                      FreshCase{"ArchiveReplayOfACountedMessage",
                                receiveB1,
                                fromBob("b1", "hello"),
                                MessageSource::archive,
                                Outcome::unchanged,
                                false,
                                true,
                                1,
                                {}},
                      FreshCase{"HydratedRow",
                                nullptr,
                                inConversation(fromBob("b1", "hello"), BOB),
                                MessageSource::hydration,
                                Outcome::added,
                                false,
                                false,
                                0,
                                {}},
                      FreshCase{"HydratedRowOfACountedMessage",
                                receiveB1,
                                inConversation(fromBob("b1", "hello"), BOB),
                                MessageSource::hydration,
                                Outcome::unchanged,
                                false,
                                true,
                                1,
                                {}},
                      FreshCase{"ReceivedCarbon", nullptr, fromBob("b1", "hello"), MessageSource::carbon,
                                Outcome::added, true, true, 1, SAVED_B1},
                      FreshCase{"MessageForTheOpenConversation",
                                [](ConversationModel& model) { model.setActive(BOB); },
                                fromBob("b1", "hello"), MessageSource::live, Outcome::added, true, false, 0,
                                SAVED_B1},
                      FreshCase{"SentByTheUser",
                                nullptr,
                                toBob("m1", "hi"),
                                MessageSource::ownSend,
                                Outcome::added,
                                true,
                                false,
                                0,
                                {"saveMessage m1 bob@example.org"}},
                      FreshCase{"SentFromTheUsersOtherDevice",
                                nullptr,
                                toBob("m1", "hi"),
                                MessageSource::carbon,
                                Outcome::added,
                                true,
                                false,
                                0,
                                {"saveMessage m1 bob@example.org"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A message written on another device reaches this client with the user as sender, so filing it by
// sender would open a conversation with the user. Both the carbon and the archive path must file
// it under the addressee, which leaves one conversation holding m1 and m2.
TEST(OwnDevices, MessagesFromTheUsersOtherDevicesLandWithTheAddressee) {
    ModelFixture fixture;
    fixture.model.upsert(toBob("m1", "from my phone"), MessageSource::carbon);
    fixture.model.upsert(toBob("m2", "archived copy", 2000), MessageSource::archive);
    EXPECT_THAT(ids(fixture.model.conversation(BOB)), ElementsAre("m1", "m2"));
    EXPECT_EQ(fixture.model.conversation(ME), nullptr);
    EXPECT_EQ(fixture.model.conversationCount(), 1u);
}

// A status report applied to a conversation that holds the user's m1 and the peer's b1. The field
// held is the status of m1 beforehand, id is the message the report names, and actor is who sent
// the report.
struct ReceiptCase {
    const char* name;
    DeliveryStatus held;
    std::string id;
    DeliveryStatus reported;
    std::string actor;
    std::string expected;  // status of m1 afterwards
    // Also decides the expected return value: updateStatus must return a record exactly when this
    // list is not empty.
    std::vector<std::string> writes;
};

void PrintTo(const ReceiptCase& receiptCase, std::ostream* out) {
    *out << receiptCase.name;
}

class Receipts : public ::testing::TestWithParam<ReceiptCase> {};

TEST_P(Receipts, OnlyThePeerRaisesTheUsersMessages) {
    const auto& receiptCase = GetParam();
    ModelFixture fixture;
    ChatMessage own = toBob("m1", "hi");
    // Set before the upsert, so m1 enters the model already in the state the case starts from,
    // without going through updateStatus.
    own.status = receiptCase.held;
    fixture.model.upsert(own, MessageSource::ownSend);
    // Gives the conversation a received message, so that a report naming b1 finds a real record
    // and is turned down for whose message it is, not for an unknown id.
    fixture.model.upsert(fromBob("b1", "hi back", 2000), MessageSource::live);
    fixture.sink.take();
    const auto changed =
        fixture.model.updateStatus(BOB, receiptCase.id, receiptCase.reported, receiptCase.actor);
    EXPECT_EQ(changed != nullptr, !receiptCase.writes.empty());
    EXPECT_EQ(statusText(fixture.model.findMessage(BOB, "m1")->status), receiptCase.expected);
    // Holds for every case: no report may alter the status of a received message, not even one
    // that names b1.
    EXPECT_EQ(statusText(fixture.model.findMessage(BOB, "b1")->status), "delivered");
    EXPECT_EQ(fixture.sink.writes, receiptCase.writes);
}

// A report counts only if it comes from the peer, names one of the user's messages and raises its
// status. The order is sending, delivered, read, so a delivered report after read changes nothing.
// A failed message can still be raised: a late receipt proves it arrived, and failed becomes
// delivered, or read for a marker. The same receipt from a third address leaves it failed.
INSTANTIATE_TEST_SUITE_P(
    ConversationModel, Receipts,
    ::testing::Values(
        ReceiptCase{"PeerReceipt",
                    DeliveryStatus::sending,
                    "m1",
                    DeliveryStatus::delivered,
                    BOB,
                    "delivered",
                    {"updateStatus m1 delivered"}},
        ReceiptCase{"PeerMarker",
                    DeliveryStatus::delivered,
                    "m1",
                    DeliveryStatus::read,
                    BOB,
                    "read",
                    {"updateStatus m1 read"}},
        ReceiptCase{"ReceiptFromTheUsersOwnDevice",
                    DeliveryStatus::sending,
                    "m1",
                    DeliveryStatus::delivered,
                    ME,
                    "sending",
                    {}},
        ReceiptCase{"MarkerFromTheUsersOwnDevice",
                    DeliveryStatus::delivered,
                    "m1",
                    DeliveryStatus::read,
                    ME,
                    "delivered",
                    {}},
        ReceiptCase{"ReceiptFromSomeoneElse",
                    DeliveryStatus::sending,
                    "m1",
                    DeliveryStatus::delivered,
                    CAROL,
                    "sending",
                    {}},
        ReceiptCase{
            "LateReceiptAfterRead", DeliveryStatus::read, "m1", DeliveryStatus::delivered, BOB, "read", {}},
        ReceiptCase{"LateReceiptAfterFailure",
                    DeliveryStatus::failed,
                    "m1",
                    DeliveryStatus::delivered,
                    BOB,
                    "delivered",
                    {"updateStatus m1 delivered"}},
        ReceiptCase{"MarkerAfterFailure",
                    DeliveryStatus::failed,
                    "m1",
                    DeliveryStatus::read,
                    BOB,
                    "read",
                    {"updateStatus m1 read"}},
        ReceiptCase{"ReceiptFromSomeoneElseAfterFailure",
                    DeliveryStatus::failed,
                    "m1",
                    DeliveryStatus::delivered,
                    CAROL,
                    "failed",
                    {}},
        ReceiptCase{"PeerMarksItsOwnMessage",
                    DeliveryStatus::sending,
                    "b1",
                    DeliveryStatus::read,
                    BOB,
                    "sending",
                    {}},
        ReceiptCase{"UnknownId", DeliveryStatus::sending, "zz", DeliveryStatus::read, BOB, "sending", {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Failure and resend apply only to the user's own messages, and resend only to one that has
// failed. A refused call returns null and writes nothing, so these four calls leave two writes.
// Resending reuses the stored m1 and updates its status; it is not saved again.
TEST(DeliveryStates, FailureAndResend) {
    ModelFixture fixture;
    fixture.model.upsert(toBob("m1", "hi"), MessageSource::ownSend);
    fixture.model.upsert(fromBob("b1", "yo", 2000), MessageSource::live);
    fixture.sink.take();
    EXPECT_EQ(fixture.model.resend(BOB, "m1"), nullptr);  // not failed
    EXPECT_EQ(fixture.model.markFailed(BOB, "m1")->status, DeliveryStatus::failed);
    EXPECT_EQ(fixture.model.markFailed(BOB, "b1"), nullptr);  // not the user's
    EXPECT_EQ(fixture.model.resend(BOB, "m1")->status, DeliveryStatus::sending);
    EXPECT_THAT(fixture.sink.writes, ElementsAre("updateStatus m1 failed", "updateStatus m1 sending"));
}

TEST(OwnDevices, ChatStatesCountOnlyFromThePeer) {
    ModelFixture fixture;
    // Both conversations are created first because setTyping does not create one. The refusals
    // below then come from the actor and not from a missing conversation.
    fixture.model.ensureConversation(BOB);
    fixture.model.ensureConversation(ME);
    EXPECT_FALSE(fixture.model.setTyping(BOB, true, ME));
    EXPECT_FALSE(fixture.model.setTyping(BOB, true, CAROL));
    // The user's own chat state is ignored even in the conversation with themselves, where actor
    // and conversation address are equal. Comparing just those two would let it through.
    EXPECT_FALSE(fixture.model.setTyping(ME, true, ME));
    EXPECT_FALSE(fixture.model.conversation(BOB)->typing);
    EXPECT_FALSE(fixture.model.conversation(ME)->typing);
    // The result tells whether anything changed: the first call turns typing on and returns true,
    // the identical second call returns false.
    EXPECT_TRUE(fixture.model.setTyping(BOB, true, BOB));
    EXPECT_FALSE(fixture.model.setTyping(BOB, true, BOB));
    EXPECT_TRUE(fixture.model.conversation(BOB)->typing);
    // A presence ends typing.
    PresenceFields away;
    away.online = true;
    away.statusType = "away";
    // Returns true because the presence changed, and clears typing in the same step. Repeating an
    // equal presence below returns false.
    EXPECT_TRUE(fixture.model.updatePresence(BOB, away));
    EXPECT_FALSE(fixture.model.conversation(BOB)->typing);
    EXPECT_EQ(fixture.model.conversation(BOB)->presence, away);
    EXPECT_FALSE(fixture.model.updatePresence(BOB, away));
}

// None of these may bring a conversation into being.
TEST(Creation, OnlyMessagesAndTheExplicitPathsCreateConversations) {
    // The operations run in this order on one model, and the order matters. The retraction of m1
    // leaves a tombstone although m1 was never held, and that tombstone is what makes the
    // following message with the same id be refused. Swapped, the message would be accepted and
    // would create the conversation.
    const std::vector<std::pair<const char*, std::function<void(ConversationModel&)>>> operations = {
        {"receipt",
         [](ConversationModel& model) { model.updateStatus(BOB, "m1", DeliveryStatus::read, BOB); }},
        {"send failure", [](ConversationModel& model) { model.markFailed(BOB, "m1"); }},
        {"resend", [](ConversationModel& model) { model.resend(BOB, "m1"); }},
        {"chat state", [](ConversationModel& model) { model.setTyping(BOB, true, BOB); }},
        {"read mark after a delay", [](ConversationModel& model) { model.markRead(BOB); }},
        {"new-message flags", [](ConversationModel& model) { model.clearNewMessages(BOB); }},
        {"presence", [](ConversationModel& model) { model.updatePresence(BOB, online()); }},
        {"opening", [](ConversationModel& model) { model.setActive(BOB); }},
        {"retraction", [](ConversationModel& model) { model.markDeleted(BOB, "m1", BOB); }},
        {"message after its retraction",
         [](ConversationModel& model) { model.upsert(fromBob("m1", "gone"), MessageSource::live); }},
        {"refused message",
         [](ConversationModel& model) { model.upsert(fromBob("", "no id"), MessageSource::live); }},
        {"tombstones",
         [](ConversationModel& model) {
             // Tombstones restored from the store are not written back, so m2 is absent from the
             // writes checked below.
             model.restoreTombstones({{"m2", BOB, BOB, 1, "delivered", std::nullopt}});
         }},
        {"removal", [](ConversationModel& model) { model.removeConversation(BOB); }},
    };
    ModelFixture fixture;
    for (const auto& [name, operation] : operations) {
        operation(fixture.model);
        // Checked after every operation, so a failure names the one that created a conversation.
        EXPECT_EQ(fixture.model.conversationCount(), 0u) << name;
    }
    // No operation may leave a pending change either: takeDelta returns nothing, and the
    // retraction's tombstone is the only write.
    EXPECT_EQ(fixture.model.takeDelta(), std::nullopt);
    EXPECT_THAT(fixture.sink.writes, ElementsAre("saveTombstone m1"));

    EXPECT_EQ(fixture.model.ensureConversation(BOB)->name, "bob");
    EXPECT_EQ(fixture.model.ensureConversation(CAROL, "Carol C.")->name, "Carol C.");
    EXPECT_EQ(fixture.model.ensureConversation(ME)->name, ConversationModel::OWN_CONVERSATION_NAME);
    // Uses a new id because m1 and m2 now have tombstones. The message joins the existing
    // conversation with BOB, so the count stays at three: BOB, CAROL and ME.
    EXPECT_EQ(fixture.model.upsert(fromBob("x1", "hi"), MessageSource::live).outcome, Outcome::added);
    EXPECT_EQ(fixture.model.conversationCount(), 3u);
}

TEST(Creation, TheOwnConversationHydratedBeforeSignInIsRenamedAndMovesFirst) {
    // Built by hand instead of through ModelFixture, because the model must not know the user's
    // address until setOwnJid is called below.
    RecordingSink sink;
    ConversationModel model(sink);
    model.upsert(inConversation(fromBob("b1", "hi", 5000), BOB), MessageSource::hydration);
    // Becomes a note to self by redirecting a message from the user to the user's own address. Its
    // time of 1000 is the oldest here, so sorting by latest message puts it last.
    ChatMessage note = toBob("n1", "a note to self", 1000);
    note.to = ME;
    model.upsert(note, MessageSource::hydration);
    ChatMessage ownToBob = toBob("m1", "hydrated own message", 6000);
    model.upsert(ownToBob, MessageSource::hydration);
    EXPECT_THAT(ids(model.conversation(BOB)), ElementsAre("b1", "m1"));
    EXPECT_EQ(model.conversation(ME)->name, "me");
    EXPECT_THAT(model.order(), ElementsAre(BOB, ME));

    // From here the model can recognise its own conversation. It is renamed and moves ahead of BOB
    // even though BOB's latest message is at 6000 and the note is at 1000.
    model.setOwnJid(ME);
    EXPECT_EQ(model.conversation(ME)->name, ConversationModel::OWN_CONVERSATION_NAME);
    EXPECT_THAT(model.order(), ElementsAre(ME, BOB));
    // Nothing of the user's own is read-marked.
    EXPECT_EQ(model.markRead(ME), std::nullopt);
    // The latest message is the user's m1 at 6000, but the mark names b1 at 5000, the last one
    // received.
    EXPECT_EQ(model.markRead(BOB), "b1");
}

TEST(ReadMarks, MarkReadNamesTheLastReceivedMessageAndWritesOnlyTheMark) {
    ModelFixture fixture;
    fixture.model.upsert(fromBob("b1", "one", 1000), MessageSource::live);
    // Arrives second but sorts first by its time of 500. Coming from the archive it is not counted
    // as unread, yet it has no read mark, so markRead must include it.
    fixture.model.upsert(fromBob("b0", "older, from the archive", 500), MessageSource::archive);
    fixture.model.upsert(toBob("m1", "mine", 1500), MessageSource::ownSend);
    fixture.model.upsert(fromBob("b2", "two", 2000), MessageSource::live);
    fixture.model.upsert(toBob("m2", "mine again", 2500), MessageSource::ownSend);
    // Discards the changes and writes of the setup, so that what follows shows the effect of
    // markRead alone.
    fixture.model.takeDelta();
    fixture.sink.take();

    // Names b2 although the user's m2 is later. The single write covers the received messages in
    // time order: b0, b1, b2.
    EXPECT_EQ(fixture.model.markRead(BOB), "b2");
    EXPECT_THAT(fixture.sink.take(), ElementsAre("setMarkedRead bob@example.org b0,b1,b2"));
    const auto conversation = fixture.model.conversation(BOB);
    EXPECT_EQ(conversation->unread, 0);
    EXPECT_EQ(fixture.model.totalUnread(), 0);
    for (const auto& message : conversation->messages) {
        EXPECT_EQ(message->markedRead, message->from == BOB) << message->id;
    }
    // isNew stays for the divider until the page clears it.
    EXPECT_TRUE(fixture.model.findMessage(BOB, "b1")->isNew);
    // Only the records that changed are passed on: one conversation with the three received
    // messages, without m1 and m2.
    const auto delta = fixture.model.takeDelta();
    ASSERT_TRUE(delta);
    ASSERT_EQ(delta->messages.size(), 1u);
    EXPECT_EQ(delta->messages[0].second.size(), 3u);

    // With nothing left to mark, a second call returns no id, writes nothing and leaves no delta.
    // Callers may repeat it without sending another marker.
    EXPECT_EQ(fixture.model.markRead(BOB), std::nullopt);
    EXPECT_THAT(fixture.sink.writes, IsEmpty());
    EXPECT_EQ(fixture.model.takeDelta(), std::nullopt);

    // Drops the isNew flags without any entry in writes. The reading state that this also saves is
    // recorded by the sink in a separate list, readingStates.
    fixture.model.clearNewMessages(BOB);
    EXPECT_FALSE(fixture.model.findMessage(BOB, "b1")->isNew);
    EXPECT_FALSE(fixture.model.findMessage(BOB, "b2")->isNew);
    EXPECT_THAT(fixture.sink.writes, IsEmpty());
}

// Traces the stored state step by step. b1 gives a count of 1 with b1 as first new message; b2
// raises the count to 2 and keeps b1. Marking read sets the count to 0 but keeps b1 for the
// divider, and only clearing the flags removes the id and its time.
TEST(ReadingStates, CountsAndTheFirstNewMessageReachTheSink) {
    ModelFixture fixture;
    fixture.model.upsert(fromBob("b1", "one", 1000), MessageSource::live);
    fixture.model.upsert(fromBob("b2", "two", 2000), MessageSource::live);
    fixture.model.upsert(toBob("m1", "mine", 2500), MessageSource::ownSend);  // changes neither
    fixture.model.markRead(BOB);
    fixture.model.clearNewMessages(BOB);
    fixture.model.clearNewMessages(BOB);  // nothing left to clear: nothing written
    EXPECT_THAT(fixture.sink.readingStates,
                ElementsAre(store::ReadingState{BOB, 1, "b1", 1000}, store::ReadingState{BOB, 2, "b1", 1000},
                            store::ReadingState{BOB, 0, "b1", 1000},
                            store::ReadingState{BOB, 0, std::nullopt, std::nullopt}));
}

TEST(ReadingStates, RestoredAfterHydrationWithoutWritingBack) {
    struct Case {
        const char* name;
        store::ReadingState stored;
        int unread;
        std::vector<std::string> flaggedNew;
    };
    // The conversation holds b0 at 500 (read), b1 at 1000, the user's m1 at 1200 and b2 at 2000.
    // If the stored first new message is held, flags start there. If its id is unknown, its time
    // decides: from 1500 on only b2 qualifies. The count is taken as stored, so 7 stands beside a
    // single flagged message. State for a conversation that is not held is dropped.
    const std::vector<Case> cases = {
        {"from the first new message held", {BOB, 2, "b1", 1000}, 2, {"b1", "b2"}},
        {"the first new one is older than what is held: by its time", {BOB, 7, "gone", 1500}, 7, {"b2"}},
        {"counted but no longer flagged", {BOB, 3, std::nullopt, std::nullopt}, 3, {}},
        {"a conversation not held", {CAROL, 4, "c1", 1}, 0, {}},
    };
    for (const Case& testCase : cases) {
        ModelFixture fixture;
        ChatMessage read = fromBob("b0", "seen", 500);
        read.markedRead = true;
        for (ChatMessage message : {read, fromBob("b1", "one", 1000), fromBob("b2", "two", 2000)}) {
            fixture.model.upsert(inConversation(std::move(message), BOB), MessageSource::hydration);
        }
        // Lies between b1 and b2 in time, so it falls inside the flagged range of the first case
        // and shows that the user's own messages are passed over.
        fixture.model.upsert(inConversation(toBob("m1", "mine", 1200), BOB), MessageSource::hydration);
        // Has to follow hydration, because the flags are set on messages already held and no
        // conversation is created for a stored state.
        fixture.model.restoreReading({testCase.stored});
        EXPECT_EQ(fixture.model.totalUnread(), testCase.unread) << testCase.name;
        std::vector<std::string> flagged;
        for (const auto& message : fixture.model.conversation(BOB)->messages) {
            if (message->isNew) flagged.push_back(message->id);
        }
        EXPECT_EQ(flagged, testCase.flaggedNew) << testCase.name;
        // Writing here would only send the store what it just supplied.
        EXPECT_THAT(fixture.sink.readingStates, IsEmpty()) << testCase.name;
        EXPECT_EQ(fixture.model.conversation(CAROL), nullptr) << testCase.name;
    }
}

TEST(Reset, ForgetsEverythingAndStartsANewGeneration) {
    ModelFixture fixture;
    fixture.model.upsert(fromBob("b1", "hi"), MessageSource::live);
    // Retracts a message that was never received, which leaves a tombstone for b9. The last check
    // depends on it: b9 is accepted only if reset forgets tombstones too.
    fixture.model.markDeleted(BOB, "b9", BOB);
    fixture.model.setActive(BOB);
    // Kept across the reset to show that a record handed out earlier still lists b1 after the
    // model has dropped the conversation.
    const auto before = fixture.model.conversation(BOB);
    const auto generation = fixture.model.generation();
    // Empties the pending delta, so the one taken later can only come from reset.
    fixture.model.takeDelta();

    fixture.model.reset();
    EXPECT_EQ(fixture.model.generation(), generation + 1);
    EXPECT_EQ(fixture.model.conversationCount(), 0u);
    EXPECT_EQ(fixture.model.totalUnread(), 0);
    EXPECT_EQ(fixture.model.active(), std::nullopt);
    EXPECT_THAT(ids(before), ElementsAre("b1"));  // a held record is a value
    // Reset reports itself as a change: the delta carries the reset flag and an empty order, so a
    // consumer learns that its old conversations are gone.
    const auto delta = fixture.model.takeDelta();
    ASSERT_TRUE(delta);
    EXPECT_TRUE(delta->reset);
    EXPECT_EQ(delta->order, std::vector<std::string>{});
    // The store was cleared with it: the same ids are new again.
    EXPECT_EQ(fixture.model.upsert(fromBob("b1", "hi"), MessageSource::archive).outcome, Outcome::added);
    EXPECT_EQ(fixture.model.upsert(fromBob("b9", "hi"), MessageSource::archive).outcome, Outcome::added);
}

}  // namespace
}  // namespace veltra::messaging
