#pragma once
// The XMPP connection layer: an RFC 6120 client stream over WebSocket (RFC 7395)
// with SASL and SASL2 (+ Bind2), resource binding, stream management with
// resumption, an IQ tracker, an IQ responder and automatic reconnection.
//
// The protocol pieces are pure modules (stream_management, iq_tracker,
// sasl2_negotiation); this class sequences them over a WebSocketTransport and
// owns the timers.
//
// Everything runs on one io_context thread; no call may come from another
// thread. Create with Connection::create and call stop() before dropping the
// last reference (running timers keep the object alive until then).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "xmpp/iq_tracker.hpp"
#include "xmpp/jid.hpp"
#include "xmpp/sasl.hpp"
#include "xmpp/signal.hpp"
#include "xmpp/stream_management.hpp"
#include "xmpp/xml.hpp"

namespace veltra::xmpp {

class WebSocketTransport;

using Milliseconds = std::chrono::milliseconds;

struct ConnectionTimeouts {
    Milliseconds connect{30000};          // resolve, TCP, TLS and WebSocket upgrade
    Milliseconds streamHeader{2000};      // the server's <open/> after ours
    Milliseconds negotiationStep{30000};  // each later step of negotiation
    Milliseconds closing{2000};           // the server's <close/>, then the socket
    Milliseconds reconnectDelay{1000};
    Milliseconds ackRequestDelay{250};  // after the last outbound stanza
    Milliseconds ackRequestInterval{30000};
    Milliseconds ackTimeout{60000};  // silence after an ack request that closes the transport
    Milliseconds iq{30000};
};

struct ConnectionOptions {
    std::string url;          // wss://host[:port]/path
    std::string domain;       // the service's XMPP domain
    std::string extraCaFile;  // one extra trusted CA (tests, development builds); empty: system store only
    std::string username;     // local part
    std::string password;
    std::string resource;  // empty: the server chooses
    // Picks the mechanism from the usable ones (registered and offered, in
    // registration order). Unset: the first usable one.
    std::function<std::string(const std::vector<std::string>& usable, const ConnectionOptions& options)>
        chooseMechanism;
    ConnectionTimeouts timeouts;
    ParseLimits parseLimits;
};

// What the last successful negotiation used.
struct NegotiatedFeatures {
    std::string mechanism;
    bool sasl2 = false;
    bool bind2 = false;
    bool streamManagement = false;
    bool resumable = false;  // the server granted resumption
    bool resumed = false;    // this session is a resumed stream
    std::string smLocation;
    int smMaxSeconds = 0;
};

enum class ConnectionState { stopped, connecting, online, disconnected };

class Connection : public std::enable_shared_from_this<Connection> {
public:
    static std::shared_ptr<Connection> create(boost::asio::any_io_executor executor,
                                              ConnectionOptions options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Writable before start; read at every negotiation.
    ConnectionOptions& options() noexcept { return options_; }

    // Adds a mechanism at the end of the set (PLAIN and ANONYMOUS come built in).
    void useMechanism(std::string name, SaslMechanismFactory factory);
    std::vector<std::string> mechanismNames() const;

    // Opens the transport and the stream and negotiates; completes once bound
    // and fails with the first error met. After an authentication failure
    // (isAuthError) the layer stops trying; after any other it keeps
    // reconnecting in the background until stop(). A start after stop() is
    // always fresh.
    boost::asio::awaitable<void> start();
    // Closes stream and socket (an attempt still connecting is aborted at
    // once), ends automatic reconnection; emits "offline". Stopping what is
    // already stopped does nothing. Messages the server has not acknowledged
    // are kept: the next session of the same account sends them once more.
    boost::asio::awaitable<void> stop();
    // Drops the messages waiting for a session (signing out, a reset).
    void discardUnsent();
    // Whether a message with this stanza id is already taken care of by the
    // connection: waiting to go out again, unacknowledged, or resent on this
    // session.
    bool willResend(const std::string& stanzaId) const;
    // While the stream is lost: the next session starts fresh instead of resuming it, so what
    // the server still holds for the lost stream is not sent again (the caller knows that this
    // is what broke it). Unacknowledged messages are kept and sent on the new session.
    void abandonResumption();
    // Reopens transport and stream with the current options (emits "reconnecting").
    boost::asio::awaitable<void> reconnect();

    // Writes one stanza; throws veltra::Error when the transport is not open.
    void send(Element stanza);
    // IQ tracker: gives the IQ a fresh id, waits for the reply with that id from
    // the expected sender (its `to`, or the own account when it has none).
    // A result resolves with the whole reply; an error reply throws StanzaError;
    // silence throws "TimeoutError".
    boost::asio::awaitable<Element> sendIq(Element iq, std::optional<Milliseconds> timeout = std::nullopt);

    // Answers incoming IQ get and set requests whose only child is <childName xmlns=ns>: the
    // handler returns the answer to send. Requests no handler takes get the responder's
    // answer. The returned function removes the handler.
    using IqRequestHandler = std::function<Element(const Element& request)>;
    std::function<void()> handleIqRequests(std::string childName, std::string ns, IqRequestHandler handler);

    ConnectionState state() const noexcept { return state_; }
    const std::string& jid() const noexcept { return jid_; }
    const NegotiatedFeatures& features() const noexcept { return features_; }

    // The bound JID, normalised (empty before the first binding).
    const Jid& boundJid() const noexcept { return boundJid_; }

    // Events.
    Signal<const std::string&> onOnline;  // full JID of a freshly bound session
    Signal<> onResumed;                   // the previous stream was resumed
    Signal<> onOffline;                   // stopped
    Signal<> onReconnecting;
    Signal<const Error&> onError;     // each failed attempt and each lost stream
    Signal<const Element&> onStanza;  // every incoming message, presence and IQ
    // Each sent stanza the server confirmed having handled (stream management), in the order
    // they were sent. Without stream management nothing is confirmed.
    Signal<const Element&> onAcknowledged;

private:
    Connection(boost::asio::any_io_executor executor, ConnectionOptions options);

    struct PendingIq;
    // One transport with its parser; a newer attempt makes every older one stale.
    struct Attempt {
        Attempt(std::uint64_t number, std::shared_ptr<WebSocketTransport> transportIn, ParseLimits limits)
            : id(number), transport(std::move(transportIn)), parser(limits) {}
        std::uint64_t id;
        std::shared_ptr<WebSocketTransport> transport;
        ElementParser parser;
    };

    // Lifecycle (connection.cpp).
    boost::asio::awaitable<void> establish();
    void transportLost(const std::shared_ptr<Attempt>& attempt, const Error& error);
    void scheduleReconnect();
    void closeCurrentTransport();
    bool isCurrent(const std::shared_ptr<Attempt>& attempt) const noexcept;

    // Negotiation (connection_negotiation.cpp).
    boost::asio::awaitable<void> negotiate(std::shared_ptr<Attempt> attempt);
    boost::asio::awaitable<Element> nextElement(const std::shared_ptr<Attempt>& attempt,
                                                Milliseconds timeout);
    boost::asio::awaitable<void> openStream(const std::shared_ptr<Attempt>& attempt);
    boost::asio::awaitable<Element> readFeatures(const std::shared_ptr<Attempt>& attempt);
    boost::asio::awaitable<void> authenticate(const std::shared_ptr<Attempt>& attempt,
                                              const Element& features);
    boost::asio::awaitable<Element> exchangeSasl(const std::shared_ptr<Attempt>& attempt,
                                                 SaslMechanism& mechanism, std::string_view saslNs);
    boost::asio::awaitable<void> bindAndEnable(const std::shared_ptr<Attempt>& attempt,
                                               const Element& features);
    boost::asio::awaitable<Element> awaitIqReply(const std::shared_ptr<Attempt>& attempt,
                                                 const std::string& id);
    boost::asio::awaitable<void> bindLegacy(const std::shared_ptr<Attempt>& attempt, const Element& features);
    boost::asio::awaitable<bool> resumeLegacy(const std::shared_ptr<Attempt>& attempt);
    boost::asio::awaitable<void> enableLegacy(const std::shared_ptr<Attempt>& attempt);
    std::string chooseMechanism(const std::vector<std::string>& offered) const;
    void bindJid(const std::string& jid);
    void streamManagementEnabled(const StreamManagementGrant& grant);
    void streamResumed(std::optional<std::uint32_t> h);

    // Online (connection.cpp).
    void goOnline(bool resumed);
    void resendLostMessages();
    boost::asio::awaitable<void> readLoop(std::shared_ptr<Attempt> attempt);
    void handleElement(const Element& element);
    void handleStreamManagement(const Element& element);
    // The server's count of handled stanzas (from <a/>, <resumed/> or <failed/>).
    void applyServerCount(std::optional<std::uint32_t> h);
    void handleStanza(const Element& stanza);
    void scheduleAckRequest();
    void armPeriodicAckRequest();
    void requestAck();
    void writeRaw(const Element& element);
    void completeIq(const std::shared_ptr<PendingIq>& pending, std::exception_ptr failure, Element reply);
    void failPendingIqs(const Error& error);

    boost::asio::any_io_executor executor_;
    ConnectionOptions options_;
    std::vector<std::pair<std::string, SaslMechanismFactory>> mechanisms_;

    ConnectionState state_ = ConnectionState::stopped;
    bool stopped_ = true;
    std::string jid_;  // as the server wrote it
    Jid boundJid_;
    Jid domainJid_;
    NegotiatedFeatures features_;
    std::shared_ptr<Attempt> attempt_;
    std::uint64_t attemptCounter_ = 0;

    StreamManagement streamManagement_;
    std::string queueAccount_;                           // the account whose messages the queues hold
    std::unordered_set<std::string> resentThisSession_;  // ids of messages resent on bind
    std::vector<Element> heldStanzas_;                   // arrived during negotiation; delivered once online

    boost::asio::steady_timer reconnectTimer_;
    boost::asio::steady_timer ackDelayTimer_;
    std::weak_ptr<Attempt> ackRequestAttempt_;  // the attempt whose batched request is pending
    boost::asio::steady_timer ackIntervalTimer_;
    boost::asio::steady_timer ackTimeoutTimer_;
    bool ackTimeoutArmed_ = false;
    std::chrono::steady_clock::time_point ackRequestedAt_{};
    std::chrono::steady_clock::time_point lastInboundAt_{};

    IqTracker<std::shared_ptr<PendingIq>> iqTracker_;

    struct IqRequestRoute {
        std::uint64_t id;
        std::string childName;
        std::string ns;
        IqRequestHandler handler;
    };
    std::vector<IqRequestRoute> iqRequestRoutes_;
    std::uint64_t lastIqRequestRoute_ = 0;
    Element answerIqRequest(const Element& request);
};

}  // namespace veltra::xmpp
