// The wire pieces of encryption: the signcrypt payload, the envelope stanza and the key
// node requests and answers, as exact text and as tables of what arrives.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/e2e/envelope.hpp"
#include "client/e2e/key_nodes.hpp"
#include "client/e2e/signcrypt.hpp"
#include "common/error.hpp"
#include "xmpp/iq_tracker.hpp"
#include "xmpp/xml.hpp"

namespace veltra::e2e {
namespace {

// Checks the conversions between structures and XML behind encrypted messages and key nodes,
// without any server. Builders are compared with exact serialized text, so attribute order,
// escaping and namespace declarations all count; readers are fed tables of good and malformed
// input. This helper turns literal XML into a tree and serialized turns trees back into text,
// which lets expectations be plain strings. The signcrypt element is the plaintext that gets
// encrypted, the envelope is the stanza that carries the ciphertext, and rebuildDecrypted puts the
// decrypted content back into the outer stanza.
xmpp::Element element(const std::string& xml) {
    return xmpp::parseElement(xml);
}

std::vector<std::string> serialized(const std::vector<xmpp::Element>& elements) {
    std::vector<std::string> texts;
    for (const auto& item : elements) texts.push_back(xmpp::serialize(item));
    return texts;
}

TEST(Signcrypt, BuildsTheExactPayloadText) {
    const std::vector<xmpp::Element> content{
        element("<body xmlns='jabber:client'>a &amp; b &lt;c&gt; \"q\"</body>"),
        element("<reply xmlns='urn:xmpp:reply:0' id='m1' to='bob@example.org'/>"),
    };
    // Two things differ from the input. The body loses its jabber:client declaration, while the
    // reply keeps its own namespace, and a receipt request is added at the end although the
    // content has none. Quotes are escaped in text too, so "q" is written with &quot; on both
    // sides.
    EXPECT_EQ(
        buildSigncrypt("bob@example.org", 1700000000, content),
        "<signcrypt xmlns=\"urn:xmpp:openpgp:0\"><to jid=\"bob@example.org\"/><time stub=\"1700000000\"/>"
        "<payload><body>a &amp; b &lt;c&gt; &quot;q&quot;</body>"
        "<reply xmlns=\"urn:xmpp:reply:0\" id=\"m1\" to=\"bob@example.org\"/>"
        "<request xmlns=\"urn:xmpp:receipts\"/></payload></signcrypt>");
}

TEST(Signcrypt, BuildingEscapesTheAddresseeAndSkipsUnknownElements) {
    const std::vector<xmpp::Element> content{
        element("<body>hi</body>"),
        element("<received xmlns='urn:xmpp:receipts' id='x'/>"),
        element("<request xmlns='urn:xmpp:receipts'/>"),
    };
    // The addressee is chosen to close the attribute and smuggle in a second to element if it were
    // written unescaped. Reading the text back must give the same string as one address.
    const std::string text = buildSigncrypt("a\"/><to jid=\"evil@example.org", 5, content);
    auto read = readSigncrypt(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->to, "a\"/><to jid=\"evil@example.org");
    // Three elements go in and two come out: the received receipt is dropped, and the request
    // already in the content does not lead to a second one. The body had no namespace and comes
    // back in jabber:client.
    EXPECT_EQ(serialized(read->content),
              (std::vector<std::string>{"<body xmlns=\"jabber:client\">hi</body>",
                                        "<request xmlns=\"urn:xmpp:receipts\"/>"}));
}

TEST(Signcrypt, ReadsOnlyTheKnownContentOnce) {
    // The payload and body elements below mostly declare no namespace and so inherit the one of
    // this root. The reader still takes such a body for a message body and hands it out in
    // jabber:client.
    const std::string head = "<signcrypt xmlns='urn:xmpp:openpgp:0'><to jid='alice@example.org'/>";
    struct Case {
        std::string name;
        std::string text;
        std::string to;
        // Empty when there is no usable time. That alone does not refuse a payload: the unreadable
        // stub, the negative stub and the missing time all still expect a successful read.
        std::optional<std::int64_t> time;
        std::vector<std::string> content;
    };
    // The content lists show what passes the filter: known elements, in their order, and one of a
    // kind, so the body "second" is dropped after "x". An escaped closing tag stays text and
    // cannot end the payload early. The namespace counts as well as the name, so a body in
    // urn:example yields nothing. The date-time 2023-11-14T22:13:20Z is the same moment as
    // 1700000000 seconds, so both notations of the time lead to one value. A missing addressee
    // does not refuse the payload.
    const std::vector<Case> cases{
        {"text message",
         head + "<time stub='1700000000'/><payload><body>hi</body><request "
                "xmlns='urn:xmpp:receipts'/></payload></signcrypt>",
         "alice@example.org",
         1700000000,
         {"<body xmlns=\"jabber:client\">hi</body>", "<request xmlns=\"urn:xmpp:receipts\"/>"}},
        {"closing tags inside the body stay text",
         head +
             "<time stub='1'/><payload><body>&lt;/payload&gt;&lt;/signcrypt&gt;</body></payload></signcrypt>",
         "alice@example.org",
         1,
         {"<body xmlns=\"jabber:client\">&lt;/payload&gt;&lt;/signcrypt&gt;</body>"}},
        {"receipts, markers, retractions, chat states and wrappers are dropped",
         head +
             "<time stub='1'/><payload><body>x</body><received xmlns='urn:xmpp:receipts' id='a'/>"
             "<displayed xmlns='urn:xmpp:chat-markers:0' id='b'/><retract xmlns='urn:xmpp:message-retract:1' "
             "id='c'/><composing xmlns='http://jabber.org/protocol/chatstates'/><sent "
             "xmlns='urn:xmpp:carbons:2'/><result xmlns='urn:xmpp:mam:2'/><body>second</body></payload>"
             "</signcrypt>",
         "alice@example.org",
         1,
         {"<body xmlns=\"jabber:client\">x</body>"}},
        {"correction and media keep their attributes and text",
         head + "<time stub='1'/><payload><body>[voice message]</body><replace "
                "xmlns='urn:xmpp:message-correct:0' id='m0'/><audio xmlns='veltra:media' mime='audio/mp4' "
                "duration='3'>QUJD</audio></payload></signcrypt>",
         "alice@example.org",
         1,
         {"<body xmlns=\"jabber:client\">[voice message]</body>",
          "<replace xmlns=\"urn:xmpp:message-correct:0\" id=\"m0\"/>",
          "<audio xmlns=\"veltra:media\" mime=\"audio/mp4\" duration=\"3\">QUJD</audio>"}},
        {"a body in a foreign namespace is not a body",
         head + "<time stub='1'/><payload><body xmlns='urn:example'>x</body></payload></signcrypt>",
         "alice@example.org",
         1,
         {}},
        {"standard date-time",
         head + "<time stamp='2023-11-14T22:13:20Z'/><payload/></signcrypt>",
         "alice@example.org",
         1700000000,
         {}},
        {"unreadable stub",
         head + "<time stub='soon'/><payload/></signcrypt>",
         "alice@example.org",
         std::nullopt,
         {}},
        {"negative stub",
         head + "<time stub='-5'/><payload/></signcrypt>",
         "alice@example.org",
         std::nullopt,
         {}},
        {"no time", head + "<payload/></signcrypt>", "alice@example.org", std::nullopt, {}},
        {"no to", "<signcrypt xmlns='urn:xmpp:openpgp:0'><time stub='2'/><payload/></signcrypt>", "", 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = readSigncrypt(c.text);
        // Stops this test before the result is dereferenced if the read was refused.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->to, c.to);
        EXPECT_EQ(read->sendTimeSeconds, c.time);
        EXPECT_EQ(serialized(read->content), c.content);
    }
}

TEST(Signcrypt, RefusesWhatIsNoPayload) {
    // The cases fail at different points. The first two cannot be parsed at all; the next three
    // are well-formed and fail on the name of the root, its namespace or the missing payload.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not XML", "hello"},
        {"truncated", "<signcrypt xmlns='urn:xmpp:openpgp:0'><payload>"},
        {"another root", "<message xmlns='jabber:client'><body>x</body></message>"},
        {"wrong namespace", "<signcrypt xmlns='urn:example'><payload/></signcrypt>"},
        {"no payload", "<signcrypt xmlns='urn:xmpp:openpgp:0'><to jid='a@b'/></signcrypt>"},
        {"entity declarations", "<!DOCTYPE x [<!ENTITY e 'x'>]><signcrypt xmlns='urn:xmpp:openpgp:0'/>"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::string reason;
        EXPECT_FALSE(readSigncrypt(text, &reason));
        EXPECT_FALSE(reason.empty());
        // The reason must be filled in but must not quote the input, which is decrypted message
        // text and would otherwise travel along wherever the reason is shown or logged.
        EXPECT_EQ(reason.find(text), std::string::npos);
    }
}

TEST(Envelope, HasExactlyOriginIdEncryptionHintAndCiphertext) {
    // The stanza id and the origin id are separate arguments, given different values here so that
    // a mix-up shows. Comparing the whole stanza also means that one more child, such as a
    // readable body next to the ciphertext, fails the test.
    const xmpp::Element stanza = buildEnvelope("bob@example.org", "id-1", "origin-1", "QUJD");
    EXPECT_EQ(xmpp::serialize(stanza),
              "<message xmlns=\"jabber:client\" type=\"chat\" to=\"bob@example.org\" id=\"id-1\">"
              "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"origin-1\"/>"
              "<encryption xmlns=\"urn:xmpp:eme:0\" namespace=\"urn:xmpp:openpgp:0\"/>"
              "<openpgp xmlns=\"urn:xmpp:openpgp:0\">QUJD</openpgp></message>");
}

TEST(Envelope, CiphertextIsTheTrimmedTextOrNothing) {
    // Surrounding white space is cut off, so "\n QUJD \n" gives QUJD, and text of only spaces
    // counts as no ciphertext. An openpgp element in another namespace and a plain body give
    // nothing either, even though they hold the same text.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"<message xmlns='jabber:client'><openpgp xmlns='urn:xmpp:openpgp:0'>\n QUJD \n</openpgp></message>",
         "QUJD"},
        {"<message xmlns='jabber:client'><openpgp xmlns='urn:xmpp:openpgp:0'>  </openpgp></message>",
         std::nullopt},
        {"<message xmlns='jabber:client'><openpgp xmlns='urn:example'>QUJD</openpgp></message>",
         std::nullopt},
        {"<message xmlns='jabber:client'><body>QUJD</body></message>", std::nullopt},
    };
    for (const auto& [xml, expected] : cases) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(envelopeCiphertext(element(xml)), expected);
    }
}

