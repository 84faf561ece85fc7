// Protocol cases a real server will not produce, against a scripted server.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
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

// Runs the client's Connection against a ScriptedServer on the same io_context, so a test decides
// which frames the server sends and when. A script is a coroutine that gets the peer and the index
// of the connection, and the reconnect tests use the index to play a different fault each time.
// signIn() wraps one start() and stop() and returns an Outcome; the tests about reconnecting and
// stopping build the connection themselves and watch its events. Both sides move only while the
// io_context runs, so a test waits by running it, through run_for() or runUntil().
const std::string SASL2_FEATURES =
    "<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism><mechanism>SCRAM-SHA-256</mechanism>"
    "<inline><bind xmlns='urn:xmpp:bind:0'/></inline></authentication>";

const std::string LEGACY_FEATURES =
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism></mechanisms>";

// Runs the io_context until the condition holds or the limit passes.
bool runUntil(asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // An io_context that has run out of work is stopped, and run_one_for() then returns at
        // once without doing anything. It needs restart() before handlers queued later can run.
        if (io.stopped()) io.restart();
        // Short slices, so the condition and the deadline are looked at again even when no handler
        // becomes ready.
        io.run_one_for(10ms);
    }
    return true;
}

// Bad input gives a marker text in place of an exception, so a comparison fails with the reason
// visible in its message.
std::string decode(const std::string& text) {
    auto bytes = base64::decode(text);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<bad base64>");
}

// online with jid, or failure, is set once start() has finished. If neither is set, start() was
// still pending when the run in signIn() reached its time limit.
struct Outcome {
    bool online = false;
    std::optional<Error> failure;
    std::string jid;
};

// Starts a connection against the script, waits for the start to finish, then stops.
Outcome signIn(ScriptedServer::Script script, const std::function<void(Connection&)>& configure = {}) {
    // Declared first and so destroyed last, after the server and the connection that work on it.
    asio::io_context io;
    ScriptedServer server(io, std::move(script));
    ConnectionOptions options;
    options.url = server.url();
    options.domain = "localhost";
    options.extraCaFile = server.caFile();
    options.username = "user";
    options.password = "pencil";
    options.resource = "desk";
    // Shorter than the 10 s the io_context runs below, so a step the script leaves unanswered can
    // time out while the test is still watching.
    options.timeouts.negotiationStep = 3000ms;
    auto connection = Connection::create(io.get_executor(), options);
    session::installScramAuthentication(*connection);
    // Called after the mechanisms are installed and before start(), so a test can replace a
    // mechanism or change the options and have it take effect for the attempt.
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
            // Stands after the try block because co_await is not allowed inside a catch handler.
            // It runs after success and failure alike, and the server is closed once the
            // connection has stopped.
            co_await connection->stop();
            server.close();
            // Makes run_for() below return right away; the 10 s are a cap, not a fixed wait.
            io.stop();
        },
        asio::detached);
    io.run_for(10s);
    return outcome;
}

// Once the stream is encrypted (always, over wss) the client names the user in
// every stream header, the one after the SASL restart included.
TEST(ScriptedServer, EveryStreamHeaderNamesTheUsersBareJid) {
    // Filled by the script and checked after signIn() has returned. It is declared outside the
    // lambda because the script's own variables are gone by then.
    std::vector<Element> opens;
    auto outcome = signIn([&](ScriptedPeer& peer, int) -> asio::awaitable<void> {
        opens.push_back(co_await peer.acceptStream(LEGACY_FEATURES));
        // Takes the client's authentication and ignores its content; the success that follows is
        // sent in any case. It makes the client open a second stream, which the next
        // acceptStream() answers.
        co_await peer.read();
        co_await peer.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        opens.push_back(co_await peer.acceptStream("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"));
        co_await peer.answerBind("user@localhost/desk");
    });
    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    ASSERT_EQ(opens.size(), 2u);
    for (const auto& open : opens) {
        // Made of the username and the domain from the options. The resource "desk" must not
        // appear in it.
        EXPECT_EQ(open.attribute("from"), "user@localhost") << serialize(open);
        EXPECT_EQ(open.attribute("to"), "localhost");
        EXPECT_EQ(open.attribute("version"), "1.0");
    }
}

