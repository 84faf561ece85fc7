// ChatClient against the local Prosody: sign-in, the online work, dispatch,
// IQ requests, keepalive, forced reconnection and stream resumption. Links are
// broken on purpose through a LoopbackProxy; waits are shortened through
// SessionTimings.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "client/session/client_runner.hpp"
#include "tests/client/session/session_test_support.hpp"
#include "tests/support/loopback_proxy.hpp"
#include "tests/support/test_service.hpp"

namespace veltra::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::LoopbackProxy;
using test::TestService;
using test::Variant;
using testing::LogCapture;
using testing::Recorder;
using xmpp::Element;

// An upper limit, not a pause: the log and stanza waits return as soon as a match is there, so a
// generous value costs time only when something fails to arrive.
constexpr auto WAIT = 15s;

// One signed-in (or signing-in) client with recording hooks.
class Session {
public:
    // Subscribing and installing the hooks happen here, before a test can call connect, so that
    // the first status event and the first roster fetch are already counted. Both timings and
    // configuration are fixed for the life of the runner.
    explicit Session(ServiceConfig config, SessionTimings timings = {}) {
        runner_ = std::make_unique<ClientRunner>(std::move(config), timings);
        runner_->subscribe(events);
        runner_->invoke([this](ChatClient& client) {
            auto& hooks = client.hooks();
            // The hooks keep a plain pointer to this Session, so it must stay where it is while
            // the runner lives. The atomic counter and the mutex inside the recorder already rule
            // out copying or moving it.
            hooks.handlePresence = [this](Element presence) -> asio::awaitable<void> {
                presences.add(std::move(presence));
                co_return;
            };
            hooks.refreshRoster = [this]() -> asio::awaitable<void> {
                // No roster is requested; the hook just counts how often the online work ran. That
                // number is how the tests tell a fresh session (one more) from a resumed one
                // (unchanged).
                ++rosterFetches;
                co_return;
            };
        });
    }

    ClientRunner& runner() { return *runner_; }
    std::string jid() { return runner_->jid(); }
    void send(Element stanza) {
        // The stanza is captured by reference, which works because invoke hands back the lambda's
        // own result, as the isSelf check below relies on: the lambda has finished before send
        // returns.
        runner_->invoke([&stanza](ChatClient& client) { client.connection().send(std::move(stanza)); });
    }
    // Counts over the whole history since the constructor subscribed, including events that a
    // waitFor has already matched. A null value stands for "whatever the payload", so
    // eventCount("connected") ignores the JID, and events with a null payload cannot be counted
    // separately.
    std::size_t eventCount(const std::string& name, const nlohmann::json& value = nullptr) {
        std::size_t n = 0;
        for (const auto& event : events.history()) {
            if (event.name == name && (value.is_null() || event.payload.value() == value)) ++n;
        }
        return n;
    }

    EventQueue events;
    Recorder<Element> presences;
    std::atomic<int> rosterFetches{0};

private:
    std::unique_ptr<ClientRunner> runner_;  // last: it stops before the recorders go
};

// Sets no resource, so the client asks for its default one; the resource test below fills that
// field in afterwards.
ConnectCredentials credentialsOf(const TestService& service, const std::string& user) {
    const auto& account = service.account(user);
    return ConnectCredentials{account.user, account.password};
}

// The JID is copied into the predicate, so it may outlive the argument. The comparison is exact
// and includes the resource: presence from another device of the same user does not match.
auto isFrom(const std::string& jid) {
    return [jid](const Element& stanza) { return stanza.attribute("from") == jid; };
}