TEST(Envelope, RebuildKeepsTheOuterIdentityAndOnlyThePayload) {
    // The outer stanza deliberately carries a body and a receipt beside the ciphertext. Neither
    // was part of the encrypted content, so passing them on would present unprotected text as if
    // it had been decrypted.
    const xmpp::Element outer = element(
        "<message xmlns='jabber:client' from='bob@example.org/phone' to='alice@example.org' id='m1' "
        "type='chat'><origin-id xmlns='urn:xmpp:sid:0' id='o1'/><body>outer text</body>"
        "<received xmlns='urn:xmpp:receipts' id='z'/><openpgp xmlns='urn:xmpp:openpgp:0'>QUJD</openpgp>"
        "</message>");
    SigncryptPayload payload;
    payload.content.push_back(element("<body xmlns='jabber:client'>inner</body>"));
    // Of the outer children only the origin-id survives; the openpgp element goes too, and the
    // body comes from the payload. The addresses, the type and the id are taken from the outer
    // stanza.
    EXPECT_EQ(xmpp::serialize(rebuildDecrypted(outer, payload)),
              "<message xmlns=\"jabber:client\" type=\"chat\" from=\"bob@example.org/phone\" "
              "to=\"alice@example.org\" id=\"m1\"><origin-id xmlns=\"urn:xmpp:sid:0\" id=\"o1\"/>"
              "<body>inner</body></message>");
}

