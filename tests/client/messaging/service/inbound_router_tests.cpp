// The inbound router on a real conversation model: stanzas as they arrive, and what they
// change, emit and send. No network: the effects are recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "client/messaging/service/inbound_router.hpp"
#include "common/base64.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {
namespace {

// Feeds XML stanzas through the real reader and router into a real in-memory conversation model,
// then checks the model and the recorded effects. A stanza string is parsed, turned into an
// inbound stanza by readInboundStanza and handed to the router together with a flag saying whether
// it came out of decryption. The router changes the model and reports through its Effects
// interface, which here keeps events and outgoing stanzas in lists and serves a fixed clock and
// counted ids. The fixture is built anew for each test, but within a test the lists and the model
// add up, so many checks compare counts before and after a step.
constexpr std::string_view OWN = "me@localhost";
constexpr std::string_view PEER = "peer@localhost";

// Stands in for the service around the router. What goes out is appended in order, so a test can
// look at the newest entry, and what the router asks for (time, ids, visibility) comes from plain
// fields that a test may set at any point.
class RecordedEffects final : public InboundRouter::Effects {
public:
    void emit(const std::string& name, const session::EventPayload& payload) override {
        events.emplace_back(name, payload.value());
    }
    void send(xmpp::Element stanza) override { sent.push_back(std::move(stanza)); }
    std::int64_t nowMs() override { return now; }
    // Counts from one, so the first id drawn in a test is "random-1". A test can therefore look up
    // a message that arrived with no id, and `drawn` tells how many times the router had to make
    // one up.
    std::string newId() override { return std::string("random-").append(std::to_string(++drawn)); }
    // `onScreen` names one conversation at most and starts out naming none, so read markers stay
    // off until a test sets it.
    bool conversationOnScreen(const std::string& peer) override { return onScreen == peer; }
    void archiveResultApplied(const std::string&, std::int64_t) override {}

    // Compares names exactly, so a misspelt event name gives zero. A check that expects zero
    // proves something only if the name is one the router does emit.
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& [event, payload] : events) n += event == name ? 1 : 0;
        return n;
    }
    // Searches from the newest event backwards and gives nullopt when none has that name. Tests
    // dereference the result directly, so call it that way only after a stanza that has to have
    // emitted the event.
    std::optional<nlohmann::json> last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->first == name) return it->second;
        }
        return std::nullopt;
    }

    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<xmpp::Element> sent;
    // A fixed clock: time moves only when a test assigns or adds to it, which makes the timestamps
    // of live messages exact.
    std::int64_t now = 1'700'000'000'000;
    int drawn = 0;
    std::string onScreen;
};

// Holds one signed-in user and one router. The tests act through feed and feedDecrypted and read
// back through held, unread and the recorded effects.
class Router : public ::testing::Test {
protected:
    // Runs after the members below are built and before the test body, so the own address is known
    // before the first message goes in.
    Router() { model.setOwnJid(std::string(OWN)); }

    void feed(const std::string& xml) {
        auto stanza = readInboundStanza(xmpp::parseElement(xml), OWN);
        // A fatal assertion in a helper leaves only the helper. The calling test goes on with its
        // next line, so after an unreadable stanza further failures may follow from this first
        // one.
        ASSERT_TRUE(stanza) << xml;
        // The flag says the content did not come out of decryption. The reader is given the same
        // XML either way, so this argument alone separates feed from feedDecrypted.
        router.apply(*stanza, false);
    }
    // As the decryption path hands over an opened payload.
    void feedDecrypted(const std::string& xml) {
        auto stanza = readInboundStanza(xmpp::parseElement(xml), OWN);
        ASSERT_TRUE(stanza) << xml;
        router.apply(*stanza, true);
    }
    // Puts an outgoing message straight into the model, past the router, so it records no event
    // and sends nothing. The status is set as given, which lets a test start from any point of a
    // message's life.
    void ownMessage(const std::string& id, DeliveryStatus status) {
        ChatMessage message;
        message.id = id;
        // Differs from the message id on purpose of the lookup: a test can address the same
        // message by either name, "own-1" or "origin-own-1", and see that both are covered.
        message.originId = "origin-" + id;
        message.from = std::string(OWN);
        message.to = std::string(PEER);
        message.body = "mine";
        // The same time for each own message, far earlier than the default clock. Tests that
        // depend on the order of own messages get it from the order of insertion, not from time.
        message.timestamp = 1000;
        message.status = status;
        // Demands that the id is new to the conversation. Using an id twice in one test fails here
        // instead of quietly updating the earlier message.
        ASSERT_EQ(model.upsert(std::move(message), MessageSource::ownSend).outcome,
                  UpsertResult::Outcome::added);
    }
    // Gives a null pointer when the peer's conversation holds no such message, which is how tests
    // check that something was removed or refused.
    MessagePtr held(const std::string& id, std::string_view peer = PEER) {
        return model.findMessage(std::string(peer), id);
    }
    int unread() {
        auto conversation = model.conversation(std::string(PEER));
        // Minus one means there is no conversation, so a missing conversation cannot pass for one
        // with nothing unread.
        return conversation ? conversation->unread : -1;
    }
    // Looks at the direct children of each sent stanza and compares the element name only. The
    // namespace is checked separately, with findChild, where a test needs it.
    std::size_t sentNamed(const std::string& child) const {
        std::size_t n = 0;
        for (const auto& stanza : effects.sent) {
            for (const auto& element : stanza.children()) n += element.name() == child ? 1 : 0;
        }
        return n;
    }