TEST(SessionService, TwoClientsSignInExchangeIqsAndSeeEachOthersPresence) {
    auto service = TestService::shared(Variant::sasl2);
    Session alice(testing::configFor(service));
    Session bob(testing::configFor(service));
    // Both sign-ins are started before either is waited for, so they overlap. A failure surfaces
    // as an exception from the matching get.
    auto aliceOnline = alice.runner().connect(credentialsOf(service, "alice"));
    auto bobOnline = bob.runner().connect(credentialsOf(service, "bob"));
    aliceOnline.get();
    bobOnline.get();
    const auto aliceJid = alice.jid();
    const auto bobJid = bob.jid();
    // rfind with position 0 can only match at the very start, which makes it a "starts with" test;
    // what follows the slash is left open because the server has a say in it.
    EXPECT_EQ(aliceJid.rfind("alice@localhost/", 0), 0u) << aliceJid;
    EXPECT_EQ(bobJid.rfind("bob@localhost/", 0), 0u) << bobJid;
    ASSERT_TRUE(alice.events.waitFor("connected", nlohmann::json{{"jid", aliceJid}}, WAIT));

    // The peers' layers answer pings; anything else gets service-unavailable.
    auto reply = alice.runner().sendRawIq(Element("ping", "urn:xmpp:ping"), bobJid).get();
    EXPECT_EQ(reply.attribute("type"), "result");
    EXPECT_EQ(reply.attribute("from"), bobJid);
    reply = bob.runner().sendRawIq(Element("ping", "urn:xmpp:ping"), aliceJid).get();
    EXPECT_EQ(reply.attribute("from"), aliceJid);

    // Directed presence to a full JID is delivered without a roster subscription, so the two
    // accounts need no preparation. Matching by sender skips other presence the hooks may have
    // recorded before.
    Element toBob("presence", "jabber:client");
    toBob.setAttribute("to", bobJid);
    alice.send(toBob);
    Element toAlice("presence", "jabber:client");
    toAlice.setAttribute("to", aliceJid);
    bob.send(toAlice);
    EXPECT_TRUE(bob.presences.waitFor(isFrom(aliceJid), WAIT));
    EXPECT_TRUE(alice.presences.waitFor(isFrom(bobJid), WAIT));
}

TEST(SessionService, AnIqErrorFailsWithItsCondition) {
    auto service = TestService::shared(Variant::sasl2);
    Session alice(testing::configFor(service));
    Session bob(testing::configFor(service));
    alice.runner().connect(credentialsOf(service, "alice")).get();
    bob.runner().connect(credentialsOf(service, "bob")).get();
    // The request itself succeeds in being sent; the peer's error reply comes out of the future as
    // an exception. FAIL is therefore reached only if get returned a stanza.
    auto reply = alice.runner().sendRawIq(Element("query", "urn:example:nobody-speaks-this"), bob.jid());
    try {
        reply.get();
        FAIL() << "an error reply resolved";
    } catch (const xmpp::StanzaError& error) {
        EXPECT_EQ(error.name(), "StanzaError");
        EXPECT_EQ(error.condition(), "service-unavailable");
        EXPECT_EQ(error.type(), "cancel");
    }
    // A request without addressee goes to the own account, which the server answers.
    auto roster = alice.runner().sendRawIq(Element("query", "jabber:iq:roster")).get();
    EXPECT_NE(roster.findChild("query", "jabber:iq:roster"), nullptr);
}

TEST(SessionService, AFullJidUserNameSignsInAtTheServiceDomain) {
    auto service = TestService::shared(Variant::sasl2);
    Session alice(testing::configFor(service));
    alice.runner().connect({"alice@elsewhere.example", service.account("alice").password}).get();
    EXPECT_EQ(alice.jid().rfind("alice@localhost/", 0), 0u) << alice.jid();
    EXPECT_TRUE(
        alice.runner().invoke([](ChatClient& client) { return client.isSelf("Alice@LOCALHOST/other"); }));
}

TEST(SessionService, AbsentResourceRequestsTheDefaultAndAnEmptyOneLetsTheServerChoose) {
    // An absent resource and an empty one are different requests: nullopt asks for the default
    // tag, an empty string asks for none. Both are tried with either sign-in variant.
    struct Case {
        Variant variant;
        std::optional<std::string> resource;
        bool expectDefault;
    };
    const std::vector<Case> cases = {
        {Variant::sasl2, std::nullopt, true},
        {Variant::sasl2, std::string(), false},
        {Variant::legacy, std::nullopt, true},
        {Variant::legacy, std::string(), false},
    };
    for (const auto& c : cases) {
        // The optional is tested for presence, not for content, so an empty string is labelled "
        // empty" and nullopt " absent".
        SCOPED_TRACE(std::string(test::variantName(c.variant)) + (c.resource ? " empty" : " absent"));
        auto service = TestService::shared(c.variant);
        // Built anew in every round, so the previous case's client has stopped before the next
        // signs in as the same user.
        Session alice(testing::configFor(service));
        auto credentials = credentialsOf(service, "alice");
        credentials.resource = c.resource;
        alice.runner().connect(credentials).get();
        const auto jid = alice.jid();
        // In alice@localhost/abc the slash is at index 15 and the resource starts at 16. Without a
        // slash, find gives npos, npos + 1 wraps to 0 and the whole JID would pass for a resource;
        // the assertion below stops the test in that case.
        const auto resource = jid.substr(jid.find('/') + 1);
        ASSERT_NE(jid.find('/'), std::string::npos) << jid;
        EXPECT_FALSE(resource.empty());
        // Bind2 servers may add a suffix to the requested tag.
        EXPECT_EQ(resource.rfind("veltra-desktop", 0) == 0, c.expectDefault) << resource;
        if (c.variant == Variant::legacy && c.expectDefault) {
            EXPECT_EQ(resource, "veltra-desktop");
        }
    }
}

