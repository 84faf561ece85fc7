// Authentication failures against the local Prosody: whichever attempt meets
// one (an automatic reconnection, a forced one, an attempt that finishes after
// connect_timeout) stops reconnecting, and a failed sign-in is reported once.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "client/session/client_runner.hpp"
#include "tests/client/session/session_test_support.hpp"
#include "tests/support/loopback_proxy.hpp"
#include "tests/support/test_service.hpp"

namespace veltra::session {
namespace {

using namespace std::chrono_literals;
using test::LoopbackProxy;
using test::PrivateService;
using test::TestService;
using test::Variant;
using testing::eventually;
using testing::LogCapture;

constexpr auto WAIT = 15s;

std::size_t countEvents(const EventQueue& events, const std::string& name,
                        const nlohmann::json& value = nullptr) {
    std::size_t n = 0;
    for (const auto& event : events.history()) {
        if (event.name == name && (value.is_null() || event.payload.value() == value)) ++n;
    }
    return n;
}

// Which attempt meets the changed (or wrong) password.
enum class Attempt {
    automatic,            // the layer's reconnection after the link broke
    forced,               // the keepalive's forced reconnection
    afterConnectTimeout,  // the first attempt, finishing after connect() gave up on it
};

struct Case {
    const char* name;
    Variant variant;
    Attempt attempt;
    const char* user;
};

TEST(SessionAuthFailure, AnyAttemptThatFailsAuthenticationEndsReconnection) {
    const std::vector<Case> cases = {
        {"automatic reconnection over SASL2", Variant::sasl2, Attempt::automatic, "alice"},
        {"automatic reconnection over classic SASL", Variant::legacy, Attempt::automatic, "alice"},
        {"forced reconnection", Variant::sasl2, Attempt::forced, "bob"},
        {"attempt finishing after connect_timeout", Variant::sasl2, Attempt::afterConnectTimeout, "carol"},
    };
    std::map<Variant, std::unique_ptr<PrivateService>> instances;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& instance = instances[c.variant];
        if (!instance) instance = TestService::startPrivate(c.variant);
        const auto service = instance->service();
        LogCapture logs;
        LoopbackProxy proxy("127.0.0.1", service.httpsPort);
        // Only the wait each path needs is short; the others keep their
        // product values so that a slow machine cannot take another path.
        SessionTimings timings;
        timings.retryDelay = 100ms;
        if (c.attempt == Attempt::forced) {
            timings.keepaliveInterval = 300ms;
            timings.pingTimeout = 2s;
        }
        if (c.attempt == Attempt::afterConnectTimeout) timings.connectTimeout = 300ms;
        ClientRunner runner(testing::configFor(service, proxy.port()), timings);
        EventQueue events;
        runner.subscribe(events);
        runner.invoke([](ChatClient& client) {
            // Short enough that a reconnection loop would show within the wait below.
            client.connection().options().timeouts.reconnectDelay = 50ms;
            client.connection().options().timeouts.closing = 200ms;
        });
        const auto& account = service.account(c.user);

        std::size_t connectionsExpected = 0;
        if (c.attempt == Attempt::afterConnectTimeout) {
            proxy.stall();
            try {
                runner.connect({account.user, "not-" + account.password}).get();
                FAIL() << "connected through a stalled link";
            } catch (const Error& error) {
                EXPECT_EQ(error.text(), "connect_timeout");
            }
            proxy.restore();
            connectionsExpected = 1;
        } else {
            runner.connect({account.user, account.password}).get();
            ASSERT_TRUE(events.waitFor("connected", WAIT));
            instance->changePassword(c.user, "changed-" + account.password);
            if (c.attempt == Attempt::automatic) {
                proxy.cut();
            } else {
                proxy.stall();
                ASSERT_TRUE(logs.waitFor("[xmpp] keepalive ping timed out; forcing reconnect", WAIT));
                proxy.restore();
            }
            connectionsExpected = 2;
        }

        auto error = events.waitFor("error", WAIT);
        ASSERT_TRUE(error) << "no authentication failure reported";
        EXPECT_EQ(error->payload.value().value("condition", ""), "not-authorized");
        EXPECT_EQ(proxy.acceptedConnections(), connectionsExpected);
        // Twenty reconnect delays: plenty of time for a loop to show itself.
        EXPECT_FALSE(eventually([&] { return proxy.acceptedConnections() > connectionsExpected; }, 1000ms))
            << "the server saw another authentication attempt";
        EXPECT_EQ(countEvents(events, "error"), 1u);
        EXPECT_EQ(runner.status(), SessionStatus::error);
        EXPECT_EQ(logs.count("manual reconnect failed; will retry"), 0u);
    }
}

// A wrong password at sign-in: one "stopped", one "disconnected", one "error",
// however many parts of the client make sure the connection is stopped.
TEST(SessionAuthFailure, AFailedSignInIsLoggedAndAnnouncedOnce) {
    LogCapture logs;
    auto service = TestService::shared(Variant::sasl2);
    EventQueue events;
    {
        ClientRunner runner(testing::configFor(service));
        runner.subscribe(events);
        EXPECT_THROW(runner.connectWithRetry({"alice", "wrong password"}).get(), Error);
    }
    std::vector<std::string> statuses;
    for (const auto& event : events.history()) {
        if (event.name == "status") statuses.push_back(event.payload.value().get<std::string>());
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"connecting", "error", "disconnected"}));
    EXPECT_EQ(countEvents(events, "error"), 1u);
    std::size_t stopped = 0;
    for (const auto& line : logs.matching("[xmpp] stopped")) stopped += line.text == "[xmpp] stopped" ? 1 : 0;
    EXPECT_EQ(stopped, 1u);
}

}  // namespace
}  // namespace veltra::session
