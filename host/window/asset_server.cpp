/*
 * Serves the bundle over HTTP on the loopback addresses. The constructor binds the ports, start()
 * arms the acceptors and runs the io_context on one thread, and each accepted socket becomes a
 * Connection that alternates between reading a request and writing the answer from respond(). That
 * method resolves the target to a bundle entry, picks type and headers, and sends the stored
 * brotli bytes or an unpacked copy. Since handlers run only on that one thread, connections need
 * no locks. stop() ends the loop and joins the thread.
 */
#include "host/window/asset_server.hpp"

#include <fcntl.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>
#include <vector>

#include "common/ascii.hpp"
#include "common/error.hpp"
#include "common/log.hpp"

namespace veltra::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::string_view TAG = "assets";

// Runs before decoding, so an encoded %3F stays part of the path while a plain question mark ends
// it.
std::string_view stripQuery(std::string_view target) {
    auto end = target.find_first_of("?#");
    return end == std::string_view::npos ? target : target.substr(0, end);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two more characters after the percent sign. "%20" gives 2 * 16 + 0 = 32, a space;
        // "%zz" or a cut-off "%2" is kept as it stands. Decoded output is not decoded again.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void setCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

const AssetEntry* resolveAssetPath(const AssetBundle& bundle, std::string_view target) {
    std::string path = percentDecode(stripQuery(target));
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    // The bundle is a flat table, so only its own names can ever match; a trailing
    // slash names the folder's index.
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (!path.empty()) {
        // For "/chat/" the path is "chat", so this tries "chat", "chat.html" and
        // "chat/index.html". The result points into the bundle, not at these temporary strings.
        for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
            if (const AssetEntry* entry = bundle.find(candidate)) return entry;
        }
    }
    return bundle.find("index.html");
}

std::string mimeTypeFor(std::string_view path) {
    // The count must match the rows: a spare row would have an empty extension, which endsWith()
    // matches for any name.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> TYPES{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // Lowered so that "LOGO.PNG" matches too. The dot is part of each extension, so "a.mjs" does
    // not match ".js".
    const std::string name = ascii::lowered(path);
    for (const auto& [extension, type] : TYPES) {
        if (endsWith(name, extension)) return std::string(type);
    }
    return "application/octet-stream";
}

std::string contentSecurityPolicy(const CspSources& sources) {
    // The font ships inside the bundle, so style-src and font-src name no web-font host.
    std::string connect = "connect-src 'self'";
    // The domain is put in as it is after each scheme, so it must be a bare host name. When it is
    // empty the sources are left out, as a scheme without a host would be malformed.
    if (!sources.xmppDomain.empty()) {
        connect +=
            " wss://" + sources.xmppDomain + " ws://" + sources.xmppDomain + " https://" + sources.xmppDomain;
    }
    if (!sources.updateHost.empty()) connect += " https://" + sources.updateHost;
    connect += " http://localhost:*";
    // Media by handle: shown, read for a voice note's waveform, and uploads handed over as request bodies.
    connect += " veltra-media:";
    // There is no script-src, so scripts fall under default-src and may come only from the
    // server's own origin; inline scripts are blocked, while inline styles are allowed.
    return "default-src 'self'; " + connect +
           "; img-src 'self' data: blob: mediastream: https: veltra-media:; "
           "media-src 'self' blob: data: mediastream: veltra-media:; "
           "style-src 'self' 'unsafe-inline'; font-src 'self'";
}