    // The order of these members matters: they are constructed from top to bottom, the model is
    // given the sink, and the router is given the model and the effects. Moving the router up
    // would hand it objects that do not exist yet.
    NoPersistence sink;
    ConversationModel model{sink};
    RecordedEffects effects;
    InboundRouter router{model, effects};
};

// The attributes are pasted into the start tag after type, from and to. Repeating one of those
// three would make the XML malformed, so a test that needs another sender or type writes its
// stanza in full.
std::string fromPeer(const std::string& attributes, const std::string& children) {
    return "<message xmlns='jabber:client' type='chat' from='peer@localhost/phone' to='me@localhost/desk' " +
           attributes + ">" + children + "</message>";
}

// Wraps a complete message as an archive result. The wrapper carries no `from`, which the reader
// accepts as the user's own archive. The default stamp, in 2020, lies before the default clock, so
// an archived message is older than a live one unless a test gives another stamp.
std::string archived(const std::string& archiveId, const std::string& inner,
                     const std::string& stamp = "2020-01-01T00:00:00Z") {
    return "<message xmlns='jabber:client' to='me@localhost/desk'><result xmlns='urn:xmpp:mam:2' "
           "queryid='q' id='" +
           archiveId + "'><forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' stamp='" +
           stamp + "'/>" + inner + "</forwarded></result></message>";
}

// `direction` becomes the element name, so it has to be "sent" or "received". The outer `from` is
// the user's bare address, without which the reader refuses the copy.
std::string carbon(const std::string& direction, const std::string& inner) {
    return "<message xmlns='jabber:client' from='me@localhost' to='me@localhost/desk'><" + direction +
           " xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>" + inner + "</forwarded></" +
           direction + "></message>";
}

// Comes from the peer's bare address unless told otherwise, because that is where the user's
// messages are addressed. It carries the original body back, as an error reply may, so the tests
// also show that this body is not taken for a new message.
std::string bounce(const std::string& id, const std::string& from = "peer@localhost") {
    return "<message xmlns='jabber:client' type='error' from='" + from + "' to='me@localhost/desk' id='" +
           id +
           "'><body>mine</body><error type='cancel'><service-unavailable "
           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>";
}

TEST_F(Router, BounceFailsOnlyTheUsersUndeliveredMessage) {
    struct Case {
        DeliveryStatus before;
        DeliveryStatus after;
    };
    // The rule in one table: a bounce moves sending and sent to failed and leaves delivered and
    // read alone, since those statuses already prove arrival. A message that has failed stays
    // failed.
    const std::vector<Case> cases{
        {DeliveryStatus::sending, DeliveryStatus::failed},
        {DeliveryStatus::sent, DeliveryStatus::failed},
        {DeliveryStatus::delivered, DeliveryStatus::delivered},
        {DeliveryStatus::read, DeliveryStatus::read},
        {DeliveryStatus::failed, DeliveryStatus::failed},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets its own id, "own-1" to "own-5", because all rows share one conversation
        // and ownMessage insists on new ids.
        const std::string id = std::string("own-").append(std::to_string(++n));
        ownMessage(id, c.before);
        feed(bounce(id));
        ASSERT_TRUE(held(id));
        EXPECT_EQ(held(id)->status, c.after) << statusText(c.before);
    }
    // An archived bounce counts the same.
    ownMessage("own-archived", DeliveryStatus::sending);
    // This bounce has neither a body nor an error child; type='error' is enough to make it one.
    feed(archived("a1",
                  "<message xmlns='jabber:client' type='error' from='peer@localhost' to='me@localhost' "
                  "id='own-archived'/>"));
    EXPECT_EQ(held("own-archived")->status, DeliveryStatus::failed);

    // A bounce from one of the peer's sessions answers a copy, not the stanza sent to the account.
    ownMessage("own-copy", DeliveryStatus::sending);
    feed(bounce("own-copy", "peer@localhost/hibernating"));
    EXPECT_EQ(held("own-copy")->status, DeliveryStatus::sending);

    // Delivery evidence after a bounce raises the message: the peer has it.
    ownMessage("own-late", DeliveryStatus::sending);
    feed(bounce("own-late"));
    ASSERT_EQ(held("own-late")->status, DeliveryStatus::failed);
    feed(fromPeer("", "<received xmlns='urn:xmpp:receipts' id='own-late'/>"));
    // Shows that failed is not final. A receipt lifts it to delivered, and the second bounce below
    // then meets the same rule as the delivered row of the table.
    EXPECT_EQ(held("own-late")->status, DeliveryStatus::delivered);
    feed(bounce("own-late"));
    EXPECT_EQ(held("own-late")->status, DeliveryStatus::delivered) << "no bounce undoes the evidence";

    // Never a message of its own, never a receipt, and a peer's message is not the user's to fail.
    feed(fromPeer("id='theirs'", "<body>hello</body>"));
    // Taken after the peer's message went in, so the comparison further down sees only what the
    // two bounces might add.
    const std::size_t held_before = model.conversation(std::string(PEER))->messages.size();
    feed(bounce("theirs"));
    feed(bounce("unknown-id"));
    EXPECT_EQ(held("theirs")->status, DeliveryStatus::delivered);
    EXPECT_EQ(model.conversation(std::string(PEER))->messages.size(), held_before);
    // The peer's hello asked for no receipt, so a single one here could only be an answer to a
    // bounce.
    EXPECT_EQ(sentNamed("received"), 0U);
    EXPECT_EQ(effects.count("message"), 1U);  // the peer's hello only

    // A bounce from somebody the user never wrote to creates nothing.
    feed(
        "<message xmlns='jabber:client' type='error' from='stranger@localhost' "
        "id='x'><body>b</body></message>");
    EXPECT_EQ(model.conversation("stranger@localhost"), nullptr);
}