TEST(SessionService, NotAuthorizedIsNeverRetried) {
    // Declared before the Session so that it is destroyed after it: the runner may log while it
    // stops, and the log sink points into this object.
    LogCapture logs;
    auto service = TestService::shared(Variant::sasl2);
    Session alice(testing::configFor(service));
    try {
        alice.runner().connectWithRetry({"alice", "wrong password"}).get();
        FAIL() << "signed in with a wrong password";
    } catch (const Error& error) {
        EXPECT_TRUE(isAuthError(error));
        EXPECT_EQ(error.condition(), "not-authorized");
    }
    // The start-up retry logs this line for failed transport attempts. None here, together with
    // exactly one "connecting" status further down, shows that a refused password ended the matter
    // at the first try.
    EXPECT_EQ(logs.count("auto-connect attempt"), 0u);
    auto errorEvent = alice.events.waitFor("error", 1s);
    ASSERT_TRUE(errorEvent);
    EXPECT_EQ(errorEvent->payload.value().value("condition", ""), "not-authorized");
    EXPECT_EQ(alice.runner().status(), SessionStatus::disconnected);
    EXPECT_EQ(alice.eventCount("status", "connecting"), 1u);
}

TEST(SessionService, ASecondConnectAfterAFailedOneStartsFresh) {
    auto service = TestService::shared(Variant::sasl2);
    // The proxy comes before the Session in this and the following tests, so the client is stopped
    // before the link it uses is taken away.
    LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    Session alice(testing::configFor(service, proxy.port()));
    proxy.refuseNew(true);
    EXPECT_THROW(alice.runner().connect(credentialsOf(service, "alice")).get(), Error);
    proxy.refuseNew(false);
    // The same runner is used again on purpose: the failed attempt must leave nothing behind that
    // blocks or fails the next one.
    alice.runner().connect(credentialsOf(service, "alice")).get();
    EXPECT_EQ(alice.runner().status(), SessionStatus::online);
}

TEST(SessionService, ATimedOutAttemptGoesOnAndStillComesOnline) {
    auto service = TestService::shared(Variant::sasl2);
    LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    SessionTimings timings;
    // This limits how long the caller waits, not the attempt. The future fails after 300 ms, yet
    // the connected event still comes once the link is restored, with no second call to connect.
    timings.connectTimeout = 300ms;
    Session alice(testing::configFor(service, proxy.port()), timings);
    proxy.stall();
    try {
        alice.runner().connect(credentialsOf(service, "alice")).get();
        FAIL() << "connected through a stalled link";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "connect_timeout");
    }
    proxy.restore();
    ASSERT_TRUE(alice.events.waitFor("connected", WAIT));
    EXPECT_EQ(alice.runner().status(), SessionStatus::online);
}

TEST(SessionService, SilenceForcesOneReconnectAndASecondRequestIsIgnored) {
    LogCapture logs;
    auto service = TestService::shared(Variant::sasl2);
    LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    SessionTimings timings;
    timings.keepaliveInterval = 200ms;
    timings.pingTimeout = 400ms;
    Session alice(testing::configFor(service, proxy.port()), timings);
    alice.runner().connect(credentialsOf(service, "alice")).get();
    ASSERT_TRUE(alice.events.waitFor("connected", WAIT));
    // Probes on a healthy link change nothing.
    ASSERT_TRUE(logs.waitForCount("[xmpp] keepalive ping answered", 3, WAIT));
    EXPECT_EQ(logs.count("keepalive ping timed out"), 0u);
    EXPECT_EQ(alice.eventCount("status", "reconnecting"), 0u);

    proxy.stall();
    ASSERT_TRUE(logs.waitFor("[xmpp] keepalive ping timed out; forcing reconnect", WAIT));
    EXPECT_TRUE(alice.runner().invoke([](ChatClient& client) { return client.reconnecting(); }));
    // A second request while the first is still stopping returns at once.
    auto ignored = alice.runner().run([](ChatClient& client) { return client.forceReconnect(); });
    // wait_for instead of get: a second request that hung would fail this line rather than block
    // the whole test.
    EXPECT_EQ(ignored.wait_for(1s), std::future_status::ready);
    // The link comes back only after the second request was tried. Restored earlier, the first
    // reconnect could already be over, and the second would be a valid new one instead of being
    // ignored.
    proxy.restore();
    ASSERT_TRUE(alice.events.waitFor("connected", WAIT));
    EXPECT_EQ(alice.runner().status(), SessionStatus::online);
    // One connection for the sign-in and one for the forced reconnect. A second request that got
    // through would show up as a third.
    EXPECT_EQ(proxy.acceptedConnections(), 2u) << "one forced reconnect, not two";
    EXPECT_EQ(alice.rosterFetches.load(), 2) << "a fresh session runs the online work again";
}

