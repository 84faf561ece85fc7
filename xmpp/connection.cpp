/*
 * Keeps one XMPP stream running over a WebSocket and brings it back after a loss. establish()
 * opens a transport and negotiates, goOnline() starts the read loop, and its frames pass through
 * handleElement() to the stanza and stream management handlers. A failure ends in transportLost(),
 * which arms the next try unless sign-in itself was refused. attempt_ names the transport in use:
 * coroutines and timer handlers keep their own copy and compare it after each wait, since stop()
 * or reconnect() may have replaced it meanwhile. The stream management state outlives a transport,
 * so a later one can resume the session or resend its messages.
 */
#include "xmpp/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "common/random.hpp"
#include "xmpp/frame_reading.hpp"
#include "xmpp/namespaces.hpp"
#include "xmpp/sasl2_negotiation.hpp"
#include "xmpp/websocket_transport.hpp"

namespace veltra::xmpp {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "xmpp";

// Decides what counts for stream management in both directions: handleElement() counts what passes
// this test and send() records it. Both sides of the stream must count the same elements, or the
// acknowledged numbers drift apart.
bool isStanza(const Element& element) {
    return element.ns() == ns::client &&
           (element.name() == "message" || element.name() == "presence" || element.name() == "iq");
}

}  // namespace

// One request in flight, shared by the sendIq() coroutine that waits on it and by iqTracker_,
// through which a reply or a lost connection finds it.
struct Connection::PendingIq {
    explicit PendingIq(asio::any_io_executor executor) : timer(std::move(executor)) {}
    asio::steady_timer timer;
    // The timer doubles as the wake-up: completing cancels it.
    bool done = false;
    // Null means that `reply` holds the answer; otherwise sendIq() rethrows this and `reply` is
    // not used.
    std::exception_ptr failure;
    Element reply;
};

// The object must be owned by a shared_ptr: its coroutines call shared_from_this(), which throws
// on an object without such an owner.
std::shared_ptr<Connection> Connection::create(asio::any_io_executor executor, ConnectionOptions options) {
    return std::shared_ptr<Connection>(new Connection(std::move(executor), std::move(options)));
}

