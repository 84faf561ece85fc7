// Checks the test services themselves: the shared Prosody instances answer a
// verified TLS WebSocket with the variant's features, private instances start,
// restart and stop, and the loopback proxy cuts, stalls and refuses on demand.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/loopback_proxy.hpp"
#include "tests/support/test_service.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using veltra::test::LoopbackProxy;
using veltra::test::TestService;
using veltra::test::Variant;

// Makes co_await return the error code as the first tuple element instead of throwing it, so the
// echo server's loops can simply end on an error.
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

// Runs one coroutine to its end, or fails after the deadline.
template <typename T>
T runWithDeadline(asio::io_context& io, asio::awaitable<T> work,
                  std::chrono::steady_clock::duration deadline) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, T value) {
        done = true;
        failure = error;
        if (!error) result = std::move(value);
    });
    // Returns early once the coroutine has finished and no work is left. If the deadline comes
    // first, done is still false and the suspended coroutine's handler refers to locals of this
    // function, so the caller must not run io again after the timeout exception.
    io.run_for(deadline);
    if (!done) throw std::runtime_error("timed out");
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

// What the server answered to a stream opened over its WebSocket endpoint.
struct StreamReply {
    std::string subprotocol;
    std::string text;  // the <open/> reply and the stream features
};

// The strings are taken by value so that the coroutine's own frame holds them across its
// suspensions.
asio::awaitable<StreamReply> openXmppStream(std::uint16_t port, std::string caFile, std::string verifiedName,
                                            std::string serverName) {
    auto executor = co_await asio::this_coro::executor;
    ssl::context context(ssl::context::tls_client);
    // An empty caFile selects the system's root certificates, which is how a client without the
    // test CA is imitated.
    if (!caFile.empty()) {
        context.load_verify_file(caFile);
    } else {
        context.set_default_verify_paths();
    }
    context.set_verify_mode(ssl::verify_peer);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> socket(executor, context);
    // SNI carries host names only, so it is left out when an IP address is verified. It has to be
    // set before the TLS handshake, and it is independent of verifiedName, which the certificate
    // is checked against.
    if (!serverName.empty())
        SSL_set_tlsext_host_name(socket.next_layer().native_handle(), serverName.c_str());
    socket.next_layer().set_verify_callback(ssl::host_name_verification(verifiedName));

    // Connects straight to the loopback address without resolving a name; the names matter only to
    // TLS and HTTP. The layers then come up in order: TCP, TLS, WebSocket.
    co_await beast::get_lowest_layer(socket).async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), port), asio::use_awaitable);
    co_await socket.next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
    // The decorator edits the upgrade request, so it must be installed before async_handshake. It
    // offers the "xmpp" subprotocol, and the server's choice is read from the response below.
    socket.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::sec_websocket_protocol, "xmpp");
    }));
    websocket::response_type response;
    co_await socket.async_handshake(response, std::string("localhost:").append(std::to_string(port)),
                                    "/xmpp-websocket", asio::use_awaitable);

    StreamReply reply;
    reply.subprotocol = std::string(response[beast::http::field::sec_websocket_protocol]);
    socket.text(true);
    const std::string open =
        R"(<open xmlns="urn:ietf:params:xml:ns:xmpp-framing" to="localhost" version="1.0"/>)";
    co_await socket.async_write(asio::buffer(open), asio::use_awaitable);
    // The <open/> reply and the features can come in separate messages, so messages are gathered
    // until the features show up. The loop has no limit of its own: a closed connection makes
    // async_read throw, and the caller's deadline covers a silent server.
    while (reply.text.find("features") == std::string::npos) {
        beast::flat_buffer buffer;
        co_await socket.async_read(buffer, asio::use_awaitable);
        reply.text += beast::buffers_to_string(buffer.data());
    }
    co_return reply;
}

StreamReply openStream(std::uint16_t port, const std::string& caFile,
                       const std::string& verifiedName = "localhost",
                       const std::string& serverName = "localhost") {
    // A fresh context for each call makes this a blocking helper. Network and TLS failures arrive
    // as boost::system::system_error, a missed deadline as a plain std::runtime_error.
    asio::io_context io;
    return runWithDeadline(io, openXmppStream(port, caFile, verifiedName, serverName), 10s);
}