// Separates three things that are easy to mix up: the message event, which each copy causes; the
// receipt, which only a live request gets; and the unread count, which rises only for a message
// not held before and not from the archive.
TEST_F(Router, ReplaysAreNotNews) {
    const std::string live = fromPeer("id='m1'", "<body>hi</body><request xmlns='urn:xmpp:receipts'/>");
    feed(live);
    // Sets the starting point for the table: one event marked fresh, one receipt and one unread
    // message. The rows run in order on this same state.
    ASSERT_EQ(effects.last("message")->at("fresh"), true);
    EXPECT_EQ(sentNamed("received"), 1U);
    EXPECT_EQ(unread(), 1);

    struct Case {
        std::string name;
        std::string xml;
        // False by default, although each of the copies below carries a receipt request. An
        // archived copy and a copy made for another device must not be answered from here.
        bool answered = false;  // with a receipt
    };
    const std::vector<Case> replays{
        // The sender resends what it has no receipt for: answered, still not news.
        {"the same stanza again", live, true},
        {"its archived copy",
         archived("a1",
                  "<message xmlns='jabber:client' from='peer@localhost/phone' to='me@localhost' id='m1'>"
                  "<body>hi</body><request xmlns='urn:xmpp:receipts'/></message>")},
        {"an archived message never seen",
         archived("a2",
                  "<message xmlns='jabber:client' from='peer@localhost/phone' to='me@localhost' id='m2'>"
                  "<body>older</body><request xmlns='urn:xmpp:receipts'/></message>")},
        {"a copy another device received",
         carbon("received",
                "<message xmlns='jabber:client' from='peer@localhost/phone' to='me@localhost/phone' id='m3'>"
                "<body>to the phone</body><request xmlns='urn:xmpp:receipts'/></message>")},
    };
    for (const auto& replay : replays) {
        // Earlier rows have already added events and receipts, so each row is measured by the
        // difference it makes.
        const std::size_t messagesBefore = effects.count("message");
        const std::size_t receiptsBefore = sentNamed("received");
        feed(replay.xml);
        EXPECT_EQ(sentNamed("received"), receiptsBefore + (replay.answered ? 1 : 0)) << replay.name;
        ASSERT_EQ(effects.count("message"), messagesBefore + 1) << replay.name;
        // The carbon is the first copy of "m3" this client sees, so the claim that the event is
        // not fresh does not extend to it. The unread total after the loop shows that it was
        // counted.
        if (replay.name != "a copy another device received") {
            EXPECT_EQ(effects.last("message")->at("fresh"), false) << replay.name;
        }
    }
    // Only the first live copy and the carbon, both new, were counted.
    EXPECT_EQ(unread(), 2);
}

TEST_F(Router, InlineMediaLargerThanThisClientSendsIsNotKeptAndSaysSoOnce) {
    // Both sides of the limit, counted in bytes before encoding: exactly MAX_INLINE_FILE_BYTES is
    // kept, and one byte more is dropped.
    const std::string largest = base64::encode(std::vector<unsigned char>(MAX_INLINE_FILE_BYTES, 1));
    const std::string tooLarge = base64::encode(std::vector<unsigned char>(MAX_INLINE_FILE_BYTES + 1, 1));
    const auto picture = [](const std::string& id, const std::string& content) {
        return fromPeer(
            "id='" + id + "'",
            "<body>[photo]</body><image xmlns='veltra:media' mime='image/png'>" + content + "</image>");
    };
    feed(picture("fits", largest));
    ASSERT_TRUE(held("fits"));
    EXPECT_TRUE(held("fits")->hasMedia());

    // The message outlives its picture: it stays under its id with its text and without media, and
    // a separate notice tells the user why. The three copies of "big" share one id, and that has
    // to hold the notices at one.
    feed(picture("big", tooLarge));
    feed(picture("big", tooLarge));  // sent again: still one notice
    feed(archived("a1",
                  "<message xmlns='jabber:client' from='peer@localhost/phone' to='me@localhost' id='big'>"
                  "<body>[photo]</body><image xmlns='veltra:media' mime='image/png'>" +
                      tooLarge + "</image></message>"));
    ASSERT_TRUE(held("big"));
    EXPECT_FALSE(held("big")->hasMedia());
    EXPECT_EQ(held("big")->body, "[photo]");
    const auto conversation = model.conversation(std::string(PEER));
    std::vector<std::string> notices;
    for (const auto& message : conversation->messages) {
        // Notices are ordinary entries of the conversation with a flag set. Comparing the whole
        // list afterwards checks the wording and the number at once, and shows that the picture
        // that fits caused none.
        if (message->notice) notices.push_back(message->body);
    }
    EXPECT_EQ(notices, std::vector<std::string>{
                           "A picture larger than 4 MiB came inside this message and was not loaded."});
}

