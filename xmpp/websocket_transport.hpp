#pragma once
// WebSocket over TLS (RFC 7395 carriage of XMPP): subprotocol "xmpp", one text
// message per element. Certificate chain and host name are always verified
// against the system trust store plus, when given, one extra CA file.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "xmpp/deadline.hpp"

namespace veltra::xmpp {

struct WebSocketUrl {
    std::string host;
    std::string port;
    std::string target;
};

// Accepts only wss:// URLs; throws veltra::Error otherwise.
WebSocketUrl parseWebSocketUrl(const std::string& url);

class WebSocketTransport : public std::enable_shared_from_this<WebSocketTransport> {
public:
    WebSocketTransport(boost::asio::any_io_executor executor, std::size_t maxMessageBytes);
    ~WebSocketTransport();

    // Resolves, connects, verifies TLS and upgrades; throws veltra::Error
    // ("NetworkError", or "TimeoutError" when `timeout` passes first). An
    // abort() meanwhile ends it at once with "connection attempt cancelled".
    boost::asio::awaitable<void> connect(const std::string& url, const std::string& extraCaFile,
                                         std::chrono::milliseconds timeout);
    // One message. Throws veltra::Error when the transport closes or fails;
    // a message over the size limit fails with condition "policy-violation".
    boost::asio::awaitable<std::string> read();
    // Queues one message; messages go out in order. Dropped once closed or closing.
    void write(std::string message);
    // WebSocket closing handshake after the queued messages, bounded by
    // `timeout`, then the socket closes.
    boost::asio::awaitable<void> close(std::chrono::milliseconds timeout);
    // Closes the socket at once; pending reads, writes and a pending connect fail.
    void abort();

    bool isOpen() const noexcept { return open_; }

private:
    struct Streams;
    boost::asio::awaitable<void> handshake(std::shared_ptr<Streams> streams, WebSocketUrl url);
    boost::asio::awaitable<void> closeHandshake();
    boost::asio::awaitable<void> drainWrites();

    std::shared_ptr<Streams> streams_;
    boost::asio::any_io_executor executor_;
    std::size_t maxMessageBytes_;
    std::deque<std::string> outbox_;
    boost::asio::steady_timer writesDrained_;  // cancelled whenever the outbox has been written out
    RaceInterrupt connecting_;
    std::string connectStep_;
    bool writing_ = false;
    bool open_ = false;
    bool closing_ = false;
    bool aborted_ = false;
};

}  // namespace veltra::xmpp