bool processRunning(int pid) {
    std::ifstream stat(std::string("/proc/").append(std::to_string(pid)) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The line reads "pid (name) state ...", and the name may itself contain parentheses, so the
    // last one is searched: in "42 (a) b) S 1" the state S stands two places after it. A zombie,
    // state Z, has ended and counts as not running.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A plain TCP client whose every wait has a deadline.
class RawClient {
public:
    boost::system::error_code connect(std::uint16_t port) {
        boost::system::error_code result = asio::error::timed_out;
        // async_connect opens the socket itself. The handler writes to a local variable, which is
        // sound because settle does not return before the handler has run.
        socket_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                              [&](boost::system::error_code error) { result = error; });
        settle(2s);
        return result;
    }

    void write(const std::string& text) { asio::write(socket_, asio::buffer(text)); }

    struct Read {
        std::string data;
        bool closed = false;  // end of stream or a reset
    };

    // Reads until `expected` bytes arrived, the connection closed or the deadline passed.
    Read readFor(std::chrono::milliseconds deadline, std::size_t expected) {
        Read read;
        const auto end = std::chrono::steady_clock::now() + deadline;
        // Each pass reads up to 1024 bytes, so the result can be longer than expected; it is
        // shorter when the time runs out or the connection closes.
        while (read.data.size() < expected && !read.closed && std::chrono::steady_clock::now() < end) {
            char buffer[1024];
            socket_.async_read_some(asio::buffer(buffer),
                                    [&](boost::system::error_code error, std::size_t count) {
                                        read.data.append(buffer, count);
                                        // operation_aborted comes from settle's own cancel when
                                        // the time is up and says nothing about the peer. Other
                                        // errors, end of stream among them, mean the connection is
                                        // gone.
                                        if (error && error != asio::error::operation_aborted)
                                            read.closed = true;
                                    });
            // The pending read writes into buffer, which lives for this pass only, so settle must
            // have finished or cancelled the read before the pass ends.
            settle(std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                         std::chrono::steady_clock::now()));
        }
        return read;
    }

private:
    // Runs the pending operation until it completes or the time is up, then cancels it.
    void settle(std::chrono::steady_clock::duration deadline) {
        // A context that has run out of work stays stopped, and run_for would return at once
        // without this restart.
        io_.restart();
        io_.run_for(deadline);
        // Not stopped means the operation is still pending after the deadline. Cancelling only
        // queues its handler, so the context runs once more to deliver it while the caller's
        // captured variables still exist.
        if (!io_.stopped()) {
            boost::system::error_code ignored;
            socket_.cancel(ignored);
            io_.restart();
            io_.run();
        }
    }

    // Must be declared before socket_, which is built on it and has to be destroyed first.
    asio::io_context io_;
    tcp::socket socket_{io_};
};