Connection::Connection(asio::any_io_executor executor, ConnectionOptions options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      reconnectTimer_(executor_),
      ackDelayTimer_(executor_),
      ackIntervalTimer_(executor_),
      ackTimeoutTimer_(executor_) {
    // Both are defaults: a later useMechanism() with the same name replaces the factory.
    useMechanism("PLAIN", &makePlainMechanism);
    useMechanism("ANONYMOUS", &makeAnonymousMechanism);
}

// Each running coroutine holds a shared_ptr to the connection, so this is reached only when none
// of them is left holding it.
Connection::~Connection() {
    if (attempt_) attempt_->transport->abort();
}

// Replacing keeps the place in the list, a new name goes to the end. After construction the order
// is PLAIN, ANONYMOUS; setting PLAIN again leaves it first, while a third name comes after
// ANONYMOUS.
void Connection::useMechanism(std::string name, SaslMechanismFactory factory) {
    for (auto& [existing, existingFactory] : mechanisms_) {
        if (existing == name) {
            existingFactory = std::move(factory);
            return;
        }
    }
    mechanisms_.emplace_back(std::move(name), std::move(factory));
}

std::vector<std::string> Connection::mechanismNames() const {
    std::vector<std::string> names;
    for (const auto& entry : mechanisms_) names.push_back(entry.first);
    return names;
}

// A null attempt is never current, not even when attempt_ is null too; otherwise work begun
// without a transport would pass for live work.
bool Connection::isCurrent(const std::shared_ptr<Attempt>& attempt) const noexcept {
    return attempt && attempt_ == attempt;
}

// Ends the transport and the timers that belong to it. reconnectTimer_, the held stanzas and the
// stream management state are left alone, because a reconnect still needs them. After this
// isCurrent() is false for the old attempt, so its read loop and timer handlers end without
// reporting a loss.
void Connection::closeCurrentTransport() {
    if (attempt_) {
        attempt_->transport->abort();
        attempt_.reset();
    }
    ackDelayTimer_.cancel();
    ackIntervalTimer_.cancel();
    ackTimeoutTimer_.cancel();
    ackTimeoutArmed_ = false;
}

// ---------------------------------------------------------------- lifecycle

asio::awaitable<void> Connection::start() {
    auto self = shared_from_this();
    // A failed first attempt does not make a second start() valid: stopped_ stays false while
    // retries go on, and only stop() sets it again.
    if (!stopped_) throw Error("the connection is already started; stop it first");
    stopped_ = false;
    const std::string account = options_.username + "@" + options_.domain;
    if (account != queueAccount_) {
        // Messages waiting for another account's session must never go out under this one.
        streamManagement_.clear();
        queueAccount_ = account;
    } else {
        // The same account signs in again: a new session begins, but messages not yet acknowledged
        // stay queued for it.
        streamManagement_.beginFreshSession();
    }
    // A failure reaches the caller as an exception even though transportLost() may already have
    // armed a retry.
    co_await establish();
}

// Replaces the transport at once, without waiting for the retry delay, and also works after
// stop(). Unlike start() it does not touch streamManagement_, so the lost session can still be
// resumed.
asio::awaitable<void> Connection::reconnect() {
    auto self = shared_from_this();
    stopped_ = false;
    reconnectTimer_.cancel();
    closeCurrentTransport();
    state_ = ConnectionState::disconnected;
    onReconnecting.emit();
    co_await establish();
}

asio::awaitable<void> Connection::stop() {
    auto self = shared_from_this();
    if (state_ == ConnectionState::stopped) co_return;
    stopped_ = true;
    reconnectTimer_.cancel();
    // With attempt_ empty, the read loop sees that it is no longer current and leaves quietly; a
    // closing transport would otherwise count as a lost connection and raise onError.
    auto attempt = std::move(attempt_);
    attempt_.reset();
    closeCurrentTransport();  // timers only: the transport is handled below
    // Read before state_ changes below, just as the inbound count is taken before
    // beginFreshSession() starts a new session.
    const bool streamOpen = state_ == ConnectionState::online;
    // Acknowledges what arrived, or the server hands it to the account's other sessions and
    // its offline store once more when the stream closes.
    const std::optional<std::uint32_t> received =
        streamManagement_.active() ? std::optional(streamManagement_.inboundCount()) : std::nullopt;
    state_ = ConnectionState::stopped;
    // The stream ends here, but what the server has not acknowledged waits for the next
    // session: only discardUnsent() drops it.
    streamManagement_.beginFreshSession();
    heldStanzas_.clear();
    // Wakes the sendIq() callers now; they would otherwise sit out their full timeouts for replies
    // that cannot come.
    failPendingIqs(Error("NetworkError", "the connection was stopped"));
    if (attempt) {
        if (streamOpen) {
            if (received) attempt->transport->write(serialize(makeAck(*received)));
            attempt->transport->write(serialize(Element("close", std::string(ns::framing))));
            co_await attempt->transport->close(options_.timeouts.closing);
        } else {
            // Still connecting or negotiating: nothing to close politely, and
            // the pending start() must not wait for a handshake nobody wants.
            attempt->transport->abort();
        }
    }
    log::info(TAG, "stopped");
    onOffline.emit();
}

// Also forgets the ids already resent, so willResend() answers false for them from here on.
void Connection::discardUnsent() {
    streamManagement_.clear();
    resentThisSession_.clear();
}

// True for a message still queued and for one already sent again in this session. The second kind
// stays true after its acknowledgement, until the next session that is not resumed or
// discardUnsent().
bool Connection::willResend(const std::string& stanzaId) const {
    return resentThisSession_.contains(stanzaId) || streamManagement_.holdsMessage(stanzaId);
}

// One full try, from closing the old transport to the end of negotiation. Failures are both
// reported through transportLost() and thrown to the caller.
asio::awaitable<void> Connection::establish() {
    auto self = shared_from_this();
    closeCurrentTransport();
    auto transport = std::make_shared<WebSocketTransport>(executor_, options_.parseLimits.maxBytes);
    auto attempt = std::make_shared<Attempt>(++attemptCounter_, transport, options_.parseLimits);
    attempt_ = attempt;
    state_ = ConnectionState::connecting;
    try {
        try {
            co_await transport->connect(options_.url, options_.extraCaFile, options_.timeouts.connect);
            // stop() or reconnect() may have run during the wait; negotiating now would work on a
            // transport that is no longer in use.
            if (!isCurrent(attempt)) throw Error("NetworkError", "connection attempt cancelled");
            co_await negotiate(attempt);
        } catch (const Error&) {
            throw;
        } catch (const std::exception& failure) {
            // Transport failures come as other exception types; turning them into Error here
            // leaves the outer handler one type to report.
            throw Error("NetworkError", failure.what());
        }
    } catch (const Error& error) {
        // A cancelled attempt only throws. Calling transportLost() for it would have no effect,
        // and the warning would blame a connection that was dropped on purpose.
        if (isCurrent(attempt)) {
            log::warn(TAG, std::string("connection attempt failed: ") + error.what());
            transportLost(attempt, error);
        }
        throw;
    }
}

void Connection::transportLost(const std::shared_ptr<Attempt>& attempt, const Error& error) {
    // Lets each attempt be lost only once: closeCurrentTransport() clears attempt_, so a second
    // report for the same one gives no further error event or retry.
    if (!isCurrent(attempt)) return;
    closeCurrentTransport();
    // Must come before scheduleReconnect(), whose handler gives up unless the state is still
    // disconnected.
    if (!stopped_) state_ = ConnectionState::disconnected;
    if (isAuthError(error)) {
        // The same credentials would fail the same way, again and again.
        reconnectTimer_.cancel();
        log::warn(TAG, "authentication failed; not reconnecting");
        onError.emit(error);
        return;
    }
    onError.emit(error);
    scheduleReconnect();
}

// Affects only a connection that is not online. Unacknowledged messages stay queued, so the next
// session sends them again instead of continuing the old stream.
void Connection::abandonResumption() {
    if (state_ == ConnectionState::online || !streamManagement_.canResume()) return;
    log::info(TAG, "the lost stream will not be resumed");
    streamManagement_.beginFreshSession();
}

void Connection::scheduleReconnect() {
    if (stopped_) return;
    // Setting a new expiry cancels a wait already pending, so at most one retry is armed.
    reconnectTimer_.expires_after(options_.timeouts.reconnectDelay);
    // A weak pointer, so that a waiting retry does not keep alive a connection that nobody else
    // holds.
    std::weak_ptr<Connection> weak = weak_from_this();
    reconnectTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        // Cancelling cannot recall a handler that is already queued, so the flags are checked as
        // well: reconnect() may have begun its own attempt in the meantime.
        if (ec || !self || self->stopped_ || self->state_ != ConnectionState::disconnected) return;
        log::info(TAG, "reconnecting");
        self->onReconnecting.emit();
        asio::co_spawn(self->executor_, self->establish(), [](const std::exception_ptr&) {
            // Failures are reported through the error event and retried.
        });
    });
}