TEST(KeyNodes, RequestsHaveTheirExactShape) {
    struct Case {
        std::string name;
        xmpp::Element built;
        std::string text;
    };
    const std::string publishOptions =
        "<publish-options><x xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"FORM_TYPE\" "
        "type=\"hidden\"><value>http://jabber.org/protocol/pubsub#publish-options</value></field>"
        "<field var=\"pubsub#access_model\"><value>whitelist</value></field></x></publish-options>";
    // Small differences between the requests carry the meaning. Reading and setting a
    // configuration use the pubsub#owner namespace, while publish, retrieve and create use the
    // plain one. The form type is publish-options when publishing and node_config when configuring
    // or creating. Without an access model, publish leaves out the options altogether. A mix-up
    // would still be well-formed XML, so the full text is compared.
    const std::vector<Case> cases{
        {"publish escrow with options", buildPublish(SECRET_KEYS_NODE, "BLOB", ACCESS_WHITELIST),
         "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><publish "
         "node=\"urn:xmpp:openpgp:secret-keys:0\">"
         "<item><secret-keys xmlns=\"urn:xmpp:openpgp:0\">BLOB</secret-keys></item></publish>" +
             publishOptions + "</pubsub>"},
        {"plain publish", buildPublish(PUBLIC_KEYS_NODE, "KEY", std::nullopt),
         "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><publish "
         "node=\"urn:xmpp:openpgp:public-keys:0\">"
         "<item><public-keys xmlns=\"urn:xmpp:openpgp:0\">KEY</public-keys></item></publish></pubsub>"},
        {"retrieve", buildRetrieve(PUBLIC_KEYS_NODE),
         "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><items node=\"urn:xmpp:openpgp:public-keys:0\" "
         "max_items=\"1\"/></pubsub>"},
        {"configure get", buildConfigureGet(SECRET_KEYS_NODE),
         "<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\"><configure "
         "node=\"urn:xmpp:openpgp:secret-keys:0\"/></pubsub>"},
        {"configure set", buildConfigureSet(SECRET_KEYS_NODE, ACCESS_WHITELIST),
         "<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\"><configure "
         "node=\"urn:xmpp:openpgp:secret-keys:0\"><x xmlns=\"jabber:x:data\" type=\"submit\"><field "
         "var=\"FORM_TYPE\" "
         "type=\"hidden\"><value>http://jabber.org/protocol/pubsub#node_config</value></field>"
         "<field var=\"pubsub#access_model\"><value>whitelist</value></field></x></configure></pubsub>"},
        {"create", buildCreate(PUBLIC_KEYS_NODE, ACCESS_OPEN),
         "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><create "
         "node=\"urn:xmpp:openpgp:public-keys:0\"/>"
         "<configure><x xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"FORM_TYPE\" type=\"hidden\">"
         "<value>http://jabber.org/protocol/pubsub#node_config</value></field><field "
         "var=\"pubsub#access_model\"><value>open</value></field></x></configure></pubsub>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmpp::serialize(c.built), c.text);
    }
}

TEST(KeyNodes, ReadsTheFirstItemOfTheRightNode) {
    const std::string items =
        "<iq xmlns='jabber:client' type='result'><pubsub xmlns='http://jabber.org/protocol/pubsub'>";
    // Both prefixes leave their elements open, so each case has to close items, pubsub and iq
    // itself.
    const std::string node = "<items node='urn:xmpp:openpgp:public-keys:0'>";
    using State = NodeText::State;
    struct Case {
        std::string name;
        std::string reply;
        // Empty means that the right node answered without any key text, refused that the reply
        // cannot be used as an answer. Keeping the two apart stops a malformed reply from passing
        // for an account without a key.
        State state;
        std::string text;
    };
    // The first item wins, so KEY is returned and OLD ignored, with white space trimmed. Text
    // placed directly in the item is accepted too, but the fallback does not look into a child of
    // another namespace: the X there is not picked up, and the result is empty. The oversized case
    // is one byte above MAX_KEY_TEXT_BYTES and is refused whole, not cut to the limit.
    const std::vector<Case> cases{
        {"payload element",
         items + node +
             "<item id='1'><public-keys xmlns='urn:xmpp:openpgp:0'>\n KEY \n"
             "</public-keys></item><item id='0'><public-keys "
             "xmlns='urn:xmpp:openpgp:0'>OLD</public-keys></item></items></pubsub></iq>",
         State::held, "KEY"},
        {"text of the item itself", items + node + "<item>  KEY  </item></items></pubsub></iq>", State::held,
         "KEY"},
        {"payload in another namespace falls back to the item text",
         items + node + "<item><public-keys xmlns='urn:example'>X</public-keys></item></items></pubsub></iq>",
         State::empty, ""},
        {"no item", items + node + "</items></pubsub></iq>", State::empty, ""},
        {"empty payload",
         items + node + "<item><public-keys xmlns='urn:xmpp:openpgp:0'/></item></items></pubsub></iq>",
         State::empty, ""},
        {"another node", items + "<items node='urn:example'><item>KEY</item></items></pubsub></iq>",
         State::refused, ""},
        {"no pubsub", "<iq xmlns='jabber:client' type='result'/>", State::refused, ""},
        {"oversized",
         items + node + "<item>" + std::string(MAX_KEY_TEXT_BYTES + 1, 'k') + "</item></items></pubsub></iq>",
         State::refused, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeText read = readNodeText(element(c.reply), PUBLIC_KEYS_NODE);
        EXPECT_EQ(read.state, c.state);
        EXPECT_EQ(read.text, c.text);
    }
}

TEST(KeyNodes, ReadsTheAccessModelAndFeatures) {
    // The form is built to catch a careless reader. Two other fields with values come first, and
    // the access model field lists the option "open" before its actual value. Taking the first
    // value found anywhere inside the field would give "open" where "whitelist" is set.
    const std::string configure =
        "<iq xmlns='jabber:client' type='result'><pubsub xmlns='http://jabber.org/protocol/pubsub#owner'>"
        "<configure node='urn:xmpp:openpgp:secret-keys:0'><x xmlns='jabber:x:data' type='form'>"
        "<field var='FORM_TYPE' "
        "type='hidden'><value>http://jabber.org/protocol/pubsub#node_config</value></field>"
        "<field var='pubsub#max_items'><value>1</value></field>"
        "<field var='pubsub#access_model' type='list-single'><option><value>open</value></option>"
        "<value>whitelist</value></field></x></configure></pubsub></iq>";
    EXPECT_EQ(readAccessModel(element(configure), SECRET_KEYS_NODE), "whitelist");
    // The reply describes the secret key node, so asking it about the public key node must give
    // nothing and not the other node's setting.
    EXPECT_EQ(readAccessModel(element(configure), PUBLIC_KEYS_NODE), std::nullopt);
    EXPECT_EQ(readAccessModel(element("<iq xmlns='jabber:client' type='result'/>"), SECRET_KEYS_NODE),
              std::nullopt);

    // The wanted feature comes second, after one whose name is the beginning of its own, so the
    // search has to go on past the first entry. The purge-nodes feature is not listed and must not
    // be reported.
    const std::string disco =
        "<iq xmlns='jabber:client' type='result'><query xmlns='http://jabber.org/protocol/disco#info'>"
        "<identity category='account' type='registered'/><feature "
        "var='http://jabber.org/protocol/pubsub#publish'/>"
        "<feature var='http://jabber.org/protocol/pubsub#publish-options'/></query></iq>";
    EXPECT_TRUE(hasFeature(element(disco), PUBLISH_OPTIONS_FEATURE));
    EXPECT_FALSE(hasFeature(element(disco), "http://jabber.org/protocol/pubsub#purge-nodes"));
}

TEST(KeyNodes, OnlyItemNotFoundMeansNoSuchNode) {
    // Only this answer may be read as "there is no key yet". If a timeout or a server error
    // counted as well, an account with a key could be taken for one without.
    EXPECT_TRUE(meansNoSuchNode(xmpp::StanzaError("item-not-found", "", "cancel")));
    EXPECT_FALSE(meansNoSuchNode(xmpp::StanzaError("forbidden", "", "auth")));
    EXPECT_FALSE(meansNoSuchNode(xmpp::StanzaError("internal-server-error", "", "wait")));
    EXPECT_FALSE(meansNoSuchNode(Error("TimeoutError", "no reply")));
    // The same words in the message of an ordinary exception do not count: the decision rests on
    // the stanza error and its condition, not on the text.
    EXPECT_FALSE(meansNoSuchNode(std::runtime_error("item-not-found")));
}

}  // namespace
}  // namespace veltra::e2e
