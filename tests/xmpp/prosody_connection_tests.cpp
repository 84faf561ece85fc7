// The connection layer against a real Prosody: sign-in over SASL2 + Bind2 and
// classic SASL, IQs both ways, stream resumption after a cut connection and
// reconnection after a server restart.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <optional>

#include "client/session/scram_sha256.hpp"
#include "tests/support/loopback_proxy.hpp"
#include "tests/support/test_service.hpp"
#include "xmpp/connection.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::xmpp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::TestService;
using test::Variant;

// Everything runs on the test's own thread: connections, timers and callbacks advance only while a
// test is inside await or runUntil. Between those calls nothing happens, so tests can read
// counters and lists filled by callbacks without locking, but they have to keep the io_context
// running to see any progress.
class ProsodyConnection : public ::testing::Test {
protected:
    // Prepares a connection with the account's real password but does not start it, so a test can
    // still subscribe or change options. A url is passed when the traffic has to go through a
    // proxy; the domain and the CA file stay those of the service. The fixture keeps a reference
    // so that TearDown can stop the connection even when the test has ended early.
    std::shared_ptr<Connection> makeConnection(const TestService& service, const std::string& user,
                                               std::string resource = "veltra-desktop",
                                               std::string url = {}) {
        ConnectionOptions options;
        options.url = url.empty() ? service.wsUrl : url;
        options.domain = service.domain;
        options.extraCaFile = service.caFile;
        options.username = user;
        options.password = service.account(user).password;
        options.resource = std::move(resource);
        auto connection = Connection::create(io_.get_executor(), options);
        session::installScramAuthentication(*connection);
        connections_.push_back(connection);
        return connection;
    }

    // Runs the io_context until the operation completes (or the limit passes).
    template <typename T>
    T await(asio::awaitable<T> operation, std::chrono::milliseconds limit = 20s) {
        bool done = false;
        std::exception_ptr failure;
        // On failure co_spawn passes a default T beside the exception. The optional keeps that
        // apart from a real result, and it is dereferenced only after the failure has been ruled
        // out.
        std::optional<T> value;
        asio::co_spawn(io_, std::move(operation), [&](std::exception_ptr error, T result) {
            failure = error;
            if (!error) value = std::move(result);
            done = true;
        });
        // An operation that takes too long is reported as a plain runtime_error, so a test that
        // catches Error does not mistake a hang for the failure it expects.
        if (!runUntil([&] { return done; }, limit)) throw std::runtime_error("operation did not finish");
        if (failure) std::rethrow_exception(failure);
        return std::move(*value);
    }

    // The same for operations without a result, whose completion handler receives only the
    // exception.
    void await(asio::awaitable<void> operation, std::chrono::milliseconds limit = 20s) {
        bool done = false;
        std::exception_ptr failure;
        asio::co_spawn(io_, std::move(operation), [&](std::exception_ptr error) {
            failure = error;
            done = true;
        });
        if (!runUntil([&] { return done; }, limit)) throw std::runtime_error("operation did not finish");
        if (failure) std::rethrow_exception(failure);
    }

    // Checks the condition before it runs anything and again after each step. A step runs at most
    // one handler and waits at most 10 ms for it, so both the condition and the time limit are
    // looked at often, even when the connections are idle. Returns false when the limit passes
    // first.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Running out of work stops the io_context; later work needs a restart.
            if (io_.stopped()) io_.restart();
            io_.run_one_for(10ms);
        }
        return true;
    }

    void TearDown() override {
        for (auto& connection : connections_) {
            // Stopping is itself an asynchronous operation that needs the io_context, so it is
            // done here while the fixture is still whole. Connections that a test has already
            // stopped are skipped.
            if (connection->state() != ConnectionState::stopped) await(connection->stop());
        }
    }

    // The body is created in the client namespace, the one in which the receiving handlers look it
    // up.
    static Element chat(const std::string& to, const std::string& body) {
        Element message("message", std::string(ns::client));
        message.setAttribute("to", to);
        message.setAttribute("type", "chat");
        message.addChild("body", std::string(ns::client)).setText(body);
        return message;
    }

    // Wraps one payload in a request. An empty addressee leaves the attribute out, which directs
    // the request to the sender's own account.
    static Element iq(const std::string& type, const std::string& to, Element child) {
        Element request("iq", std::string(ns::client));
        request.setAttribute("type", type);
        if (!to.empty()) request.setAttribute("to", to);
        request.addChild(std::move(child));
        return request;
    }

    asio::io_context io_;
    // Declared after the io_context and therefore destroyed before it, so the connections go while
    // the context behind their executor still exists.
    std::vector<std::shared_ptr<Connection>> connections_;
};

