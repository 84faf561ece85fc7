/*
 * Runs a WebSocket server over TLS on a loopback port and hands each accepted connection to a
 * script supplied by the test. The constructor makes a key and a self-signed certificate, writes
 * the certificate to a temporary file for the client to trust, and queues the accept loop, which
 * moves only while the test runs the io_context. Each socket becomes a peer that completes both
 * handshakes, runs the script, and then reads until the connection fails. The peer is shared with
 * that connection's coroutine and lives as long as it does. One WebSocket message carries one XML
 * element in either direction.
 */
#include "tests/xmpp/scripted_server.hpp"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "common/random.hpp"

namespace veltra::xmpp::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// An unexpected first element throws. That ends this connection's coroutine, and because it is
// spawned detached the test notices only that its own wait runs out.
asio::awaitable<Element> ScriptedPeer::acceptStream(const std::string& featuresChildren) {
    auto open = co_await read();
    if (!open.is("open", "urn:ietf:params:xml:ns:xmpp-framing")) throw std::runtime_error("expected <open/>");
    co_await send(
        "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='localhost' id='s1' version='1.0' "
        "xml:lang='en'/>");
    co_await send("<stream:features xmlns:stream='http://etherx.jabber.org/streams'>" + featuresChildren +
                  "</stream:features>");
    co_return open;
}

// The reply repeats the IQ's id, by which a client matches results to requests. The resource the
// client asked for is ignored in favour of the given JID.
asio::awaitable<void> ScriptedPeer::answerBind(const std::string& jid) {
    auto iq = co_await read();
    co_await send("<iq xmlns='jabber:client' type='result' id='" + iq.attribute("id") +
                  "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + jid + "</jid></bind></iq>");
}

namespace {

class WebSocketPeer final : public ScriptedPeer {
public:
    WebSocketPeer(tcp::socket socket, asio::ssl::context& tls) : ws_(std::move(socket), tls) {}

    asio::awaitable<void> accept() {
        co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        // The decorator acts on the handshake response, so it must be set before async_accept().
        // "xmpp" is confirmed as the subprotocol whatever the client listed.
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(beast::http::field::sec_websocket_protocol, "xmpp");
        }));
        ws_.text(true);
        co_await ws_.async_accept(asio::use_awaitable);
    }

    asio::awaitable<Element> read() override {
        // async_read() appends to the buffer; without the clear, the previous element would be
        // parsed again along with the new one.
        buffer_.clear();
        co_await ws_.async_read(buffer_, asio::use_awaitable);
        co_return parser_.parse(beast::buffers_to_string(buffer_.data()));
    }

    // The string is taken by value so that it stays in the coroutine frame while the write is
    // suspended; asio::buffer() only points at it.
    asio::awaitable<void> send(std::string xml) override {
        co_await ws_.async_write(asio::buffer(xml), asio::use_awaitable);
    }

    void drop() override {
        boost::system::error_code ignored;
        // Closes the socket beneath both upper layers, so the client gets neither a WebSocket
        // close frame nor a TLS shutdown.
        beast::get_lowest_layer(ws_).close(ignored);
    }

private:
    websocket::stream<asio::ssl::stream<tcp::socket>> ws_;
    beast::flat_buffer buffer_;
    ElementParser parser_{ParseLimits{64 * 1024 * 1024, 64}};
};

// Owns both OpenSSL objects. The free functions accept null, so a half-filled one is released too
// when creation throws.
struct KeyAndCertificate {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ~KeyAndCertificate() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

void makeSelfSigned(KeyAndCertificate& out) {
    out.key = EVP_EC_gen("P-256");
    out.certificate = X509_new();
    if (out.key == nullptr || out.certificate == nullptr) throw std::runtime_error("key generation failed");
    // The field is zero-based: 2 means X.509 version 3, which extensions require.
    X509_set_version(out.certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(out.certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.certificate), 86400);
    X509_set_pubkey(out.certificate, out.key);
    auto* name = X509_get_subject_name(out.certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(out.certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, out.certificate, out.certificate, nullptr, nullptr, 0);
    // The alternative name is what the host name check looks at; the CA flag and keyCertSign let
    // the same certificate act as its own issuer.
    for (const auto& [id, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"},
                                    std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                    std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
        auto* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
        if (extension == nullptr) throw std::runtime_error("certificate extension failed");
        // The certificate takes a copy, so the extension still has to be freed here.
        X509_add_ext(out.certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers everything set above.
    if (X509_sign(out.certificate, out.key, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
}

}  // namespace

struct ScriptedServer::Tls {
    asio::ssl::context context{asio::ssl::context::tls_server};
    KeyAndCertificate material;
};

ScriptedServer::ScriptedServer(asio::io_context& io, Script script)
    : io_(io),
      script_(std::move(script)),
      acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      tls_(std::make_unique<Tls>()) {
    makeSelfSigned(tls_->material);
    SSL_CTX_use_certificate(tls_->context.native_handle(), tls_->material.certificate);
    SSL_CTX_use_PrivateKey(tls_->context.native_handle(), tls_->material.key);
    // The random part of the name keeps test processes running side by side from overwriting each
    // other's file.
    caFile_ = (std::filesystem::temp_directory_path() / ("veltra-scripted-" + newUuidV4() + ".pem")).string();
    FILE* file = std::fopen(caFile_.c_str(), "w");
    if (file == nullptr) throw std::runtime_error("cannot write the CA file");
    PEM_write_X509(file, tls_->material.certificate);
    std::fclose(file);
    asio::co_spawn(io_, acceptLoop(), asio::detached);
}

ScriptedServer::~ScriptedServer() {
    std::error_code ignored;
    std::filesystem::remove(caFile_, ignored);
}

// Reads the port the system chose for port 0, so it needs an open acceptor: call it before
// close(). The host is "localhost" because the certificate names that.
std::string ScriptedServer::url() const {
    return std::string("wss://localhost:").append(std::to_string(acceptor_.local_endpoint().port())) +
           "/xmpp-websocket";
}

void ScriptedServer::close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

asio::awaitable<void> ScriptedServer::acceptLoop() {
    for (int index = 0;; ++index) {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        // The error comes back as a value, so close(), which cancels the pending accept, ends the
        // loop quietly instead of by an exception.
        co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        auto peer = std::make_shared<WebSocketPeer>(std::move(socket), tls_->context);
        asio::co_spawn(
            io_,
            [peer, index, script = script_]() -> asio::awaitable<void> {
                co_await peer->accept();
                co_await script(*peer, index);
                // Keep the connection open until the client goes away.
                for (;;) co_await peer->read();
            },
            asio::detached);
    }
}

}  // namespace veltra::xmpp::testing
