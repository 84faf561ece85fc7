// The inbound reader: stanzas written as they arrive, and what the service gets to apply.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/messaging/service/inbound_stanza.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {
namespace {

// Checks how a raw message element becomes an InboundStanza, or nothing if it is refused. Most
// tests are tables of XML strings that go through read() and are compared field by field. They
// settle which wrapper is believed and from whom, which of several ids names the message, whose
// time counts, and what is turned away. No model or router takes part, so a failure here lies in
// parsing or in the reader.
constexpr std::string_view OWN = "me@localhost";

xmpp::Element parse(const std::string& xml) {
    return xmpp::parseElement(xml);
}

// The own address is a parameter because the reader's decisions on carbons, archive results and
// stanza ids depend on it.
std::optional<InboundStanza> read(const std::string& xml, std::string_view own = OWN) {
    return readInboundStanza(parse(xml), own);
}

// One-byte characters make the length in characters equal to the length in bytes. The repeated
// letter also lets the refusal test notice content that has leaked into a reason.
std::string longText(std::size_t bytes) {
    return std::string(bytes, 'x');
}

// A live message from the peer with the given attributes (after `from`) and children.
std::string live(const std::string& attributes, const std::string& children) {
    // Sets no type, so a test can add its own, such as groupchat, through the attributes without
    // repeating one.
    return "<message xmlns='jabber:client' from='peer@localhost/phone' to='me@localhost/desk' " + attributes +
           ">" + children + "</message>";
}

// The order of preference is the id attribute, the origin id, the stanza id given by the user's
// own server and last the id of the archive result. originId is reported on its own as well: in
// the first row the id is "m1" and the origin id is still "o1".
TEST(InboundStanza, IdentityTakesTheFirstIdPresent) {
    struct Case {
        std::string name;
        std::string xml;
        std::optional<std::string> id;
        std::optional<std::string> originId;
    };
    const std::string origin = "<origin-id xmlns='urn:xmpp:sid:0' id='o1'/>";
    const std::string ownStanzaId = "<stanza-id xmlns='urn:xmpp:sid:0' by='me@localhost' id='s-own'/>";
    // The same address as above in other letter case; it has to count as the user's own server.
    const std::string ownStanzaIdUpper = "<stanza-id xmlns='urn:xmpp:sid:0' by='ME@LocalHost' id='s-own'/>";
    // Anybody can write a stanza id into a message. Taking one that names another address would
    // let the sender choose the identity under which the message is filed.
    const std::string peerStanzaId = "<stanza-id xmlns='urn:xmpp:sid:0' by='peer@localhost' id='s-peer'/>";
    const std::vector<Case> cases{
        {"stanza id wins", live("id='m1'", origin + ownStanzaId + "<body>x</body>"), "m1", "o1"},
        {"origin id next", live("", origin + ownStanzaId + "<body>x</body>"), "o1", "o1"},
        {"empty id attribute counts as none", live("id=''", origin + "<body>x</body>"), "o1", "o1"},
        {"own server's stanza id next", live("", ownStanzaId + "<body>x</body>"), "s-own", std::nullopt},
        {"own JID compared ignoring case", live("", ownStanzaIdUpper + "<body>x</body>"), "s-own",
         std::nullopt},
        {"a stanza id by anybody else is not ours", live("", peerStanzaId + "<body>x</body>"), std::nullopt,
         std::nullopt},
        {"two claims by the own server are a forgery",
         live("",
              ownStanzaId + "<stanza-id xmlns='urn:xmpp:sid:0' by='me@localhost' id='s2'/><body>x</body>"),
         std::nullopt, std::nullopt},
        {"archive result id last",
         "<message xmlns='jabber:client'><result xmlns='urn:xmpp:mam:2' queryid='q' id='arch-1'>"
         "<forwarded xmlns='urn:xmpp:forward:0'><message xmlns='jabber:client' from='peer@localhost/p' "
         "to='me@localhost'><body>x</body></message></forwarded></result></message>",
         "arch-1", std::nullopt},
        {"archived message keeps its own id",
         "<message xmlns='jabber:client'><result xmlns='urn:xmpp:mam:2' queryid='q' id='arch-1'>"
         "<forwarded xmlns='urn:xmpp:forward:0'><message xmlns='jabber:client' from='peer@localhost/p' "
         "to='me@localhost' id='m7'><origin-id xmlns='urn:xmpp:sid:0' id='o7'/><body>x</body></message>"
         "</forwarded></result></message>",
         "m7", "o7"},
        {"none at all", live("", "<body>x</body>"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto stanza = read(c.xml);
        // A message without a usable id is still accepted, with an empty optional. Finding it a
        // name is left to whoever applies the stanza.
        ASSERT_TRUE(stanza) << c.name;
        EXPECT_EQ(stanza->id, c.id) << c.name;
        EXPECT_EQ(stanza->originId, c.originId) << c.name;
    }
}

// The id of a bounce is that of the message that failed, so it can be matched with the one sent.
TEST(InboundStanza, BouncesAreMarkedAndKeepTheBouncedId) {
    auto bounce = read(
        "<message xmlns='jabber:client' type='error' from='nobody@localhost' to='me@localhost/desk' id='m1'>"
        "<body>hello</body><error type='cancel'><service-unavailable "
        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>");
    ASSERT_TRUE(bounce);
    EXPECT_TRUE(bounce->bounce);
    EXPECT_EQ(bounce->id, "m1");
    EXPECT_EQ(bounce->sender, "nobody@localhost");
    EXPECT_EQ(bounce->peer(OWN), "nobody@localhost");

    // The inner message has type='error' and no error element, which is enough. Its own id, "m2",
    // wins over the archive's "a1"; with "a1" the failed message could not be found.
    auto archived = read(
        "<message xmlns='jabber:client' from='me@localhost'><result xmlns='urn:xmpp:mam:2' id='a1'>"
        "<forwarded xmlns='urn:xmpp:forward:0'><message xmlns='jabber:client' type='error' "
        "from='nobody@localhost' to='me@localhost' id='m2'/></forwarded></result></message>");
    ASSERT_TRUE(archived);
    EXPECT_TRUE(archived->bounce);
    EXPECT_EQ(archived->origin, InboundOrigin::archive);
    EXPECT_EQ(archived->id, "m2");

    auto chat = read(live("type='chat' id='m3'", "<body>x</body>"));
    ASSERT_TRUE(chat);
    EXPECT_FALSE(chat->bounce);
}

// A copy lets its wrapper speak for somebody else, so both layers are checked: the wrapper has to
// come from the user's bare address, and the inner message has to be from the user for "sent" and
// to the user for "received".
TEST(InboundStanza, CarbonsAreAcceptedOnlyFromTheOwnAccount) {
    // The addressee is written in mixed case and expected back as "peer@localhost", so the
    // conversation does not depend on how another device spelled it.
    const std::string sentInner =
        "<forwarded xmlns='urn:xmpp:forward:0'><message xmlns='jabber:client' from='me@localhost/phone' "
        "to='Peer@LocalHost' id='m1'><body>from my phone</body></message></forwarded>";
    const std::string receivedInner =
        "<forwarded xmlns='urn:xmpp:forward:0'><message xmlns='jabber:client' from='peer@localhost/p' "
        "to='me@localhost/phone' id='m2'><body>to my phone</body></message></forwarded>";
    // `from` is a whole attribute and not just a value, which makes it possible to leave it out.
    auto wrap = [](const std::string& from, const std::string& direction, const std::string& inner) {
        return "<message xmlns='jabber:client' " + from + " to='me@localhost/desk'><" + direction +
               " xmlns='urn:xmpp:carbons:2'>" + inner + "</" + direction + "></message>";
    };
    struct Case {
        std::string name;
        std::string xml;
        std::optional<InboundOrigin> origin;  // nullopt: refused
        std::string sender;
        std::string peer;
    };
    const std::vector<Case> cases{
        {"sent from another device", wrap("from='me@localhost'", "sent", sentInner),
         InboundOrigin::carbonSent, "me@localhost", "peer@localhost"},
        {"received on another device", wrap("from='me@localhost'", "received", receivedInner),
         InboundOrigin::carbonReceived, "peer@localhost", "peer@localhost"},
        {"own account in another case", wrap("from='ME@localhost'", "sent", sentInner),
         InboundOrigin::carbonSent, "me@localhost", "peer@localhost"},
        {"from a peer", wrap("from='peer@localhost'", "received", receivedInner), std::nullopt, "", ""},
        {"from an own full JID", wrap("from='me@localhost/phone'", "sent", sentInner), std::nullopt, "", ""},
        {"without from", wrap("", "sent", sentInner), std::nullopt, "", ""},
        {"from the server", wrap("from='localhost'", "sent", sentInner), std::nullopt, "", ""},
        {"sent copy written by somebody else", wrap("from='me@localhost'", "sent", receivedInner),
         std::nullopt, "", ""},
        {"received copy addressed to somebody else",
         wrap("from='me@localhost'", "received",
              "<forwarded xmlns='urn:xmpp:forward:0'><message xmlns='jabber:client' from='peer@localhost' "
              "to='other@localhost'><body>x</body></message></forwarded>"),
         std::nullopt, "", ""},
        {"wrapper without a message",
         wrap("from='me@localhost'", "sent", "<forwarded xmlns='urn:xmpp:forward:0'/>"), std::nullopt, "",
         ""},
    };
    for (const auto& c : cases) {
        auto stanza = read(c.xml);
        // Compares only whether the stanza was accepted, and stops the test if not, so the lines
        // below can rely on both optionals being filled or both being empty.
        ASSERT_EQ(stanza.has_value(), c.origin.has_value()) << c.name;
        if (!stanza) continue;
        EXPECT_EQ(stanza->origin, *c.origin) << c.name;
        EXPECT_EQ(stanza->sender, c.sender) << c.name;
        // For a sent copy the peer is the addressee, for a received one the sender. The first two
        // rows give the same peer by these two routes.
        EXPECT_EQ(stanza->peer(OWN), c.peer) << c.name;
    }
    // Before sign-in nobody can be told from the own account.
    EXPECT_FALSE(read(wrap("from='me@localhost'", "sent", sentInner), ""));
}

// Unlike a carbon, an archive result may come without a `from`. If there is one, it has to be the
// user's bare address; a full address of the same account is refused.
TEST(InboundStanza, ArchiveResultsComeOnlyFromTheOwnArchive) {
    // The inner message carries a delay of its own, from 2001. It is there to be ignored: a reader
    // that took the first delay it found at any depth would show that year in the rows without a
    // usable stamp.
    auto result = [](const std::string& from, const std::string& delay) {
        return "<message xmlns='jabber:client' " + from +
               " to='me@localhost/desk'><result xmlns='urn:xmpp:mam:2' queryid='veltra-q' id='arch-9'>"
               "<forwarded xmlns='urn:xmpp:forward:0'>" +
               delay +
               "<message xmlns='jabber:client' from='peer@localhost/p' to='me@localhost' id='m9'>"
               "<body>old</body><delay xmlns='urn:xmpp:delay' stamp='2001-01-01T00:00:00Z'/></message>"
               "</forwarded></result></message>";
    };
    // 2026-01-02T03:04:05Z is 1767323045 seconds after the epoch; with the fraction .678 this
    // gives the 1767323045678 ms expected below.
    const std::string stamp = "<delay xmlns='urn:xmpp:delay' stamp='2026-01-02T03:04:05.678Z'/>";
    struct Case {
        std::string name;
        std::string xml;
        bool accepted;
        std::optional<std::int64_t> stampMs;
    };
    const std::vector<Case> cases{
        {"no from", result("", stamp), true, 1767323045678},
        {"own bare JID", result("from='me@localhost'", stamp), true, 1767323045678},
        {"bad stamp reads as none", result("", "<delay xmlns='urn:xmpp:delay' stamp='yesterday'/>"), true,
         std::nullopt},
        {"no stamp", result("", ""), true, std::nullopt},
        {"a peer's archive", result("from='peer@localhost'", stamp), false, std::nullopt},
        {"own full JID", result("from='me@localhost/desk'", stamp), false, std::nullopt},
        {"unparsable from", result("from='@@'", stamp), false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto stanza = read(c.xml);
        ASSERT_EQ(stanza.has_value(), c.accepted) << c.name;
        if (!stanza) continue;
        EXPECT_EQ(stanza->origin, InboundOrigin::archive) << c.name;
        // The id of the result and the query it answers are kept beside the message's own id,
        // "m9", and do not replace it.
        EXPECT_EQ(stanza->archiveId, "arch-9") << c.name;
        EXPECT_EQ(stanza->queryId, "veltra-q") << c.name;
        // The wrapper's stamp is the archive time; the inner message's own delay is not used.
        EXPECT_EQ(stanza->archiveStampMs, c.stampMs) << c.name;
        EXPECT_EQ(stanza->body, "old") << c.name;
    }
    EXPECT_FALSE(read(result("", stamp), ""));
    // The wrapper is in order but holds no forwarded message, so there is nothing to hand on.
    EXPECT_FALSE(read("<message xmlns='jabber:client'><result xmlns='urn:xmpp:mam:2' id='a'/></message>"));
}

// A delay on a live message says that it was held somewhere, which is not an archive time. Filling
// archiveStampMs from it would let a sender choose the date of the message.
TEST(InboundStanza, LiveDelayIsNotAnArchiveTime) {
    auto stanza =
        read(live("id='m1'", "<body>x</body><delay xmlns='urn:xmpp:delay' stamp='2001-01-01T00:00:00Z'/>"));
    ASSERT_TRUE(stanza);
    EXPECT_EQ(stanza->origin, InboundOrigin::live);
    EXPECT_EQ(stanza->archiveStampMs, std::nullopt);
}

// Each row breaks one thing in an otherwise readable stanza. The stanza is refused whole; no field
// is cut short or repaired.
TEST(InboundStanza, RefusesMalformedAndOversizedInput) {
    struct Case {
        std::string name;
        std::string xml;
    };
    const std::vector<Case> cases{
        {"presence", "<presence xmlns='jabber:client' from='peer@localhost'/>"},
        {"message outside the client namespace",
         "<message xmlns='urn:other' from='peer@localhost'><body>x</body></message>"},
        {"no from", "<message xmlns='jabber:client' to='me@localhost'><body>x</body></message>"},
        {"empty from", "<message xmlns='jabber:client' from=''><body>x</body></message>"},
        {"bad from", "<message xmlns='jabber:client' from='a@b@c'><body>x</body></message>"},
        {"from with a space in the local part",
         "<message xmlns='jabber:client' from='a b@localhost'><body>x</body></message>"},
        {"overlong from",
         "<message xmlns='jabber:client' from='" + longText(4000) + "@localhost'><body>x</body></message>"},
        {"bad to",
         "<message xmlns='jabber:client' from='peer@localhost' to='@localhost'><body>x</body></message>"},
        {"overlong id", live("id='" + longText(300) + "'", "<body>x</body>")},
        {"oversized body", live("id='m1'", "<body>" + longText(MAX_BODY_BYTES + 1) + "</body>")},
        {"group chat", live("type='groupchat' id='m1'", "<body>x</body>")},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so a reason left by the row before cannot satisfy the check
        // that this one gives its own.
        std::string reason;
        EXPECT_FALSE(readInboundStanza(parse(c.xml), OWN, &reason)) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
        // The overlong address, id and body are all runs of x, so four in a row would betray that
        // part of the input was copied into the reason, which may end up in a log.
        EXPECT_EQ(reason.find("xxxx"), std::string::npos) << c.name;  // never the content
    }
}

// Addresses come out in lower case and without the resource, so "Peer@LOCALHOST/Phone" and
// "peer@localhost" lead to one conversation.
TEST(InboundStanza, NormalisesAddresses) {
    auto stanza = read(
        "<message xmlns='jabber:client' from='Peer@LOCALHOST/Phone' to='ME@localhost/desk' "
        "id='m1'><body>x</body></message>");
    ASSERT_TRUE(stanza);
    EXPECT_EQ(stanza->sender, "peer@localhost");
    EXPECT_EQ(stanza->addressee, "me@localhost");
    auto noTo = read("<message xmlns='jabber:client' from='peer@localhost'><body>x</body></message>");
    // A missing `to` is accepted, whereas a malformed one is refused in the table above.
    ASSERT_TRUE(noTo);
    EXPECT_EQ(noTo->addressee, "");
}

// Puts each element the reader knows into one message, apart from the encrypted payload, to show
// that none hides another. The ids all differ, so a value that ends up in the wrong field is
// noticed.
TEST(InboundStanza, ReadsEveryPieceThroughTheWireModules) {
    auto stanza = read(live("id='m1'",
                            "<body>hi</body><request xmlns='urn:xmpp:receipts'/>"
                            "<received xmlns='urn:xmpp:receipts' id='r1'/>"
                            "<displayed xmlns='urn:xmpp:chat-markers:0' id='d1'/>"
                            "<composing xmlns='http://jabber.org/protocol/chatstates'/>"
                            "<reply xmlns='urn:xmpp:reply:0' id='p1'/>"
                            "<replace xmlns='urn:xmpp:message-correct:0' id='c1'/>"
                            "<retract xmlns='urn:xmpp:message-retract:1' id='t1'/>"
                            "<retracted xmlns='urn:xmpp:message-retract:1' id='t2'/>"
                            "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1' "
                            "conversation-id='peer@localhost'/>"
                            "<audio xmlns='veltra:media' mime='audio/mp4' duration='3' src='https://x/y'/>"));
    ASSERT_TRUE(stanza);
    EXPECT_EQ(stanza->body, "hi");
    EXPECT_TRUE(stanza->receiptRequested);
    EXPECT_EQ(stanza->receiptFor, "r1");
    EXPECT_EQ(stanza->displayedFor, "d1");
    EXPECT_EQ(stanza->chatState, ChatState::composing);
    ASSERT_TRUE(stanza->reply);
    EXPECT_EQ(stanza->reply->id, "p1");
    EXPECT_EQ(stanza->correctionTarget, "c1");
    // "retract" and "retracted" share a namespace and differ only in name. The first asks for a
    // removal and the second is the trace of one in the archive, hence "t1" here and "t2" below.
    EXPECT_EQ(stanza->retractionTarget, "t1");
    ASSERT_TRUE(stanza->archiveTombstone);
    EXPECT_EQ(stanza->archiveTombstone->retractedId, "t2");
    ASSERT_TRUE(stanza->conversationDeleted);
    ASSERT_TRUE(stanza->media);
    // The kind follows from the audio element; the message has no separate field that says voice.
    EXPECT_EQ(stanza->media->kind, MediaKind::voice);
    EXPECT_FALSE(stanza->encryptedPayload);

    auto empty = read(live("id='m2'", "<body></body>"));
    ASSERT_TRUE(empty);
    // An empty body reads as no body, so such a stanza cannot be mistaken for a message with text.
    EXPECT_EQ(empty->body, std::nullopt);

    auto encrypted = read(live("id='m3'", "<openpgp xmlns='urn:xmpp:openpgp:0'>AAAA</openpgp>"));
    ASSERT_TRUE(encrypted);
    EXPECT_TRUE(encrypted->encryptedPayload);
    ASSERT_TRUE(encrypted->encryptedMessage);
    // The whole message element is kept, not only the payload, so its id and addresses are still
    // at hand when it is decrypted.
    EXPECT_EQ(encrypted->encryptedMessage->attribute("id"), "m3");
}

}  // namespace
}  // namespace veltra::messaging
