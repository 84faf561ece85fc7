// Stream management state without a connection: counts that wrap at 2^32,
// acknowledgements that overshoot or lag, and what a resumption or a fresh
// session does with the unacknowledged stanzas.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "xmpp/namespaces.hpp"
#include "xmpp/stream_management.hpp"

namespace veltra::xmpp {
namespace {

// The last count before the wrap; one more stanza takes the counter to 0.
constexpr std::uint32_t MAX_COUNTER = 0xffffffffu;

Element message(const std::string& body) {
    Element stanza("message", std::string(ns::client));
    stanza.addChild("body", std::string(ns::client)).setText(body);
    return stanza;
}

Element iq(const std::string& id) {
    Element stanza("iq", std::string(ns::client));
    stanza.setAttribute("id", id);
    return stanza;
}

// Names stanzas in the notation that sending() accepts: a message by its body, anything else by
// element name and id, so the IQ "q" reads "iq:q". Expected lists can then be compared as plain
// strings.
std::vector<std::string> bodies(const std::vector<Element>& stanzas) {
    std::vector<std::string> found;
    for (const auto& stanza : stanzas) {
        found.push_back(stanza.name() == "message" ? stanza.childText("body", ns::client)
                                                   : stanza.name() + ":" + stanza.attribute("id"));
    }
    return found;
}

// A state with SM just enabled: both counts at zero, nothing queued, and an id that allows
// resumption.
StreamManagement enabledWith(const std::string& resumeId = "sm-1") {
    StreamManagement state;
    state.enable(StreamManagementGrant{resumeId, "", 0});
    return state;
}

TEST(StanzaCount, ParsesOnlyDecimalNumbersBelowTwoToTheThirtyTwo) {
    // The limit is exact: 4294967295 is accepted, while 4294967296 yields no value instead of
    // wrapping to 0. Signs, blanks, hex prefixes and trailing letters reject the whole text.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"0", 0u},
        {"7", 7u},
        {"4294967295", MAX_COUNTER},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"12a", std::nullopt},
        {" 1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseStanzaCount(text), expected) << text;
}

TEST(StreamManagementGrantTest, ResumptionOnlyWhenGrantedWithAnId) {
    struct Case {
        std::string xml;
        std::string resumeId;
        int maxSeconds;
    };
    // An id alone does not make a session resumable: resumeId stays empty unless resume is "true"
    // or "1". A max that is missing or not a number gives 0, and one too large for an int is
    // capped, as 4294967295 becomes 2147483647.
    const std::vector<Case> cases = {
        {"<enabled xmlns='urn:xmpp:sm:3' id='a' resume='true' max='300'/>", "a", 300},
        {"<enabled xmlns='urn:xmpp:sm:3' id='a' resume='1'/>", "a", 0},
        {"<enabled xmlns='urn:xmpp:sm:3' id='a'/>", "", 0},
        {"<enabled xmlns='urn:xmpp:sm:3' id='a' resume='false' max='x'/>", "", 0},
        {"<enabled xmlns='urn:xmpp:sm:3' id='a' resume='true' max='4294967295'/>", "a", 2147483647},
    };
    for (const auto& c : cases) {
        auto grant = parseEnabled(parseElement(c.xml));
        EXPECT_EQ(grant.resumeId, c.resumeId) << c.xml;
        EXPECT_EQ(grant.maxSeconds, c.maxSeconds) << c.xml;
    }
}

TEST(StreamManagementTest, NothingIsCountedOrQueuedUntilEnabled) {
    StreamManagement state;
    // Neither call has an effect before enable(), so stanzas exchanged before SM starts cannot
    // shift the counts against the server's.
    state.countInbound();
    state.recordSent(message("early"));
    EXPECT_FALSE(state.active());
    EXPECT_EQ(state.inboundCount(), 0u);
    EXPECT_EQ(state.unackedCount(), 0u);
    state = enabledWith();
    state.recordSent(Element("r", std::string(ns::streamManagement)));  // not a stanza
    EXPECT_EQ(state.unackedCount(), 0u);
}

// Moves the base to `target` the way a server could: acknowledgements of
// stanzas never sent, each at most half the range ahead.
void moveBaseTo(StreamManagement& state, std::uint32_t target) {
    while (state.acknowledgedCount() != target) {
        // Unsigned subtraction gives the distance modulo 2^32, so it also holds when the target
        // lies past the wrap.
        const std::uint32_t ahead = target - state.acknowledgedCount();
        // A step of more than half the range would be taken for a stale acknowledgement and leave
        // the base where it was, so the loop would not end. From 0 to 4294967294 takes two steps:
        // first 2147483648, then the remaining 2147483646.
        state.applyAck(state.acknowledgedCount() + std::min<std::uint32_t>(ahead, 0x80000000u));
    }
}

// One acknowledgement against a prepared queue. The distance from base to h, modulo 2^32, decides
// the outcome: up to the queue length it is applied, beyond that it is an overshoot that empties
// the queue, and more than half the range means h lies behind. newBase equals h in the first two
// outcomes and stays at base for a stale one.
struct AckCase {
    const char* name;
    std::uint32_t base;  // the server's h the queue follows
    int queued;
    std::uint32_t h;
    AckOutcome::Kind kind;
    std::size_t acknowledged;
    std::uint32_t newBase;
    std::size_t left;
};

TEST(StreamManagementTest, AcknowledgementsCountModuloTwoToTheThirtyTwo) {
    // In "across the wrap" the base is 4294967294 and the four stanzas bring the count to
    // 4294967295, 0, 1 and 2. An h of 1 is therefore 3 ahead: three stanzas leave the queue and
    // one stays. In "behind the last one", 8 minus 10 wraps to 4294967294, far over half the
    // range, so nothing is taken off.
    const std::vector<AckCase> cases = {
        {"part of the queue", 0, 3, 2, AckOutcome::Kind::applied, 2, 2, 1},
        {"all of it", 5, 3, 8, AckOutcome::Kind::applied, 3, 8, 0},
        {"nothing new", 5, 3, 5, AckOutcome::Kind::applied, 0, 5, 3},
        {"across the wrap", MAX_COUNTER - 1, 4, 1, AckOutcome::Kind::applied, 3, 1, 1},
        {"exactly to the wrap", MAX_COUNTER - 1, 2, 0, AckOutcome::Kind::applied, 2, 0, 0},
        {"beyond what was sent", 0, 2, 5, AckOutcome::Kind::overshoot, 2, 5, 0},
        {"beyond, across the wrap", MAX_COUNTER, 1, 3, AckOutcome::Kind::overshoot, 1, 3, 0},
        {"behind the last one", 10, 2, 8, AckOutcome::Kind::stale, 0, 10, 2},
        {"behind, across the wrap", 1, 2, MAX_COUNTER, AckOutcome::Kind::stale, 0, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = enabledWith();
        moveBaseTo(state, c.base);
        // The base has to be reached with an empty queue, or the stanzas recorded next would not
        // be the only ones the acknowledgement can take off.
        ASSERT_EQ(state.unackedCount(), 0u);
        for (int i = 0; i < c.queued; ++i)
            state.recordSent(message(std::string("m").append(std::to_string(i))));
        auto outcome = state.applyAck(c.h);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.acknowledged, c.acknowledged);
        EXPECT_EQ(state.acknowledgedCount(), c.newBase);
        EXPECT_EQ(state.unackedCount(), c.left);
    }
}

TEST(StreamManagementTest, AfterAnOvershootLaterAcknowledgementsFollowTheServersCount) {
    auto state = enabledWith();
    state.recordSent(message("a"));
    // Just one stanza was sent, yet the base moves to the server's 2. From then on "b" is number 3
    // and "c" number 4, so the h of 3 below covers "b" alone. Had the base stayed at 1, the same h
    // would have taken both.
    EXPECT_EQ(state.applyAck(2).kind, AckOutcome::Kind::overshoot);
    state.recordSent(message("b"));
    state.recordSent(message("c"));
    auto outcome = state.applyAck(3);
    EXPECT_EQ(outcome.kind, AckOutcome::Kind::applied);
    EXPECT_EQ(outcome.acknowledged, 1u);
    EXPECT_EQ(state.unackedCount(), 1u);
}

// Stanzas going out: "iq:<id>" names an IQ, anything else a message with that body.
std::function<void(StreamManagement&)> sending(std::vector<std::string> names) {
    // The closure owns the names, so a step can be stored in a table and run later.
    return [names = std::move(names)](StreamManagement& state) {
        for (const auto& name : names)
            state.recordSent(name.starts_with("iq:") ? iq(name.substr(3)) : message(name));
    };
}

// Steps of a case run on one state, so each h is read against the base the previous step left
// behind.
struct AckStep {
    std::function<void(StreamManagement&)> before;  // what happens ahead of the acknowledgement
    std::uint32_t h;
    AckOutcome::Kind kind;
    std::vector<std::string> named;  // the stanzas it hands back, oldest first
};

// Each acknowledgement hands back exactly the stanzas it took off the queue: what the
// delivery of the user's messages is told, so one named twice or never is a wrong status.
TEST(StreamManagementTest, AnAcknowledgementNamesExactlyTheStanzasItTookOff) {
    using Kind = AckOutcome::Kind;
    const auto nothing = [](StreamManagement&) {};
    struct Case {
        const char* name;
        std::vector<AckStep> steps;
    };
    // In "overshoot" an h of 7 for three stanzas names all three and sets the base to 7, so "c" is
    // the eighth and an h of 8 names it alone.
    const std::vector<Case> cases = {
        {"in steps",
         {{sending({"a", "iq:q", "b"}), 1, Kind::applied, {"a"}},
          {nothing, 3, Kind::applied, {"iq:q", "b"}}}},
        {"the same h again",
         {{sending({"a", "b"}), 2, Kind::applied, {"a", "b"}}, {nothing, 2, Kind::applied, {}}}},
        {"stale",
         {{sending({"a", "iq:q", "b"}), 2, Kind::applied, {"a", "iq:q"}},
          {nothing, 1, Kind::stale, {}},
          {nothing, 3, Kind::applied, {"b"}}}},
        {"overshoot",
         {{sending({"a", "iq:q", "b"}), 7, Kind::overshoot, {"a", "iq:q", "b"}},
          {sending({"c"}), 8, Kind::applied, {"c"}}}},
        {"across the wrap",
         {{[](StreamManagement& state) {
               // From this base the three stanzas bring the count to 4294967295, 0 and 1, so an h
               // of 0 names the first two and an h of 1 the last.
               moveBaseTo(state, MAX_COUNTER - 1);
               sending({"a", "iq:q", "b"})(state);
           },
           0,
           Kind::applied,
           {"a", "iq:q"}},
          {nothing, 1, Kind::applied, {"b"}}}},
        // Resent on the resumed stream, yet each is named once.
        {"after a resumption",
         {{sending({"a", "iq:q", "b"}), 1, Kind::applied, {"a"}},
          {[](StreamManagement& state) {
               // The stanzas to resend stay queued and must not be recorded a second time. With
               // the base at 1, "iq:q", "b" and "c" are numbers 2 to 4, so an h of 4 names each
               // once.
               state.resumed(std::nullopt);
               sending({"c"})(state);
           },
           4,
           Kind::applied,
           {"iq:q", "b", "c"}}}},
        {"a resumption's own h",
         {{[](StreamManagement& state) {
               // The h goes through applyAck() here, because resumed() returns what to send again
               // and not what was acknowledged.
               sending({"a", "iq:q", "b"})(state);
               state.resumed(std::nullopt);
           },
           2,
           Kind::applied,
           {"a", "iq:q"}},
          {nothing, 3, Kind::applied, {"b"}}}},
        // A new session counts from 0 again; the lost message is named under its counts.
        {"after a fresh session",
         {{sending({"a", "iq:q", "b"}), 1, Kind::applied, {"a"}},
          {[](StreamManagement& state) {
               // The order matters: beginFreshSession() sets "b" aside and lets the IQ go, and
               // enable() must come before recordSent(), which queues nothing while SM is off. "b"
               // is then number 1 and "c" number 2 of the new session.
               state.beginFreshSession();
               state.enable(StreamManagementGrant{"sm-2", "", 0});
               for (const auto& lost : state.takeMessagesToResend()) state.recordSent(lost);
               sending({"c"})(state);
           },
           2,
           Kind::applied,
           {"b", "c"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = enabledWith();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("acknowledgement " + std::to_string(i + 1));
            const AckStep& step = c.steps[i];
            step.before(state);
            const auto outcome = state.applyAck(step.h);
            EXPECT_EQ(outcome.kind, step.kind);
            EXPECT_EQ(bodies(outcome.stanzas), step.named);
            EXPECT_EQ(outcome.acknowledged, outcome.stanzas.size());
        }
        // For this to hold, the last step of each case has to acknowledge everything still queued.
        EXPECT_EQ(state.unackedCount(), 0u) << "every stanza sent was named";
    }
}

TEST(StreamManagementTest, AResumptionResendsEverythingUnacknowledgedAndKeepsIt) {
    auto state = enabledWith();
    state.recordSent(message("a"));
    state.recordSent(iq("q"));
    state.recordSent(message("b"));
    for (int i = 0; i < 4; ++i) state.countInbound();
    // The server's h of 1 first takes "a" off the queue; what remains is returned for resending
    // and stays queued, whatever kind of stanza it is.
    auto again = state.resumed(1);
    EXPECT_EQ(bodies(again), (std::vector<std::string>{"iq:q", "b"}));
    EXPECT_EQ(state.unackedCount(), 2u) << "resent stanzas wait for their acknowledgement";
    EXPECT_EQ(state.inboundCount(), 4u) << "a resumed stream goes on counting";
    EXPECT_TRUE(state.active());
    EXPECT_TRUE(state.takeMessagesToResend().empty());
    // A second resumption, this time without an h, returns the same two stanzas, since nothing has
    // acknowledged them in between.
    EXPECT_EQ(bodies(state.resumed(std::nullopt)), (std::vector<std::string>{"iq:q", "b"}));
}

TEST(StreamManagementTest, AFreshSessionKeepsOnlyTheLostMessagesAndStartsFromNothing) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> h;  // from a refused resumption
        std::vector<std::string> resent;
    };
    // Four stanzas are waiting in each case: "a", a presence, an IQ and "b". Presence and IQ are
    // dropped with the old session. An h of 1 confirms "a" and leaves "b"; an h of 9 overshoots
    // the four, so all count as delivered and nothing is resent.
    const std::vector<Case> cases = {
        {"resumption impossible", std::nullopt, {"a", "b"}},
        {"refused with h", 1u, {"b"}},
        {"refused with an overshooting h", 9u, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = enabledWith();
        state.recordSent(message("a"));
        state.recordSent(Element("presence", std::string(ns::client)));
        state.recordSent(iq("q"));
        state.recordSent(message("b"));
        state.countInbound();
        state.beginFreshSession(c.h);
        EXPECT_FALSE(state.active());
        EXPECT_FALSE(state.canResume());
        EXPECT_EQ(state.inboundCount(), 0u);
        EXPECT_EQ(state.unackedCount(), 0u);
        // A new session without stream management neither counts nor queues.
        state.recordSent(message("new"));
        EXPECT_EQ(state.unackedCount(), 0u);
        // Beginning again (the attempt failed before binding) loses nothing.
        state.beginFreshSession();
        // The second beginFreshSession() carries no h and finds an empty queue, yet the messages
        // set aside by the first are still there in their original order.
        EXPECT_EQ(bodies(state.takeMessagesToResend()), c.resent);
        EXPECT_TRUE(state.takeMessagesToResend().empty()) << "handed over once";
    }
}

TEST(StreamManagementTest, EnablingANewSessionDoesNotDropWaitingMessages) {
    auto state = enabledWith("old");
    state.recordSent(message("lost"));
    state.beginFreshSession();
    // enable() installs the new id but leaves the messages set aside alone. They are not part of
    // the unacknowledged count until they are recorded as sent on the new stream.
    state.enable(StreamManagementGrant{"new", "", 0});
    EXPECT_EQ(state.resumeId(), "new");
    EXPECT_EQ(state.unackedCount(), 0u);
    EXPECT_EQ(bodies(state.takeMessagesToResend()), std::vector<std::string>{"lost"});
}

TEST(StreamManagementTest, MessagesThatCouldNotGoOutStayFirstInLine) {
    auto state = enabledWith();
    state.recordSent(message("c"));
    state.beginFreshSession();
    // Stands for messages that were taken for resending but not sent. They go ahead of what is
    // already waiting and keep their own order, so "a" and "b" precede "c".
    state.keepForResend({message("a"), message("b")});
    EXPECT_EQ(bodies(state.takeMessagesToResend()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(StreamManagementTest, ClearForgetsWaitingMessagesToo) {
    auto state = enabledWith();
    state.recordSent(message("a"));
    state.beginFreshSession();
    // beginFreshSession() has just moved "a" to the waiting messages; clear() empties those as
    // well, where a fresh session would keep them.
    state.clear();
    EXPECT_TRUE(state.takeMessagesToResend().empty());
}

TEST(StreamManagementElements, CarryTheirCounts) {
    EXPECT_EQ(serialize(makeEnable()), "<enable xmlns=\"urn:xmpp:sm:3\" resume=\"true\"/>");
    // The largest count must come out as unsigned decimal; through a signed 32-bit type it would
    // read -1. A count of 0 is written out too, not left off.
    EXPECT_EQ(serialize(makeResume("id-1", MAX_COUNTER)),
              "<resume xmlns=\"urn:xmpp:sm:3\" previd=\"id-1\" h=\"4294967295\"/>");
    EXPECT_EQ(serialize(makeAck(0)), "<a xmlns=\"urn:xmpp:sm:3\" h=\"0\"/>");
    EXPECT_EQ(serialize(makeAckRequest()), "<r xmlns=\"urn:xmpp:sm:3\"/>");
}

}  // namespace
}  // namespace veltra::xmpp
