// Replies Prosody will not give, from a scripted server: a keepalive ping
// answered with an error, and a JID bound in another spelling than the one the
// user typed.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

#include "client/messaging/service/inbound_stanza.hpp"
#include "client/session/chat_client.hpp"
#include "tests/xmpp/scripted_server.hpp"

namespace veltra::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using xmpp::testing::ScriptedPeer;
using xmpp::testing::ScriptedServer;

struct ServerScript {
    std::string boundJid = "user@localhost/desk";
    bool refusePings = false;
    // Sent once the client has enabled carbons.
    std::vector<std::string> afterCarbons;
    int pings = 0;
};

// Signs in over SASL2 with PLAIN and binds `boundJid`; then answers every
// ping with a result or an error and every other IQ with an empty result.
asio::awaitable<void> serveSession(ScriptedPeer& peer, ServerScript& script) {
    co_await peer.acceptStream(
        "<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism>"
        "<inline><bind xmlns='urn:xmpp:bind:0'/></inline></authentication>");
    co_await peer.read();  // authenticate
    co_await peer.send("<success xmlns='urn:xmpp:sasl:2'><authorization-identifier>" + script.boundJid +
                       "</authorization-identifier><bound xmlns='urn:xmpp:bind:0'/></success>");
    for (;;) {
        auto element = co_await peer.read();
        if (element.name() != "iq") continue;
        const auto& id = element.attribute("id");
        if (element.findChild("ping", "urn:xmpp:ping") != nullptr) {
            ++script.pings;
            const std::string reply =
                script.refusePings
                    ? "<iq xmlns='jabber:client' type='error' from='user@localhost' id='" + id +
                          "'><error type='cancel'><service-unavailable "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"
                    : "<iq xmlns='jabber:client' type='result' from='" +
                          script.boundJid.substr(0, script.boundJid.find('/')) + "' id='" + id + "'/>";
            co_await peer.send(reply);
            continue;
        }
        const std::string result = "<iq xmlns='jabber:client' type='result' id='" + id + "'/>";
        co_await peer.send(result);
        if (element.findChild("enable", "urn:xmpp:carbons:2") != nullptr) {
            for (const auto& stanza : script.afterCarbons) co_await peer.send(stanza);
        }
    }
}

// Runs `work` against a client signed in to the scripted server, then shuts down.
void withSignedInClient(ServerScript& script, SessionTimings timings,
                        const std::function<void(ChatClient&)>& configure,
                        const std::function<asio::awaitable<void>(ChatClient&)>& work) {
    asio::io_context io;
    ScriptedServer server(io, [&](ScriptedPeer& peer, int) { return serveSession(peer, script); });
    ServiceConfig config;
    config.xmppWsUrl = server.url();
    config.xmppDomain = "localhost";
    config.extraCaFile = server.caFile();
    auto client = ChatClient::create(io.get_executor(), config, timings);
    configure(*client);
    bool finished = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // A named value: GCC 12 mishandles braced temporaries inside co_await.
            ConnectCredentials credentials{"user", "pencil", std::string("desk")};
            co_await client->connect(credentials);
            co_await work(*client);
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
}

TEST(ScriptedSession, APingAnsweredWithAnErrorKeepsTheSession) {
    ServerScript script;
    script.refusePings = true;
    SessionTimings timings;
    timings.pingTimeout = 300ms;
    std::vector<std::string> statuses;
    bool reconnecting = true;
    withSignedInClient(
        script, timings,
        [&](ChatClient& client) {
            client.on("status", [&](const EventPayload& payload) {
                statuses.push_back(payload.value().get<std::string>());
            });
        },
        [&](ChatClient& client) -> asio::awaitable<void> {
            // The probe ends with the error reply; its wait can no longer time out.
            co_await client.probeLink();
            reconnecting = client.reconnecting();
        });
    EXPECT_EQ(script.pings, 1);
    EXPECT_FALSE(reconnecting);
    // Connecting, then online, and nothing of a forced reconnect.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "reconnecting"), 0)
        << ::testing::PrintToString(statuses);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "connecting");
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "online"), 1);
}

// The server may bind the user in another case than the user typed; the user
// is still "self", and carbons from the own bare JID in any case still count
// when the messaging reader takes them from the one message hook.
TEST(ScriptedSession, AMixedCaseBoundJidIsStillSelf) {
    ServerScript script;
    script.boundJid = "User@LocalHost/Desk";
    script.afterCarbons = {
        "<message xmlns='jabber:client' from='user@localhost' to='User@LocalHost/Desk'>"
        "<received xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>"
        "<message xmlns='jabber:client' from='bob@localhost/x' to='user@localhost/phone' type='chat'>"
        "<body>copied</body></message></forwarded></received></message>",
        "<message xmlns='jabber:client' from='bob@localhost/x' to='User@LocalHost/Desk' type='chat'>"
        "<body>direct</body></message>",
    };
    std::vector<std::string> bodies;
    std::vector<std::pair<std::string, bool>> selfChecks;
    withSignedInClient(
        script, {},
        [&](ChatClient& client) {
            // The one message route reads with the session's own normalised JID.
            client.hooks().receiveMessage = [&](const xmpp::Element& message) {
                auto read = messaging::readInboundStanza(message, client.bareJid());
                if (read && read->body) bodies.push_back(*read->body);
            };
        },
        [&](ChatClient& client) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (bodies.size() < 2 && std::chrono::steady_clock::now() < deadline) {
                asio::steady_timer pause(executor, 10ms);
                co_await pause.async_wait(asio::use_awaitable);
            }
            for (const char* jid : {"user@localhost", "USER@localhost/other", "User@LocalHost", "localhost",
                                    "bob@localhost", "user@elsewhere", "not a jid@"}) {
                selfChecks.emplace_back(jid, client.isSelf(jid));
            }
            // The keepalive addresses the own bare JID and accepts the answer from it.
            co_await client.probeLink();
        });
    EXPECT_EQ(bodies, (std::vector<std::string>{"copied", "direct"}));
    const std::vector<std::pair<std::string, bool>> expected = {
        {"user@localhost", true}, {"USER@localhost/other", true}, {"User@LocalHost", true},
        {"localhost", false},     {"bob@localhost", false},       {"user@elsewhere", false},
        {"not a jid@", false},
    };
    EXPECT_EQ(selfChecks, expected);
    EXPECT_EQ(script.pings, 1);
}

}  // namespace
}  // namespace veltra::session