// Echoes every byte back, on a thread of its own.
class EchoServer {
public:
    EchoServer() {
        acceptor_.open(tcp::v4());
        // Port 0 lets the system pick a free port, which port() then reads back. Listening starts
        // before the thread does, so clients can connect as soon as the constructor returns.
        acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        acceptor_.listen();
        asio::co_spawn(io_, acceptLoop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~EchoServer() {
        // The pending accept would keep run() going for ever, so the context is stopped first. The
        // join must follow before the members go, since the thread uses io_ and destroying a
        // joinable std::thread ends the process.
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto [error, socket] = co_await acceptor_.async_accept(noThrow);
            if (error) co_return;
            asio::co_spawn(io_, echo(std::move(socket)), asio::detached);
        }
    }
    // The coroutine owns the socket, so returning on an error or at end of stream also closes the
    // connection.
    static asio::awaitable<void> echo(tcp::socket socket) {
        char buffer[4096];
        for (;;) {
            auto [readError, count] = co_await socket.async_read_some(asio::buffer(buffer), noThrow);
            if (readError) co_return;
            // Writes all count bytes before the next read, which keeps the order and lets the
            // buffer be used again.
            auto [writeError, written] =
                co_await asio::async_write(socket, asio::buffer(buffer, count), noThrow);
            if (writeError) co_return;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
};

// --- shared services -------------------------------------------------------

struct VariantCase {
    Variant variant;
    // The expected answer for both SASL2 and Bind2, which are offered together or not at all.
    bool offersSasl2;
};

class SharedServiceTest : public testing::TestWithParam<VariantCase> {};

TEST_P(SharedServiceTest, AnswersVerifiedWebSocketWithItsFeatures) {
    const auto service = TestService::shared(GetParam().variant);
    EXPECT_EQ(service.domain, "localhost");
    EXPECT_EQ(service.wsUrl,
              std::string("wss://localhost:").append(std::to_string(service.httpsPort)) + "/xmpp-websocket");
    EXPECT_EQ(service.uploadJid, "upload.localhost");
    EXPECT_TRUE(std::filesystem::exists(service.caFile));
    EXPECT_EQ(service.account("alice").password, "pass-alice");
    EXPECT_TRUE(processRunning(service.pid));

    const auto reply = openStream(service.httpsPort, service.caFile);
    EXPECT_EQ(reply.subprotocol, "xmpp");
    EXPECT_NE(reply.text.find("<open"), std::string::npos) << reply.text;
    EXPECT_NE(reply.text.find("SCRAM-SHA-256"), std::string::npos) << reply.text;
    // "SCRAM-SHA-1" is not a prefix of "SCRAM-SHA-256", so the mechanism required above cannot
    // trip this check.
    EXPECT_EQ(reply.text.find("SCRAM-SHA-1"), std::string::npos) << reply.text;
    // Comparing two booleans tests both directions: sasl2 must offer the feature and legacy must
    // not.
    EXPECT_EQ(reply.text.find("urn:xmpp:sasl:2") != std::string::npos, GetParam().offersSasl2) << reply.text;
    EXPECT_EQ(reply.text.find("urn:xmpp:bind:0") != std::string::npos, GetParam().offersSasl2) << reply.text;
}

INSTANTIATE_TEST_SUITE_P(Variants, SharedServiceTest,
                         testing::Values(VariantCase{Variant::sasl2, true},
                                         VariantCase{Variant::legacy, false}),
                         [](const auto& testInfo) {
                             // Supplies the suffix of the test name, which has to be unique and
                             // made of letters, digits and underscores.
                             return std::string(veltra::test::variantName(testInfo.param.variant));
                         });

// The server names itself "localhost" (SNI); the certificate must also cover
// the upload host and the loopback address, and nothing else.
struct CertificateCase {
    const char* name;
    const char* serverName;  // sent as SNI; empty: none, as for an IP address
    const char* verifiedName;
    bool useTestCa;
    bool accepted;
};

// GoogleTest finds PrintTo through the argument's namespace and uses it in messages; without it a
// plain struct is shown as raw bytes.
void PrintTo(const CertificateCase& value, std::ostream* out) {
    *out << value.name;
}
void PrintTo(const VariantCase& value, std::ostream* out) {
    *out << veltra::test::variantName(value.variant);
}

class CertificateTest : public testing::TestWithParam<CertificateCase> {};

TEST_P(CertificateTest, VerifiesOnlyWithTheTestCaAndItsNames) {
    const auto service = TestService::shared(Variant::sasl2);
    const auto& param = GetParam();
    const auto attempt = [&] {
        // The reply is dropped, because only whether the stream opens matters here.
        openStream(service.httpsPort, param.useTestCa ? service.caFile : "", param.verifiedName,
                   param.serverName);
    };
    if (param.accepted) {
        EXPECT_NO_THROW(attempt());
    } else {
        // A timeout is a plain std::runtime_error and does not match this type, so a server that
        // fails to answer cannot pass for a rejected certificate.
        EXPECT_THROW(attempt(), boost::system::system_error);
    }
}

// The two refused cases fail for different reasons: "other_name" has the right CA but a name the
// certificate lacks, "system_roots_only" the right name but no CA that vouches for it.
// "upload_localhost" sends "localhost" as SNI yet verifies the upload host, so one certificate has
// to cover both.
INSTANTIATE_TEST_SUITE_P(
    Names, CertificateTest,
    testing::Values(CertificateCase{"localhost", "localhost", "localhost", true, true},
                    CertificateCase{"upload_localhost", "localhost", "upload.localhost", true, true},
                    CertificateCase{"ipv4_loopback", "", "127.0.0.1", true, true},
                    CertificateCase{"other_name", "localhost", "example.org", true, false},
                    CertificateCase{"system_roots_only", "localhost", "localhost", false, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- private services ------------------------------------------------------

TEST(PrivateServiceTest, RestartsStopsAndStartsWithTheSamePortAndData) {
    auto instance = TestService::startPrivate(Variant::legacy, {{"erin", "pass-erin"}});
    // A copy, as directory() returns a reference into the instance and the path is still needed
    // after the instance is destroyed.
    const auto directory = instance->directory();
    const auto port = instance->service().httpsPort;
    EXPECT_EQ(instance->service().variant, Variant::legacy);
    // The given list replaces the harness's default accounts, so erin is the only one.
    ASSERT_EQ(instance->service().accounts.size(), 1u);
    EXPECT_NO_THROW(openStream(port, instance->service().caFile));

    instance->registerAccount("frank", "pass-frank");
    EXPECT_EQ(instance->service().account("frank").password, "pass-frank");
    instance->changePassword("frank", "changed-frank");
    EXPECT_EQ(instance->service().account("frank").password, "changed-frank");
    // The harness has to exit with an error for an unknown user; runHarness turns that into the
    // exception, before any reload.
    EXPECT_ANY_THROW(instance->changePassword("nobody", "pass-nobody")) << "only existing accounts";

    // Copied before the restart, because the reload overwrites the pid in service().
    const int firstPid = instance->service().pid;
    instance->restart();
    EXPECT_EQ(instance->service().httpsPort, port);
    EXPECT_NE(instance->service().pid, firstPid);
    EXPECT_FALSE(processRunning(firstPid));
    // Erin from the start and frank, registered later, must both survive the restart.
    EXPECT_EQ(instance->service().accounts.size(), 2u);
    EXPECT_NO_THROW(openStream(port, instance->service().caFile));

    instance->stop();
    // Refused, and not merely timed out, shows that nothing listens on the port any more.
    EXPECT_EQ(RawClient().connect(port), asio::error::connection_refused);
    instance->stop();  // idempotent

    instance->start();
    EXPECT_EQ(instance->service().httpsPort, port);
    EXPECT_NO_THROW(openStream(port, instance->service().caFile));

    // Read again because the pid taken before the restart belongs to an earlier process.
    const int lastPid = instance->service().pid;
    // Runs the destructor, which waits for the harness's stop command and then removes the folder,
    // so both effects can be checked right away.
    instance.reset();
    EXPECT_FALSE(processRunning(lastPid));
    EXPECT_FALSE(std::filesystem::exists(directory));
}

// --- loopback proxy --------------------------------------------------------

class LoopbackProxyTest : public testing::Test {
protected:
    // Must come before proxy, which needs its port when it is built and is destroyed ahead of it.
    EchoServer echo;
    LoopbackProxy proxy{"127.0.0.1", echo.port()};

    // A full round trip proves more than a successful connect, which the system can complete
    // before the proxy has accepted anything. The tests therefore do one before they disturb a
    // connection.
    static void expectEcho(RawClient& client, const std::string& text) {
        client.write(text);
        EXPECT_EQ(client.readFor(2000ms, text.size()).data, text);
    }
};

TEST_F(LoopbackProxyTest, ForwardsBothWays) {
    RawClient client;
    // An error_code converts to true when it holds an error, so false means connected.
    ASSERT_FALSE(client.connect(proxy.port()));
    expectEcho(client, "hello");
    EXPECT_EQ(proxy.bytesFromClients(), 5u);
    // Far larger than the 4096-byte echo buffer and the client's 1024-byte reads, so the data has
    // to cross in many pieces and still arrive whole.
    expectEcho(client, std::string(100000, 'x'));
    EXPECT_EQ(proxy.activeConnections(), 1u);
    // 5 for "hello" plus 100000; counting the echoes as well would give 200010.
    EXPECT_EQ(proxy.bytesFromClients(), 100005u) << "bytes from the server are not counted";
}

TEST_F(LoopbackProxyTest, CutClosesEveryConnectionAndLetsNewOnesIn) {
    RawClient first, second;
    ASSERT_FALSE(first.connect(proxy.port()));
    ASSERT_FALSE(second.connect(proxy.port()));
    expectEcho(first, "a");
    expectEcho(second, "b");

    proxy.cut();
    EXPECT_EQ(proxy.activeConnections(), 0u);
    // Asks for one byte that should not come, so the read ends early only if the connection
    // closes.
    EXPECT_TRUE(first.readFor(2000ms, 1).closed);
    EXPECT_TRUE(second.readFor(2000ms, 1).closed);

    RawClient third;
    ASSERT_FALSE(third.connect(proxy.port()));
    expectEcho(third, "c");
    // The count is a running total: the two connections that were cut still belong to it.
    EXPECT_EQ(proxy.acceptedConnections(), 3u);
}

TEST_F(LoopbackProxyTest, StallKeepsConnectionsOpenButSilentUntilRestored) {
    RawClient client;
    ASSERT_FALSE(client.connect(proxy.port()));
    expectEcho(client, "before");

    proxy.stall();
    client.write("during");
    // Six is the length of "during". A working stall makes this wait last the full 300 ms, with
    // neither data nor a close.
    const auto silent = client.readFor(300ms, 6);
    EXPECT_EQ(silent.data, "");
    EXPECT_FALSE(silent.closed);
    RawClient late;
    // A stalled proxy still lets clients connect; only their data is held back.
    ASSERT_FALSE(late.connect(proxy.port()));
    late.write("late");
    EXPECT_EQ(late.readFor(200ms, 4).data, "");

    proxy.restore();
    // What was written during the stall must be delivered afterwards, not lost, and that holds for
    // the connection opened meanwhile too.
    EXPECT_EQ(client.readFor(2000ms, 6).data, "during");
    EXPECT_EQ(late.readFor(2000ms, 4).data, "late");
    expectEcho(client, "after");
}

TEST_F(LoopbackProxyTest, RefusesNewConnectionsButKeepsCurrentOnes) {
    RawClient current;
    ASSERT_FALSE(current.connect(proxy.port()));
    expectEcho(current, "in use");  // the proxy has taken it over

    proxy.refuseNew(true);
    // The listening port itself must be closed, since a connection accepted and then dropped would
    // not give connection_refused.
    EXPECT_EQ(RawClient().connect(proxy.port()), asio::error::connection_refused);
    expectEcho(current, "still here");

    proxy.refuseNew(false);
    RawClient next;
    ASSERT_FALSE(next.connect(proxy.port()));
    expectEcho(next, "back");

    proxy.refuseNew(true);
    // Called without refuseNew(false), to show that restore() alone also lifts the refusal.
    proxy.restore();
    RawClient afterRestore;
    ASSERT_FALSE(afterRestore.connect(proxy.port()));
    expectEcho(afterRestore, "restored");
}

TEST(LoopbackProxyServiceTest, CarriesVerifiedTlsToTheServiceAndCutsIt) {
    const auto service = TestService::shared(Variant::sasl2);
    LoopbackProxy proxy("localhost", service.httpsPort);
    EXPECT_EQ(service.wsUrlViaPort(proxy.port()),
              std::string("wss://localhost:").append(std::to_string(proxy.port())) + "/xmpp-websocket");
    // Verification against the service's own CA succeeds through the proxy, so the TLS bytes pass
    // through it unchanged.
    const auto reply = openStream(proxy.port(), service.caFile);
    EXPECT_EQ(reply.subprotocol, "xmpp");
    EXPECT_NE(reply.text.find("urn:xmpp:sasl:2"), std::string::npos) << reply.text;

    // A bare TCP connection is enough here: it sends nothing and waits only for the cut to close
    // it.
    RawClient client;
    ASSERT_FALSE(client.connect(proxy.port()));
    proxy.cut();
    EXPECT_TRUE(client.readFor(2000ms, 1).closed);
}

}  // namespace
