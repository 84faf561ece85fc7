// Negotiation elements without a connection: the stream header, what the
// features offer, the SASL2 request, SASL payloads, successes and failures,
// and classic resource binding.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmpp/iq_tracker.hpp"
#include "xmpp/namespaces.hpp"
#include "xmpp/sasl.hpp"
#include "xmpp/sasl2_negotiation.hpp"

namespace veltra::xmpp {
namespace {

// The results are compared as serialized text, so attribute order and the single xmlns declaration
// are pinned along with the values. The from attribute is the user name joined to the domain, and
// with an empty user name it is left out altogether instead of being sent empty.
TEST(StreamOpen, NamesTheUserOnceThereIsOne) {
    EXPECT_EQ(serialize(buildStreamOpen("localhost", "alice")),
              "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" to=\"localhost\" from=\"alice@localhost\" "
              "version=\"1.0\"/>");
    EXPECT_EQ(serialize(buildStreamOpen("localhost", "")),
              "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" to=\"localhost\" version=\"1.0\"/>");
}

// The condition is the name of the child element that is not the text element. When the server
// sends no text, the condition name takes its place, so the bare system-shutdown error still has a
// readable message after the "stream error: " prefix.
TEST(StreamErrorOf, ConditionAndText) {
    auto withText = streamErrorOf(parseElement(
        "<stream:error xmlns:stream='http://etherx.jabber.org/streams'><conflict "
        "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/><text "
        "xmlns='urn:ietf:params:xml:ns:xmpp-streams'>Replaced by new connection</text></stream:error>"));
    EXPECT_EQ(withText.name(), "StreamError");
    EXPECT_EQ(withText.condition(), "conflict");
    EXPECT_EQ(withText.text(), "stream error: Replaced by new connection");
    auto bare = streamErrorOf(
        parseElement("<stream:error xmlns:stream='http://etherx.jabber.org/streams'><system-shutdown "
                     "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"));
    EXPECT_EQ(bare.text(), "stream error: system-shutdown");
}

// Wraps children in a features element that declares the stream prefix itself. Each string is
// parsed on its own, without the surrounding stream, so an undeclared prefix would leave the
// fragment invalid as namespaced XML.
std::string features(const std::string& children) {
    return "<stream:features xmlns:stream='http://etherx.jabber.org/streams'>" + children +
           "</stream:features>";
}

// Each row pairs a features element with the complete offer expected from it, so a flag that is
// wrongly set shows up as clearly as one that is missed. The last row has no authentication
// children at all and must give an empty offer, not an error.
TEST(AuthenticationOfferTest, ReadsSasl2WithItsInlineFeaturesOrClassicSasl) {
    struct Case {
        const char* name;
        std::string xml;
        bool sasl2;
        std::vector<std::string> mechanisms;
        bool inlineResumption;
        bool bind2;
        bool bind2StreamManagement;
    };
    // On its own this list is the offer. In the second row it stands beside a SASL2 element, and
    // neither PLAIN nor SCRAM-SHA-1 may leak into the result: the SASL2 list replaces the classic
    // one, they are not merged.
    const std::string classic =
        "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
        "<mechanism>SCRAM-SHA-1</mechanism></mechanisms>";
    // Stream management can appear at two depths with different meanings. An sm element directly
    // in the outer inline element sets inlineResumption, while a feature with var urn:xmpp:sm:3 in
    // the inline element of bind sets bind2StreamManagement. The Bind2 row without SM offers only
    // carbons there, so bind2 is true and both stream management flags stay false.
    const std::vector<Case> cases = {
        {"classic only", features(classic), false, {"PLAIN", "SCRAM-SHA-1"}, false, false, false},
        {"SASL2 preferred",
         features(
             classic +
             "<authentication xmlns='urn:xmpp:sasl:2'><mechanism>SCRAM-SHA-256</mechanism></authentication>"),
         true,
         {"SCRAM-SHA-256"},
         false,
         false,
         false},
        {"SASL2 with everything inline",
         features("<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism><inline>"
                  "<sm xmlns='urn:xmpp:sm:3'/><bind xmlns='urn:xmpp:bind:0'><inline>"
                  "<feature var='urn:xmpp:carbons:2'/><feature var='urn:xmpp:sm:3'/></inline></bind>"
                  "</inline></authentication>"),
         true,
         {"PLAIN"},
         true,
         true,
         true},
        {"Bind2 without SM",
         features("<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism><inline>"
                  "<bind xmlns='urn:xmpp:bind:0'><inline><feature var='urn:xmpp:carbons:2'/></inline></bind>"
                  "</inline></authentication>"),
         true,
         {"PLAIN"},
         false,
         true,
         false},
        {"nothing", features(""), false, {}, false, false, false},
    };
    for (const auto& c : cases) {
        // The checks below do not name their row, so the trace adds it to any failure message.
        SCOPED_TRACE(c.name);
        auto offer = parseAuthenticationOffer(parseElement(c.xml));
        EXPECT_EQ(offer.sasl2, c.sasl2);
        EXPECT_EQ(offer.mechanisms, c.mechanisms);
        EXPECT_EQ(offer.inlineResumption, c.inlineResumption);
        EXPECT_EQ(offer.bind2, c.bind2);
        EXPECT_EQ(offer.bind2StreamManagement, c.bind2StreamManagement);
    }
}

// The request holds the raw initial response, and the builder does the encoding: abc in the
// request becomes YWJj in the element. The other fields decide which children appear, and the
// expected strings also fix the order of those children.
TEST(Sasl2RequestTest, CarriesWhatWasAskedFor) {
    struct Case {
        const char* name;
        Sasl2Request request;
        std::string xml;
    };
    const std::string head = "<authenticate xmlns=\"urn:xmpp:sasl:2\" mechanism=\"PLAIN\">";
    // The first row has a tag but does not ask for binding, so the tag must not produce a bind
    // element. An empty tag leaves out the tag child but keeps bind. In the last row resume stands
    // before bind as its sibling, and both are sent together, so a refused resumption can fall
    // through to a new binding. Its h of 4294967295 is the largest 32-bit unsigned value and would
    // print as -1 if it were handled as signed.
    const std::vector<Case> cases = {
        {"plain",
         {"PLAIN", "abc", false, "desk", false, std::nullopt},
         head + "<initial-response>YWJj</initial-response></authenticate>"},
        {"empty initial response",
         {"PLAIN", "", false, "", false, std::nullopt},
         head + "<initial-response>=</initial-response></authenticate>"},
        {"bind with tag and SM",
         {"PLAIN", "abc", true, "desk", true, std::nullopt},
         head + "<initial-response>YWJj</initial-response><bind xmlns=\"urn:xmpp:bind:0\"><tag>desk</tag>"
                "<enable xmlns=\"urn:xmpp:sm:3\" resume=\"true\"/></bind></authenticate>"},
        {"bind without tag",
         {"PLAIN", "abc", true, "", false, std::nullopt},
         head + "<initial-response>YWJj</initial-response><bind xmlns=\"urn:xmpp:bind:0\"/></authenticate>"},
        {"resumption",
         {"PLAIN", "abc", true, "desk", true, ResumeRequest{"sm-1", 4294967295u}},
         head + "<initial-response>YWJj</initial-response><resume xmlns=\"urn:xmpp:sm:3\" previd=\"sm-1\" "
                "h=\"4294967295\"/><bind xmlns=\"urn:xmpp:bind:0\"><tag>desk</tag><enable "
                "xmlns=\"urn:xmpp:sm:3\" "
                "resume=\"true\"/></bind></authenticate>"},
    };
    for (const auto& c : cases) EXPECT_EQ(serialize(buildAuthenticate(c.request)), c.xml) << c.name;
}

// An empty payload is written as a lone equals sign, which keeps "present but empty" apart from
// "absent". Decoding is more lenient than encoding: both the equals sign and an empty text give an
// empty payload.
TEST(SaslPayload, Base64WithEqualsForEmpty) {
    EXPECT_EQ(encodeSaslPayload(""), "=");
    // The explicit length is needed because the payload starts with a NUL, which would end a plain
    // C string at once. The four bytes 00 75 00 70 encode to AHUAcA==, so this also shows that
    // embedded NULs survive encoding.
    EXPECT_EQ(encodeSaslPayload(std::string("\0u\0p", 4)), "AHUAcA==");
    EXPECT_EQ(decodeSaslPayload("="), "");
    EXPECT_EQ(decodeSaslPayload(""), "");
    EXPECT_EQ(decodeSaslPayload("dj1zaWc="), "v=sig");
    // A try block is used instead of EXPECT_THROW because the name and condition of the error
    // matter too. ADD_FAILURE covers the case where nothing is thrown, which would otherwise pass
    // unnoticed.
    try {
        decodeSaslPayload("not*base64");
        ADD_FAILURE() << "bad base64 accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.name(), "SASLError");
        EXPECT_EQ(error.condition(), "malformed-request");
    }
    // The two builders treat an empty payload differently. The classic auth element writes the
    // equals sign for an empty initial response, while a response element is left without text.
    EXPECT_EQ(serialize(buildAuth("PLAIN", "")),
              "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">=</auth>");
    // The namespace argument selects the protocol, so one builder serves both SASL2 and classic
    // SASL. The single byte x encodes to eA==.
    EXPECT_EQ(serialize(buildSaslResponse(ns::sasl2, "")), "<response xmlns=\"urn:xmpp:sasl:2\"/>");
    EXPECT_EQ(serialize(buildSaslResponse(ns::sasl, "x")),
              "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">eA==</response>");
}

// Classic SASL carries the final server data as the text of success, SASL2 carries it in an
// additional-data child, and successData hides that difference. A missing payload and a lone
// equals sign both come back as nullopt, so a caller can't tell them apart.
TEST(SaslOutcome, SuccessDataAndFailures) {
    EXPECT_EQ(successData(parseElement("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")), std::nullopt);
    EXPECT_EQ(successData(parseElement("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>=</success>")),
              std::nullopt);
    EXPECT_EQ(
        successData(parseElement("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>dj1zaWc=</success>")),
        "v=sig");
    EXPECT_EQ(successData(parseElement("<success xmlns='urn:xmpp:sasl:2'><additional-data>dj1zaWc="
                                       "</additional-data></success>")),
              "v=sig");
    EXPECT_EQ(successData(parseElement("<success xmlns='urn:xmpp:sasl:2'/>")), std::nullopt);

    struct FailureCase {
        std::string xml;
        std::string condition;
        std::string text;
    };
    // The first row has no text, so a default message is built from the condition. In the third
    // row the condition keeps the classic SASL namespace while text inherits the SASL2 one from
    // failure, so the reader has to find text in either namespace.
    const std::vector<FailureCase> failures = {
        {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>", "not-authorized",
         "SASL authentication failed: not-authorized"},
        {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><account-disabled/><text>gone</text></failure>",
         "account-disabled", "gone"},
        {"<failure xmlns='urn:xmpp:sasl:2'><aborted xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"
         "<text>stop</text></failure>",
         "aborted", "stop"},
    };
    for (const auto& c : failures) {
        auto error = saslFailureOf(parseElement(c.xml));
        EXPECT_EQ(error.name(), "SASLError");
        // This has to hold for every condition in the table, not just not-authorized, so callers
        // can recognise a failed sign-in without knowing each condition name.
        EXPECT_TRUE(isAuthError(error));
        EXPECT_EQ(error.condition(), c.condition) << c.xml;
        EXPECT_EQ(error.text(), c.text) << c.xml;
    }
}

TEST(Sasl2SuccessTest, BoundResumedOrRefused) {
    // Left open on purpose: each row appends its own children and the closing tag. The
    // authorization identifier is therefore the same in all rows and is checked once in the loop.
    const std::string open =
        "<success xmlns='urn:xmpp:sasl:2'><authorization-identifier>a@localhost/d"
        "</authorization-identifier>";
    struct Case {
        const char* name;
        std::string xml;
        bool bound;
        bool enabled;
        std::string resumeId;
        bool resumed;
        bool resumeFailed;
        // Optional because a count of zero is a real value and must differ from a server that sent
        // no h at all.
        std::optional<std::uint32_t> resumeH;
    };
    // A refused resumption does not make the whole sign-in fail: failed and bound can arrive in
    // one success, and then resumeFailed and bound are both true. The h value is read from resumed
    // as well as from failed, 7 in one row and 3 in the other, because it tells how much the
    // server had handled in either case.
    const std::vector<Case> cases = {
        {"bound", open + "<bound xmlns='urn:xmpp:bind:0'/></success>", true, false, "", false, false,
         std::nullopt},
        {"bound with SM",
         open + "<bound xmlns='urn:xmpp:bind:0'><enabled xmlns='urn:xmpp:sm:3' id='s' resume='true'/></bound>"
                "</success>",
         true, true, "s", false, false, std::nullopt},
        {"resumed", open + "<resumed xmlns='urn:xmpp:sm:3' previd='s' h='7'/></success>", false, false, "",
         true, false, 7u},
        {"refused, then bound",
         open + "<failed xmlns='urn:xmpp:sm:3' h='3'><item-not-found "
                "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed><bound "
                "xmlns='urn:xmpp:bind:0'/></success>",
         true, false, "", false, true, 3u},
        {"refused without h", open + "<failed xmlns='urn:xmpp:sm:3'/></success>", false, false, "", false,
         true, std::nullopt},
        {"neither", open + "</success>", false, false, "", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto success = parseSasl2Success(parseElement(c.xml));
        EXPECT_EQ(success.authorizationId, "a@localhost/d");
        EXPECT_EQ(success.bound, c.bound);
        EXPECT_EQ(success.enabled.has_value(), c.enabled);
        // The guard avoids reading an empty optional. In rows without an enabled element the
        // resumeId column is not compared.
        if (success.enabled) {
            EXPECT_EQ(success.enabled->resumeId, c.resumeId);
        }
        EXPECT_EQ(success.resumed, c.resumed);
        EXPECT_EQ(success.resumeFailed, c.resumeFailed);
        EXPECT_EQ(success.resumeH, c.resumeH);
    }
}

// The local part and the domain are folded to lower case, while the resource keeps its case:
// User@LocalHost/Desk becomes user@localhost/Desk. A missing resource is accepted.
TEST(BoundJid, MustBeAValidJidWithALocalPart) {
    EXPECT_EQ(parseBoundJid("User@LocalHost/Desk").full(), "user@localhost/Desk");
    EXPECT_EQ(parseBoundJid("user@localhost").full(), "user@localhost");
    // In turn these are an empty string, a domain without a local part, an empty domain, an empty
    // local part, and a space inside the domain. Each must throw; returning a partly filled JID
    // would count as a failure.
    for (const char* bad : {"", "localhost", "user@", "@localhost/x", "user@local host/x"}) {
        try {
            parseBoundJid(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const Error& error) {
            EXPECT_EQ(error.name(), "StreamError") << bad;
        }
    }
}

// Walks through the classic binding steps: asking for a resource, reading the JID from the reply,
// and deciding whether a session request must follow. An empty resource gives an empty bind
// element, which leaves the choice of a name to the server.
TEST(ClassicBinding, RequestReplyAndSession) {
    EXPECT_EQ(serialize(buildBindRequest("b1", "desk")),
              "<iq xmlns=\"jabber:client\" type=\"set\" id=\"b1\"><bind "
              "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"><resource>desk</resource></bind></iq>");
    EXPECT_EQ(serialize(buildBindRequest("b2", "")),
              "<iq xmlns=\"jabber:client\" type=\"set\" id=\"b2\"><bind "
              "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"/></iq>");
    EXPECT_EQ(
        parseBindReply(parseElement("<iq xmlns='jabber:client' type='result' id='b1'><bind "
                                    "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>a@localhost/desk</jid>"
                                    "</bind></iq>")),
        "a@localhost/desk");
    // An error reply from the server surfaces as a StanzaError. That is kept apart from the next
    // case, a reply of type result that has no JID in it, which is reported as an Error named
    // StreamError.
    EXPECT_THROW(
        parseBindReply(parseElement("<iq xmlns='jabber:client' type='error' id='b1'><error "
                                    "type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                                    "</error></iq>")),
        StanzaError);
    try {
        parseBindReply(parseElement("<iq xmlns='jabber:client' type='result' id='b1'/>"));
        ADD_FAILURE() << "a reply without a JID was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.name(), "StreamError");
    }

    // The tag is cut off before its closing bracket so that it can be ended either as an empty
    // element or with an optional child inside.
    const std::string session = "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'";
    // A session request is needed only if the server lists session and does not mark it optional.
    // With no session element at all the answer is also false.
    EXPECT_TRUE(sessionRequired(parseElement(features(session + "/>"))));
    EXPECT_FALSE(sessionRequired(parseElement(features(session + "><optional/></session>"))));
    EXPECT_FALSE(sessionRequired(parseElement(features(""))));
    EXPECT_EQ(serialize(buildSessionRequest("s1")),
              "<iq xmlns=\"jabber:client\" type=\"set\" id=\"s1\"><session "
              "xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/></iq>");
}

}  // namespace
}  // namespace veltra::xmpp
