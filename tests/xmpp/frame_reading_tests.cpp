// Frames as servers send them: a stream error without its prefix's declaration, frames cut in
// the middle of a stanza, and bad XML.

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "xmpp/frame_reading.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::xmpp {
namespace {

// Hands single frames to withStreamPrefixBound() and readFrame(). The first returns the frame with
// the stream prefix's declaration added, or nothing when there is nothing to add; the second
// returns the parsed element or throws an Error whose name separates a lost connection from a
// stream error. The tests reuse one parser over several frames, so a failed frame must leave
// nothing behind in it.
TEST(FrameReading, AStreamPrefixWithoutItsDeclarationIsBound) {
    struct Case {
        std::string frame;
        std::optional<std::string> bound;
    };
    const std::string declaration = " xmlns:stream='http://etherx.jabber.org/streams'";
    // The declaration goes right after the element's name, ahead of other content and of "/>", and
    // leading spaces are kept. A prefix with no name after it and an empty frame give nullopt,
    // like a frame that needs no change.
    const std::vector<Case> cases = {
        {"<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
         "<stream:error" + declaration +
             "><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"},
        {"  <stream:features/>", "  <stream:features" + declaration + "/>"},
        {"<stream:error xmlns:stream='http://etherx.jabber.org/streams'/>", std::nullopt},
        {"<message xmlns='jabber:client'/>", std::nullopt},
        {"<stream:", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [frame, bound] : cases) EXPECT_EQ(withStreamPrefixBound(frame), bound) << frame;
}

TEST(FrameReading, ACutFrameIsALostConnectionAndBadXmlAStreamError) {
    struct Case {
        std::string frame;
        std::string name;
        std::string condition;
    };
    // The first three frames merely stop too early: more bytes could still complete them. The last
    // three are wrong whatever might follow: a closing tag that does not match, an undeclared
    // prefix, and a comment, which XMPP forbids.
    const std::vector<Case> cases = {
        {"<message xmlns='jabber:client'><body>cut", "NetworkError", ""},
        {"<message xmlns='jabber:client' to='a@b", "NetworkError", ""},
        {"<iq xmlns='jabber:client' type='result'>", "NetworkError", ""},
        {"<message xmlns='jabber:client'></iq>", "StreamError", "not-well-formed"},
        {"<a:message/>", "StreamError", "not-well-formed"},
        {"<message xmlns='jabber:client'><!-- c --></message>", "StreamError", "restricted-xml"},
    };
    ElementParser parser;
    for (const auto& [frame, name, condition] : cases) {
        try {
            readFrame(parser, frame);
            // Reached when readFrame() did not throw. It records the failure and the loop goes on
            // with the next frame.
            ADD_FAILURE() << "accepted: " << frame;
        } catch (const Error& error) {
            EXPECT_EQ(error.name(), name) << frame;
            EXPECT_EQ(error.condition(), condition) << frame;
        }
    }
}

TEST(FrameReading, AServersShutdownReadsAsItsStreamError) {
    ElementParser parser;
    const auto element = readFrame(
        parser,
        "<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>");
    // Matching the namespace and not just the name shows that the missing declaration was supplied
    // before parsing.
    EXPECT_TRUE(element.is("error", ns::streams));
    EXPECT_NE(element.findChild("system-shutdown", ns::streamErrors), nullptr);
    // A well-formed frame after a bad one parses as before.
    EXPECT_TRUE(readFrame(parser, "<message xmlns='jabber:client'/>").is("message", "jabber:client"));
}

}  // namespace
}  // namespace veltra::xmpp