// ---------------------------------------------------------------- online

void Connection::goOnline(bool resumed) {
    state_ = ConnectionState::online;
    features_.resumed = resumed;
    // Listeners called below may stop or replace the connection; the copy lets the loop over held
    // stanzas notice that.
    auto attempt = attempt_;
    asio::co_spawn(executor_, readLoop(attempt), [](const std::exception_ptr&) {});
    if (streamManagement_.active()) {
        armPeriodicAckRequest();
        // Stanzas left unacknowledged from before a resumption get a request soon, not only after
        // a whole interval.
        if (streamManagement_.unackedCount() > 0) scheduleAckRequest();
    }
    auto held = std::move(heldStanzas_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    heldStanzas_.clear();
    if (resumed) {
        log::info(TAG, "resumed the session of " + jid_);
        onResumed.emit();
    } else {
        // Only a new session fails the waiting requests. After a resumption the stream continues,
        // and their replies may still arrive.
        failPendingIqs(Error("NetworkError", "the connection was lost before the reply came"));
        log::info(TAG, "online as " + jid_);
        // Comes before onOnline, so that older messages go out ahead of anything a listener sends
        // on that event.
        resendLostMessages();
        onOnline.emit(jid_);
    }
    // Delivered after the online or resumed event, so listeners know of the session before its
    // first stanzas. They go straight to handleStanza(), so this loop adds nothing to the inbound
    // count.
    for (const auto& stanza : held) {
        if (!isCurrent(attempt)) break;
        handleStanza(stanza);
    }
}

void Connection::resendLostMessages() {
    resentThisSession_.clear();
    auto messages = streamManagement_.takeMessagesToResend();
    if (messages.empty()) return;
    // All ids are noted before the first send, so willResend() already knows the later messages
    // while the earlier ones go out.
    for (const auto& message : messages) resentThisSession_.insert(message.attribute("id"));
    log::info(TAG, "resending " + std::to_string(messages.size()) + " unacknowledged message(s)");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        try {
            send(messages[i]);
        } catch (const Error&) {
            // The link went again: what did not go out waits for the next session.
            streamManagement_.keepForResend(
                {messages.begin() + static_cast<std::ptrdiff_t>(i), messages.end()});
            return;
        }
    }
}

