// The readers and builders whose element names another message by id: receipts, displayed
// markers, origin ids, archive stanza ids, corrections and replies.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/messaging/wire/chat_markers.hpp"
#include "client/messaging/wire/corrections.hpp"
#include "client/messaging/wire/delivery_receipts.hpp"
#include "client/messaging/wire/replies.hpp"
#include "client/messaging/wire/stable_ids.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "tests/client/messaging/wire/wire_fixtures.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {
namespace {

using testing::messageWith;
using testing::repeated;

struct IdReader {
    std::string label;
    std::string element;
    std::string ns;
    std::function<std::optional<std::string>(const xmpp::Element&)> read;
};

std::vector<IdReader> idReaders() {
    return {
        {"receipt", "received", "urn:xmpp:receipts", receiptAcknowledgedId},
        {"marker", "displayed", "urn:xmpp:chat-markers:0", displayedMarkerId},
        {"origin id", "origin-id", "urn:xmpp:sid:0", readOriginId},
        {"correction", "replace", "urn:xmpp:message-correct:0", readCorrectionTarget},
        {"reply", "reply", "urn:xmpp:reply:0",
         [](const xmpp::Element& message) -> std::optional<std::string> {
             auto reply = readReply(message);
             if (!reply) return std::nullopt;
             return reply->id;
         }},
    };
}

TEST(IdReferences, EveryReaderTakesOnlyAUsableIdOfItsOwnElement) {
    struct Case {
        std::string description;
        std::string children;  // "{e}" and "{ns}" stand for the reader's element and namespace
        std::optional<std::string> expected;
    };
    const std::string longest = repeated(MAX_ID_BYTES);
    const std::vector<Case> cases{
        {"plain", "<{e} xmlns='{ns}' id='m-1'/>", "m-1"},
        {"among other children", "<body>hi</body><x xmlns='urn:other'/><{e} xmlns='{ns}' id='m-1'/>", "m-1"},
        {"first of two", "<{e} xmlns='{ns}' id='m-1'/><{e} xmlns='{ns}' id='m-2'/>", "m-1"},
        {"kept verbatim", "<{e} xmlns='{ns}' id=' M 1 '/>", " M 1 "},
        {"at the bound", "<{e} xmlns='{ns}' id='" + longest + "'/>", longest},
        {"over the bound", "<{e} xmlns='{ns}' id='" + longest + "b'/>", std::nullopt},
        {"empty id", "<{e} xmlns='{ns}' id=''/>", std::nullopt},
        {"no id", "<{e} xmlns='{ns}'/>", std::nullopt},
        {"id in a foreign namespace", "<{e} xmlns='{ns}' xmlns:o='urn:other' o:id='m-1'/>", std::nullopt},
        {"wrong namespace", "<{e} xmlns='urn:xmpp:other' id='m-1'/>", std::nullopt},
        {"stanza namespace", "<{e} id='m-1'/>", std::nullopt},
        {"nested one level down", "<x xmlns='urn:other'><{e} xmlns='{ns}' id='m-1'/></x>", std::nullopt},
        {"absent", "<body>hi</body>", std::nullopt},
    };
    for (const IdReader& reader : idReaders()) {
        for (const Case& testCase : cases) {
            std::string children = testCase.children;
            for (std::size_t at; (at = children.find("{e}")) != std::string::npos;)
                children.replace(at, 3, reader.element);
            for (std::size_t at; (at = children.find("{ns}")) != std::string::npos;)
                children.replace(at, 4, reader.ns);
            EXPECT_EQ(reader.read(messageWith(children)), testCase.expected)
                << reader.label << ": " << testCase.description;
        }
    }
}

TEST(IdReferences, ReceiptRequestIsSeenOnlyInItsNamespace) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"<request xmlns='urn:xmpp:receipts'/>", true},
        {"<body>hi</body><request xmlns='urn:xmpp:receipts'/>", true},
        {"<request xmlns='urn:xmpp:chat-markers:0'/>", false},
        {"<received xmlns='urn:xmpp:receipts' id='m-1'/>", false},
        {"", false},
    };
    for (const auto& [children, expected] : cases) {
        EXPECT_EQ(requestsReceipt(messageWith(children)), expected) << children;
    }
}

TEST(IdReferences, ReplyReadsItsAuthorWhenGiven) {
    const std::string longJid = repeated(MAX_JID_BYTES - 10) + "@localhost";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"<reply xmlns='urn:xmpp:reply:0' id='m-1' to='peer@localhost/phone'/>", "peer@localhost/phone"},
        {"<reply xmlns='urn:xmpp:reply:0' id='m-1'/>", std::nullopt},
        {"<reply xmlns='urn:xmpp:reply:0' id='m-1' to=''/>", std::nullopt},
        {"<reply xmlns='urn:xmpp:reply:0' id='m-1' to='" + longJid + "'/>", longJid},
        {"<reply xmlns='urn:xmpp:reply:0' id='m-1' to='" + longJid + "x'/>", std::nullopt},
    };
    for (const auto& [children, to] : cases) {
        const auto reply = readReply(messageWith(children));
        ASSERT_TRUE(reply.has_value()) << children;
        EXPECT_EQ(reply->id, "m-1");
        EXPECT_EQ(reply->to, to) << children;
    }
}