TEST_F(Router, AMessageHeldWhileTheUserWasAwayCountsAndIsAnsweredButIsMarkedDelayed) {
    feed(fromPeer("id='live'", "<body>now</body>"));
    EXPECT_EQ(effects.last("message")->at("delayed"), false);

    feed(fromPeer("id='held'",
                  "<body>while away</body><request xmlns='urn:xmpp:receipts'/>"
                  "<delay xmlns='urn:xmpp:delay' from='localhost' stamp='2026-12-01T10:00:00Z'/>"));
    const auto event = effects.last("message");
    EXPECT_EQ(event->at("fresh"), true);
    // The stamp lies years after the default clock, so the mark cannot come from the message
    // looking old: a delay element on a live stanza is enough. The archive is treated differently,
    // as its messages are not fresh.
    EXPECT_EQ(event->at("delayed"), true);
    // The sender still learns it arrived, and it still counts as unread.
    EXPECT_EQ(sentNamed("received"), 1U);
    // One for "live" and one for "held"; being delayed takes nothing away from the count.
    EXPECT_EQ(unread(), 2);
}

// A copy of what the user sent elsewhere belongs to the conversation with the addressee, although
// the user's own address is the sender. Filing it by sender would open a conversation of the user
// with themselves.
TEST_F(Router, OwnDevicesActInTheAddresseesConversationAndChangeNoStatus) {
    feed(carbon("sent",
                "<message xmlns='jabber:client' from='me@localhost/phone' to='peer@localhost' id='c1'>"
                "<body>from my phone</body></message>"));
    ASSERT_TRUE(held("c1"));
    EXPECT_EQ(held("c1")->from, OWN);
    EXPECT_EQ(effects.last("message")->at("fresh"), false);
    EXPECT_EQ(effects.last("message")->at("conversation"), PEER);
    // Zero and not minus one: the conversation was created by the copy, but the user's own words
    // are never unread.
    EXPECT_EQ(unread(), 0);
    EXPECT_EQ(model.conversation(std::string(OWN)), nullptr);

    // The phone's receipt and marker below name this id, a message of the user. If the router
    // ignored who wrote them, the user's own phone would mark the message delivered or read.
    ownMessage("own-1", DeliveryStatus::sending);
    feed(fromPeer("id='p1'", "<body>hello</body>"));
    // The user's phone acknowledges and reads the peer's message, and says it is typing.
    feed(carbon("sent",
                "<message xmlns='jabber:client' from='me@localhost/phone' to='peer@localhost'>"
                "<received xmlns='urn:xmpp:receipts' id='own-1'/></message>"));
    feed(carbon("sent",
                "<message xmlns='jabber:client' from='me@localhost/phone' to='peer@localhost'>"
                "<displayed xmlns='urn:xmpp:chat-markers:0' id='own-1'/>"
                "<composing xmlns='http://jabber.org/protocol/chatstates'/></message>"));
    EXPECT_EQ(held("own-1")->status, DeliveryStatus::sending);
    EXPECT_FALSE(model.conversation(std::string(PEER))->typing);
    // One sum for three event names: none of them may have been emitted, since the counts cannot
    // be negative.
    EXPECT_EQ(effects.count("receipt") + effects.count("read-marker") + effects.count("chat-state"), 0U);

    // The peer's own receipt, copied to the user's other device, does count.
    feed(carbon("received",
                "<message xmlns='jabber:client' from='peer@localhost/phone' to='me@localhost/phone'>"
                "<received xmlns='urn:xmpp:receipts' id='own-1'/></message>"));
    // The same kind of element that was ignored from the phone now works, because the peer wrote
    // it. What decides is the sender inside the copy, not the wrapper.
    EXPECT_EQ(held("own-1")->status, DeliveryStatus::delivered);
    EXPECT_EQ(effects.last("message-status")->at("status"), "delivered");
}

TEST_F(Router, OnlyMessagesCreateConversations) {
    // The ids named here belong to nothing held, and the last two stanzas that carry an id of
    // their own have no readable text of their own to show. Opening a conversation for such a
    // stanza would leave the user with an empty one.
    const std::vector<std::string> stanzas{
        fromPeer("", "<received xmlns='urn:xmpp:receipts' id='x'/>"),
        fromPeer("", "<displayed xmlns='urn:xmpp:chat-markers:0' id='x'/>"),
        fromPeer("", "<composing xmlns='urn:xmpp:chatstates'/>"),
        fromPeer("", "<retract xmlns='urn:xmpp:message-retract:1' id='x'/>"),
        fromPeer("id='c'", "<replace xmlns='urn:xmpp:message-correct:0' id='x'/>"),
        bounce("x"),
        fromPeer("id='e'", ""),
    };
    for (const auto& xml : stanzas) feed(xml);
    EXPECT_EQ(model.conversationCount(), 0U);
    EXPECT_EQ(effects.count("chat-state"), 0U);
    // Proves that the zero above is due to the stanzas and not to the setup: the same sender opens
    // a conversation as soon as there is a body.
    feed(fromPeer("id='m'", "<body>now</body>"));
    EXPECT_EQ(model.conversationCount(), 1U);
}

