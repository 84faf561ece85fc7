// What the page receives: names, absent fields left out, and never the
// media bytes.

#include "client/messaging/model/conversation_json.hpp"
#include "tests/client/messaging/model/model_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltra::messaging {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace testing;

// Builds messages, a conversation header, deltas and a snapshot, turns them into JSON and compares
// the result with what the page should get. Some tests fill the structures by hand; the delta test
// drives a real model, whose pending changes are taken with takeDelta and numbered in sequence.
// Whole objects are compared where possible, so an extra field fails as surely as a missing one.
// The last test covers text that is not valid UTF-8.
TEST(ConversationJson, MessageCarriesItsFieldsButNeverTheMediaBytes) {
    ChatMessage message = withOrigin(fromBob("b1", "a picture", 1700000000123), "o1");
    message.mediaKind = "image";
    message.mediaMime = "image/png";
    message.mediaName = "cat.png";
    message.mediaData = "aGVsbG8gd29ybGQ=";
    message.mediaUrl = "https://upload.example.org/cat.png";
    message.replyTo = "m0";
    message.encryption = Encryption::openpgp;
    message.arrival = 42;
    // The media bytes and the URL are both set above and both missing here; hasMedia is the one
    // sign of them.
    EXPECT_EQ(messageJson(message), nlohmann::json::parse(R"({
        "id": "b1", "originId": "o1", "from": "bob@example.org", "to": "me@example.org",
        "body": "a picture", "timestamp": 1700000000123, "arrival": 42, "status": "delivered",
        "encrypted": true, "undecryptable": false, "isNew": false, "markedRead": false,
        "replyTo": "m0", "mediaKind": "image", "mediaMime": "image/png", "mediaName": "cat.png",
        "hasMedia": true})"));

    const auto plain = messageJson(toBob("m1", "hi"));
    EXPECT_EQ(plain["status"], "sending");
    EXPECT_EQ(plain["hasMedia"], false);
    // A field without a value must be missing altogether, not present as null.
    for (const char* absent : {"originId", "replyTo", "editOf", "mediaKind", "mediaDuration", "mediaData"}) {
        EXPECT_FALSE(plain.contains(absent)) << absent;
    }
}

TEST(ConversationJson, HeaderLeavesOutAbsentPresenceFields) {
    Conversation conversation;
    conversation.jid = BOB;
    conversation.name = "Bob";
    conversation.unread = 3;
    conversation.presence.online = true;
    conversation.presence.statusType = "dnd";
    // An optional that holds false is not absent, so it has to appear in the JSON below, unlike
    // the presence fields left unset.
    conversation.presence.xstatusBirthday = false;
    EXPECT_EQ(conversationHeaderJson(conversation), nlohmann::json::parse(R"({
        "jid": "bob@example.org", "name": "Bob", "unread": 3, "typing": false, "online": true,
        "statusType": "dnd", "xstatusBirthday": false})"));
}

TEST(ConversationJson, DeltaAndSnapshotForThePage) {
    ModelFixture fixture;
    ChatMessage voice = fromBob("b1", "", 1000);
    // A long run of one letter makes leaked bytes easy to find: the search for AAAA below would
    // hit them wherever they landed.
    voice.mediaData = std::string(4096, 'A');
    voice.mediaDuration = 3.5;
    fixture.model.upsert(voice, MessageSource::live);
    fixture.model.upsert(fromBob("b2", "gone", 2000), MessageSource::live);
    // The message is added and retracted before any delta is taken. The delta therefore names b2
    // only under removedMessages, and the unread count is 1, not 2.
    fixture.model.markDeleted(BOB, "b2", BOB);
    const auto delta = deltaJson(*fixture.model.takeDelta());
    EXPECT_EQ(delta["seq"], 1);
    EXPECT_EQ(delta["reset"], false);
    EXPECT_EQ(delta["order"], nlohmann::json::array({BOB}));
    EXPECT_EQ(delta["removedConversations"], nlohmann::json::array());
    EXPECT_EQ(delta["conversations"].size(), 1u);
    EXPECT_EQ(delta["conversations"][0]["unread"], 1);
    EXPECT_EQ(delta["messages"][BOB].size(), 1u);
    EXPECT_EQ(delta["messages"][BOB][0]["mediaDuration"], 3.5);
    EXPECT_EQ(delta["removedMessages"][BOB], nlohmann::json::array({"b2"}));
    EXPECT_THAT(jsonText(delta), Not(HasSubstr("AAAA")));

    fixture.model.updateStatus(BOB, "b1", DeliveryStatus::read, BOB);  // not the user's: nothing
    // Taking a delta when nothing changed uses up no sequence number, which is why the next one is
    // 2.
    EXPECT_EQ(fixture.model.takeDelta(), std::nullopt);
    fixture.model.setTyping(BOB, true, BOB);
    const auto typing = deltaJson(*fixture.model.takeDelta());
    EXPECT_EQ(typing["seq"], 2);
    // The order is left out when it has not changed, while messages stays as an empty object.
    EXPECT_FALSE(typing.contains("order"));
    EXPECT_EQ(typing["messages"], nlohmann::json::object());

    const auto snapshot = snapshotJson(fixture.model.snapshot());
    // The snapshot carries the number of the last delta taken and does not advance it.
    EXPECT_EQ(snapshot["seq"], 2);
    EXPECT_EQ(snapshot["order"], nlohmann::json::array({BOB}));
    EXPECT_EQ(snapshot["conversations"][0]["typing"], true);
    EXPECT_EQ(snapshot["messages"][BOB].size(), 1u);
    EXPECT_THAT(jsonText(snapshot), Not(HasSubstr("AAAA")));
}

TEST(ConversationJson, BytesThatAreNotUtf8DoNotBreakTheEvent) {
    const auto text = jsonText(messageJson(fromBob("b1", std::string("broken \xff\xfe text"))));
    // Each of the two bad bytes becomes its own U+FFFD, written EF BF BD in UTF-8. Without
    // replacement, nlohmann's dump throws on such text by default.
    EXPECT_THAT(text, HasSubstr("broken \xEF\xBF\xBD\xEF\xBF\xBD text"));
}

}  // namespace
}  // namespace veltra::messaging
