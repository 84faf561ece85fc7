/*
 * Serves HTTPS on loopback from one background thread that runs an io_context. One coroutine
 * accepts connections and starts another for each of them, which reads the request, counts it by
 * path and then sends either the whole fast body or one byte per second. The counts sit behind a
 * mutex, because the server thread writes them while test threads read them. The destructor stops
 * the context and joins the thread before the state is released.
 */
#include "tests/support/drip_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <istream>
#include <mutex>
#include <thread>
#include <utility>

namespace veltra::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The context comes first so that it is destroyed last, after the acceptor that uses it. The body
// and drip length are set before the thread starts and not changed later, so they are read without
// the mutex.
struct DripServer::State {
    asio::io_context context;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{context};
    std::string fastBody;
    std::size_t dripLength = 0;
    std::thread thread;

    // Guards the three maps below.
    mutable std::mutex mutex;
    std::map<std::string, int> requests;
    std::map<std::string, int> open;  // path → drips sending now
    std::map<std::string, int> most;  // prefix → the most drips under it open at once

    // The caller must hold the mutex; taking it here would deadlock, since serve calls this with
    // the lock held. With two drips on /drip/a and one on /drip/ab, the prefix /drip/a gives 3.
    int countOpen(const std::string& prefix) const {
        int total = 0;
        for (const auto& [path, count] : open) {
            if (path.starts_with(prefix)) total += count;
        }
        return total;
    }
};

namespace {

using Stream = asio::ssl::stream<tcp::socket>;

// The coroutines take the state by pointer: a share of it in their frames would keep the io_context
// that holds those frames alive for ever (the server outlives them: it stops and joins first).
asio::awaitable<void> serve(DripServer::State* state, tcp::socket socket) {
    Stream stream(std::move(socket), state->tls);
    std::string path;
    // Set once this connection has been added to the open count, so the end of the coroutine takes
    // back just what it added. A failed handshake or a fast answer leaves it false.
    bool dripping = false;
    try {
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        asio::streambuf request;
        co_await asio::async_read_until(stream, request, "\r\n\r\n", asio::use_awaitable);
        std::istream lines(&request);
        std::string method;
        // The request line, such as GET /drip/a HTTP/1.1, splits at blanks into method and path;
        // the headers are not looked at.
        lines >> method >> path;
        {
            const std::lock_guard lock(state->mutex);
            ++state->requests[path];
        }
        if (!path.starts_with("/drip/")) {
            std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: ";
            answer.append(std::to_string(state->fastBody.size())).append("\r\n\r\n").append(state->fastBody);
            co_await asio::async_write(stream, asio::buffer(answer), asio::use_awaitable);
            co_return;
        }
        {
            const std::lock_guard lock(state->mutex);
            ++state->open[path];
            dripping = true;
            // A peak can only be reached as a drip starts, under that drip's own prefixes.
            for (std::size_t cut = 1; cut <= path.size(); ++cut) {
                // Stores a peak for each leading part of the path, from "/" up to the full path,
                // so that a later query can use whichever of them it likes. The drip is already in
                // the open map, so the first one on a path gives a peak of at least 1.
                const std::string prefix = path.substr(0, cut);
                state->most[prefix] = std::max(state->most[prefix], state->countOpen(prefix));
            }
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: ";
        head.append(std::to_string(state->dripLength)).append("\r\n\r\n");
        co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
        asio::steady_timer pause(stream.get_executor());
        // The pause also follows the last byte, so a drip of 5 bytes counts as open for about 5
        // seconds. When the client has gone, a write fails with an exception and ends the loop
        // early.
        for (std::size_t sent = 0; sent < state->dripLength; ++sent) {
            co_await asio::async_write(stream, asio::buffer("x", 1), asio::use_awaitable);
            pause.expires_after(std::chrono::seconds(1));
            co_await pause.async_wait(asio::use_awaitable);
        }
    } catch (const std::exception&) {
        // The client gave up (or never finished the handshake): nothing to answer.
    }
    // Reached after a finished drip and after a caught error alike, so a client that gives up is
    // no longer counted as open.
    if (dripping) {
        const std::lock_guard lock(state->mutex);
        --state->open[path];
    }
}

// Each connection gets a coroutine of its own, so a slow drip does not hold up the next client.
asio::awaitable<void> accept(DripServer::State* state) {
    while (true) {
        tcp::socket socket = co_await state->acceptor.async_accept(asio::use_awaitable);
        asio::co_spawn(state->context, serve(state, std::move(socket)), asio::detached);
    }
}

}  // namespace

DripServer::DripServer(const std::filesystem::path& certificateFolder, std::string fastBody,
                       std::size_t dripLength)
    : state_(std::make_shared<State>()) {
    state_->fastBody = std::move(fastBody);
    state_->dripLength = dripLength;
    // A certificate or key that cannot be loaded throws here, before there is a thread to join.
    state_->tls.use_certificate_chain_file((certificateFolder / "localhost.crt").string());
    state_->tls.use_private_key_file((certificateFolder / "localhost.key").string(), asio::ssl::context::pem);
    // Port 0 lets the system pick a free port, so several servers can run side by side; port()
    // reports the one chosen.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // Spawned before the thread starts: run() returns at once when the context has no work.
    asio::co_spawn(state_->context, accept(state_.get()), asio::detached);
    state_->thread = std::thread([state = state_.get()] { state->context.run(); });
}

// stop() makes run() return without waiting for open drips. The join has to follow before the
// state goes, because destroying a joinable std::thread ends the process.
DripServer::~DripServer() {
    state_->context.stop();
    state_->thread.join();
}

std::uint16_t DripServer::port() const {
    return state_->acceptor.local_endpoint().port();
}

std::string DripServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port()) + path;
}

// Returns a copy made under the lock, so the caller can read it while the server goes on counting.
std::map<std::string, int> DripServer::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

int DripServer::dripsOpen(const std::string& prefix) const {
    const std::lock_guard lock(state_->mutex);
    return state_->countOpen(prefix);
}

// A prefix under which no drip has started has no entry and gives 0. Prefixes compare by
// character, not by path segment.
int DripServer::mostDripsAtOnce(const std::string& prefix) const {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->most.find(prefix);
    return found == state_->most.end() ? 0 : found->second;
}

// Goes up two levels from the file: /srv/ca/root.crt gives /srv/certs.
std::filesystem::path DripServer::certificatesOf(const std::string& caFile) {
    return std::filesystem::path(caFile).parent_path().parent_path() / "certs";
}

}  // namespace veltra::test