// Takes the attempt by value, because a coroutine outlives the call that started it. It runs until
// its attempt is replaced or a read or element fails.
asio::awaitable<void> Connection::readLoop(std::shared_ptr<Attempt> attempt) {
    auto self = shared_from_this();
    try {
        for (;;) {
            auto frame = co_await attempt->transport->read();
            if (!isCurrent(attempt)) co_return;
            lastInboundAt_ = std::chrono::steady_clock::now();
            // Any frame proves that the link is alive, not only an acknowledgement, so the
            // deadline is dropped before the frame is even parsed.
            if (ackTimeoutArmed_) {
                ackTimeoutArmed_ = false;
                ackTimeoutTimer_.cancel();
            }
            Element element;
            try {
                element = readFrame(attempt->parser, frame);
            } catch (const Error& error) {
                // A cut frame is a lost connection; bad XML is answered before the stream ends.
                if (error.name() == "StreamError") {
                    Element streamError("error", std::string(ns::streams));
                    streamError.addChild(error.condition().empty() ? "not-well-formed" : error.condition(),
                                         std::string(ns::streamErrors));
                    writeRaw(streamError);
                }
                throw;
            }
            handleElement(element);
        }
    } catch (const Error& error) {
        if (isCurrent(attempt)) {
            log::warn(TAG, std::string("connection lost: ") + error.what());
            transportLost(attempt, error);
        }
    } catch (const std::exception& failure) {
        if (isCurrent(attempt)) transportLost(attempt, Error("NetworkError", failure.what()));
    }
}

// Exceptions are the way out of the stream: a stream error or a close thrown here is caught by
// readLoop(), which hands it to transportLost().
void Connection::handleElement(const Element& element) {
    if (element.ns() == ns::streamManagement) {
        handleStreamManagement(element);
        return;
    }
    if (element.is("error", ns::streams)) throw streamErrorOf(element);
    if (element.is("close", ns::framing)) throw Error("NetworkError", "the server closed the stream");
    if (isStanza(element)) {
        // Counted before handling, so that an acknowledgement written while the stanza is being
        // handled already includes it.
        streamManagement_.countInbound();
        handleStanza(element);
        return;
    }
    log::debug(TAG, "ignored element " + element.name());
}

void Connection::handleStreamManagement(const Element& element) {
    if (!streamManagement_.active()) {
        log::debug(TAG, "ignored stream management element " + element.name() + " on a stream without it");
        return;
    }
    if (element.name() == "r") {
        writeRaw(makeAck(streamManagement_.inboundCount()));
        return;
    }
    if (element.name() != "a") return;
    // A missing or malformed count is dropped without ending the stream; the queue stays as it
    // was.
    auto h = parseStanzaCount(element.attribute("h"));
    if (!h) {
        log::warn(TAG, "ignored an acknowledgement without a valid count");
        return;
    }
    applyServerCount(*h);
}

// Raises onAcknowledged once for each stanza the count newly covers. No count means nothing to
// apply.
void Connection::applyServerCount(std::optional<std::uint32_t> h) {
    if (!h) return;
    const auto outcome = streamManagement_.applyAck(*h);
    for (const Element& stanza : outcome.stanzas) onAcknowledged.emit(stanza);
    if (outcome.kind == AckOutcome::Kind::overshoot) {
        log::warn(TAG, "the server acknowledged more stanzas than were sent (h=" + std::to_string(*h) +
                           "); counting all as acknowledged");
    } else if (outcome.kind == AckOutcome::Kind::stale) {
        log::debug(TAG, "ignored an acknowledgement older than the last one (h=" + std::to_string(*h) + ")");
    }
}