// Telling the peer that something was read needs the conversation to be visible at that moment.
// Being the active conversation in the model does not suffice, and the two are set independently
// here.
TEST_F(Router, ReadMarkerOnlyForTheConversationOnScreen) {
    feed(fromPeer("id='m1'", "<body>one</body>"));
    model.setActive(std::string(PEER));  // active, but the window is hidden or unfocused
    feed(fromPeer("id='m2'", "<body>two</body>"));
    EXPECT_EQ(sentNamed("displayed"), 0U);

    effects.onScreen = std::string(PEER);
    feed(fromPeer("id='m3'", "<body>three</body>"));
    ASSERT_EQ(sentNamed("displayed"), 1U);
    // The marker names the newest message. "m1" and "m2", which came in while nothing was on
    // screen, get no markers of their own, so one stanza goes out and not three.
    EXPECT_EQ(effects.sent.back().findChild("displayed", "urn:xmpp:chat-markers:0")->attribute("id"), "m3");
    // A replay on screen sends nothing more.
    feed(fromPeer("id='m3'", "<body>three</body>"));
    EXPECT_EQ(sentNamed("displayed"), 1U);
}

// The server's stanza id on the live copy and the id of the archive result are the same value,
// "srv-1". With no id attribute on either copy, this is the only thing that lets them be
// recognised as one message.
TEST_F(Router, IdlessStanzasMergeAcrossReplays) {
    feed(fromPeer("", "<stanza-id xmlns='urn:xmpp:sid:0' by='me@localhost' id='srv-1'/><body>hi</body>"));
    feed(archived("srv-1",
                  "<message xmlns='jabber:client' from='peer@localhost/phone' to='me@localhost'>"
                  "<body>hi</body></message>"));
    EXPECT_EQ(model.conversation(std::string(PEER))->messages.size(), 1U);
    // Nothing drawn means both copies found their id in the stanza. A random id for either would
    // have made two messages out of one.
    EXPECT_EQ(effects.drawn, 0);
    feed(fromPeer("", "<body>no id at all</body>"));
    EXPECT_EQ(effects.drawn, 1);
    EXPECT_TRUE(held("random-1"));
}