TEST(SessionService, AFailedForcedReconnectIsRetriedUntilTheLinkReturns) {
    LogCapture logs;
    auto service = TestService::shared(Variant::sasl2);
    LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    SessionTimings timings;
    timings.keepaliveInterval = 200ms;
    timings.pingTimeout = 400ms;
    timings.retryDelay = 300ms;
    Session alice(testing::configFor(service, proxy.port()), timings);
    alice.runner().connect(credentialsOf(service, "alice")).get();
    ASSERT_TRUE(alice.events.waitFor("connected", WAIT));

    proxy.stall();
    // Stalling silences the existing link, while refusing makes every new one fail at once. Both
    // are needed: the first triggers the forced reconnect, the second lets it fail instead of
    // hanging.
    proxy.refuseNew(true);
    ASSERT_TRUE(logs.waitFor("[xmpp] keepalive ping timed out; forcing reconnect", WAIT));
    ASSERT_TRUE(logs.waitFor("[xmpp] manual reconnect failed; will retry", WAIT));
    // The retry keeps failing while the link is down, one pending retry at a time.
    ASSERT_TRUE(logs.waitForCount("manual reconnect failed; will retry", 2, WAIT));
    EXPECT_EQ(alice.eventCount("connected"), 1u);

    // There is no refuseNew(false) here: the test relies on restore to lift the refusal along with
    // the stall.
    proxy.restore();
    ASSERT_TRUE(alice.events.waitFor("connected", WAIT));
    EXPECT_EQ(alice.runner().status(), SessionStatus::online);
}

TEST(SessionService, AResumedStreamRepeatsNoOnlineWork) {
    auto service = TestService::shared(Variant::sasl2);
    LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    Session alice(testing::configFor(service, proxy.port()));
    alice.runner().connect(credentialsOf(service, "alice")).get();
    ASSERT_TRUE(alice.events.waitFor("connected", WAIT));
    // A precondition: if the server did not offer resumption, the cut below would lead to a fresh
    // session and the later counts would mean nothing.
    ASSERT_TRUE(
        alice.runner().invoke([](ChatClient& client) { return client.connection().features().resumable; }));
    const auto jid = alice.jid();

    proxy.cut();
    ASSERT_TRUE(alice.events.waitFor("status", "reconnecting", WAIT));
    ASSERT_TRUE(alice.events.waitFor("status", "online", WAIT));
    EXPECT_TRUE(
        alice.runner().invoke([](ChatClient& client) { return client.connection().features().resumed; }));
    // All three values stay as they were after the sign-in, in contrast to the forced reconnect
    // above, where the roster is fetched a second time.
    EXPECT_EQ(alice.eventCount("connected"), 1u);
    EXPECT_EQ(alice.rosterFetches.load(), 1);
    EXPECT_EQ(alice.jid(), jid);
    EXPECT_TRUE(alice.runner().invoke([](ChatClient& client) { return client.keepaliveRunning(); }));
}

TEST(SessionService, DisconnectReportsDisconnectedAndStopsTheKeepalive) {
    auto service = TestService::shared(Variant::legacy);
    Session alice(testing::configFor(service));
    alice.runner().connect(credentialsOf(service, "alice")).get();
    ASSERT_TRUE(alice.events.waitFor("connected", WAIT));
    // Waiting for the sign-out to finish lets the checks below read the final state directly,
    // without polling.
    alice.runner().disconnect().get();
    EXPECT_EQ(alice.eventCount("status", "disconnected"), 2u);
    EXPECT_FALSE(alice.runner().invoke([](ChatClient& client) { return client.keepaliveRunning(); }));
    EXPECT_FALSE(alice.jid().empty()) << "the JID is kept after sign-out";
}

}  // namespace
}  // namespace veltra::session
