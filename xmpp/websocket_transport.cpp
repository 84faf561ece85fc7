/*
 * Carries text messages over a TLS WebSocket with coroutines that share one Streams object.
 * connect() parses the URL, sets up certificate checks and races handshake() against a deadline;
 * read() then returns one message per call, while write() only queues and drainWrites() does the
 * sending. close() lets the queue drain before the closing handshake. A failed read or write ends
 * in abort(), which sets aborted_ for good, so the same object cannot connect again. Flags can
 * change during a suspension, which is why several steps check them again afterwards.
 */
#include "xmpp/websocket_transport.hpp"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <functional>

#include "common/error.hpp"

namespace veltra::xmpp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

WebSocketUrl parseWebSocketUrl(const std::string& url) {
    constexpr std::string_view scheme = "wss://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        throw Error("NetworkError", "only wss:// WebSocket URLs are supported: " + url);
    }
    std::string rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    // For host:5443/ws the authority is host:5443 and the target /ws. Without a slash, npos makes
    // substr take the whole rest and the target becomes a single slash.
    std::string authority = rest.substr(0, slash);
    WebSocketUrl parsed;
    parsed.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.find('@') != std::string::npos)
        throw Error("NetworkError", "user info in URL not supported");
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) throw Error("NetworkError", "malformed URL host: " + url);
        // The brackets only keep the colons of an IPv6 address apart from the one before the port,
        // so they are stripped: [::1]:5443 gives host ::1 and port 5443.
        parsed.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            parsed.port = authority.substr(close + 2);
    } else {
        auto colon = authority.rfind(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos) parsed.port = authority.substr(colon + 1);
    }
    // Covers a missing port as well as a colon with nothing after it.
    if (parsed.port.empty()) parsed.port = "443";
    if (parsed.host.empty()) throw Error("NetworkError", "URL without host: " + url);
    if (parsed.port.find_first_not_of("0123456789") != std::string::npos) {
        throw Error("NetworkError", "malformed URL port: " + url);
    }
    return parsed;
}

// What one connection needs, held by shared_ptr so that a suspended coroutine keeps its socket and
// buffer alive. tls is declared before ws because ws is built from it.
struct WebSocketTransport::Streams {
    explicit Streams(asio::any_io_executor executor)
        : tls(asio::ssl::context::tls_client), ws(executor, tls), resolver(executor) {}
    asio::ssl::context tls;
    websocket::stream<asio::ssl::stream<tcp::socket>> ws;
    tcp::resolver resolver;
    beast::flat_buffer buffer;
};

// The timer's expiry is the latest possible time point, so a wait on it ends through cancel() and
// serves as a signal. It is built from the member executor_, since the parameter has been moved
// from by then.
WebSocketTransport::WebSocketTransport(asio::any_io_executor executor, std::size_t maxMessageBytes)
    : executor_(std::move(executor)),
      maxMessageBytes_(maxMessageBytes),
      writesDrained_(executor_, asio::steady_timer::time_point::max()) {}

WebSocketTransport::~WebSocketTransport() = default;

namespace {

[[noreturn]] void rethrowAsNetworkError(const boost::system::system_error& failure, const std::string& what) {
    throw Error("NetworkError", what + ": " + failure.code().message());
}

const char* const CANCELLED = "connection attempt cancelled";

}  // namespace