// Both variants must sign in with the same mechanism; what differs is the route, which shows in
// the sasl2 and bind2 flags. The handlers are subscribed before the start so that they see the
// first session too.
TEST_F(ProsodyConnection, SignsInWithScramOverEachVariant) {
    for (auto variant : {Variant::sasl2, Variant::legacy}) {
        SCOPED_TRACE(std::string(test::variantName(variant)));
        auto service = TestService::shared(variant);
        auto connection = makeConnection(service, "alice");
        std::vector<std::string> onlineJids;
        int resumed = 0;
        int offline = 0;
        connection->onOnline.subscribe([&](const std::string& jid) { onlineJids.push_back(jid); });
        connection->onResumed.subscribe([&] { ++resumed; });
        connection->onOffline.subscribe([&] { ++offline; });

        await(connection->start());
        const auto& features = connection->features();
        EXPECT_EQ(features.mechanism, "SCRAM-SHA-256");
        EXPECT_EQ(features.sasl2, variant == Variant::sasl2);
        EXPECT_EQ(features.bind2, variant == Variant::sasl2);
        EXPECT_TRUE(features.streamManagement);
        EXPECT_TRUE(features.resumable);
        // Only the beginning is compared, so a server may add something of its own to the
        // requested resource.
        EXPECT_EQ(connection->jid().rfind("alice@localhost/veltra-desktop", 0), 0u) << connection->jid();
        EXPECT_EQ(connection->state(), ConnectionState::online);

        // A start after a stop is a fresh session, never a resumption.
        await(connection->stop());
        EXPECT_EQ(offline, 1);
        EXPECT_EQ(connection->state(), ConnectionState::stopped);
        await(connection->start());
        EXPECT_FALSE(connection->features().resumed);
        EXPECT_EQ(resumed, 0);
        // Two sessions give two online events. Together with the resumed counter still at zero,
        // this shows that the second start did not pick up the old stream.
        EXPECT_EQ(onlineJids.size(), 2u);
        await(connection->stop());
    }
}

TEST_F(ProsodyConnection, WrongPasswordIsASaslError) {
    for (auto variant : {Variant::sasl2, Variant::legacy}) {
        SCOPED_TRACE(std::string(test::variantName(variant)));
        auto connection = makeConnection(TestService::shared(variant), "bob");
        // Replaces the right password, which makeConnection has filled in, before the start uses
        // it.
        connection->options().password = "not-the-password";
        std::vector<std::string> errors;
        connection->onError.subscribe([&](const Error& error) { errors.push_back(error.name()); });
        try {
            await(connection->start());
            // ADD_FAILURE records the failure without leaving the test, so the connection is still
            // stopped below.
            ADD_FAILURE() << "signed in with a wrong password";
        } catch (const Error& error) {
            EXPECT_EQ(error.name(), "SASLError");
            EXPECT_EQ(error.condition(), "not-authorized");
        }
        // The refusal is reported in two ways, thrown by the start and sent through onError, and
        // the event comes exactly once.
        EXPECT_EQ(errors, std::vector<std::string>{"SASLError"});
        await(connection->stop());
    }
}

// With no resource requested the server has to provide one. Its value is up to the server, so the
// test asks only for the right bare address and at least one character after the slash.
TEST_F(ProsodyConnection, EmptyResourceTakesTheServersChoice) {
    for (auto variant : {Variant::sasl2, Variant::legacy}) {
        SCOPED_TRACE(std::string(test::variantName(variant)));
        auto connection = makeConnection(TestService::shared(variant), "carol", "");
        await(connection->start());
        const auto& jid = connection->jid();
        auto slash = jid.find('/');
        ASSERT_NE(slash, std::string::npos) << jid;
        EXPECT_EQ(jid.substr(0, slash), "carol@localhost");
        EXPECT_GT(jid.size(), slash + 1);
        await(connection->stop());
    }
}

