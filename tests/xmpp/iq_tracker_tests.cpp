// The IQ tracker without a connection: who may answer a request, the
// bookkeeping of waiting requests, error replies and the responder's answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmpp/iq_tracker.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::xmpp {
namespace {

struct SenderCase {
    const char* to;    // the request's addressee ("" : the own account)
    const char* from;  // the reply's sender ("" : none given)
    bool expected;
};

// The addressee and the sender go in as raw text while the own JID and the domain are parsed, so
// the check has to normalise the text before it compares. For a request to "bob@localhost/x", the
// sender "BOB@LocalHost/x" matches, but "bob@localhost/X" does not, because case is folded in the
// local part and the domain and kept in the resource.
TEST(IqReplySender, OnlyThePartyAskedMayAnswerInAnySpelling) {
    // The session is bound as the server wrote it: mixed case, non-ASCII local part.
    const auto own = Jid::parseOrThrow("ÅSA@LocalHost/Desk");
    const auto domain = Jid::parseOrThrow("localhost");
    const std::vector<SenderCase> cases = {
        // No addressee: the own account answers, bare, full, as the domain, or silently.
        {"", "", true},
        {"", "åsa@localhost", true},
        {"", "ÅSA@LOCALHOST", true},
        {"", "åsa@localhost/Desk", true},
        {"", "localhost", true},
        {"", "LOCALHOST", true},
        {"", "åsa@localhost/desk", false},  // resources keep their case
        {"", "åsa@localhost/phone", false},
        {"", "bob@localhost", false},
        {"", "upload.localhost", false},
        // To someone: that someone, in any case of local part and domain.
        {"bob@localhost/x", "bob@localhost/x", true},
        {"bob@localhost/x", "BOB@LocalHost/x", true},
        {"bob@localhost/x", "bob@localhost/X", false},
        {"bob@localhost/x", "bob@localhost", false},
        {"bob@localhost/x", "", false},
        {"upload.localhost", "UPLOAD.localhost", true},
        // To the own account: it may answer without a from.
        {"åsa@localhost", "", true},
        {"ÅSA@localhost", "åsa@localhost", true},
        {"åsa@localhost/Desk", "", true},
        {"åsa@localhost/Phone", "", false},
        // A from that is no JID never answers anything.
        {"", "@localhost", false},
        {"bob@localhost", "bob@", false},
        {"bob@localhost", "bob@local host", false},
    };
    // Each row is checked with EXPECT, so one wrong row does not hide the others; the message
    // names the pair that failed.
    for (const auto& c : cases) {
        EXPECT_EQ(isExpectedReplySender(c.to, c.from, own, domain), c.expected)
            << "to '" << c.to << "' from '" << c.from << "'";
    }
}

// A default Jid stands for an account that is not bound yet. A request without an addressee can
// still be answered by the domain or without a from, but "alice@localhost" is not recognised as
// the own account on either side: not as the sender of a reply, nor as an addressee that may
// answer silently.
TEST(IqReplySender, BeforeBindingOnlyTheDomainCountsAsOwn) {
    const auto domain = Jid::parseOrThrow("localhost");
    EXPECT_TRUE(isExpectedReplySender("", "localhost", Jid(), domain));
    EXPECT_TRUE(isExpectedReplySender("", "", Jid(), domain));
    EXPECT_FALSE(isExpectedReplySender("", "alice@localhost", Jid(), domain));
    EXPECT_FALSE(isExpectedReplySender("alice@localhost", "", Jid(), domain));
}

// Builds the smallest reply the tracker can match: a type, an id and, unless it is empty, a from.
// An empty from leaves the attribute out altogether, which is how a silent reply looks.
Element reply(const std::string& id, const std::string& from, const std::string& type = "result") {
    Element iq("iq", std::string(ns::client));
    iq.setAttribute("type", type);
    iq.setAttribute("id", id);
    if (!from.empty()) iq.setAttribute("from", from);
    return iq;
}

// The waiters are plain numbers here, so each result shows which request it belongs to: 1 waits
// for bob under the id "a", 2 for the own account under "b".
TEST(IqTrackerTest, AReplyIsTakenOnceAndOnlyFromTheRightSender) {
    const auto own = Jid::parseOrThrow("alice@localhost/desk");
    const auto domain = Jid::parseOrThrow("localhost");
    IqTracker<int> tracker;
    tracker.track("a", "bob@localhost/x", 1);
    tracker.track("b", "", 2);
    using Verdict = IqTracker<int>::Verdict;

    // The id is right but the sender is not. The verdict says so, no waiter is handed out and the
    // entry stays, so the real reply can still be matched afterwards.
    auto spoofed = tracker.takeReply(reply("a", "mallory@localhost"), own, domain);
    EXPECT_EQ(spoofed.verdict, Verdict::wrongSender);
    EXPECT_FALSE(spoofed.waiter);
    EXPECT_EQ(tracker.size(), 2u) << "a spoofed reply leaves the request waiting";

    // A reply of type "error" ends the request just as a result does, and the sender matches in
    // another spelling of the same address.
    auto answered = tracker.takeReply(reply("a", "Bob@LocalHost/x", "error"), own, domain);
    EXPECT_EQ(answered.verdict, Verdict::reply);
    EXPECT_EQ(answered.waiter, 1);
    // Taking the reply removed the entry, so a second one with the same id is untracked, exactly
    // like one whose id was never used.
    EXPECT_EQ(tracker.takeReply(reply("a", "bob@localhost/x"), own, domain).verdict, Verdict::untracked);
    EXPECT_EQ(tracker.takeReply(reply("zzz", ""), own, domain).verdict, Verdict::untracked);

    // Forgetting a request hands its waiter back to the caller once; for an id no longer there the
    // answer is nullopt.
    EXPECT_EQ(tracker.forget("b"), 2);
    EXPECT_EQ(tracker.forget("b"), std::nullopt);
    EXPECT_EQ(tracker.size(), 0u);
}

// Tracking an id again replaces its waiter, so "first" does not come back. The result follows the
// order of the ids and not that of the calls: "2" was tracked before "1", yet "replaced" precedes
// "second". A second call finds nothing and returns an empty list.
TEST(IqTrackerTest, TakeAllEmptiesTheTracker) {
    IqTracker<std::string> tracker;
    tracker.track("2", "", "second");
    tracker.track("1", "", "first");
    tracker.track("1", "", "replaced");
    EXPECT_EQ(tracker.takeAll(), (std::vector<std::string>{"replaced", "second"}));
    EXPECT_EQ(tracker.size(), 0u);
    EXPECT_TRUE(tracker.takeAll().empty());
}

// The rows go from a complete error to none at all. The condition is the child that is not the
// text element, even when the text comes first. Without a text the condition serves as the text,
// without a condition it is "undefined-condition", and without an error element a fixed sentence
// becomes the text and the type stays empty.
TEST(StanzaErrorOf, ReadsConditionTextAndType) {
    struct Case {
        std::string xml;
        std::string condition;
        std::string text;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"<iq xmlns='jabber:client' type='error'><error type='cancel'><item-not-found "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         "item-not-found", "item-not-found", "cancel"},
        {"<iq xmlns='jabber:client' type='error'><error type='auth'><text "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>no way</text><forbidden "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         "forbidden", "no way", "auth"},
        {"<iq xmlns='jabber:client' type='error'><error type='wait'/></iq>", "undefined-condition",
         "undefined-condition", "wait"},
        {"<iq xmlns='jabber:client' type='error'/>", "undefined-condition",
         "error reply without an error element", ""},
    };
    for (const auto& c : cases) {
        auto error = stanzaErrorOf(parseElement(c.xml));
        EXPECT_EQ(error.name(), "StanzaError");
        EXPECT_EQ(error.condition(), c.condition) << c.xml;
        EXPECT_EQ(error.text(), c.text) << c.xml;
        EXPECT_EQ(error.type(), c.type) << c.xml;
    }
}

// An answer keeps the request's id and turns its from into the to; without a from there is no to.
// Only a ping in a "get" is answered with a result: the same ping in a "set" is refused like an
// unknown query, with service-unavailable. A request with no child or with two is malformed and
// gets bad-request, whose type is "modify" instead of "cancel".
TEST(AnswerUnhandledIq, PongsPingsAndRefusesTheRest) {
    struct Case {
        std::string xml;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"<iq xmlns='jabber:client' type='get' id='1' from='bob@localhost/x'><ping "
         "xmlns='urn:xmpp:ping'/></iq>",
         "<iq xmlns=\"jabber:client\" id=\"1\" to=\"bob@localhost/x\" type=\"result\"/>"},
        {"<iq xmlns='jabber:client' type='get' id='2'><ping xmlns='urn:xmpp:ping'/></iq>",
         "<iq xmlns=\"jabber:client\" id=\"2\" type=\"result\"/>"},
        {"<iq xmlns='jabber:client' type='set' id='3'><ping xmlns='urn:xmpp:ping'/></iq>",
         "<iq xmlns=\"jabber:client\" id=\"3\" type=\"error\"><error type=\"cancel\"><service-unavailable "
         "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
        {"<iq xmlns='jabber:client' type='get' id='4'><query xmlns='jabber:iq:version'/></iq>",
         "<iq xmlns=\"jabber:client\" id=\"4\" type=\"error\"><error type=\"cancel\"><service-unavailable "
         "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
        {"<iq xmlns='jabber:client' type='get' id='5'/>",
         "<iq xmlns=\"jabber:client\" id=\"5\" type=\"error\"><error type=\"modify\"><bad-request "
         "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
        {"<iq xmlns='jabber:client' type='get' id='6'><a xmlns='x'/><b xmlns='x'/></iq>",
         "<iq xmlns=\"jabber:client\" id=\"6\" type=\"error\"><error type=\"modify\"><bad-request "
         "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
    };
    // The answers are compared as serialised text, so the order of the attributes and the kind of
    // quotes are part of what each row expects.
    for (const auto& c : cases)
        EXPECT_EQ(serialize(answerUnhandledIq(parseElement(c.xml))), c.answer) << c.xml;
}

}  // namespace
}  // namespace veltra::xmpp
