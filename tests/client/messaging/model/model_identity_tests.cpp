// Merging duplicates, and what a message may never do: replace another
// author's message, move between conversations, or bring back a retracted
// one.

#include "tests/client/messaging/model/model_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltra::messaging {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;
using Outcome = UpsertResult::Outcome;

// This helper and the ones below take the message by value and return the changed copy, so they
// can be nested inside a table entry.
ChatMessage withStatus(ChatMessage message, DeliveryStatus status) {
    message.status = status;
    return message;
}

// Only editOf makes a message a correction. The id is left alone, so a case can give the
// correction the id of its target or one of its own.
ChatMessage correcting(ChatMessage message, std::string target) {
    message.editOf = std::move(target);
    return message;
}

// Sets the placeholder text and the flag together, as the rules under test need a message that is
// marked as undecryptable and not merely one with that text.
ChatMessage undecryptable(ChatMessage message) {
    message.body = std::string(UNDECRYPTABLE_BODY);
    message.undecryptable = true;
    return message;
}

// A stored row read back: its conversation is in `to`.
ChatMessage hydrated(ChatMessage message, std::string conversation) {
    // For a message from Bob this puts Bob, its author, in `to` as well. A live message differs in
    // this, so hydration cases must go through here to look like stored rows.
    message.to = std::move(conversation);
    return message;
}

// One held message, one incoming message and everything the second may cause: the outcome, the
// conversation afterwards and the writes.
struct MergeCase {
    const char* name;
    ChatMessage held;
    MessageSource heldSource;
    ChatMessage incoming;
    MessageSource incomingSource;
    Outcome outcome;
    // One string per message in display order, with the fields id, author, body, status and
    // editOf. "m1|bob|hello|delivered|m1" is m1 after a correction that named m1; without a
    // correction the last field is empty.
    std::vector<std::string> messages;  // Bob's conversation afterwards
    // Changes of status alone are expected as updateStatus, changes of the body or new messages as
    // saveMessage. An empty list means that the store must not be touched.
    std::vector<std::string> writes;    // caused by the incoming message
};

void PrintTo(const MergeCase& mergeCase, std::ostream* out) {
    *out << mergeCase.name;
}

class MergeRules : public ::testing::TestWithParam<MergeCase> {};

// Applies the held message, clears the sink, applies the incoming one and compares. The held
// message must survive as the first of the conversation in each case, so tables may add a second
// message only at a later time.
TEST_P(MergeRules, ApplyTheIncomingMessage) {
    const auto& mergeCase = GetParam();
    ModelFixture fixture;
    const auto first = fixture.model.upsert(mergeCase.held, mergeCase.heldSource);
    // A held message that was not added would make the rest meaningless, so this stops the case
    // instead of reporting follow-up failures.
    ASSERT_EQ(first.outcome, Outcome::added);
    const auto before = first.record;
    // Empties the recorded writes; without it the save of the held message would show up among
    // those expected from the incoming one.
    fixture.sink.take();

    const auto result = fixture.model.upsert(mergeCase.incoming, mergeCase.incomingSource);
    EXPECT_EQ(result.outcome, mergeCase.outcome);
    // Holds for the added cases too, because both of them come from the archive. A live message
    // that is added does count as fresh, as the IdSquatting test shows.
    EXPECT_FALSE(result.fresh);
    EXPECT_EQ(describe(fixture.model.conversation(BOB)), mergeCase.messages);
    EXPECT_EQ(fixture.sink.writes, mergeCase.writes);
    // Identity and position never move.
    const auto held = fixture.model.conversation(BOB)->messages.front();
    // Compared with the record returned by the first upsert. The case with an incoming timestamp
    // of 99999 shows why: taking that over would move the message, and its key in the list is
    // built from timestamp and arrival.
    EXPECT_EQ(held->id, before->id);
    EXPECT_EQ(held->timestamp, before->timestamp);
    EXPECT_EQ(held->arrival, before->arrival);
    EXPECT_EQ(held->to, before->to);
}

// Short names for the sources, which keep the table below readable.
const auto LIVE = MessageSource::live;
const auto ARCHIVE = MessageSource::archive;
const auto OWN_SEND = MessageSource::ownSend;