TEST_F(ProsodyConnection, IqResultsErrorsAndTimeouts) {
    auto service = TestService::shared(Variant::sasl2);
    // Stands between the client and the server's port, so the test can hold up the traffic without
    // touching the service that other tests share.
    test::LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    auto connection = makeConnection(service, "dave", "veltra-desktop", service.wsUrlViaPort(proxy.port()));
    await(connection->start());

    auto reply = await(connection->sendIq(iq("get", service.domain, Element("ping", std::string(ns::ping)))));
    EXPECT_EQ(reply.attribute("type"), "result");
    EXPECT_EQ(reply.attribute("from"), service.domain);

    // A refusal by the server arrives as a StanzaError with the condition and type of the reply,
    // whereas the timeout below is recognised by the name of the Error.
    try {
        await(connection->sendIq(iq("get", service.domain, Element("query", "urn:veltra:test:unknown"))));
        ADD_FAILURE() << "an unknown query succeeded";
    } catch (const StanzaError& error) {
        EXPECT_EQ(error.name(), "StanzaError");
        EXPECT_EQ(error.condition(), "service-unavailable");
        EXPECT_EQ(error.type(), "cancel");
    }

    // A stalled link: the request goes nowhere and times out.
    proxy.stall();
    try {
        await(connection->sendIq(iq("get", service.domain, Element("ping", std::string(ns::ping))), 300ms));
        ADD_FAILURE() << "no timeout";
    } catch (const Error& error) {
        EXPECT_EQ(error.name(), "TimeoutError");
    }
    proxy.restore();
    // The late reply to the timed-out request is dropped; the stream carries on.
    reply = await(connection->sendIq(iq("get", "", Element("ping", std::string(ns::ping)))));
    EXPECT_EQ(reply.attribute("type"), "result");
}

// Both connections share the fixture's io_context, so while the test waits for Bob's request
// Alice's side runs as well and can answer it. Awaiting Bob alone is enough.
TEST_F(ProsodyConnection, AnswersIncomingIqs) {
    auto service = TestService::shared(Variant::sasl2);
    auto alice = makeConnection(service, "alice", "answering");
    auto bob = makeConnection(service, "bob", "asking");
    await(alice->start());
    await(bob->start());

    auto pong = await(bob->sendIq(iq("get", alice->jid(), Element("ping", std::string(ns::ping)))));
    EXPECT_EQ(pong.attribute("type"), "result");
    // The answer must come from Alice's full address, the one that was asked, because Bob's side
    // accepts no other sender.
    EXPECT_EQ(pong.attribute("from"), alice->jid());

    struct Case {
        Element request;
        std::string condition;
        std::string type;
    };
    // The iq helper always adds exactly one child, so the request with two gets its second one
    // afterwards and the one with none is built by hand.
    Element twoChildren = iq("set", alice->jid(), Element("a", "urn:veltra:test"));
    twoChildren.addChild("b", "urn:veltra:test");
    Element noChild("iq", std::string(ns::client));
    noChild.setAttribute("type", "get");
    noChild.setAttribute("to", alice->jid());
    std::vector<Case> cases;
    cases.push_back(
        {iq("get", alice->jid(), Element("query", "jabber:iq:version")), "service-unavailable", "cancel"});
    cases.push_back(
        {iq("set", alice->jid(), Element("ping", std::string(ns::ping))), "service-unavailable", "cancel"});
    cases.push_back({twoChildren, "bad-request", "modify"});
    cases.push_back({noChild, "bad-request", "modify"});
    // These are the refusals that answerUnhandledIq is tested for without a connection, seen here
    // by the asking side after passing through the server. Each must arrive as a StanzaError; a
    // result counts as a failure.
    for (auto& entry : cases) {
        try {
            await(bob->sendIq(entry.request));
            ADD_FAILURE() << "answered with a result: " << serialize(entry.request);
        } catch (const StanzaError& error) {
            EXPECT_EQ(error.condition(), entry.condition) << serialize(entry.request);
            EXPECT_EQ(error.type(), entry.type) << serialize(entry.request);
        }
    }
}

