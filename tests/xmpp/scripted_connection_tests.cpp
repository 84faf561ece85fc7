// Protocol cases a real server will not produce, against a scripted server.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "client/session/scram_sha256.hpp"
#include "common/base64.hpp"
#include "tests/xmpp/scripted_server.hpp"
#include "xmpp/connection.hpp"

namespace veltra::xmpp {
namespace {

namespace asio = boost::asio;
using testing::ScriptedPeer;
using testing::ScriptedServer;
using namespace std::chrono_literals;

const std::string kSasl2Features =
    "<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism><mechanism>SCRAM-SHA-256</mechanism>"
    "<inline><bind xmlns='urn:xmpp:bind:0'/></inline></authentication>";

std::string decode(const std::string& text) {
    auto bytes = base64::decode(text);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<bad base64>");
}

struct Outcome {
    bool online = false;
    std::optional<Error> failure;
    std::string jid;
};

// Starts a connection against the script, waits for the start to finish, then stops.
Outcome signIn(ScriptedServer::Script script, const std::function<void(Connection&)>& configure = {}) {
    asio::io_context io;
    ScriptedServer server(io, std::move(script));
    ConnectionOptions options;
    options.url = server.url();
    options.domain = "localhost";
    options.extraCaFile = server.caFile();
    options.username = "user";
    options.password = "pencil";
    options.resource = "desk";
    options.timeouts.negotiationStep = 3000ms;
    auto connection = Connection::create(io.get_executor(), options);
    session::installScramAuthentication(*connection);
    if (configure) configure(*connection);
    Outcome outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            try {
                co_await connection->start();
                outcome.online = true;
                outcome.jid = connection->jid();
            } catch (const Error& error) {
                outcome.failure = error;
            }
            co_await connection->stop();
            server.close();
            io.stop();
        },
        asio::detached);
    io.run_for(10s);
    return outcome;
}

TEST(ScriptedServer, Sasl2ContinueFailsTheSignIn) {
    auto outcome = signIn([](ScriptedPeer& peer, int) -> asio::awaitable<void> {
        co_await peer.acceptStream(kSasl2Features);
        co_await peer.read();
        co_await peer.send(
            "<continue xmlns='urn:xmpp:sasl:2'><additional-data>dj1zaWc=</additional-data><tasks>"
            "<task>HOTP-EXAMPLE</task></tasks></continue>");
    });
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->name(), "SASLError");
    EXPECT_EQ(outcome.failure->text(), "SASL continue is not supported yet");
}

TEST(ScriptedServer, AuthorizationIdentifierBecomesTheJid) {
    std::string tagSent;
    auto outcome = signIn([&](ScriptedPeer& peer, int) -> asio::awaitable<void> {
        co_await peer.acceptStream(
            "<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism>"
            "<inline><bind xmlns='urn:xmpp:bind:0'/></inline></authentication>");
        auto authenticate = co_await peer.read();
        EXPECT_EQ(authenticate.attribute("mechanism"), "PLAIN");
        EXPECT_EQ(decode(authenticate.childText("initial-response", "urn:xmpp:sasl:2")),
                  std::string("\0user\0pencil", 12));
        if (const auto* bind = authenticate.findChild("bind", "urn:xmpp:bind:0")) {
            tagSent = bind->childText("tag", "urn:xmpp:bind:0");
            EXPECT_EQ(bind->findChild("enable", "urn:xmpp:sm:3"), nullptr) << "SM was not offered inline";
        }
        co_await peer.send(
            "<success xmlns='urn:xmpp:sasl:2'><authorization-identifier>User@localhost/desk~x1"
            "</authorization-identifier><bound xmlns='urn:xmpp:bind:0'/></success>");
    });
    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_TRUE(outcome.online);
    EXPECT_EQ(tagSent, "desk");
    EXPECT_EQ(outcome.jid, "User@localhost/desk~x1");
}

TEST(ScriptedServer, WrongServerSignatureFailsTheSignIn) {
    auto outcome = signIn([](ScriptedPeer& peer, int) -> asio::awaitable<void> {
        co_await peer.acceptStream(kSasl2Features);
        auto authenticate = co_await peer.read();
        EXPECT_EQ(authenticate.attribute("mechanism"), "SCRAM-SHA-256");
        auto clientFirst = decode(authenticate.childText("initial-response", "urn:xmpp:sasl:2"));
        auto clientNonce = clientFirst.substr(clientFirst.find(",r=") + 3);
        co_await peer.send("<challenge xmlns='urn:xmpp:sasl:2'>" +
                           base64::encode("r=" + clientNonce + "srv,s=c2FsdA==,i=4096") + "</challenge>");
        co_await peer.read();
        co_await peer.send(
            "<success xmlns='urn:xmpp:sasl:2'><additional-data>" +
            base64::encode(std::string("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")) +
            "</additional-data><authorization-identifier>user@localhost/desk</authorization-identifier>"
            "<bound xmlns='urn:xmpp:bind:0'/></success>");
    });
    ASSERT_TRUE(outcome.failure);
    EXPECT_FALSE(outcome.online);
    EXPECT_EQ(outcome.failure->name(), "SASLError");
}

