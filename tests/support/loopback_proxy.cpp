/*
 * Forwards TCP connections from a loopback port to a target and breaks them on demand: it can cut,
 * stall or truncate them, or refuse new ones. One thread runs the io_context; there an accept loop
 * takes in clients, connects each to the target and starts two pumps, one per direction. The plain
 * flags and the set of connections belong to that thread, so the public calls that change them
 * post a function there and wait until it has run. The traffic counters are atomic and are read
 * directly.
 */
#include "tests/support/loopback_proxy.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace veltra::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so the coroutines below can tell a normal end from a failure.
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

struct Connection {
    Connection(tcp::socket accepted, asio::io_context& io) : client(std::move(accepted)), upstream(io) {}

    tcp::socket client;
    tcp::socket upstream;
    // Tells a coroutine that wakes up later that its sockets are gone. The object itself lives
    // until the last coroutine holding it ends.
    bool closed = false;
    // Falls by one when a side has finished sending; at 0 both have, and the connection is closed.
    int directionsOpen = 2;
};

}  // namespace

struct LoopbackProxy::State {
    asio::io_context io;
    // Keeps run() going while there is nothing to wait for, as when new connections are refused
    // and none is open. Without it the thread would end, and the next call to run below would wait
    // for ever.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    tcp::acceptor acceptor{io};
    // Pumps park on this timer while stalled; cancelling it wakes them all.
    asio::steady_timer resumed{io, asio::steady_timer::time_point::max()};
    std::string targetHost;
    std::uint16_t targetPort = 0;
    // 0 until the first listen, which stores the port the system chose. Later listens bind that
    // same port, so clients can reconnect to the address they know.
    std::uint16_t port = 0;
    bool stalled = false;
    bool refusing = false;
    bool truncating = false;
    std::set<std::shared_ptr<Connection>> connections;
    std::atomic<std::size_t> active{0};
    std::atomic<std::size_t> accepted{0};
    std::atomic<std::uint64_t> clientBytes{0};
    std::thread thread;

    // Runs fn on the proxy's thread and waits for it.
    void run(std::function<void()> fn) {
        // The task can be captured by reference because this function blocks until it has run. The
        // future also carries an exception, such as the one from listen, back to the caller.
        // Calling this on the proxy's own thread would deadlock.
        std::packaged_task<void()> task(std::move(fn));
        auto done = task.get_future();
        asio::post(io, [&task] { task(); });
        done.get();
    }

    void listen() {
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
        try {
            acceptor.open(endpoint.protocol());
            acceptor.set_option(tcp::acceptor::reuse_address(true));
            acceptor.bind(endpoint);
            acceptor.listen();
            // Stays non-blocking for good: switching back would make asio's own
            // pending accept block the thread.
            acceptor.non_blocking(true);
        } catch (const boost::system::system_error& error) {
            // Leaves the acceptor closed, so that a later listen can open it again.
            boost::system::error_code ignored;
            acceptor.close(ignored);
            throw Error("ProxyError",
                        std::string("loopback proxy cannot listen on port ").append(std::to_string(port)) +
                            ": " + error.code().message());
        }
        port = acceptor.local_endpoint().port();
        asio::co_spawn(io, acceptLoop(), asio::detached);
    }

    void close(const std::shared_ptr<Connection>& connection) {
        // Both pumps, open and closeAll may end the same connection; without this check the active
        // count would drop twice.
        if (connection->closed) return;
        connection->closed = true;
        boost::system::error_code ignored;
        connection->client.shutdown(tcp::socket::shutdown_both, ignored);
        // Closing the sockets cancels their pending reads and writes, which wakes the pumps so
        // that they can end.
        connection->client.close(ignored);
        connection->upstream.shutdown(tcp::socket::shutdown_both, ignored);
        connection->upstream.close(ignored);
        connections.erase(connection);
        --active;
    }

    void closeAll() {
        adoptBacklog();
        // Iterates over a copy, because close erases from the set. The copied pointers also keep
        // each connection alive while it is being closed.
        for (const auto& connection : std::vector(connections.begin(), connections.end())) close(connection);
        resumed.cancel();  // parked pumps of closed connections end
    }

    void adopt(tcp::socket socket) {
        ++accepted;
        ++active;
        auto connection = std::make_shared<Connection>(std::move(socket), io);
        connections.insert(connection);
        asio::co_spawn(io, open(connection), asio::detached);
    }

