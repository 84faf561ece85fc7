// Session pieces that need no server: the error classifier, the event
// bus, the raw IQ and start-up retries against a port that refuses.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "client/session/chat_client.hpp"
#include "client/session/client_runner.hpp"
#include "tests/client/session/session_test_support.hpp"
#include "xmpp/connection.hpp"

namespace veltra::session {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// Two ways lead to true: the name SASLError is enough without a condition, while other names
// depend on it. A StanzaError counts with "forbidden" but not with "service-unavailable".
TEST(IsAuthError, ClassifiesByNameAndCondition) {
    struct Case {
        Error error;
        bool auth;
    };
    const std::vector<Case> cases = {
        {Error("SASLError", "bad password", "not-authorized"), true},
        {Error("SASLError", "whatever"), true},
        {Error("StanzaError", "x", "forbidden"), true},
        {Error("StreamError", "x", "account-disabled"), true},
        {Error("StanzaError", "x", "registration-required"), true},
        {Error("SASLError", "x", "invalid-mechanism"), true},
        {Error("NetworkError", "connection refused"), false},
        {Error("TimeoutError", "connect_timeout"), false},
        {Error("StanzaError", "x", "service-unavailable"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAuthError(c.error), c.auth) << c.error.name() << "/" << c.error.condition();
        // The same error wrapped in an exception_ptr must get the same answer, since callers often
        // have only the pointer.
        EXPECT_EQ(isAuthError(std::make_exception_ptr(c.error)), c.auth);
    }
    // The cast picks the pointer overload, as a bare nullptr would also convert to an
    // exception_ptr. Having no error at all counts as no sign-in refusal.
    EXPECT_FALSE(isAuthError(static_cast<const Error*>(nullptr)));
    EXPECT_FALSE(isAuthError(std::exception_ptr()));
    // A foreign exception is not classified by its message, even when that reads exactly like a
    // condition.
    EXPECT_FALSE(isAuthError(std::make_exception_ptr(std::runtime_error("not-authorized"))));
}

// Most texts are fixed sentences; of these cases only the ArgumentError passes its own message
// through. The two NetworkErrors share a name and carry no condition, so their message decides
// between "cannot be reached" and "secure connection". Rewording the transport's messages can
// therefore change what the user reads.
TEST(SignInFailureText, SpeaksPlainlyAndNeverInTheServersWords) {
    const struct {
        std::exception_ptr failure;
        std::string text;
    } cases[] = {
        {std::make_exception_ptr(
             Error("SASLError", "The response provided by the client doesn't match the one we calculated.",
                   "not-authorized")),
         "Wrong user name or password."},
        {std::make_exception_ptr(Error("StreamError", "account disabled", "account-disabled")),
         "Wrong user name or password."},
        {std::make_exception_ptr(Error("NetworkError", "WebSocket connect failed: Connection refused")),
         "The server cannot be reached. Check your connection and try again."},
        {std::make_exception_ptr(
             Error("NetworkError", "WebSocket TLS handshake failed: certificate verify failed")),
         "A secure connection to the server could not be made."},
        {std::make_exception_ptr(Error("TimeoutError", "connection timed out during connect")),
         "The server did not answer in time. Try again."},
        {std::make_exception_ptr(Error("ArgumentError", "the user name is empty")), "the user name is empty"},
        {std::make_exception_ptr(std::runtime_error("boom")), "The sign-in failed. Try again."},
    };
    for (const auto& c : cases) EXPECT_EQ(signInFailureText(c.failure), c.text);
}

TEST(ChatClientOffline, KnowsNobodyBeforeTheFirstSignIn) {
    // The context is never run: these questions must be answered from the client's initial state
    // alone.
    boost::asio::io_context io;
    auto client = ChatClient::create(io.get_executor(), ServiceConfig{});
    EXPECT_EQ(client->status(), SessionStatus::disconnected);
    EXPECT_EQ(client->bareJid(), "");
    // The own bare JID is empty at this point too, so a plain comparison would say yes. An empty
    // address must not count as the user.
    EXPECT_FALSE(client->isSelf(""));
    EXPECT_FALSE(client->isSelf("alice@localhost"));
}

TEST(EventBus, CallsInSubscriptionOrderAndUnsubscribesOnce) {
    EventBus bus;
    std::vector<std::string> calls;
    auto first = bus.on(
        "status", [&](const EventPayload& p) { calls.push_back("first:" + p.value().get<std::string>()); });
    // The returned unsubscribe function is dropped here, and the handler still receives both
    // events: giving it up does not end the subscription.
    bus.on("status",
           [&](const EventPayload& p) { calls.push_back("second:" + p.value().get<std::string>()); });
    bus.on("other", [&](const EventPayload&) { calls.push_back("other"); });
    bus.emit("status", nlohmann::json("online"));
    first();
    first();  // a second call does nothing
    bus.emit("status", nlohmann::json("error"));
    // An event without subscribers is simply lost; it neither fails nor reaches the handlers of
    // other names.
    bus.emit("nobody-listens", nlohmann::json(1));
    EXPECT_EQ(calls, (std::vector<std::string>{"first:online", "second:online", "second:error"}));
}

// A large event fanned out to subscribers on other threads must be neither
// deep-copied nor rendered when nobody reads its JSON, and rendered once when
// several threads read it at the same time.
TEST(EventBus, RenderedPayloadIsSharedAndBuiltOnceOnFirstRead) {
    std::atomic<int> renders = 0;
    auto record = std::make_shared<const int>(7);
    auto payload = EventPayload::rendered(
        [&renders] {
            ++renders;
            return nlohmann::json{{"seq", 1}};
        },
        record);
    // Eight copies are made and none may trigger the rendering. The native record is then compared
    // by pointer, which shows that it is shared and readable without building JSON.
    std::vector<EventPayload> copies(8, payload);
    EXPECT_EQ(renders, 0);
    EXPECT_EQ(copies.front().native(), record);

    std::vector<std::thread> readers;
    // The loop variable is a reference, so each thread reads its own element of the vector. The
    // elements stay valid because all threads are joined below, which also makes the counter final
    // before it is checked.
    for (const auto& copy : copies) readers.emplace_back([&copy] { EXPECT_EQ(copy.value()["seq"], 1); });
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(renders, 1);
    // Equal addresses, not just equal contents: the copies and the original read one and the same
    // JSON value.
    EXPECT_EQ(&copies.front().value(), &payload.value());

    EXPECT_TRUE(EventPayload().value().is_null());
    EXPECT_EQ(EventPayload(nlohmann::json("online")).value(), "online");
}

TEST(EventBus, ARemovalDuringEmitTakesEffectAtOnce) {
    EventBus bus;
    std::vector<int> calls;
    // Declared ahead of the first handler, which captures it by reference, and assigned before
    // emit calls that handler.
    EventBus::Unsubscribe second;
    bus.on("e", [&](const EventPayload&) {
        calls.push_back(1);
        second();
        // Subscribing while the event is being delivered must not disturb the delivery. The new
        // handler is left out of the current round, so the expected result is {1}: neither the
        // removed 2 nor the added 3.
        bus.on("e", [&](const EventPayload&) { calls.push_back(3); });
    });
    second = bus.on("e", [&](const EventPayload&) { calls.push_back(2); });
    bus.emit("e");
    EXPECT_EQ(calls, (std::vector<int>{1}));
    // The bus is destroyed when this lambda returns, leaving an unsubscribe function that outlives
    // it.
    auto unsubscribe = [&] {
        EventBus temporary;
        return temporary.on("e", [](const EventPayload&) {});
    }();
    unsubscribe();  // the bus is gone: nothing happens
}

TEST(RawIq, CarriesToOnlyWhenGivenAndAFreshUuid) {
    // The fixed 4 is the version digit, and [89ab] covers the four values whose top two bits are
    // 10, the variant that version 4 identifiers carry.
    const std::regex uuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    auto withoutTo = buildRawIq(xmpp::Element("query", "jabber:iq:roster"), std::nullopt, "get");
    EXPECT_FALSE(withoutTo.hasAttribute("to"));
    EXPECT_EQ(withoutTo.attribute("type"), "get");
    EXPECT_TRUE(std::regex_match(withoutTo.attribute("id"), uuidV4)) << withoutTo.attribute("id");
    ASSERT_EQ(withoutTo.children().size(), 1u);
    EXPECT_TRUE(withoutTo.children()[0].is("query", "jabber:iq:roster"));

    auto withTo = buildRawIq(xmpp::Element("enable", "urn:xmpp:carbons:2"), "localhost", "set");
    EXPECT_EQ(withTo.attribute("to"), "localhost");
    // Replies are matched to requests by id, so two requests must not share one.
    EXPECT_NE(withTo.attribute("id"), withoutTo.attribute("id"));
    // Looks at the text that would be sent as well: an empty to attribute would be a different
    // request from a missing one.
    EXPECT_EQ(xmpp::serialize(withoutTo).find("to="), std::string::npos);
}

TEST(SessionTimings, DefaultsAreTheProductValues) {
    SessionTimings timings;
    EXPECT_EQ(timings.keepaliveInterval, 30000ms);
    EXPECT_EQ(timings.pingTimeout, 10000ms);
    EXPECT_EQ(timings.retryDelay, 10000ms);
    EXPECT_EQ(timings.connectTimeout, 30000ms);
    EXPECT_EQ(timings.iqTimeout, 30000ms);
    EXPECT_EQ(timings.startupPause, 1000ms);
}

TEST(ConnectWithRetry, TransportFailuresAreTriedThreeTimesWithGrowingPauses) {
    LogCapture logs;
    ServiceConfig config;
    config.xmppWsUrl = "wss://127.0.0.1:1/xmpp-websocket";  // nothing listens there
    config.xmppDomain = "localhost";
    SessionTimings timings;
    // The base of the growing pause: 150 ms after the first failure and 300 ms after the second.
    // The short value keeps the test quick.
    timings.startupPause = 150ms;
    ClientRunner runner(config, timings);
    EventQueue events;
    runner.subscribe(events);

    auto attempt = runner.connectWithRetry({"alice", "pass-alice"});
    try {
        attempt.get();
        FAIL() << "connected to a closed port";
    } catch (const Error& error) {
        EXPECT_FALSE(isAuthError(error));
    }
    auto warnings = logs.matching("auto-connect attempt");
    // An assertion, because the lines below index the first three entries.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].text.find("[xmpp] auto-connect attempt 1/3 failed"), std::string::npos)
        << warnings[0].text;
    EXPECT_NE(warnings[1].text.find("attempt 2/3 failed"), std::string::npos);
    EXPECT_NE(warnings[2].text.find("attempt 3/3 failed"), std::string::npos);
    // Lower bounds only, since each gap also contains the time the next attempt took to fail.
    EXPECT_GE(warnings[1].at - warnings[0].at, 150ms);
    EXPECT_GE(warnings[2].at - warnings[1].at, 300ms);
    EXPECT_TRUE(events.waitFor("status", "connecting", 1s));
}

TEST(ChatClientOffline, SendRawIqFailsWhenNotConnected) {
    ClientRunner runner(ServiceConfig{});
    // The call stands outside EXPECT_THROW: being offline must be reported through the future, not
    // by an exception from sendRawIq itself.
    auto reply = runner.sendRawIq(xmpp::Element("query", "jabber:iq:roster"));
    EXPECT_THROW(reply.get(), Error);
}

}  // namespace
}  // namespace veltra::session