// Matches replies with waiting requests and answers incoming ones. Every stanza then goes to
// onStanza too, including IQs already dealt with here.
void Connection::handleStanza(const Element& stanza) {
    if (stanza.name() == "iq") {
        const auto& type = stanza.attribute("type");
        if (type == "result" || type == "error") {
            // The tracker also gets our own and the domain's address, as a matching id alone does
            // not prove that the reply comes from the entity asked.
            auto match = iqTracker_.takeReply(stanza, boundJid_, domainJid_);
            using Verdict = decltype(match.verdict);
            if (match.verdict == Verdict::reply) {
                std::exception_ptr failure;
                if (type == "error") failure = std::make_exception_ptr(stanzaErrorOf(stanza));
                completeIq(*match.waiter, failure, stanza);
            } else if (match.verdict == Verdict::wrongSender) {
                log::warn(TAG, "ignored an IQ reply from an unexpected sender");
            }
        } else if (type == "get" || type == "set") {
            // An Error leaving this point would reach readLoop() and be treated as a lost
            // connection, so a failed answer is only logged.
            try {
                send(answerIqRequest(stanza));
            } catch (const Error& error) {
                log::warn(TAG, std::string("could not answer an IQ: ") + error.what());
            }
        }
    }
    onStanza.emit(stanza);
}

// Returns the function that removes the route. It finds the route by id, since positions shift
// when others are removed; it may be called twice, or after the connection is gone.
std::function<void()> Connection::handleIqRequests(std::string childName, std::string ns,
                                                   IqRequestHandler handler) {
    const std::uint64_t id = ++lastIqRequestRoute_;
    iqRequestRoutes_.push_back({id, std::move(childName), std::move(ns), std::move(handler)});
    std::weak_ptr<Connection> weak = weak_from_this();
    return [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        std::erase_if(self->iqRequestRoutes_, [id](const IqRequestRoute& route) { return route.id == id; });
    };
}

Element Connection::answerIqRequest(const Element& request) {
    // An IQ request carries exactly one child by the protocol; anything else skips the routes and
    // gets the answer for unhandled requests.
    if (request.children().size() == 1) {
        const Element& child = request.children().front();
        // The first matching route wins, in order of registration.
        for (const auto& route : iqRequestRoutes_) {
            if (!child.is(route.childName, route.ns)) continue;
            try {
                return route.handler(request);
            } catch (const std::exception& error) {
                log::warn(TAG, std::string("IQ request handler failed: ") + error.what());
            }
            // A handler that threw gets no substitute from a later route: the request falls
            // through to answerUnhandledIq(), so its sender still receives an answer.
            break;
        }
    }
    return answerUnhandledIq(request);
}

// ---------------------------------------------------------------- acknowledgements

// Stanzas written close together share one request, which goes out at most the delay after
// the first of them: a steady stream must not put it off (and every message's "sent" with it)
// until the stream pauses.
void Connection::scheduleAckRequest() {
    // The mark names the transport a request is waiting on, so one left by an old transport does
    // not block the new one. With a delay of 100 ms, stanzas at 0 and 60 ms share the request at
    // 100 ms; restarting the timer would move it to 160 ms.
    if (ackRequestAttempt_.lock() == attempt_ && attempt_) return;
    ackRequestAttempt_ = attempt_;
    ackDelayTimer_.expires_after(options_.timeouts.ackRequestDelay);
    std::weak_ptr<Connection> weak = weak_from_this();
    auto attempt = attempt_;
    ackDelayTimer_.async_wait([weak, attempt](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared even when the wait was cancelled, but only if the mark is still this attempt's
        // own: a newer transport may have set it since.
        if (self->ackRequestAttempt_.lock() == attempt) self->ackRequestAttempt_.reset();
        if (ec || !self->isCurrent(attempt)) return;
        self->requestAck();
    });
}

void Connection::armPeriodicAckRequest() {
    ackIntervalTimer_.expires_after(options_.timeouts.ackRequestInterval);
    std::weak_ptr<Connection> weak = weak_from_this();
    auto attempt = attempt_;
    ackIntervalTimer_.async_wait([weak, attempt](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || !self->isCurrent(attempt)) return;
        self->requestAck();
        // Each run arms the next. The chain ends when closeCurrentTransport() cancels the timer or
        // the attempt is no longer current.
        self->armPeriodicAckRequest();
    });
}