TEST(ScriptedServer, ScramFollowsTheRfc7677ExampleOverClassicSasl) {
    std::vector<std::string> clientMessages;
    auto outcome = signIn(
        [&](ScriptedPeer& peer, int) -> asio::awaitable<void> {
            co_await peer.acceptStream(
                "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
                "<mechanism>SCRAM-SHA-256</mechanism></mechanisms>");
            const std::string sasl = "urn:ietf:params:xml:ns:xmpp-sasl";
            auto auth = co_await peer.read();
            clientMessages.push_back(decode(auth.text()));
            co_await peer.send(
                "<challenge xmlns='" + sasl + "'>" +
                base64::encode(std::string("r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                           "s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096")) +
                "</challenge>");
            clientMessages.push_back(decode((co_await peer.read()).text()));
            // The server signature as a last challenge, then success without data.
            co_await peer.send("<challenge xmlns='" + sasl + "'>" +
                               base64::encode(std::string("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")) +
                               "</challenge>");
            auto last = co_await peer.read();
            clientMessages.push_back(last.name() + ":" + last.text());
            co_await peer.send("<success xmlns='" + sasl + "'/>");
            co_await peer.acceptStream("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>");
            co_await peer.answerBind("user@localhost/desk");
        },
        [](Connection& connection) {
            connection.useMechanism("SCRAM-SHA-256", [] {
                return std::make_unique<session::ScramSha256Mechanism>(
                    std::nullopt, [] { return std::string("rOprNGfwEbeRWgbNEkqO"); });
            });
        });
    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_TRUE(outcome.online);
    ASSERT_EQ(clientMessages.size(), 3u);
    EXPECT_EQ(clientMessages[0], "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
    EXPECT_EQ(clientMessages[1],
              "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
              "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    EXPECT_EQ(clientMessages[2], "response:");
}

TEST(ScriptedServer, NoCompatibleMechanism) {
    auto outcome = signIn([](ScriptedPeer& peer, int) -> asio::awaitable<void> {
        co_await peer.acceptStream(
            "<mechanisms "
            "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>X-OTHER</mechanism></mechanisms>");
    });
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->name(), "SASLError");
    EXPECT_EQ(outcome.failure->text(), "SASL: No compatible mechanism available.");
}

// Certificate chain and host name are always checked.
TEST(ScriptedServer, RefusesAnUntrustedOrMismatchedCertificate) {
    const std::vector<std::pair<std::string, std::function<void(Connection&)>>> cases = {
        {"no extra CA", [](Connection& connection) { connection.options().extraCaFile.clear(); }},
        {"wrong host name",
         [](Connection& connection) {
             auto& url = connection.options().url;
             url.replace(url.find("localhost"), 9, "127.0.0.1");
         }},
    };
    for (const auto& [name, configure] : cases) {
        bool scriptRan = false;
        auto outcome = signIn(
            [&](ScriptedPeer& peer, int) -> asio::awaitable<void> {
                scriptRan = true;
                co_await peer.acceptStream(
                    "<mechanisms "
                    "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism></mechanisms>");
            },
            configure);
        ASSERT_TRUE(outcome.failure) << name;
        EXPECT_EQ(outcome.failure->name(), "NetworkError") << name;
        EXPECT_FALSE(outcome.online) << name;
        EXPECT_FALSE(scriptRan) << name;
    }
}

// Malformed and oversized frames end the stream with an error; the layer then
// reconnects, and nothing crashes.
TEST(ScriptedServer, MalformedAndOversizedFramesEndTheStream) {
    asio::io_context io;
    ScriptedServer server(io, [](ScriptedPeer& peer, int index) -> asio::awaitable<void> {
        co_await peer.acceptStream(
            "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism></mechanisms>");
        co_await peer.read();
        co_await peer.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        co_await peer.acceptStream("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>");
        co_await peer.answerBind("user@localhost/desk");
        if (index == 0) co_await peer.send("<message xmlns='jabber:client'><body>unclosed");
        if (index == 1)
            co_await peer.send("<message xmlns='jabber:client'><body>" + std::string(8192, 'x') +
                               "</body></message>");
        if (index == 2) co_await peer.send("<!DOCTYPE x [<!ENTITY a 'b'>]><x>&a;</x>");
    });
    ConnectionOptions options;
    options.url = server.url();
    options.domain = "localhost";
    options.extraCaFile = server.caFile();
    options.username = "user";
    options.password = "pencil";
    options.parseLimits.maxBytes = 4096;
    options.timeouts.reconnectDelay = 20ms;
    auto connection = Connection::create(io.get_executor(), options);
    std::vector<std::string> conditions;
    int onlineCount = 0;
    connection->onOnline.subscribe([&](const std::string&) { ++onlineCount; });
    connection->onError.subscribe([&](const Error& error) {
        conditions.push_back(error.condition());
        if (conditions.size() == 3) {
            asio::co_spawn(io, connection->stop(), [&](const std::exception_ptr&) {
                server.close();
                io.stop();
            });
        }
    });
    asio::co_spawn(io, connection->start(), asio::detached);
    io.run_for(10s);
    EXPECT_EQ(onlineCount, 3);
    EXPECT_EQ(conditions,
              (std::vector<std::string>{"not-well-formed", "policy-violation", "restricted-xml"}));
    EXPECT_EQ(connection->state(), ConnectionState::stopped);
}

}  // namespace
}  // namespace veltra::xmpp