// A cut connection resumes its stream: what the server never got goes out
// again, what arrived for us meanwhile comes in, each exactly once.
TEST_F(ProsodyConnection, ResumesAfterTheConnectionIsCut) {
    auto service = TestService::shared(Variant::sasl2);
    // Only Alice goes through the proxy. Bob is connected directly, so he can write and check the
    // server while her link is down.
    test::LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    auto alice = makeConnection(service, "alice", "roaming", service.wsUrlViaPort(proxy.port()));
    alice->options().timeouts.connect = 1000ms;  // attempts into the stalled proxy give up quickly
    auto bob = makeConnection(service, "bob", "steady");
    std::vector<std::string> aliceGot;
    std::vector<std::string> bobGot;
    int aliceOnline = 0;
    int aliceResumed = 0;
    alice->onOnline.subscribe([&](const std::string&) { ++aliceOnline; });
    alice->onResumed.subscribe([&] { ++aliceResumed; });
    alice->onStanza.subscribe([&](const Element& stanza) {
        if (stanza.name() == "message") aliceGot.push_back(stanza.childText("body", std::string(ns::client)));
    });
    bob->onStanza.subscribe([&](const Element& stanza) {
        if (stanza.name() == "message") bobGot.push_back(stanza.childText("body", std::string(ns::client)));
    });
    await(alice->start());
    await(bob->start());
    // Without a resumable stream the rest of the test could not succeed, so it stops here instead
    // of waiting for the timeouts.
    ASSERT_TRUE(alice->features().resumable);

    // Alice's message disappears into a stalled link, then the link is cut;
    // the proxy stays stalled, so reconnection attempts fail until restored.
    proxy.stall();
    // The count is taken before sending, so that growth afterwards shows the message has left the
    // client and is held in the proxy. Cutting earlier could catch it still unsent, and then the
    // test would not cover a stanza that was written but never reached the server.
    const auto swallowedBefore = proxy.bytesFromClients();
    alice->send(chat(bob->jid(), "sent into the outage"));
    ASSERT_TRUE(runUntil([&] { return proxy.bytesFromClients() > swallowedBefore; }, 5s));
    proxy.cut();
    // Waits until Alice's side has noticed the cut, so that Bob's message is really sent while she
    // is away.
    ASSERT_TRUE(runUntil([&] { return alice->state() != ConnectionState::online; }, 5s));

    // Bob writes while Alice is away; his ping's answer shows the server has routed it.
    bob->send(chat(alice->jid(), "written while away"));
    await(bob->sendIq(iq("get", service.domain, Element("ping", std::string(ns::ping)))));
    proxy.restore();

    // The proxy is open again, so the next attempt can get through; the limit leaves time for the
    // attempts that failed meanwhile and the pauses between them.
    ASSERT_TRUE(runUntil([&] { return aliceResumed == 1; }, 15s));
    EXPECT_EQ(aliceOnline, 1) << "a resumed stream is not a new session";
    EXPECT_TRUE(alice->features().resumed);
    // A last message each way: any duplicate of the earlier ones would arrive before it.
    alice->send(chat(bob->jid(), "last from alice"));
    bob->send(chat(alice->jid(), "last from bob"));
    ASSERT_TRUE(runUntil([&] { return !bobGot.empty() && bobGot.back() == "last from alice"; }, 10s))
        << ::testing::PrintToString(bobGot);
    ASSERT_TRUE(runUntil([&] { return !aliceGot.empty() && aliceGot.back() == "last from bob"; }, 10s))
        << ::testing::PrintToString(aliceGot);
    // The whole lists are compared, which covers loss, repetition and order at once: one message
    // from the outage, then the last one, on each side.
    EXPECT_EQ(bobGot, (std::vector<std::string>{"sent into the outage", "last from alice"}));
    EXPECT_EQ(aliceGot, (std::vector<std::string>{"written while away", "last from bob"}));

    // The resumed stream still works both ways.
    auto reply = await(alice->sendIq(iq("get", service.domain, Element("ping", std::string(ns::ping)))));
    EXPECT_EQ(reply.attribute("type"), "result");
}

TEST_F(ProsodyConnection, ReconnectsAfterTheServerRestarts) {
    // The test restarts the server, so it uses an instance of its own; the shared one serves other
    // tests, whose connections would be cut.
    auto instance = TestService::startPrivate(Variant::sasl2);
    auto connection = makeConnection(instance->service(), "alice");
    int online = 0;
    int reconnecting = 0;
    connection->onOnline.subscribe([&](const std::string&) { ++online; });
    connection->onReconnecting.subscribe([&] { ++reconnecting; });
    await(connection->start());

    instance->restart();
    // The second online event means a new session, since a resumed stream would have raised
    // onResumed instead. The longer limit covers the server's restart as well as the new sign-in.
    ASSERT_TRUE(runUntil([&] { return online == 2; }, 30s));
    // The number of attempts depends on how long the server takes to come back, so only a lower
    // bound is checked.
    EXPECT_GE(reconnecting, 1);
    EXPECT_EQ(connection->state(), ConnectionState::online);
    auto reply = await(connection->sendIq(iq("get", "localhost", Element("ping", std::string(ns::ping)))));
    EXPECT_EQ(reply.attribute("type"), "result");
}

}  // namespace
}  // namespace veltra::xmpp