asio::awaitable<void> WebSocketTransport::connect(const std::string& url, const std::string& extraCaFile,
                                                  std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    // An abort() made before connect() began counts as well; nothing resets aborted_.
    if (aborted_) throw Error("NetworkError", CANCELLED);
    auto parsed = parseWebSocketUrl(url);
    streams_ = std::make_shared<Streams>(executor_);
    auto& tls = streams_->tls;
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1);
    // The trust store belongs to the context and is consulted through it during the handshake, so
    // certificates loaded now still apply to the SSL object that already exists.
    tls.set_default_verify_paths();
    if (!extraCaFile.empty()) {
        boost::system::error_code ec;
        tls.load_verify_file(extraCaFile, ec);
        if (ec) throw Error("NetworkError", "cannot load CA file " + extraCaFile + ": " + ec.message());
    }
    tls.set_verify_mode(asio::ssl::verify_peer);

    auto& tlsStream = streams_->ws.next_layer();
    // The stream's SSL object was made before the context was configured: the
    // verify mode must be set on the stream itself.
    tlsStream.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    // Chain verification alone would accept a valid certificate issued for another host; this
    // callback also matches it against the URL's host.
    tlsStream.set_verify_callback(asio::ssl::host_name_verification(parsed.host));
    // Asio does not send the server name by itself, and a server with several host names needs it
    // to choose the right certificate.
    if (SSL_set_tlsext_host_name(tlsStream.native_handle(), parsed.host.c_str()) != 1) {
        throw Error("NetworkError", "cannot set the TLS server name");
    }

    connectStep_ = "resolve";
    try {
        // Named, not temporaries: GCC 12 mishandles temporaries with destructors inside co_await.
        auto steps = handshake(streams_, parsed);
        std::string timeoutText = "connection timed out";
        std::function<void()> abortOnExpiry = [self] { self->abort(); };
        co_await raceDeadline(std::move(steps), timeout, std::move(timeoutText), std::move(abortOnExpiry),
                              &connecting_);
    } catch (const Error& error) {
        abort();
        // abort() leaves connectStep_ alone, so the message can still name the step that was
        // running when time ran out.
        if (error.name() == "TimeoutError")
            throw Error("TimeoutError", "connection timed out during " + connectStep_);
        throw;
    }
    // An abort() can arrive after the last handshake step has completed but before this coroutine
    // resumes; connect() must not report success then.
    if (aborted_) throw Error("NetworkError", CANCELLED);
}

// Runs the connection steps in order, naming each in connectStep_ before it starts so that errors
// and timeouts can tell where it stopped. Both parameters are taken by value: the coroutine frame
// then owns them across every suspension.
asio::awaitable<void> WebSocketTransport::handshake(std::shared_ptr<Streams> streams, WebSocketUrl url) {
    auto self = shared_from_this();
    auto& ws = streams->ws;
    try {
        auto endpoints = co_await streams->resolver.async_resolve(url.host, url.port, asio::use_awaitable);
        // The lookup may have finished just before abort() ran. Going on would open a new socket
        // after abort() had already dealt with the old one.
        if (aborted_) throw Error("NetworkError", CANCELLED);
        connectStep_ = "connect";
        co_await asio::async_connect(beast::get_lowest_layer(ws), endpoints, asio::use_awaitable);
        // Without this check open_ would be set to true again after abort() had cleared it.
        if (aborted_) throw Error("NetworkError", CANCELLED);
        // Turns off Nagle's algorithm, so small messages are not held back to be merged with later
        // ones.
        beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));
        open_ = true;
        connectStep_ = "TLS handshake";
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        connectStep_ = "WebSocket handshake";
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(beast::http::field::sec_websocket_protocol, "xmpp");
        }));
        ws.read_message_max(0);  // read() enforces the limit
        // Each message goes out as a single frame, marked as text by the next setting.
        ws.auto_fragment(false);
        ws.text(true);
        websocket::response_type response;
        std::string host = url.host;
        // The default port is left out of the Host header: port 443 sends just the host, port 5443
        // sends host:5443.
        if (url.port != "443") host += ":" + url.port;
        co_await ws.async_handshake(response, host, url.target, asio::use_awaitable);
        // The WebSocket upgrade can succeed without the server choosing a subprotocol, so the
        // answer has to be checked separately.
        if (response[beast::http::field::sec_websocket_protocol] != "xmpp") {
            throw Error("NetworkError", "the server did not accept the WebSocket subprotocol \"xmpp\"");
        }
    } catch (const boost::system::system_error& failure) {
        // Closing the socket makes the pending operation fail with its own error; the caller
        // should see the cancellation instead.
        if (aborted_) throw Error("NetworkError", CANCELLED);
        rethrowAsNetworkError(failure, "WebSocket " + connectStep_ + " failed");
    }
}