// Rules the table fixes: a status may rise from sending to delivered, but read is not lowered and
// failed stays failed. A correction replaces the body while the message keeps its id, even if the
// correction came as c1 and named origin id o1. An origin id joins two messages only if the author
// is the same and the id is not empty. A readable copy replaces a placeholder, not the other way
// round. A plain duplicate does not undo a correction, and a stored row changes nothing that is
// held.
INSTANTIATE_TEST_SUITE_P(ConversationModel, MergeRules,
                         ::testing::Values(MergeCase{"DuplicateDifferingOnlyInTimestamp",
                                                     fromBob("m1", "hello", 1000),
                                                     LIVE,
                                                     fromBob("m1", "hello", 99999),
                                                     ARCHIVE,
                                                     Outcome::unchanged,
                                                     {"m1|bob|hello|delivered|"},
                                                     {}},
                                           MergeCase{"ArchiveCopyRaisesSendingToDelivered",
                                                     toBob("m1", "hi"),
                                                     OWN_SEND,
                                                     withStatus(toBob("m1", "hi"), DeliveryStatus::delivered),
                                                     ARCHIVE,
                                                     Outcome::merged,
                                                     {"m1|me|hi|delivered|"},
                                                     {"updateStatus m1 delivered"}},
                                           MergeCase{"ArchiveCopyNeverLowersRead",
                                                     withStatus(toBob("m1", "hi"), DeliveryStatus::read),
                                                     OWN_SEND,
                                                     withStatus(toBob("m1", "hi"), DeliveryStatus::delivered),
                                                     ARCHIVE,
                                                     Outcome::unchanged,
                                                     {"m1|me|hi|read|"},
                                                     {}},
                                           MergeCase{"FailedStaysFailed",
                                                     withStatus(toBob("m1", "hi"), DeliveryStatus::failed),
                                                     OWN_SEND,
                                                     withStatus(toBob("m1", "hi"), DeliveryStatus::delivered),
                                                     ARCHIVE,
                                                     Outcome::unchanged,
                                                     {"m1|me|hi|failed|"},
                                                     {}},
                                           MergeCase{"CorrectionReplacesTheBody",
                                                     fromBob("m1", "helo"),
                                                     LIVE,
                                                     correcting(fromBob("m1", "hello"), "m1"),
                                                     LIVE,
                                                     Outcome::merged,
                                                     {"m1|bob|hello|delivered|m1"},
                                                     {"saveMessage m1 bob@example.org"}},
                                           MergeCase{"DuplicateOfACorrectedMessageKeepsTheCorrection",
                                                     correcting(fromBob("m1", "hello"), "m1"),
                                                     LIVE,
                                                     fromBob("m1", "helo"),
                                                     ARCHIVE,
                                                     Outcome::unchanged,
                                                     {"m1|bob|hello|delivered|m1"},
                                                     {}},
                                           MergeCase{"ALaterCorrectionWins",
                                                     correcting(fromBob("m1", "second"), "m1"),
                                                     LIVE,
                                                     correcting(fromBob("m1", "third"), "m1"),
                                                     LIVE,
                                                     Outcome::merged,
                                                     {"m1|bob|third|delivered|m1"},
                                                     {"saveMessage m1 bob@example.org"}},
                                           MergeCase{"CorrectionNamingTheOriginId",
                                                     withOrigin(fromBob("m1", "helo"), "o1"),
                                                     LIVE,
                                                     correcting(fromBob("c1", "hello"), "o1"),
                                                     LIVE,
                                                     Outcome::merged,
                                                     {"m1|bob|hello|delivered|o1"},
                                                     {"saveMessage m1 bob@example.org"}},
                                           MergeCase{"SameOriginIdSameAuthorMerges",
                                                     withOrigin(toBob("m1", "hi"), "o1"),
                                                     OWN_SEND,
                                                     withStatus(withOrigin(toBob("m2", "hi"), "o1"),
                                                                DeliveryStatus::delivered),
                                                     ARCHIVE,
                                                     Outcome::merged,
                                                     {"m1|me|hi|delivered|"},
                                                     {"updateStatus m1 delivered"}},
                                           MergeCase{"SameOriginIdFromAnotherAuthorIsAnotherMessage",
                                                     withOrigin(toBob("m1", "hi"), "o1"),
                                                     OWN_SEND,
                                                     withOrigin(fromBob("b1", "yo", 2000), "o1"),
                                                     ARCHIVE,
                                                     Outcome::added,
                                                     {"m1|me|hi|sending|", "b1|bob|yo|delivered|"},
                                                     {"saveMessage b1 bob@example.org"}},
                                           MergeCase{"EmptyOriginIdsNeverMatch",
                                                     withOrigin(toBob("m1", "a"), ""),
                                                     OWN_SEND,
                                                     withOrigin(toBob("m2", "b", 2000), ""),
                                                     ARCHIVE,
                                                     Outcome::added,
                                                     {"m1|me|a|sending|", "m2|me|b|sending|"},
                                                     {"saveMessage m2 bob@example.org"}},
                                           MergeCase{"ReadableCopyReplacesThePlaceholder",
                                                     undecryptable(fromBob("m1", "")),
                                                     LIVE,
                                                     fromBob("m1", "hello"),
                                                     ARCHIVE,
                                                     Outcome::merged,
                                                     {"m1|bob|hello|delivered|"},
                                                     {"saveMessage m1 bob@example.org"}},
                                           MergeCase{"PlaceholderNeverReplacesAReadableBody",
                                                     fromBob("m1", "hello"),
                                                     LIVE,
                                                     undecryptable(fromBob("m1", "")),
                                                     ARCHIVE,
                                                     Outcome::unchanged,
                                                     {"m1|bob|hello|delivered|"},
                                                     {}},
                                           MergeCase{"HydratedRowNeverChangesAHeldMessage",
                                                     withStatus(toBob("m1", "hi"), DeliveryStatus::read),
                                                     OWN_SEND,
                                                     hydrated(toBob("m1", "older text"), BOB),
                                                     MessageSource::hydration,
                                                     Outcome::unchanged,
                                                     {"m1|me|hi|read|"},
                                                     {}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The user's picture to Bob must survive every one of these untouched.
struct IdentityCase {
    // Used as the test name too, so it must consist of letters, digits or underscores and be
    // unique within the suite.
    const char* name;
    // Tried against the user's message m1 with origin id o1; to be useful it must lack something
    // the model requires or claim that message for another author.
    ChatMessage incoming;
    MessageSource source;
};

void PrintTo(const IdentityCase& identityCase, std::ostream* out) {
    *out << identityCase.name;
}

class IdentityConflicts : public ::testing::TestWithParam<IdentityCase> {};

// A refusal has to leave no trace: same record, no new conversation, no write and no delta.
TEST_P(IdentityConflicts, NeverReplaceTheUsersMessage) {
    ModelFixture fixture;
    // Has an id, an origin id and media, so that a partial merge of any of these would be visible.
    // The expected values rest on its id being "m1"; the collision check at the end repeats that
    // id.
    ChatMessage picture = withOrigin(toBob("m1", "mine"), "o1");
    picture.mediaKind = "image";
    picture.mediaData = "aGVsbG8=";
    const auto held = fixture.model.upsert(picture, OWN_SEND).record;
    fixture.sink.take();
    // Takes the delta of the set-up, so the final check for no delta covers the refused message
    // alone.
    fixture.model.takeDelta();

    const auto result = fixture.model.upsert(GetParam().incoming, GetParam().source);
    EXPECT_EQ(result.outcome, Outcome::refused);
    // No record comes back with a refusal, so callers must look at the outcome before they use it.
    EXPECT_EQ(result.record, nullptr);
    EXPECT_FALSE(result.fresh);
    // Compares pointers: even a copy with identical fields would mean that the model had touched
    // the message.
    EXPECT_EQ(fixture.model.conversation(BOB)->messages.front(), held);
    EXPECT_EQ(fixture.model.conversation(BOB)->messages.size(), 1u);
    // Guards against the other wrong way out, filing the refused message under a conversation of
    // its own.
    EXPECT_EQ(fixture.model.conversationCount(), 1u);
    EXPECT_THAT(fixture.sink.writes, IsEmpty());
    EXPECT_EQ(fixture.model.takeDelta(), std::nullopt);
    // Only the other author's id in this conversation is a collision the caller logs.
    const auto& incoming = GetParam().incoming;
    // Worked out from the input instead of being listed per case. A correction c1 from Bob with
    // editOf "m1" counts as a collision; a message without an id or without an author is refused
    // as well, but is no collision because nobody else's id was claimed.
    EXPECT_EQ(result.idCollision, !incoming.id.empty() && !incoming.from.empty() && incoming.from != ME &&
                                      (incoming.id == "m1" || incoming.editOf == "m1"));
}

// Sent by Carol with an id of the caller's choice, so that her messages can carry the very ids
// that Bob's use later.
ChatMessage fromCarol(std::string id) {
    ChatMessage message = fromBob(std::move(id), "hi carol here");
    message.from = CAROL;
    return message;
}

// The author stays the user and only the recipient changes, which gives two own messages with one
// id in different conversations.
ChatMessage toCarol(std::string id) {
    ChatMessage message = toBob(std::move(id), "to carol");
    message.to = CAROL;
    return message;
}

// Clears the author only; the id remains valid, so the refusal can be put down to the missing
// author.
ChatMessage withoutAuthor(ChatMessage message) {
    message.from.clear();
    return message;
}

// The same id is tried from Bob by each way a message can come in: live, archive, carbon and
// hydration. The two corrections differ in their own id: one reuses m1, the other has its own id
// c1 and reaches m1 only through editOf, so a check of the id alone would miss it. The last two
// cases lack an id or an author.
INSTANTIATE_TEST_SUITE_P(
    ConversationModel, IdentityConflicts,
    ::testing::Values(
        IdentityCase{"PeerReusesTheId", fromBob("m1", "replaced?"), MessageSource::live},
        IdentityCase{"UndecryptablePlaceholderWithTheId", undecryptable(fromBob("m1", "")),
                     MessageSource::live},
        IdentityCase{"ServerReplayFromThePeerWithTheId", fromBob("m1", "x"), MessageSource::archive},
        IdentityCase{"PeerCarbonWithTheId", fromBob("m1", "x"), MessageSource::carbon},
        IdentityCase{"HydratedPeerRowWithTheId", hydrated(fromBob("m1", "x"), BOB), MessageSource::hydration},
        IdentityCase{"PeerCorrectsTheUsersMessage", correcting(fromBob("m1", "changed"), "m1"),
                     MessageSource::live},
        IdentityCase{"PeerCorrectionWithItsOwnIdNamingTheUsersMessage",
                     correcting(fromBob("c1", "changed"), "m1"), MessageSource::live},
        IdentityCase{"MessageWithoutId", fromBob("", "no id"), MessageSource::live},
        IdentityCase{"MessageWithoutAuthor", withoutAuthor(fromBob("m7", "who?")), MessageSource::live}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A stranger who sends ids first takes them from nobody: the same ids from a contact, or from the
// user towards another peer, are other messages of other conversations.
TEST(IdSquatting, TheSameIdInAnotherConversationIsAnotherMessage) {
    ModelFixture fixture;
    // The element type turns each literal into a std::string, which the concatenation with "from
    // bob " further down needs. Carol goes first so that her ids are already taken when Bob's
    // arrive.
    for (const std::string id : {"msg1", "msg2", "msg3"}) {
        EXPECT_EQ(fixture.model.upsert(fromCarol(id), MessageSource::live).outcome, Outcome::added) << id;
    }
    for (const std::string id : {"msg1", "msg2", "msg3"}) {
        // Bob's message must be treated as if Carol's did not exist: added, fresh and no
        // collision. An index of ids across all conversations would fail here.
        const auto fromContact = fixture.model.upsert(fromBob(id, "from bob " + id), MessageSource::live);
        EXPECT_EQ(fromContact.outcome, Outcome::added) << id;
        EXPECT_TRUE(fromContact.fresh) << id;
        EXPECT_FALSE(fromContact.idCollision) << id;
    }
    // The same holds for the user's own messages: "mine" to Carol and "mine" to Bob have one
    // author and one id, and only the conversation tells them apart.
    EXPECT_EQ(fixture.model.upsert(toCarol("mine"), MessageSource::ownSend).outcome, Outcome::added);
    EXPECT_EQ(fixture.model.upsert(toBob("mine", "also mine"), MessageSource::ownSend).outcome,
              Outcome::added);

    // Three received messages and one sent in each conversation make four.
    EXPECT_EQ(fixture.model.conversation(CAROL)->messages.size(), 4u);
    EXPECT_EQ(fixture.model.conversation(BOB)->messages.size(), 4u);
    // findMessage takes the conversation along with the id, since the id alone is ambiguous; body
    // and author show that each call reached the right one.
    EXPECT_EQ(fixture.model.findMessage(BOB, "msg2")->body, "from bob msg2");
    EXPECT_EQ(fixture.model.findMessage(CAROL, "msg2")->from, CAROL);
    std::vector<std::string> saved;
    // Joins conversation and id, because a check of the ids alone could not tell whether Bob's row
    // had been saved under Carol.
    for (const auto& row : fixture.sink.rows) saved.push_back(row.chat_id + "/" + row.id);
    // A superset is enough: the test names one received and one sent id per conversation and
    // ignores the other rows.
    EXPECT_THAT(saved, ::testing::IsSupersetOf({std::string(CAROL) + "/msg1", std::string(BOB) + "/msg1",
                                                std::string(CAROL) + "/mine", std::string(BOB) + "/mine"}));

    // Hydrated rows of two conversations with the same ids are all kept too.
    ModelFixture restarted;
    // Start-up goes another way than upsert: one StoredHistory is staged for each conversation,
    // and a single commitHistory follows after the last. Both conversations are staged before the
    // commit, so a clash of ids between them would show.
    for (const auto& peer : {BOB, CAROL}) {
        StoredHistory history;
        history.conversation = peer;
        for (const std::string id : {"msg1", "msg2"}) {
            ChatMessage message = fromBob(id, "stored");
            message.from = peer;
            // hydrated() sets `to` to the peer, as for a stored row, and the author was set to the
            // same peer above.
            history.messages.push_back(std::make_shared<ChatMessage>(hydrated(message, peer)));
        }
        restarted.model.stageHistory(std::move(history));
    }
    restarted.model.commitHistory();
    // Two rows each; a clash would leave one of the conversations short.
    EXPECT_EQ(restarted.model.conversation(BOB)->messages.size(), 2u);
    EXPECT_EQ(restarted.model.conversation(CAROL)->messages.size(), 2u);
}

// After a retraction nothing brings the message back.
struct Replay {
    // Shown on failure together with the id that was retracted, since each replay runs once for
    // either of them.
    const char* name;
    ChatMessage message;
    MessageSource source;
};

// Retracts one message by its id and then by its origin id, and sends the same seven replays after
// each. A tombstone therefore has to remember both ids, whichever one the retraction named: after
// retracting m1 the new message m2 with origin o1 is refused, and after retracting o1 so is a
// plain m1.
TEST(StickyRetractions, NoReplayRevivesARetractedMessage) {
    const std::vector<Replay> replays = {
        {"live duplicate", withOrigin(fromBob("m1", "oops"), "o1"), MessageSource::live},
        {"archive replay", withOrigin(fromBob("m1", "oops"), "o1"), MessageSource::archive},
        {"carbon", fromBob("m1", "oops"), MessageSource::carbon},
        {"hydrated row", hydrated(fromBob("m1", "oops"), BOB), MessageSource::hydration},
        {"same origin id, new id", withOrigin(fromBob("m2", "oops"), "o1"), MessageSource::archive},
        {"correction", correcting(fromBob("m1", "oops, fixed"), "m1"), MessageSource::live},
        {"correction by origin id", correcting(fromBob("c7", "oops, fixed"), "o1"), MessageSource::live},
    };
    // A new fixture for each target, so the second round does not profit from the tombstone of the
    // first.
    for (const std::string target : {"m1", "o1"}) {
        ModelFixture fixture;
        fixture.model.upsert(withOrigin(fromBob("m1", "oops"), "o1"), MessageSource::live);
        const auto deleted = fixture.model.markDeleted(BOB, target, BOB);
        // Without a removal the refusals below would not be about retraction, so the test stops
        // here.
        ASSERT_EQ(deleted.removed.size(), 1u) << target;
        // The tombstone is written under the message's own id, m1, even when the retraction named
        // o1. Taking the writes also clears them for the check after the loop.
        EXPECT_THAT(fixture.sink.take(), ElementsAre("saveMessage m1 bob@example.org", "saveTombstone m1"));
        // The replays run against one fixture in turn, so a refused one must also leave the
        // tombstone in force for the next.
        for (const auto& replay : replays) {
            const auto result = fixture.model.upsert(replay.message, replay.source);
            EXPECT_EQ(result.outcome, Outcome::refused) << replay.name << " after retracting " << target;
        }
        EXPECT_THAT(ids(fixture.model.conversation(BOB)), IsEmpty());
        // A refused replay must not reach the store either; a saved row would come back at the
        // next start.
        EXPECT_THAT(fixture.sink.writes, IsEmpty());
    }
}

// "o1" is the id of the first message and the origin id of the second, and both come from Bob, so
// one retraction matches both. A search that stops at the first match would leave m2 behind.
TEST(StickyRetractions, RetractionByOriginIdRemovesEveryMessageCarryingIt) {
    ModelFixture fixture;
    fixture.model.upsert(fromBob("o1", "first", 1000), MessageSource::live);
    fixture.model.upsert(withOrigin(fromBob("m2", "second", 2000), "o1"), MessageSource::live);
    fixture.model.upsert(fromBob("m3", "stays", 3000), MessageSource::live);
    fixture.sink.take();
    const auto deleted = fixture.model.markDeleted(BOB, "o1", BOB);
    EXPECT_EQ(deleted.removed.size(), 2u);
    EXPECT_THAT(ids(fixture.model.conversation(BOB)), ElementsAre("m3"));
    // One tombstone per removed message, each under that message's own id: the second is saved as
    // m2, not as o1.
    EXPECT_THAT(fixture.sink.writes, ElementsAre("saveTombstone o1", "saveTombstone m2"));
}

// The last argument of markDeleted is who asks for the retraction. Bob asks for a message that the
// user wrote, so nothing is removed, the same record stays and the store hears nothing.
TEST(StickyRetractions, APeerCannotRetractTheUsersMessage) {
    ModelFixture fixture;
    const auto held = fixture.model.upsert(toBob("m1", "mine"), MessageSource::ownSend).record;
    fixture.sink.take();
    EXPECT_THAT(fixture.model.markDeleted(BOB, "m1", BOB).removed, IsEmpty());
    EXPECT_EQ(fixture.model.conversation(BOB)->messages.front(), held);
    EXPECT_THAT(fixture.sink.writes, IsEmpty());
}

TEST(StickyRetractions, ARetractionThatComesFirstIsAppliedWhenItsMessageArrives) {
    ModelFixture fixture;
    // No held message matches, so the request is remembered. One names an origin id and the other
    // a message id, since a retraction may use either.
    EXPECT_TRUE(fixture.model.markDeleted(BOB, "o1", BOB).remembered);
    EXPECT_TRUE(fixture.model.markDeleted(BOB, "m5", BOB).remembered);
    // Remembering alone must not open a conversation, or an empty one would appear for a message
    // nobody has seen.
    EXPECT_EQ(fixture.model.conversationCount(), 0u);

    const auto result = fixture.model.upsert(withOrigin(fromBob("m1", "regret"), "o1"), MessageSource::live);
    // A separate outcome from refused: this is the message's first arrival, and it uses up the
    // remembered retraction. It is not fresh, so it does not count as a new message.
    EXPECT_EQ(result.outcome, Outcome::retracted);
    EXPECT_FALSE(result.fresh);
    EXPECT_EQ(fixture.model.upsert(fromBob("m5", "regret too"), MessageSource::archive).outcome,
              Outcome::retracted);
    EXPECT_EQ(fixture.model.conversationCount(), 0u);
    // Only tombstones are written, without a saveMessage for either text. The first is filed as
    // m1, an id that was unknown when the retraction named o1.
    EXPECT_THAT(fixture.sink.take(), ElementsAre("saveTombstone m1", "saveTombstone m5"));
    // It is a tombstone now: a second copy is refused.
    EXPECT_EQ(fixture.model.upsert(fromBob("m1", "regret"), MessageSource::archive).outcome,
              Outcome::refused);
    // The page never had these messages, so it must not hear of their removal.
    EXPECT_EQ(fixture.model.takeDelta(), std::nullopt);
}

// Bob's retraction of m1 is waiting when the user sends a message with that id. It must be matched
// on the author as well as the id, or a peer could make the user's future messages vanish by
// naming their ids in advance.
TEST(StickyRetractions, ARememberedRetractionAppliesOnlyToItsAuthor) {
    ModelFixture fixture;
    fixture.model.markDeleted(BOB, "m1", BOB);
    EXPECT_EQ(fixture.model.upsert(toBob("m1", "mine"), MessageSource::ownSend).outcome, Outcome::added);
    EXPECT_THAT(ids(fixture.model.conversation(BOB)), ElementsAre("m1"));
}

TEST(StickyRetractions, RememberedRetractionsAreBoundedOldestFirst) {
    ModelFixture fixture;
    const std::size_t bound = ConversationModel::PENDING_RETRACTIONS_PER_CONVERSATION;
    // The loop includes `bound`, so it remembers one retraction more than allowed, t0 to t<bound>,
    // and exactly one has to go.
    for (std::size_t index = 0; index <= bound; ++index) {
        fixture.model.markDeleted(BOB, std::string("t").append(std::to_string(index)), BOB);
    }
    // t0 was remembered first and is the one dropped, so its message now gets in. The bound costs
    // something: the oldest requests can be forgotten.
    EXPECT_EQ(fixture.model.upsert(fromBob("t0", "forgotten"), MessageSource::live).outcome, Outcome::added);
    // The next oldest and the newest are both still applied, which shows that one entry was
    // dropped and not the whole set.
    EXPECT_EQ(fixture.model.upsert(fromBob("t1", "kept"), MessageSource::live).outcome, Outcome::retracted);
    EXPECT_EQ(
        fixture.model
            .upsert(fromBob(std::string("t").append(std::to_string(bound)), "kept"), MessageSource::live)
            .outcome,
        Outcome::retracted);
}

TEST(StickyRetractions, ARetractedUnreadMessageLeavesTheCount) {
    ModelFixture fixture;
    fixture.model.upsert(fromBob("m1", "hi", 1000), MessageSource::live);
    fixture.model.upsert(fromBob("m2", "oops", 2000), MessageSource::live);
    EXPECT_EQ(fixture.model.totalUnread(), 2);
    // Retracting an unread message must lower the conversation's count and the total alike; the
    // two are checked one after the other.
    fixture.model.markDeleted(BOB, "m2", BOB);
    EXPECT_EQ(fixture.model.conversation(BOB)->unread, 1);
    EXPECT_EQ(fixture.model.totalUnread(), 1);
    // markRead returns the id of the newest message it covers. That is m1 now; m2 must not be
    // reported as read after it was retracted.
    EXPECT_EQ(fixture.model.markRead(BOB), "m1");
}

TEST(StickyRetractions, TombstonesReadBackFromTheStoreKeepRefusing) {
    ModelFixture fixture;
    // Hydration may have loaded the message before the tombstones.
    fixture.model.upsert(hydrated(fromBob("m2", "gone"), BOB), MessageSource::hydration);
    // Three different situations: m1 is not held and has an origin id, m2 is held, and m3 belongs
    // to a conversation that the model does not know.
    fixture.model.restoreTombstones({{"m1", BOB, BOB, 1000, "delivered", "o1"},
                                     {"m2", BOB, BOB, 1000, "delivered", std::nullopt},
                                     {"m3", CAROL, CAROL, 1000, "delivered", std::nullopt}});
    EXPECT_THAT(ids(fixture.model.conversation(BOB)), IsEmpty());
    EXPECT_EQ(fixture.model.upsert(fromBob("m1", "again"), MessageSource::archive).outcome, Outcome::refused);
    // Refused through the origin id stored with m1's tombstone; the id m9 itself was never
    // retracted.
    EXPECT_EQ(fixture.model.upsert(withOrigin(fromBob("m9", "again"), "o1"), MessageSource::archive).outcome,
              Outcome::refused);
    EXPECT_EQ(fixture.model.upsert(fromBob("m2", "again"), MessageSource::archive).outcome, Outcome::refused);
    // A tombstone by itself must not make a conversation appear.
    EXPECT_EQ(fixture.model.conversation(CAROL), nullptr);
    // The rows came from the store, so neither restoring them nor refusing the replays may write
    // them again.
    EXPECT_THAT(fixture.sink.writes, IsEmpty());
}

TEST(StickyRetractions, TombstonesAreBoundedPerConversation) {
    ModelFixture fixture;
    const std::size_t bound = ConversationModel::TOMBSTONES_PER_CONVERSATION;
    std::vector<store::TombstoneRow> rows;
    // Makes one row more than the bound. All of them have the same timestamp, 1000, so which one
    // is the oldest depends on its position in the list: t0 is the first and has to go.
    for (std::size_t index = 0; index <= bound; ++index) {
        rows.push_back(
            {std::string("t").append(std::to_string(index)), BOB, BOB, 1000, "delivered", std::nullopt});
    }
    fixture.model.restoreTombstones(rows);
    // The store still refuses the oldest one; memory keeps only the newest.
    EXPECT_EQ(fixture.model.upsert(fromBob("t0", "x"), MessageSource::archive).outcome, Outcome::added);
    // The neighbour of the dropped row is still refused, so exactly one tombstone was given up.
    EXPECT_EQ(fixture.model.upsert(fromBob("t1", "x"), MessageSource::archive).outcome, Outcome::refused);
}

}  // namespace
}  // namespace veltra::messaging