// A live message is dated by the local clock even if it carries a delay, and an archived one by
// the stamp of its archive wrapper. If that stamp cannot be read, the clock is used again.
TEST_F(Router, TimesAreArrivalForLiveAndTheArchivesForReplays) {
    effects.now = 5'000;
    feed(fromPeer("id='m1'",
                  "<body>offline</body><delay xmlns='urn:xmpp:delay' stamp='2001-01-01T00:00:00Z'/>"));
    EXPECT_EQ(held("m1")->timestamp, 5'000);
    feed(archived("a1",
                  "<message xmlns='jabber:client' from='peer@localhost' to='me@localhost' "
                  "id='m2'><body>x</body></message>",
                  "2001-01-01T00:00:01.5Z"));
    // 2001-01-01T00:00:00Z is 978'307'200'000 ms; the 1.5 seconds in the stamp add 1'500, so the
    // fraction has to survive parsing.
    EXPECT_EQ(held("m2")->timestamp, 978'307'201'500);
    feed(archived("a2",
                  "<message xmlns='jabber:client' from='peer@localhost' to='me@localhost' "
                  "id='m3'><body>x</body></message>",
                  "not a time"));
    EXPECT_EQ(held("m3")->timestamp, 5'000);
}

TEST_F(Router, APeerNeverTakesOverTheUsersMessages) {
    ownMessage("own-1", DeliveryStatus::sending);
    feed(fromPeer("id='own-1'", "<body>forged</body><request xmlns='urn:xmpp:receipts'/>"));
    // Handed over as decrypted on purpose: a correction in the clear is refused anyway, so only
    // this shows that the sender has to match the author as well.
    feedDecrypted(
        fromPeer("id='p2'", "<body>fix</body><replace xmlns='urn:xmpp:message-correct:0' id='own-1'/>"));
    feed(fromPeer("", "<retract xmlns='urn:xmpp:message-retract:1' id='own-1'/>"));
    // The same attempt through the other name of the message, its origin id. Both retractions have
    // to fail.
    feed(fromPeer("", "<retract xmlns='urn:xmpp:message-retract:1' id='origin-own-1'/>"));
    ASSERT_TRUE(held("own-1"));
    EXPECT_EQ(held("own-1")->from, OWN);
    EXPECT_EQ(held("own-1")->body, "mine");
    // The forged message did ask for a receipt. Sending one would confirm a message that was not
    // accepted.
    EXPECT_EQ(sentNamed("received"), 0U);
}

TEST_F(Router, RetractionBeforeItsMessage) {
    // A retraction alone opens no conversation, so the one below needs an existing conversation to
    // act in.
    feed(fromPeer("id='r'", "<body>x</body>"));  // the conversation exists
    feed(fromPeer("", "<retract xmlns='urn:xmpp:message-retract:1' id='late'/>"));
    feed(fromPeer("id='late'", "<body>withdrawn</body>"));
    // The retraction came first and named an id nobody held. It has to be remembered, or the
    // message would appear although its sender had withdrawn it.
    EXPECT_EQ(held("late"), nullptr);
    // Corrections of another message keep working.
    feedDecrypted(
        fromPeer("id='c1'", "<body>fixed</body><replace xmlns='urn:xmpp:message-correct:0' id='r'/>"));
    EXPECT_EQ(held("r")->body, "fixed");
    // The corrected message stays under its first id, "r", and the correction's target is noted in
    // editOf, so here both are the same.
    EXPECT_EQ(held("r")->editOf, "r");
}

TEST_F(Router, CorrectionsCountOnlyFromDecryptedPayloads) {
    feed(fromPeer("id='r'", "<body>first</body>"));
    const std::string correction =
        fromPeer("id='c2'", "<body>changed</body><replace xmlns='urn:xmpp:message-correct:0' id='r'/>");
    feed(correction);
    EXPECT_EQ(held("r")->body, "first") << "a correction in the clear could come from anybody";
    // The refused correction is dropped whole; it does not show up as a message of its own either.
    EXPECT_EQ(held("c2"), nullptr);
    // The very same stanza and id as before. The refusal must leave no trace that would make this
    // copy count as already seen.
    feedDecrypted(correction);
    EXPECT_EQ(held("r")->body, "changed");
}

// A message in the clear says so, and never stands in for, threads into or corrects what came
// encrypted: anybody who knows an id could have sent it.
TEST_F(Router, TextInTheClearSaysSoAndNeverStandsInForEncryptedMessages) {
    feed(fromPeer("id='plain-1'", "<body>from a foreign client</body>"));
    feedDecrypted(fromPeer("id='sealed-1'", "<body>sealed</body>"));
    EXPECT_EQ(held("plain-1")->encryption, Encryption::plain);
    EXPECT_EQ(held("sealed-1")->encryption, Encryption::openpgp);

    // The same id in the clear: the encrypted text stays.
    feed(fromPeer("id='sealed-1'", "<body>substitute</body>"));
    EXPECT_EQ(held("sealed-1")->body, "sealed");
    EXPECT_EQ(held("sealed-1")->encryption, Encryption::openpgp);
    // A placeholder waits for an encrypted copy, not for any text under its id.
    auto placeholder = readInboundStanza(
        xmpp::parseElement(fromPeer("id='sealed-2'", "<openpgp xmlns='urn:xmpp:openpgp:0'>AAAA</openpgp>")),
        OWN);
    ASSERT_TRUE(placeholder);
    // Enters a message that could not be opened as a placeholder under its id. It is called
    // directly here because no decryption takes place in this fixture.
    router.applyUndecryptable(*placeholder);
    feed(fromPeer("id='sealed-2'", "<body>substitute</body>"));
    EXPECT_TRUE(held("sealed-2")->undecryptable);
    feedDecrypted(fromPeer("id='sealed-2'", "<body>opened</body>"));
    EXPECT_EQ(held("sealed-2")->body, "opened");

    struct Case {
        const char* id;
        const char* target;
        bool encrypted;
        std::optional<std::string> threadedTo;
    };
    // A reply threads if it was encrypted or if its target is held in the clear. A clear reply to
    // an encrypted or unknown message keeps its text but loses the link: "r1" and "r2" arrive with
    // no replyTo, "r3" and "r4" with their targets.
    const Case replies[] = {
        {"r1", "sealed-1", false, std::nullopt},
        {"r2", "unknown", false, std::nullopt},
        {"r3", "plain-1", false, "plain-1"},
        {"r4", "sealed-1", true, "sealed-1"},
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.id);
        const std::string xml = fromPeer(std::string("id='") + reply.id + "'",
                                         std::string("<body>re</body><reply xmlns='urn:xmpp:reply:0' id='") +
                                             reply.target + "' to='peer@localhost/phone'/>");
        reply.encrypted ? feedDecrypted(xml) : feed(xml);
        ASSERT_TRUE(held(reply.id));
        EXPECT_EQ(held(reply.id)->replyTo, reply.threadedTo);
    }
    // Corrections in the clear were refused before (CorrectionsCountOnlyFromDecryptedPayloads).
}

TEST_F(Router, ACorrectionsReceiptNamesTheCorrectionAndPlaceholdersAreNotMarkedRead) {
    // On screen from the start, so each readable message may be marked at once; the counts of
    // "displayed" below rely on it.
    effects.onScreen = std::string(PEER);
    feedDecrypted(fromPeer("id='m1'", "<body>frist</body>"));
    ASSERT_EQ(sentNamed("displayed"), 1U);
    feedDecrypted(fromPeer("id='c1'",
                           "<body>first</body><replace xmlns='urn:xmpp:message-correct:0' id='m1'/>"
                           "<request xmlns='urn:xmpp:receipts'/>"));
    EXPECT_EQ(held("m1")->body, "first");
    ASSERT_EQ(sentNamed("received"), 1U);
    // The receipt is for the stanza that asked, "c1", and not for the message it changed. It is
    // also the last stanza sent, so no marker followed for the correction.
    EXPECT_EQ(effects.sent.back().findChild("received", "urn:xmpp:receipts")->attribute("id"), "c1");

    auto placeholder = readInboundStanza(
        xmpp::parseElement(fromPeer("id='u1'", "<openpgp xmlns='urn:xmpp:openpgp:0'>AAAA</openpgp>")), OWN);
    ASSERT_TRUE(placeholder);
    router.applyUndecryptable(*placeholder);
    // Asks for the marker outright, as opening the conversation would, so its absence is not just
    // a matter of timing.
    router.markRead(std::string(PEER));
    EXPECT_EQ(sentNamed("displayed"), 1U) << "no marker for a message nobody could read";
    // The placeholder must stay unmarked. If it counted as read, its readable copy would find the
    // marker already dealt with and the peer would not hear of it.
    EXPECT_FALSE(held("u1")->markedRead);
    // Its readable copy is read, and marked.
    feedDecrypted(fromPeer("id='u1'", "<body>now readable</body>"));
    ASSERT_EQ(sentNamed("displayed"), 2U);
    EXPECT_EQ(effects.sent.back().findChild("displayed", "urn:xmpp:chat-markers:0")->attribute("id"), "u1");
}

// Who may delete what: a notice from the user's own account removes the conversation it names,
// except the user's own, while a notice from a peer removes the conversation with that peer,
// whatever it names.
TEST_F(Router, ConversationDeletionNotices) {
    const std::string other = "other@localhost";
    const auto notice = [](const std::string& from, const std::string& attributes) {
        return "<message xmlns='jabber:client' type='headline' from='" + from +
               "' to='me@localhost/desk'><conversation-deleted xmlns='urn:yourapp:conversation-delete:1' " +
               attributes + "/></message>";
    };
    struct Case {
        const char* name;
        std::string stanza;
        std::vector<std::string> removed;
    };
    const std::vector<Case> cases = {
        {"own notice names the conversation",
         notice("me@localhost", "conversation-id='other@localhost'"),
         {other}},
        {"own notice without a conversation id", notice("me@localhost", ""), {}},
        {"own notice naming the own conversation",
         notice("me@localhost", "conversation-id='me@localhost'"),
         {}},
        {"peer notice: only the peer's conversation, whatever it names",
         notice("peer@localhost", "conversation-id='other@localhost'"),
         {std::string(PEER)}},
        {"peer notice naming the user",
         notice("peer@localhost", "conversation-id='me@localhost'"),
         {std::string(PEER)}},
        {"replayed from the archive: nothing held came after it",
         archived("a1",
                  "<message xmlns='jabber:client' type='headline' from='me@localhost' to='me@localhost'>"
                  "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1' "
                  "conversation-id='other@localhost'/></message>"),
         {other}},
        {"replayed from the archive, naming the own conversation",
         archived("a1",
                  "<message xmlns='jabber:client' type='headline' from='me@localhost' to='me@localhost'>"
                  "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1' "
                  "conversation-id='me@localhost'/></message>"),
         {}},
        {"inside an error",
         "<message xmlns='jabber:client' type='error' from='me@localhost' to='me@localhost/desk'>"
         "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1' conversation-id='other@localhost'/>"
         "<error type='cancel'><service-unavailable "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own model and router, since a removal would otherwise carry over to
        // the next row. The recorded effects are shared, but nothing here reads them.
        NoPersistence freshSink;
        ConversationModel freshModel(freshSink);
        freshModel.setOwnJid(std::string(OWN));
        InboundRouter freshRouter(freshModel, effects);
        // All three conversations exist beforehand and are empty, so there is something to remove
        // by mistake, and no message that could be later than an archived notice.
        for (const std::string& jid : {std::string(OWN), std::string(PEER), other})
            freshModel.ensureConversation(jid);
        auto stanza = readInboundStanza(xmpp::parseElement(c.stanza), OWN);
        ASSERT_TRUE(stanza);
        freshRouter.apply(*stanza, false);
        for (const std::string& jid : {std::string(OWN), std::string(PEER), other}) {
            // Each address is checked in both directions: the listed ones must be gone and the
            // others must still be there.
            const bool gone = std::find(c.removed.begin(), c.removed.end(), jid) != c.removed.end();
            EXPECT_EQ(freshModel.conversation(jid) == nullptr, gone) << jid;
        }
    }
}

// A device offline at the deletion replays the archive: the notice sits between what the
// conversation held before it and what was said after it.
TEST_F(Router, AReplayedDeletionNoticeRemovesOnlyWhatCameBeforeIt) {
    // Serves both as a live stanza and as the inner message of an archive result, so one id can
    // arrive both ways.
    const auto peerSays = [](const std::string& id, const std::string& body) {
        return "<message xmlns='jabber:client' type='chat' from='peer@localhost/phone' to='me@localhost' "
               "id='" +
               id + "'><body>" + body + "</body></message>";
    };
    const auto deletedByPeer = [](const std::string& stamp) {
        // The stamp goes into the archive id as well, which keeps the three notices apart; under
        // one id they could pass for replays of each other.
        return archived("n-" + stamp,
                        "<message xmlns='jabber:client' type='headline' from='peer@localhost' "
                        "to='me@localhost'><conversation-deleted xmlns='urn:yourapp:conversation-delete:1' "
                        "conversation-id='me@localhost'/></message>",
                        stamp);
    };
    feed(peerSays("before", "said before"));  // live, at effects.now
    feed(archived("a1", peerSays("older", "archived before"), "2023-11-14T22:13:19.000Z"));
    feed(archived("a2", peerSays("after", "said after"), "2023-11-14T22:13:21.000Z"));
    // Moves the clock to 22:13:21.5. The order in time is then older (:19), before (:20), the
    // first deletion (:20.5), after (:21) and later (:21.5).
    effects.now += 1500;
    feed(peerSays("later", "live after"));
    ASSERT_EQ(unread(), 2) << "archived messages are not news";

    // 1'700'000'000'000 ms is 2023-11-14T22:13:20Z: the live message came in before the deletion.
    feed(deletedByPeer("2023-11-14T22:13:20.500Z"));
    EXPECT_FALSE(held("before"));
    EXPECT_FALSE(held("older"));
    ASSERT_TRUE(held("after"));
    ASSERT_TRUE(held("later"));
    // Of the two live messages that were counted, "before" is gone, so its share of the unread
    // count has to go with it.
    EXPECT_EQ(unread(), 1);
    // Had "before" come after the deletion, stamped by a clock behind the server's, its archive
    // copy would follow the notice in the replay and bring it back.
    feed(archived("a3", peerSays("before", "said before"), "2023-11-14T22:13:20.800Z"));
    // Stamped :20.8, after the deletion at :20.5, so it is let in again. A deletion does not bar
    // an id the way a retraction does; it only removes by time.
    EXPECT_TRUE(held("before"));

    // Deleting again covers the rest; the conversation goes with its last message.
    feed(deletedByPeer("2023-11-14T22:13:22.000Z"));
    // At :22 the notice covers the three that are left, stamped :20.8, :21 and :21.5. An emptied
    // conversation is removed, not kept as an empty entry.
    EXPECT_EQ(model.conversation(std::string(PEER)), nullptr);
    EXPECT_EQ(model.totalUnread(), 0);
    // And once more, about a conversation no longer held: nothing to do, nothing breaks.
    feed(deletedByPeer("2023-11-14T22:13:23.000Z"));
    EXPECT_EQ(model.conversation(std::string(PEER)), nullptr);
}

TEST_F(Router, AnArchiveCopyOfAnOwnMessageSaysOnlyThatTheServerHasIt) {
    ownMessage("own-1", DeliveryStatus::sending);
    feed(archived("a1",
                  "<message xmlns='jabber:client' type='chat' from='me@localhost/desk' "
                  "to='peer@localhost' id='own-1'><body>mine</body></message>"));
    // Sending becomes sent and no more: the archive proves that the server took the message, not
    // that the peer's device has it.
    EXPECT_EQ(held("own-1")->status, DeliveryStatus::sent);
    ASSERT_TRUE(effects.last("message-status"));
    EXPECT_EQ((*effects.last("message-status"))["status"], "sent");
    feed(fromPeer("", "<received xmlns='urn:xmpp:receipts' id='own-1'/>"));
    // The step to sent must not block later evidence, so the peer's receipt still raises the
    // status.
    EXPECT_EQ(held("own-1")->status, DeliveryStatus::delivered);
}

// One marker stands for what came before it: "m1", "m3" and "m4" become read. "m1" jumps there
// from sending, since having been read implies arrival.
TEST_F(Router, AReadMarkerReadsTheUsersEarlierMessagesButNotFailedOnes) {
    ownMessage("m1", DeliveryStatus::sending);
    ownMessage("m2", DeliveryStatus::failed);
    ownMessage("m3", DeliveryStatus::delivered);
    feed(fromPeer("id='p1'", "<body>in between</body>"));
    ownMessage("m4", DeliveryStatus::delivered);
    ownMessage("m5", DeliveryStatus::sending);
    feed(fromPeer("", "<displayed xmlns='urn:xmpp:chat-markers:0' id='m4'/>"));
    EXPECT_EQ(held("m1")->status, DeliveryStatus::read);
    // A failed message did not reach the peer as far as is known, and a marker on a later one says
    // nothing about it.
    EXPECT_EQ(held("m2")->status, DeliveryStatus::failed);
    EXPECT_EQ(held("m3")->status, DeliveryStatus::read);
    EXPECT_EQ(held("m4")->status, DeliveryStatus::read);
    // Inserted after "m4" with the same timestamp, so it counts as later by position and stays as
    // it was.
    EXPECT_EQ(held("m5")->status, DeliveryStatus::sending);
    // One event for each message that changed, "m1", "m3" and "m4"; the untouched ones are not
    // reported.
    EXPECT_EQ(effects.count("message-status"), 3U);
    // The user's other device reading changes nothing of the user's own messages.
    feed(carbon("sent",
                "<message xmlns='jabber:client' from='me@localhost/phone' to='peer@localhost'>"
                "<displayed xmlns='urn:xmpp:chat-markers:0' id='m5'/></message>"));
    EXPECT_EQ(held("m5")->status, DeliveryStatus::sending);
}

}  // namespace
}  // namespace veltra::messaging