TEST(ScriptedServer, Sasl2ContinueFailsTheSignIn) {
    auto outcome = signIn([](ScriptedPeer& peer, int) -> asio::awaitable<void> {
        co_await peer.acceptStream(SASL2_FEATURES);
        co_await peer.read();
        co_await peer.send(
            "<continue xmlns='urn:xmpp:sasl:2'><additional-data>dj1zaWc=</additional-data><tasks>"
            "<task>HOTP-EXAMPLE</task></tasks></continue>");
    });
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->name(), "SASLError");
    // The text is compared as well, because other failed sign-ins, such as a wrong server
    // signature, are also named SASLError.
    EXPECT_EQ(outcome.failure->text(), "SASL continue is not supported yet");
}

TEST(ScriptedServer, AuthorizationIdentifierBecomesTheJid) {
    std::string tagSent;
    auto outcome = signIn([&](ScriptedPeer& peer, int) -> asio::awaitable<void> {
        // Offers PLAIN alone, so the client has to use it although signIn() also installed SCRAM.
        co_await peer.acceptStream(
            "<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism>"
            "<inline><bind xmlns='urn:xmpp:bind:0'/></inline></authentication>");
        auto authenticate = co_await peer.read();
        EXPECT_EQ(authenticate.attribute("mechanism"), "PLAIN");
        // The length is given because the text starts with a NUL, and a constructor taking just
        // the pointer would stop there and give an empty string. The parts are 1 + 4 + 1 + 6 = 12
        // bytes: NUL, user, NUL, pencil.
        EXPECT_EQ(decode(authenticate.childText("initial-response", "urn:xmpp:sasl:2")),
                  std::string("\0user\0pencil", 12));
        // If the client sent no bind element, this block is skipped, tagSent stays empty, and the
        // check against "desk" below fails.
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
    // The server's identifier is taken over as it came: the capital U is kept, and the resource is
    // the server's "desk~x1", not the "desk" the client asked for.
    EXPECT_EQ(outcome.jid, "User@localhost/desk~x1");
}

TEST(ScriptedServer, WrongServerSignatureFailsTheSignIn) {
    auto outcome = signIn([](ScriptedPeer& peer, int) -> asio::awaitable<void> {
        co_await peer.acceptStream(SASL2_FEATURES);
        auto authenticate = co_await peer.read();
        // PLAIN is offered too, so this also checks that the client prefers SCRAM.
        EXPECT_EQ(authenticate.attribute("mechanism"), "SCRAM-SHA-256");
        auto clientFirst = decode(authenticate.childText("initial-response", "urn:xmpp:sasl:2"));
        // The nonce is the last field, so everything after ",r=" belongs to it. For
        // "n,,n=user,r=abc" find() gives 9, and the text from 12 on is "abc".
        auto clientNonce = clientFirst.substr(clientFirst.find(",r=") + 3);
        // The server's nonce has to begin with the client's, or the client would already reject
        // the challenge and the signature would not be reached.
        co_await peer.send("<challenge xmlns='urn:xmpp:sasl:2'>" +
                           base64::encode("r=" + clientNonce + "srv,s=c2FsdA==,i=4096") + "</challenge>");
        co_await peer.read();
        // The signature is the one from the RFC 7677 example below, where the nonces and the salt
        // are different, so it cannot match this exchange. The server still reports success:
        // nothing but the client's own check of the signature can fail the sign-in.
        co_await peer.send(
            "<success xmlns='urn:xmpp:sasl:2'><additional-data>" +
            base64::encode(std::string("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")) +
            "</additional-data><authorization-identifier>user@localhost/desk</authorization-identifier>"
            "<bound xmlns='urn:xmpp:bind:0'/></success>");
    });
    ASSERT_TRUE(outcome.failure);
    // Checked besides the failure, since the server did say success: the client must not have
    // counted itself as online.
    EXPECT_FALSE(outcome.online);
    EXPECT_EQ(outcome.failure->name(), "SASLError");
}

TEST(ScriptedServer, ScramFollowsTheRfc7677ExampleOverClassicSasl) {
    std::vector<std::string> clientMessages;
    auto outcome = signIn(
        [&](ScriptedPeer& peer, int) -> asio::awaitable<void> {
            // The features arrive in the classic SASL namespace, so the same SCRAM mechanism is
            // driven through auth, challenge and response elements and not through SASL2.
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
            // This answer carries the client's proof. It is kept as decoded text and compared
            // after the run.
            clientMessages.push_back(decode((co_await peer.read()).text()));
            // The server signature as a last challenge, then success without data.
            co_await peer.send("<challenge xmlns='" + sasl + "'>" +
                               base64::encode(std::string("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")) +
                               "</challenge>");
            auto last = co_await peer.read();
            // The element's name is recorded along with its text, so that an empty answer can
            // still be recognised: it becomes "response:".
            clientMessages.push_back(last.name() + ":" + last.text());
            co_await peer.send("<success xmlns='" + sasl + "'/>");
            co_await peer.acceptStream("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>");
            co_await peer.answerBind("user@localhost/desk");
        },
        [](Connection& connection) {
            // Replaces the SCRAM mechanism that signIn() installed. The nonce is fixed to the one
            // in the RFC's example; with a random nonce the proof would change on each run and
            // could not be compared with a constant.
            connection.useMechanism("SCRAM-SHA-256", [] {
                return std::make_unique<session::ScramSha256Mechanism>(
                    std::nullopt, [] { return std::string("rOprNGfwEbeRWgbNEkqO"); });
            });
        });
    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_TRUE(outcome.online);
    // The first message, the proof, and the empty response to the signature. The checks below
    // index up to 2, so a smaller count has to end the test here.
    ASSERT_EQ(clientMessages.size(), 3u);
    EXPECT_EQ(clientMessages[0], "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
    // The proof depends on the user, the password "pencil", both nonces, the salt and the
    // iteration count. A change to any of them, in the options or in the script, changes this
    // value.
    EXPECT_EQ(clientMessages[1],
              "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
              "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    EXPECT_EQ(clientMessages[2], "response:");
}

TEST(ScriptedServer, NoCompatibleMechanism) {
    auto outcome = signIn([](ScriptedPeer& peer, int) -> asio::awaitable<void> {
        // The script ends after the features: with no mechanism in common the client has nothing
        // to send, so there is nothing to read.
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
    // Each case changes one option of an otherwise working set-up, through the configure hook of
    // signIn().
    const std::vector<std::pair<std::string, std::function<void(Connection&)>>> cases = {
        {"no extra CA", [](Connection& connection) { connection.options().extraCaFile.clear(); }},
        {"wrong host name",
         [](Connection& connection) {
             auto& url = connection.options().url;
             // Changes the host in the URL and leaves the port and the path as they were. The
             // domain option is still "localhost".
             url.replace(url.find("localhost"), 9, "127.0.0.1");
         }},
    };
    for (const auto& [name, configure] : cases) {
        // Shows how far the attempt got: the refusal has to come before the script is given a
        // peer, and so before any XMPP is exchanged.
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
    // Set up without signIn(), which stops after the first start(); here the connection has to
    // live on through two reconnects.
    asio::io_context io;
    ScriptedServer server(io, [](ScriptedPeer& peer, int index) -> asio::awaitable<void> {
        co_await peer.acceptStream(
            "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism></mechanisms>");
        co_await peer.read();
        co_await peer.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        co_await peer.acceptStream("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>");
        co_await peer.answerBind("user@localhost/desk");
        // The index tells the connections apart: 0, 1 and 2 sign in the same way and then get one
        // bad frame each. The faults come after the bind, so the client is online each time before
        // the stream breaks.
        if (index == 0) co_await peer.send("<message xmlns='jabber:client'><body>mismatched</bod></message>");
        if (index == 1)
            co_await peer.send("<message xmlns='jabber:client'><body>" + std::string(8192, 'x') +
                               "</body></message>");
        // XMPP forbids document type declarations and entities of its own, so this must be refused
        // as restricted XML and the entity must not be expanded.
        if (index == 2) co_await peer.send("<!DOCTYPE x [<!ENTITY a 'b'>]><x>&a;</x>");
    });
    ConnectionOptions options;
    options.url = server.url();
    options.domain = "localhost";
    options.extraCaFile = server.caFile();
    options.username = "user";
    options.password = "pencil";
    // The body of the second connection's frame, 8192 bytes, is over this limit by itself, while
    // the sign-in frames have to fit below it.
    options.parseLimits.maxBytes = 4096;
    // Short, so that all three connections fit well into the 10 s of the run.
    options.timeouts.reconnectDelay = 20ms;
    auto connection = Connection::create(io.get_executor(), options);
    std::vector<std::string> conditions;
    int onlineCount = 0;
    connection->onOnline.subscribe([&](const std::string&) { ++onlineCount; });
    connection->onError.subscribe([&](const Error& error) {
        conditions.push_back(error.condition());
        // The third error is the last one the script provokes, so the connection is stopped here
        // before it signs in a fourth time.
        if (conditions.size() == 3) {
            // stop() is a coroutine and this handler is a plain function that cannot await it, so
            // it is spawned. The server and the io_context are shut down in its completion
            // handler, when the connection has finished stopping.
            asio::co_spawn(io, connection->stop(), [&](const std::exception_ptr&) {
                server.close();
                io.stop();
            });
        }
    });
    asio::co_spawn(io, connection->start(), asio::detached);
    io.run_for(10s);
    EXPECT_EQ(onlineCount, 3);
    // The order is that of the connection indexes: the mismatched tag, the oversized body, the
    // document type.
    EXPECT_EQ(conditions,
              (std::vector<std::string>{"not-well-formed", "policy-violation", "restricted-xml"}));
    EXPECT_EQ(connection->state(), ConnectionState::stopped);
}

// A frame that stops inside a stanza is a lost connection, and a stream error sent without its
// prefix's declaration (as a server shutting down sends it) is that stream error: neither reads
// as bad XML, neither is answered with a stream error, and the client reconnects after each.
TEST(ScriptedServer, ACutFrameAndAShutdownReconnectInsteadOfBadXml) {
    asio::io_context io;
    std::vector<std::string> lastReadAfterFault;
    ScriptedServer server(io, [&](ScriptedPeer& peer, int index) -> asio::awaitable<void> {
        co_await peer.acceptStream(LEGACY_FEATURES);
        co_await peer.read();
        co_await peer.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        co_await peer.acceptStream("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>");
        co_await peer.answerBind("user@localhost/desk");
        // The frame ends inside the open body element and the script sends nothing to complete it.
        if (index == 0) co_await peer.send("<message xmlns='jabber:client' from='a@localhost'><body>cut off");
        if (index == 1)
            co_await peer.send(
                "<stream:error><system-shutdown "
                "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>");
        // The third connection gets no fault. It is there to show that the client came back after
        // the second one.
        if (index > 1) co_return;
        // What the client says next: nothing of a stream error of its own.
        try {
            // Either the client says something more and its name and namespace are noted, or it
            // has closed the connection and read() throws. The check further down accepts both, as
            // long as it was no stream error.
            const auto said = co_await peer.read();
            lastReadAfterFault.push_back(said.name() + " " + said.ns());
        } catch (const std::exception&) {
            lastReadAfterFault.push_back("closed");
        }
    });
    ConnectionOptions options;
    options.url = server.url();
    options.domain = "localhost";
    options.extraCaFile = server.caFile();
    options.username = "user";
    options.password = "pencil";
    options.timeouts.reconnectDelay = 20ms;
    auto connection = Connection::create(io.get_executor(), options);
    std::vector<std::pair<std::string, std::string>> errors;
    int onlineCount = 0;
    connection->onOnline.subscribe([&](const std::string&) { ++onlineCount; });
    connection->onError.subscribe(
        [&](const Error& error) { errors.emplace_back(error.name(), error.condition()); });
    asio::co_spawn(io, connection->start(), asio::detached);
    // Three times online is the first sign-in and one reconnect after each of the two faults.
    EXPECT_TRUE(runUntil(
        io, [&] { return onlineCount == 3; }, 10s));
    // The cut frame has no condition, because no stream error was involved. The shutdown carries
    // the condition the server named, although its frame did not declare the stream prefix.
    EXPECT_EQ(errors, (std::vector<std::pair<std::string, std::string>>{{"NetworkError", ""},
                                                                        {"StreamError", "system-shutdown"}}));
    // A stream error from the client would be noted with its namespace, which ends in "streams".
    // The note "closed" passes.
    for (const auto& said : lastReadAfterFault) EXPECT_EQ(said.find("streams"), std::string::npos) << said;
    // The completion handler stops the io_context, so the run below ends as soon as stop() is
    // through and not after its full 5 s.
    asio::co_spawn(io, connection->stop(), [&](const std::exception_ptr&) {
        server.close();
        io.stop();
    });
    io.run_for(5s);
}

// stop() while an attempt is still connecting ends that attempt at once, in
// whichever step it waits: the pending start() fails promptly although every
// timeout of the layer is far away.
TEST(ConnectionStop, AbortsAnAttemptThatIsStillConnecting) {
    using asio::ip::tcp;
    enum class Step { tcpConnect, tlsHandshake, streamHeader };
    // Everything is built anew in each round, so a stopped connection or a filled queue does not
    // carry over to the next step.
    for (auto step : {Step::tcpConnect, Step::tlsHandshake, Step::streamHeader}) {
        SCOPED_TRACE(static_cast<int>(step));
        asio::io_context io;
        // tcpConnect: a listener whose one-place queue is taken, so the
        // kernel leaves further handshakes unanswered. tlsHandshake: a
        // listener that accepts and says nothing. streamHeader: a server
        // that upgrades to WebSocket, then neither answers nor reads.
        tcp::acceptor listener(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), true);
        listener.listen(0);
        tcp::socket filler(io);
        tcp::socket accepted(io);
        std::optional<ScriptedServer> server;
        // For the first two steps the URL leads to the bare listener. No CA file is needed there,
        // because the attempt does not get as far as a certificate.
        std::string url =
            std::string("wss://127.0.0.1:").append(std::to_string(listener.local_endpoint().port())) + "/ws";
        std::string caFile;
        bool peerWaiting = false;
        if (step == Step::tcpConnect) {
            // The kernel completes this connection without an accept(), and it then sits in the
            // queue. Nobody accepts it, so the place stays taken.
            filler.connect(listener.local_endpoint());
        } else if (step == Step::tlsHandshake) {
            // The accepted socket lives outside the handler, so the connection stays open and
            // silent and the client goes on waiting for the answer to its handshake.
            listener.async_accept(accepted, [&](const boost::system::error_code&) { peerWaiting = true; });
        } else {
            server.emplace(io, [&](ScriptedPeer& peer, int) -> asio::awaitable<void> {
                // Receives what the client sends first, its stream header, so peerWaiting tells
                // that the TLS and WebSocket steps are done and the client now waits for a reply.
                co_await peer.read();
                peerWaiting = true;
                // Keeps the script alive with the peer open. Returning would end the script and
                // with it the silence this step needs.
                asio::steady_timer never(io, 1h);
                boost::system::error_code ignored;
                // With redirect_error a cancelled wait stores its code in ignored and does not
                // throw out of the script.
                co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            });
            url = server->url();
            caFile = server->caFile();
        }

        ConnectionOptions options;
        options.url = url;
        options.domain = "localhost";
        options.extraCaFile = caFile;
        options.username = "user";
        options.password = "pencil";
        // An hour is far beyond the few seconds the test waits, so a start() that ends in time was
        // ended by stop() and not by one of these timeouts.
        options.timeouts.connect = 1h;
        options.timeouts.streamHeader = 1h;
        options.timeouts.closing = 1h;
        auto connection = Connection::create(io.get_executor(), options);
        int offline = 0;
        connection->onOffline.subscribe([&] { ++offline; });
        bool started = false;
        std::optional<Error> startFailure;
        // The exception arrives as a pointer, and throwing it again is the way to get at its type.
        // started is set first, so the waits below see the end of start() whether it failed or
        // not.
        asio::co_spawn(io, connection->start(), [&](std::exception_ptr failure) {
            started = true;
            try {
                if (failure) std::rethrow_exception(failure);
            } catch (const Error& error) {
                startFailure = error;
            }
        });
        // No event on the server's side marks this step, since the kernel leaves the client
        // unanswered. The condition is constantly false, so this simply runs the io_context for
        // 100 ms.
        if (step == Step::tcpConnect) {
            // Still resolving or already waiting for the SYN's answer: stop() must end either.
            runUntil(
                io, [] { return false; }, 100ms);
        } else {
            ASSERT_TRUE(runUntil(
                io, [&] { return peerWaiting; }, 10s));
        }
        // If the attempt were already over, stop() would have nothing to abort and the checks
        // below would prove nothing.
        ASSERT_FALSE(started);

        bool stopped = false;
        asio::co_spawn(io, connection->stop(), [&](const std::exception_ptr&) { stopped = true; });
        // 5 s against timeouts of an hour: a stop() that waited for the attempt to run out would
        // miss this limit by far.
        EXPECT_TRUE(runUntil(
            io, [&] { return stopped; }, 5s))
            << "stop() waited for the attempt";
        // Waited for separately, because the test does not depend on which of start() and stop()
        // completes first.
        ASSERT_TRUE(runUntil(
            io, [&] { return started; }, 5s))
            << "start() still pending";
        ASSERT_TRUE(startFailure);
        EXPECT_EQ(startFailure->name(), "NetworkError") << startFailure->what();
        EXPECT_EQ(connection->state(), ConnectionState::stopped);
        // One offline event is expected, neither none nor two, although the connection was not
        // online in any of these steps.
        EXPECT_EQ(offline, 1);
        if (server) server->close();
    }
}

}  // namespace
}  // namespace veltra::xmpp
