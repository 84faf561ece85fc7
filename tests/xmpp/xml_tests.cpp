/*
 * These tests check that XML text and the Element tree convert into each other without loss, and
 * that the parser refuses input a stream must not carry. The serializer tests feed the output of
 * serialize back into parseElement and compare the result, so they lean on the parser being right.
 * Refusals are judged by the Error's name and condition, not by its message. No state is shared
 * between tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/error.hpp"
#include "xmpp/xml.hpp"

namespace veltra::xmpp {
namespace {

TEST(XmlParse, BuildsTreeWithNamespacesAttributesAndText) {
    auto message = parseElement(
        "<message xmlns='jabber:client' to='bob@localhost' xml:lang='en' type='chat'>"
        "<body>hi &amp; &lt;bye&gt;</body><x:receipt xmlns:x='urn:xmpp:receipts' id='1'/>"
        "<thread>t1</thread><thread>t2</thread></message>");
    EXPECT_EQ(message.name(), "message");
    EXPECT_EQ(message.ns(), "jabber:client");
    EXPECT_EQ(message.attribute("to"), "bob@localhost");
    EXPECT_EQ(message.attribute("xml:lang"), "en");
    // A missing attribute reads as an empty string, so only hasAttribute tells it from one that is
    // present but empty.
    EXPECT_EQ(message.attribute("missing"), "");
    EXPECT_FALSE(message.hasAttribute("missing"));
    EXPECT_EQ(message.childText("body", "jabber:client"), "hi & <bye>");
    // The prefix does not matter, the namespace does.
    const auto* receipt = message.findChild("receipt", "urn:xmpp:receipts");
    ASSERT_NE(receipt, nullptr);
    EXPECT_EQ(receipt->attribute("id"), "1");
    EXPECT_EQ(message.findChild("receipt", "jabber:client"), nullptr);
    EXPECT_EQ(message.findChildren("thread", "jabber:client").size(), 2u);
    // This compares pointers: both lookups must return the same node of the tree, not an equal
    // copy.
    EXPECT_EQ(message.findChildInNamespace("urn:xmpp:receipts"), receipt);
}

TEST(XmlSerialize, EscapesAndRoundTrips) {
    Element message("message", "jabber:client");
    // A parser turns a literal newline or tab in an attribute into a space, so these two come back
    // only when written as character references.
    message.setAttribute("to", "a\"b'<c>&\n\t");
    // A literal CR LF would be read back as a single LF, so the carriage return has to be escaped
    // as well.
    message.addChild("body", "jabber:client").setText("1 < 2 & \"x\"\r\nnew line");
    message.addChild("request", "urn:xmpp:receipts");
    Element namespacedAttribute("item", "urn:a");
    // The key has the form {namespace}name. A default namespace does not apply to attributes, so
    // the serializer must declare a prefix for urn:b.
    namespacedAttribute.setAttribute("{urn:b}flag", "on");
    message.addChild(namespacedAttribute);
    // Unless the output resets xmlns here, this child would parse back in jabber:client and the
    // trees would differ.
    message.addChild(Element("plain"));  // no namespace inside a namespaced parent

    auto text = serialize(message);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("<request xmlns=\"urn:xmpp:receipts\"/>"), std::string::npos);
    EXPECT_NE(text.find("<body>"), std::string::npos) << "children in the parent's namespace need no xmlns";
    EXPECT_EQ(parseElement(text), message);
}

// Found by the fuzz target: the XML namespace cannot be a default namespace,
// so an element in it must keep its predeclared prefix to parse back.
TEST(XmlSerialize, ElementsInTheXmlNamespaceRoundTrip) {
    // In the second text, c has no prefix and so belongs to urn:a, declared two levels up, not to
    // the namespace of its parent xml:b.
    for (const char* text : {"<xml:lang/>", "<a xmlns='urn:a'><xml:b><c/><d xmlns='urn:d'/></xml:b><e/></a>",
                             "<xml:b><c xmlns='urn:c'><xml:d/></c></xml:b>"}) {
        const auto element = parseElement(text);
        const auto serialized = serialize(element);
        Element again;
        ASSERT_NO_THROW(again = parseElement(serialized)) << text << " -> " << serialized;
        EXPECT_EQ(again, element) << serialized;
    }
}

TEST(XmlSerialize, ReplacesCharactersXmlCannotCarry) {
    Element body("body", "jabber:client");
    // The literal is split because a hex escape takes every hex digit after it: "\x01b" would be
    // one character. The three-byte groups are a surrogate, U+FFFE and a valid euro sign, so 1 + 1
    // + 3 + 3 bytes are replaced and the euro sign stays.
    body.setText(std::string("a\x01") + "b\xff" + "c\xed\xa0\x80" + "d\xef\xbf\xbe" + "\xe2\x82\xac");
    auto text = serialize(body);
    auto parsed = parseElement(text);
    // Every byte of an ill-formed or disallowed sequence becomes one U+FFFD.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(parsed.text(), "a" + r + "b" + r + "c" + r + r + r + "d" + r + r + r + "\xe2\x82\xac");
}

TEST(XmlParse, RejectsWhatAStreamMustNotCarry) {
    struct Case {
        std::string input;
        std::string condition;
        std::string name = "XMLError";
    };
    // Input that ends inside an element is told apart: it was cut, not written wrong.
    const std::vector<Case> cases = {
        {"", "not-well-formed"},
        {"<a>", "not-well-formed", "XMLTruncated"},
        {"<a><b>text", "not-well-formed", "XMLTruncated"},
        {"<a><b attr='x", "not-well-formed", "XMLTruncated"},
        {"<a>caf\xc3", "not-well-formed", "XMLTruncated"},
        {"<a><![CDATA[x", "not-well-formed", "XMLTruncated"},
        {"<a></b>", "not-well-formed"},
        {"<a/><b/>", "not-well-formed"},
        {"text", "not-well-formed"},
        {"<a>&unknown;</a>", "not-well-formed"},
        {"<p:a/>", "not-well-formed"},
        {"<p:a>", "not-well-formed"},
        {"<!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>", "restricted-xml"},
        {"<!DOCTYPE lol [<!ENTITY a 'aaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;'>]><a>&b;</a>", "restricted-xml"},
        {"<a><?pi data?></a>", "restricted-xml"},
        {"<a><!-- c --></a>", "restricted-xml"},
        {"<a>\xff</a>", "not-well-formed"},
    };
    // ADD_FAILURE does not throw, so one wrongly accepted input is reported and the remaining
    // cases still run.
    for (const auto& entry : cases) {
        try {
            parseElement(entry.input);
            ADD_FAILURE() << "accepted: " << entry.input;
        } catch (const Error& error) {
            EXPECT_EQ(error.name(), entry.name) << entry.input;
            EXPECT_EQ(error.condition(), entry.condition) << entry.input;
        }
    }
}

TEST(XmlParse, EnforcesSizeAndDepthLimits) {
    // Tags are balanced, so only the depth of 65 can be the reason for refusal.
    std::string deep;
    for (int i = 0; i < 65; ++i) deep += "<a>";
    for (int i = 0; i < 65; ++i) deep += "</a>";
    try {
        parseElement(deep);
        ADD_FAILURE() << "too deep accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.condition(), "policy-violation");
    }
    // The text is 2007 bytes long: it passes under the default limits and fails under the limit of
    // 1024 below.
    std::string big = "<a>" + std::string(2000, 'x') + "</a>";
    EXPECT_NO_THROW(parseElement(big));
    try {
        parseElement(big, ParseLimits{1024, 64});
        ADD_FAILURE() << "too large accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.condition(), "policy-violation");
    }
}

TEST(XmlParse, ReusedParserStartsCleanAfterAnError) {
    ElementParser parser;
    // This parse stops with a and b still open; anything left of them would spoil the next call on
    // the same parser.
    EXPECT_THROW(parser.parse("<a><b>"), Error);
    auto element = parser.parse("<presence xmlns='jabber:client'/>");
    EXPECT_TRUE(element.is("presence", "jabber:client"));
    EXPECT_TRUE(element.children().empty());
}

}  // namespace
}  // namespace veltra::xmpp