TEST(IdReferences, StanzaIdCountsOnlyWhenAssignedByTheGivenJid) {
    struct Case {
        std::string description;
        std::string children;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"own archive", "<stanza-id xmlns='urn:xmpp:sid:0' by='me@localhost' id='a-1'/>", "a-1"},
        {"case differs", "<stanza-id xmlns='urn:xmpp:sid:0' by='Me@LocalHost' id='a-1'/>", "a-1"},
        {"after another archive's",
         "<stanza-id xmlns='urn:xmpp:sid:0' by='room@muc.localhost' id='r-1'/>"
         "<stanza-id xmlns='urn:xmpp:sid:0' by='me@localhost' id='a-1'/>",
         "a-1"},
        {"only another archive's", "<stanza-id xmlns='urn:xmpp:sid:0' by='peer@localhost' id='p-1'/>",
         std::nullopt},
        {"full JID is not the bare one",
         "<stanza-id xmlns='urn:xmpp:sid:0' by='me@localhost/desk' id='a-1'/>", std::nullopt},
        {"no by", "<stanza-id xmlns='urn:xmpp:sid:0' id='a-1'/>", std::nullopt},
        {"two claims for the same JID",
         "<stanza-id xmlns='urn:xmpp:sid:0' by='me@localhost' id='forged'/>"
         "<stanza-id xmlns='urn:xmpp:sid:0' by='me@localhost' id='a-1'/>",
         std::nullopt},
        {"empty id", "<stanza-id xmlns='urn:xmpp:sid:0' by='me@localhost' id=''/>", std::nullopt},
        {"oversized id",
         "<stanza-id xmlns='urn:xmpp:sid:0' by='me@localhost' id='" + repeated(MAX_ID_BYTES + 1) + "'/>",
         std::nullopt},
        {"wrong namespace", "<stanza-id xmlns='urn:xmpp:sid:1' by='me@localhost' id='a-1'/>", std::nullopt},
        {"origin id is not a stanza id", "<origin-id xmlns='urn:xmpp:sid:0' id='o-1'/>", std::nullopt},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(readStanzaIdBy(messageWith(testCase.children), "me@localhost"), testCase.expected)
            << testCase.description;
    }
    // Without an own JID nothing can be claimed, not even a stanza id with an empty `by`.
    EXPECT_EQ(readStanzaIdBy(messageWith("<stanza-id xmlns='urn:xmpp:sid:0' by='' id='a-1'/>"), ""),
              std::nullopt);
}

TEST(IdReferences, BuildersWriteTheExactWireForm) {
    const std::vector<std::pair<xmpp::Element, std::string>> cases{
        {buildReceipt("peer@localhost", "m-1"),
         "<message xmlns=\"jabber:client\" to=\"peer@localhost\"><received xmlns=\"urn:xmpp:receipts\" "
         "id=\"m-1\"/></message>"},
        {buildDisplayedMarker("peer@localhost", "m-2"),
         "<message xmlns=\"jabber:client\" to=\"peer@localhost\"><displayed "
         "xmlns=\"urn:xmpp:chat-markers:0\" "
         "id=\"m-2\"/></message>"},
        {buildOriginId("0b4e5c7d-1f2a-4b3c-8d9e-a0b1c2d3e4f5"),
         "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"0b4e5c7d-1f2a-4b3c-8d9e-a0b1c2d3e4f5\"/>"},
        {buildCorrection("m-3"), "<replace xmlns=\"urn:xmpp:message-correct:0\" id=\"m-3\"/>"},
        {buildReply("m-4"), "<reply xmlns=\"urn:xmpp:reply:0\" id=\"m-4\"/>"},
        // Ids are escaped, never spliced into the markup.
        {buildReceipt("peer@localhost", "a\"/><x>"),
         "<message xmlns=\"jabber:client\" to=\"peer@localhost\"><received xmlns=\"urn:xmpp:receipts\" "
         "id=\"a&quot;/&gt;&lt;x&gt;\"/></message>"},
    };
    for (const auto& [element, expected] : cases) EXPECT_EQ(xmpp::serialize(element), expected);
}

TEST(IdReferences, WhatIsBuiltReadsBack) {
    xmpp::Element payload = messageWith("");
    payload.addChild(buildOriginId("o-1"));
    payload.addChild(buildCorrection("m-3"));
    payload.addChild(buildReply("m-4"));
    const xmpp::Element received = xmpp::parseElement(xmpp::serialize(payload));
    EXPECT_EQ(readOriginId(received), "o-1");
    EXPECT_EQ(readCorrectionTarget(received), "m-3");
    EXPECT_EQ(readReply(received)->id, "m-4");
    EXPECT_EQ(receiptAcknowledgedId(buildReceipt("peer@localhost", "m-1")), "m-1");
    EXPECT_EQ(displayedMarkerId(buildDisplayedMarker("peer@localhost", "m-2")), "m-2");
}

}  // namespace
}  // namespace veltra::messaging