bool acceptsBrotli(std::string_view acceptEncoding) {
    std::size_t start = 0;
    // The last item sets end to the text's size, so start moves one past it and the loop stops. An
    // empty header gives one empty item and then false.
    while (start <= acceptEncoding.size()) {
        std::size_t end = acceptEncoding.find(',', start);
        if (end == std::string_view::npos) end = acceptEncoding.size();
        std::string_view item = acceptEncoding.substr(start, end - start);
        std::string token;
        std::string params;
        auto semicolon = item.find(';');
        std::string_view name = item.substr(0, semicolon);
        for (char c : name) {
            if (c != ' ' && c != '\t') token += ascii::lower(c);
        }
        // The first "br" item decides. A "*" is not treated as brotli, so such a client gets the
        // unpacked bytes.
        if (token == "br") {
            if (semicolon == std::string_view::npos) return true;
            // Blanks are dropped and letters lowered, so "; Q = 0.5" is compared as "q=0.5". There
            // the 5 is neither a zero nor a dot, so brotli is accepted.
            for (char c : item.substr(semicolon + 1)) {
                if (c != ' ' && c != '\t') params += ascii::lower(c);
            }
            // "q=0", "q=0.0", "q=0.000" refuse it.
            if (params.rfind("q=0", 0) == 0 && params.find_first_not_of("0.", 2) == std::string::npos)
                return false;
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Holds the bundle by reference, so the bundle must outlive the server. The acceptors are declared
// after io because they use it and must be destroyed before it.
struct AssetServer::Impl {
    const AssetBundle& bundle;
    AssetServerOptions options;
    asio::io_context io{1};
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::thread thread;

    Impl(const AssetBundle& b, AssetServerOptions o) : bundle(b), options(std::move(o)) {}

    // Each step runs only if those before it succeeded, so ec holds the first failure when it is
    // examined at the end.
    void listen(const asio::ip::address& address, bool required) {
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        boost::system::error_code ec;
        tcp::endpoint endpoint(address, options.port);
        acceptor->open(endpoint.protocol(), ec);
        // The web processes are spawned later; they must not inherit (and keep) the port.
        if (!ec) setCloseOnExec(acceptor->native_handle());
        // Keeps the IPv6 socket off the IPv4 side, where the other acceptor already holds the same
        // port.
        if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
        // Must be set before bind, so that a restarted program can take its port again while old
        // connections are still winding down.
        if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            // A host without IPv6 simply has no ::1; anything else (the port is taken) is fatal.
            const bool unavailable = ec == asio::error::address_family_not_supported ||
                                     ec == boost::system::errc::address_not_available;
            if (!required && unavailable) return;
            throw Error("AssetServerError", "cannot listen on " + address.to_string() + ":" +
                                                std::to_string(options.port) + ": " + ec.message());
        }
        acceptors.push_back(std::move(acceptor));
    }

    void accept(tcp::acceptor& acceptor) {
        // The reference stays valid because each acceptor lives on the heap behind a unique_ptr,
        // even when the vector grows.
        acceptor.async_accept([this, &acceptor](boost::system::error_code ec, tcp::socket socket) {
            // The acceptor was closed or cancelled, so no new accept is started. After other
            // errors the loop goes on with the next connection.
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                setCloseOnExec(socket.native_handle());
                serve(std::move(socket));
            }
            accept(acceptor);
        });
    }

    // One client connection, kept alive only by the shared pointer in its pending handler. When a
    // handler returns without starting another operation, the object goes away and its socket
    // closes.
    struct Connection : std::enable_shared_from_this<Connection> {
        Impl& server;
        beast::tcp_stream stream;
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        std::shared_ptr<void> response;

        Connection(Impl& s, tcp::socket socket) : server(s), stream(std::move(socket)) {}

        void read() {
            // The request is cleared for the next message, but the buffer is kept: it may already
            // hold the start of a following request.
            request = {};
            // Set once per round and not renewed in answer(), so the 60 seconds cover waiting for
            // a request, reading it and writing the answer. An idle kept-alive connection ends
            // this way too.
            stream.expires_after(std::chrono::seconds(60));
            http::async_read(stream, buffer, request,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) {
                                     self->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
                                     return;
                                 }
                                 self->answer();
                             });
        }

        void answer() {
            // async_write does not copy the message, so it has to stay alive until the handler
            // runs.
            auto res = std::make_shared<http::response<http::string_body>>(server.respond(request));
            response = res;
            http::async_write(stream, *res,
                              [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                                  if (ec || !res->keep_alive()) {
                                      self->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
                                      return;
                                  }
                                  self->read();
                              });
        }
    };

    // Connection must be made by make_shared, since read() calls shared_from_this().
    void serve(tcp::socket socket) { std::make_shared<Connection>(*this, std::move(socket))->read(); }

    http::response<http::string_body> respond(const http::request<http::empty_body>& request) {
        http::response<http::string_body> res;
        res.version(request.version());
        res.keep_alive(request.keep_alive());
        res.set(http::field::server, "Veltra");
        const bool head = request.method() == http::verb::head;
        if (request.method() != http::verb::get && !head) {
            res.result(http::status::method_not_allowed);
            res.set(http::field::allow, "GET, HEAD");
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.body() = "method not allowed\n";
            res.prepare_payload();
            return res;
        }
        // Unknown paths are answered with index.html, so null means that the bundle lacks even
        // that.
        const AssetEntry* entry = resolveAssetPath(bundle, request.target());
        if (!entry) {
            res.result(http::status::not_found);
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.body() = "not found\n";
            res.prepare_payload();
            return res;
        }
        // Taken from the entry's path rather than the request's: "/chat" answered by "chat.html"
        // must be sent as HTML.
        const std::string type = mimeTypeFor(entry->path);
        res.result(http::status::ok);
        res.set(http::field::content_type, type);
        // The body's encoding depends on this request header, so a cache must keep the variants
        // apart.
        res.set(http::field::vary, "Accept-Encoding");
        res.set("X-Content-Type-Options", "nosniff");
        if (type.rfind("text/html", 0) == 0) {
            res.set("Content-Security-Policy", options.contentSecurityPolicy);
            res.set(http::field::cache_control, "no-cache");
        }
        try {
            // A missing header reads as an empty value, which does not admit brotli.
            if (acceptsBrotli(request[http::field::accept_encoding])) {
                res.set(http::field::content_encoding, "br");
                res.body().assign(reinterpret_cast<const char*>(entry->compressed.data()),
                                  entry->compressed.size());
            } else {
                res.body() = AssetBundle::decompress(*entry);
            }
        } catch (const Error& e) {
            log::error(TAG, e.text());
            // Starts over so that headers already set for the asset, such as its type and policy,
            // do not go out with the error text.
            res = {};
            res.version(request.version());
            res.result(http::status::internal_server_error);
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.body() = "asset unavailable\n";
        }
        res.prepare_payload();
        if (head) {
            // Same headers as GET, with the length of the body that GET would carry.
            const auto length = res.body().size();
            res.body().clear();
            res.content_length(length);
        }
        return res;
    }
};

