// Replies Prosody will not give, from a scripted server: a keepalive ping
// answered with an error.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/session/chat_client.hpp"
#include "tests/xmpp/scripted_server.hpp"

namespace veltra::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using xmpp::testing::ScriptedPeer;
using xmpp::testing::ScriptedServer;

// Signs in over SASL2 with PLAIN, then answers every ping with an error and
// every other IQ with an empty result.
asio::awaitable<void> pingRefusingServer(ScriptedPeer& peer, int& pings) {
    co_await peer.acceptStream(
        "<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism>"
        "<inline><bind xmlns='urn:xmpp:bind:0'/></inline></authentication>");
    co_await peer.read();  // authenticate
    co_await peer.send(
        "<success xmlns='urn:xmpp:sasl:2'><authorization-identifier>user@localhost/desk"
        "</authorization-identifier><bound xmlns='urn:xmpp:bind:0'/></success>");
    for (;;) {
        auto element = co_await peer.read();
        if (element.name() != "iq") continue;
        const auto& id = element.attribute("id");
        if (element.findChild("ping", "urn:xmpp:ping") != nullptr) {
            ++pings;
            const std::string refusal = "<iq xmlns='jabber:client' type='error' from='user@localhost' id='" +
                                        id +
                                        "'><error type='cancel'><service-unavailable "
                                        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
            co_await peer.send(refusal);
        } else {
            const std::string result = "<iq xmlns='jabber:client' type='result' id='" + id + "'/>";
            co_await peer.send(result);
        }
    }
}

TEST(ScriptedSession, APingAnsweredWithAnErrorKeepsTheSession) {
    asio::io_context io;
    int pings = 0;
    ScriptedServer server(io, [&](ScriptedPeer& peer, int) { return pingRefusingServer(peer, pings); });
    ServiceConfig config;
    config.xmppWsUrl = server.url();
    config.xmppDomain = "localhost";
    config.extraCaFile = server.caFile();
    SessionTimings timings;
    timings.pingTimeout = 300ms;
    auto client = ChatClient::create(io.get_executor(), config, timings);
    std::vector<std::string> statuses;
    client->on("status",
               [&](const EventPayload& payload) { statuses.push_back(payload.value.get<std::string>()); });

    bool finished = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // A named value: GCC 12 mishandles braced temporaries inside co_await.
            ConnectCredentials credentials{"user", "pencil", std::string("desk")};
            co_await client->connect(credentials);
            co_await client->probeLink();
            // Longer than the ping wait: a timeout would have fired by now.
            asio::steady_timer settle(io, 500ms);
            co_await settle.async_wait(asio::use_awaitable);
            finished = true;
            co_await client->shutdown();
            server.close();
            io.stop();
        },
        [&](const std::exception_ptr& failure) {
            if (failure) {
                io.stop();
                std::rethrow_exception(failure);
            }
        });
    io.run_for(10s);
    ASSERT_TRUE(finished);
    EXPECT_EQ(pings, 1);
    EXPECT_FALSE(client->reconnecting());
    // Connecting, then online, and nothing of a forced reconnect.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "reconnecting"), 0)
        << ::testing::PrintToString(statuses);
    EXPECT_EQ(statuses.front(), "connecting");
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "online"), 1);
}

}  // namespace
}  // namespace veltra::session
