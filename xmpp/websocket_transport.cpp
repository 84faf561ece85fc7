#include "xmpp/websocket_transport.hpp"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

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
    std::string authority = rest.substr(0, slash);
    WebSocketUrl parsed;
    parsed.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.find('@') != std::string::npos)
        throw Error("NetworkError", "user info in URL not supported");
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) throw Error("NetworkError", "malformed URL host: " + url);
        parsed.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            parsed.port = authority.substr(close + 2);
    } else {
        auto colon = authority.rfind(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos) parsed.port = authority.substr(colon + 1);
    }
    if (parsed.port.empty()) parsed.port = "443";
    if (parsed.host.empty()) throw Error("NetworkError", "URL without host: " + url);
    if (parsed.port.find_first_not_of("0123456789") != std::string::npos) {
        throw Error("NetworkError", "malformed URL port: " + url);
    }
    return parsed;
}

struct WebSocketTransport::Streams {
    explicit Streams(asio::any_io_executor executor)
        : tls(asio::ssl::context::tls_client), ws(executor, tls) {}
    asio::ssl::context tls;
    websocket::stream<asio::ssl::stream<tcp::socket>> ws;
    beast::flat_buffer buffer;
};

WebSocketTransport::WebSocketTransport(asio::any_io_executor executor, std::size_t maxMessageBytes)
    : executor_(std::move(executor)), maxMessageBytes_(maxMessageBytes) {}

WebSocketTransport::~WebSocketTransport() = default;

namespace {

[[noreturn]] void rethrowAsNetworkError(const boost::system::system_error& failure, const std::string& what) {
    throw Error("NetworkError", what + ": " + failure.code().message());
}

}  // namespace

asio::awaitable<void> WebSocketTransport::connect(const std::string& url, const std::string& extraCaFile,
                                                  std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    auto parsed = parseWebSocketUrl(url);
    streams_ = std::make_unique<Streams>(executor_);
    auto& tls = streams_->tls;
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1);
    tls.set_default_verify_paths();
    if (!extraCaFile.empty()) {
        boost::system::error_code ec;
        tls.load_verify_file(extraCaFile, ec);
        if (ec) throw Error("NetworkError", "cannot load CA file " + extraCaFile + ": " + ec.message());
    }
    tls.set_verify_mode(asio::ssl::verify_peer);

    auto& ws = streams_->ws;
    auto& tlsStream = ws.next_layer();
    // The stream's SSL object was made before the context was configured: the
    // verify mode must be set on the stream itself.
    tlsStream.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    tlsStream.set_verify_callback(asio::ssl::host_name_verification(parsed.host));
    if (SSL_set_tlsext_host_name(tlsStream.native_handle(), parsed.host.c_str()) != 1) {
        throw Error("NetworkError", "cannot set the TLS server name");
    }

    auto timedOut = std::make_shared<bool>(false);
    asio::steady_timer deadline(executor_, timeout);
    deadline.async_wait([this, self, timedOut](const boost::system::error_code& ec) {
        if (ec) return;
        *timedOut = true;
        abort();
    });
    std::string step = "resolve";
    try {
        tcp::resolver resolver(executor_);
        auto endpoints = co_await resolver.async_resolve(parsed.host, parsed.port, asio::use_awaitable);
        step = "connect";
        co_await asio::async_connect(beast::get_lowest_layer(ws), endpoints, asio::use_awaitable);
        beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));
        open_ = true;
        step = "TLS handshake";
        co_await tlsStream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        step = "WebSocket handshake";
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(beast::http::field::sec_websocket_protocol, "xmpp");
        }));
        ws.read_message_max(0);  // read() enforces the limit
        ws.auto_fragment(false);
        ws.text(true);
        websocket::response_type response;
        std::string host = parsed.host;
        if (parsed.port != "443") host += ":" + parsed.port;
        co_await ws.async_handshake(response, host, parsed.target, asio::use_awaitable);
        if (response[beast::http::field::sec_websocket_protocol] != "xmpp") {
            deadline.cancel();
            abort();
            throw Error("NetworkError", "the server did not accept the WebSocket subprotocol \"xmpp\"");
        }
    } catch (const boost::system::system_error& failure) {
        deadline.cancel();
        abort();
        if (*timedOut) throw Error("TimeoutError", "connection timed out during " + step);
        rethrowAsNetworkError(failure, "WebSocket " + step + " failed");
    }
    deadline.cancel();
    if (*timedOut) {
        abort();
        throw Error("TimeoutError", "connection timed out");
    }
}

asio::awaitable<std::string> WebSocketTransport::read() {
    auto self = shared_from_this();
    if (!open_ || !streams_) throw Error("NetworkError", "transport closed");
    auto& buffer = streams_->buffer;
    buffer.clear();
    bool tooBig = false;
    try {
        // Read in chunks and enforce the limit here: memory stays bounded by the
        // limit plus one chunk, and the failure is reported as what it is.
        do {
            co_await streams_->ws.async_read_some(buffer, 64 * 1024, asio::use_awaitable);
            tooBig = buffer.size() > maxMessageBytes_;
        } while (!tooBig && !streams_->ws.is_message_done());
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
    if (!open_) return;
    outbox_.push_back(std::move(message));
    if (!writing_) {
        writing_ = true;
        asio::co_spawn(executor_, drainWrites(), asio::detached);
    }
}

asio::awaitable<void> WebSocketTransport::drainWrites() {
    auto self = shared_from_this();
    while (open_ && !outbox_.empty()) {
        std::string message = std::move(outbox_.front());
        outbox_.pop_front();
        try {
            co_await streams_->ws.async_write(asio::buffer(message), asio::use_awaitable);
        } catch (const boost::system::system_error&) {
            abort();
        }
    }
    writing_ = false;
}

asio::awaitable<void> WebSocketTransport::close(std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    if (!open_ || !streams_) co_return;
    asio::steady_timer deadline(executor_, timeout);
    deadline.async_wait([this, self](const boost::system::error_code& ec) {
        if (!ec) abort();
    });
    // Let queued messages (the framing close) go out first.
    while (open_ && writing_) {
        asio::steady_timer pause(executor_, std::chrono::milliseconds(5));
        co_await pause.async_wait(asio::use_awaitable);
    }
    if (open_) {
        try {
            co_await streams_->ws.async_close(websocket::close_code::normal, asio::use_awaitable);
        } catch (const boost::system::system_error&) {
            // Closing anyway.
        }
    }
    deadline.cancel();
    abort();
}

void WebSocketTransport::abort() {
    open_ = false;
    outbox_.clear();
    if (!streams_) return;
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(streams_->ws);
    if (socket.is_open()) {
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
}

}  // namespace veltra::xmpp