AssetServer::AssetServer(const AssetBundle& bundle, AssetServerOptions options)
    : impl_(std::make_unique<Impl>(bundle, std::move(options))) {
    // IPv4 comes first and is required, because port() reads the first acceptor.
    impl_->listen(asio::ip::address_v4::loopback(), true);
    // With port 0 the system picks a free one. It is stored so that the IPv6 socket binds the same
    // number: if IPv4 got 40123, ::1 uses 40123 too.
    if (impl_->options.port == 0) impl_->options.port = port();
    impl_->listen(asio::ip::address_v6::loopback(), false);
}

AssetServer::~AssetServer() {
    // Joins the thread before Impl goes away; destroying a joinable std::thread would end the
    // program.
    stop();
}

void AssetServer::start() {
    // A second call while the thread is held does nothing, so no acceptor gets two accept loops.
    if (impl_->thread.joinable()) return;
    // Armed before the thread starts, because run() returns at once when there is no work.
    for (auto& acceptor : impl_->acceptors) impl_->accept(*acceptor);
    impl_->thread = std::thread([this] {
        // An exception leaving the thread function would end the whole program; here it is logged
        // and only the server stops.
        try {
            impl_->io.run();
        } catch (const std::exception& e) {
            log::error(TAG, std::string("server stopped: ") + e.what());
        }
    });
}

unsigned short AssetServer::port() const {
    return impl_->acceptors.front()->local_endpoint().port();
}

void AssetServer::stop() {
    if (!impl_) return;
    // Makes run() return without waiting for open connections. The join then waits for a handler
    // still running, so stop() must not be called from the server's own thread. A repeated call
    // finds nothing to join.
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace veltra::host