// Collects one message in the shared buffer, so only one read() may run at a time. self and
// streams keep the object and its socket alive while the coroutine is suspended.
asio::awaitable<std::string> WebSocketTransport::read() {
    auto self = shared_from_this();
    if (!open_ || !streams_) throw Error("NetworkError", "transport closed");
    auto streams = streams_;
    auto& buffer = streams->buffer;
    buffer.clear();
    bool tooBig = false;
    try {
        // Read in chunks and enforce the limit here: memory stays bounded by the
        // limit plus one chunk, and the failure is reported as what it is.
        do {
            co_await streams->ws.async_read_some(buffer, 64 * 1024, asio::use_awaitable);
            // A message of exactly the limit passes. With a limit of 100000 bytes, a first full
            // chunk of 65536 passes and a second one makes 131072, which ends the loop even if the
            // message goes on.
            tooBig = buffer.size() > maxMessageBytes_;
        } while (!tooBig && !streams->ws.is_message_done());
    } catch (const boost::system::system_error& failure) {
        abort();
        if (failure.code() == websocket::error::closed)
            throw Error("NetworkError", "WebSocket closed by the server");
        rethrowAsNetworkError(failure, "WebSocket read failed");
    }
    if (tooBig) {
        abort();
        throw Error("NetworkError", "the server sent a frame larger than allowed", "policy-violation");
    }
    co_return beast::buffers_to_string(buffer.data());
}

void WebSocketTransport::write(std::string message) {
    if (!open_ || closing_) return;
    outbox_.push_back(std::move(message));
    // Beast allows one outstanding write per stream. The first message starts the drain coroutine;
    // those queued while it runs are picked up by its loop.
    if (!writing_) {
        writing_ = true;
        asio::co_spawn(executor_, drainWrites(), asio::detached);
    }
}

asio::awaitable<void> WebSocketTransport::drainWrites() {
    auto self = shared_from_this();
    auto streams = streams_;
    while (open_ && !outbox_.empty()) {
        // The message is moved into the frame because the write refers to its bytes until it
        // completes, and abort() may clear the outbox meanwhile.
        std::string message = std::move(outbox_.front());
        outbox_.pop_front();
        try {
            co_await streams->ws.async_write(asio::buffer(message), asio::use_awaitable);
        } catch (const boost::system::system_error&) {
            // Clears open_ and the outbox, which also ends the loop.
            abort();
        }
    }
    // The flag must drop before the waiters are woken, as closeHandshake() checks it again and
    // would otherwise go back to waiting.
    writing_ = false;
    writesDrained_.cancel();
}

asio::awaitable<void> WebSocketTransport::close(std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    if (!open_ || !streams_ || closing_) {
        abort();
        co_return;
    }
    // From here on write() drops new messages, so the queue can only shrink while it drains.
    closing_ = true;
    try {
        auto handshake = closeHandshake();
        std::string timeoutText = "closing timed out";
        std::function<void()> abortOnExpiry = [self] { self->abort(); };
        co_await raceDeadline(std::move(handshake), timeout, std::move(timeoutText),
                              std::move(abortOnExpiry));
    } catch (const Error&) {
        // Closing anyway.
    }
    abort();
}

asio::awaitable<void> WebSocketTransport::closeHandshake() {
    auto self = shared_from_this();
    auto streams = streams_;
    // The queued messages (the framing close) go out first: the closing
    // handshake must not overlap a write.
    boost::system::error_code ignored;
    // A cancelled wait reports an error code, which is expected here; the loop condition decides
    // whether the queue is really done.
    while (open_ && writing_) {
        co_await writesDrained_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (!open_) co_return;
    try {
        co_await streams->ws.async_close(websocket::close_code::normal, asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        // Closing anyway.
    }
}

// May be called repeatedly and in any state, even before connect() has created the streams.
// streams_ is kept rather than reset, and closing the socket makes the operations pending on it
// complete with an error.
void WebSocketTransport::abort() {
    aborted_ = true;
    open_ = false;
    outbox_.clear();
    connecting_.interrupt(Error("NetworkError", CANCELLED));
    writesDrained_.cancel();
    if (!streams_) return;
    streams_->resolver.cancel();
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(streams_->ws);
    if (socket.is_open()) {
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
}

}  // namespace veltra::xmpp