    // Takes over the connections the kernel has completed but the accept loop
    // has not picked up yet: to their clients they are already connected, so
    // a cut must close them and a refusal must keep them.
    void adoptBacklog() {
        if (!acceptor.is_open()) return;
        for (;;) {
            boost::system::error_code error;
            tcp::socket socket(io);
            acceptor.accept(socket, error);  // the acceptor is non-blocking: would_block ends this
            if (error) break;
            adopt(std::move(socket));
        }
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(noThrow);
            // Closing the acceptor aborts the wait and ends this loop. The next listen starts a
            // new one, so two loops never share the acceptor.
            if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            if (error) continue;
            adopt(std::move(socket));
        }
    }

    asio::awaitable<void> open(std::shared_ptr<Connection> connection) {
        tcp::resolver resolver(io);
        auto [resolveError, endpoints] =
            co_await resolver.async_resolve(targetHost, std::to_string(targetPort), noThrow);
        // A cut can close the connection while the name is being resolved or the target connected,
        // so the flag is checked after both waits. Calling close again is then harmless.
        if (resolveError || connection->closed) {
            close(connection);
            co_return;
        }
        auto [connectError, endpoint] =
            co_await asio::async_connect(connection->upstream, endpoints, noThrow);
        if (connectError || connection->closed) {
            close(connection);
            co_return;
        }
        // The pumps take the sockets by reference; the shared pointer passed along keeps those
        // sockets alive.
        asio::co_spawn(io, pump(connection, connection->client, connection->upstream), asio::detached);
        asio::co_spawn(io, pump(connection, connection->upstream, connection->client), asio::detached);
    }

    asio::awaitable<void> pump(std::shared_ptr<Connection> connection, tcp::socket& from, tcp::socket& to) {
        std::vector<char> buffer(16 * 1024);
        for (;;) {
            auto [readError, count] = co_await from.async_read_some(asio::buffer(buffer), noThrow);
            // Comes before the error check: after a cut the read fails because the socket was
            // closed, and there is nothing left to clean up.
            if (connection->closed) co_return;
            if (readError == asio::error::eof) {
                // Pass the half-close on; the connection ends when both sides have closed.
                boost::system::error_code ignored;
                to.shutdown(tcp::socket::shutdown_send, ignored);
                if (--connection->directionsOpen == 0) close(connection);
                co_return;
            }
            if (readError) {
                close(connection);
                co_return;
            }
            // Counts on arrival, so bytes held back by a stall are included before they are passed
            // on.
            if (&from == &connection->client) clientBytes += count;
            // A cancelled wait is not proof that the stall is over, since a cut cancels the timer
            // too; hence the loop. While parked, a pump keeps the data it has read and reads no
            // more.
            while (stalled && !connection->closed) {
                co_await resumed.async_wait(noThrow);
            }
            if (connection->closed) co_return;
            // Applies to data from the target to the client only.
            const bool truncated = truncating && &from == &connection->upstream;
            if (truncated) {
                // Cleared before the write suspends, so that no other connection is truncated as
                // well.
                truncating = false;
                // Of 1000 bytes 500 go out; a single byte is still sent. The connection closes
                // after that write, so the client sees a message break off.
                count = std::max<std::size_t>(1, count / 2);
            }
            auto [writeError, written] =
                co_await asio::async_write(to, asio::buffer(buffer.data(), count), noThrow);
            if (truncated) {
                close(connection);
                co_return;
            }
            if (writeError) {
                close(connection);
                co_return;
            }
        }
    }
};

// Listens on the caller's thread before the proxy's own starts, so a failure throws from here and
// port() is valid once the constructor returns.
LoopbackProxy::LoopbackProxy(std::string targetHost, std::uint16_t targetPort)
    : state_(std::make_unique<State>()) {
    state_->targetHost = std::move(targetHost);
    state_->targetPort = targetPort;
    state_->listen();
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

// With the acceptor closed, the connections cut and the work guard released, run() has nothing
// left to do and returns, which lets the join finish.
LoopbackProxy::~LoopbackProxy() {
    state_->run([state = state_.get()] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        state->closeAll();
        state->work.reset();
    });
    state_->thread.join();
}

std::uint16_t LoopbackProxy::port() const {
    return state_->port;
}

// Ends the current connections but goes on listening, so clients can reconnect at once.
void LoopbackProxy::cut() {
    state_->run([state = state_.get()] { state->closeAll(); });
}

// Stays armed until the target next sends something, then affects that one piece of data.
void LoopbackProxy::truncateNext() {
    state_->run([state = state_.get()] { state->truncating = true; });
}

void LoopbackProxy::stall() {
    state_->run([state = state_.get()] { state->stalled = true; });
}

void LoopbackProxy::restore() {
    state_->run([state = state_.get()] {
        // Has to be cleared before the timer is cancelled, or the woken pumps would park again.
        state->stalled = false;
        state->resumed.cancel();
        if (state->refusing) {
            state->refusing = false;
            state->listen();
        }
    });
}

void LoopbackProxy::refuseNew(bool refuse) {
    state_->run([state = state_.get(), refuse] {
        // Repeating the current state does nothing; a second listen would try to open an acceptor
        // that is already open.
        if (refuse == state->refusing) return;
        state->refusing = refuse;
        if (refuse) {
            // Taken in before the acceptor closes, because closing it would drop clients that
            // already count as connected.
            state->adoptBacklog();
            boost::system::error_code ignored;
            state->acceptor.close(ignored);
        } else {
            state->listen();
        }
    });
}

// Counts a client from the moment it is accepted, even while the target is still being connected.
std::size_t LoopbackProxy::activeConnections() const {
    return state_->active.load();
}

// A running total that does not fall when connections close, so a test can see that a client has
// reconnected.
std::size_t LoopbackProxy::acceptedConnections() const {
    return state_->accepted.load();
}

std::uint64_t LoopbackProxy::bytesFromClients() const {
    return state_->clientBytes.load();
}

}  // namespace veltra::test