void Connection::requestAck() {
    if (!streamManagement_.active() || state_ != ConnectionState::online || !attempt_) return;
    writeRaw(makeAckRequest());
    // An earlier request is still unanswered, and its deadline must stand. With requests every 10
    // s and a timeout of 30 s, setting it anew each time would put it off for ever.
    if (ackTimeoutArmed_) return;
    ackTimeoutArmed_ = true;
    ackRequestedAt_ = std::chrono::steady_clock::now();
    ackTimeoutTimer_.expires_after(options_.timeouts.ackTimeout);
    std::weak_ptr<Connection> weak = weak_from_this();
    auto attempt = attempt_;
    ackTimeoutTimer_.async_wait([weak, attempt](const boost::system::error_code& ec) {
        auto self = weak.lock();
        // The flag covers the case where a frame arrived after this handler was already queued and
        // could no longer be cancelled.
        if (ec || !self || !self->isCurrent(attempt) || !self->ackTimeoutArmed_) return;
        if (self->lastInboundAt_ > self->ackRequestedAt_) return;
        log::warn(TAG, "no answer from the server to an acknowledgement request; closing the transport");
        // Only the transport is ended here. The attempt stays current, so the read loop's failing
        // read reports the loss and leads to the reconnect.
        attempt->transport->abort();
    });
}

// ---------------------------------------------------------------- sending

void Connection::writeRaw(const Element& element) {
    // Writes without checking the state or recording anything, for elements that stream management
    // does not count. Without a transport the element is dropped silently.
    if (attempt_) attempt_->transport->write(serialize(element));
}

// Throws before changing anything when offline, so a caller may keep the stanza and try again.
void Connection::send(Element stanza) {
    if (state_ != ConnectionState::online || !attempt_ || !attempt_->transport->isOpen()) {
        throw Error("NetworkError", "not connected");
    }
    // Must precede isStanza() below: without the client namespace the stanza would go out but
    // never be recorded for acknowledgement or resending.
    if (stanza.ns().empty()) stanza.setNamespace(std::string(ns::client));
    attempt_->transport->write(serialize(stanza));
    if (streamManagement_.active() && isStanza(stanza)) {
        streamManagement_.recordSent(stanza);
        scheduleAckRequest();
    }
}

void Connection::completeIq(const std::shared_ptr<PendingIq>& pending, std::exception_ptr failure,
                            Element reply) {
    // The first outcome wins; a later one must not overwrite a result that sendIq() has yet to
    // pick up.
    if (pending->done) return;
    pending->done = true;
    pending->failure = std::move(failure);
    pending->reply = std::move(reply);
    pending->timer.cancel();
}

void Connection::failPendingIqs(const Error& error) {
    // takeAll() hands over the waiting requests, and each is completed with the same error and an
    // empty reply.
    for (auto& pending : iqTracker_.takeAll()) completeIq(pending, std::make_exception_ptr(error), Element());
}

// Sends a request and suspends until completeIq() cancels the timer or the timer runs out. It
// throws when offline, on an error reply, on a timeout and when the session is lost; it does not
// send the request again.
asio::awaitable<Element> Connection::sendIq(Element iq, std::optional<Milliseconds> timeout) {
    auto self = shared_from_this();
    if (iq.ns().empty()) iq.setNamespace(std::string(ns::client));
    auto id = newUuidV4();
    // Replaces any id the caller set: replies are matched by id, so it must be unique among the
    // waiting requests.
    iq.setAttribute("id", id);
    auto pending = std::make_shared<PendingIq>(executor_);
    // Copied before the stanza is moved into send(); the tracker needs it to judge who may reply.
    auto to = iq.attribute("to");
    send(std::move(iq));
    // Tracked only after send() succeeds, so a throw leaves no entry behind. Nothing suspends
    // between the two, so the read loop cannot handle the reply too early.
    iqTracker_.track(id, std::move(to), pending);
    auto wait = timeout.value_or(options_.timeouts.iq);
    pending->timer.expires_after(wait);
    boost::system::error_code ec;
    co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Tests `done` and not the error code: a reply may come when the timer has already expired but
    // this coroutine has not yet resumed, and it still counts.
    if (!pending->done) {
        iqTracker_.forget(id);
        throw Error("TimeoutError", "no reply to the IQ within " + std::to_string(wait.count()) + " ms");
    }
    if (pending->failure) std::rethrow_exception(pending->failure);
    co_return std::move(pending->reply);
}

}  // namespace veltra::xmpp
