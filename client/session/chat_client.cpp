/*
 * Runs one signed-in session on top of xmpp::Connection. Connection events arrive through weak
 * subscriptions and drive the status, the timers and the work after sign-in; stanzas go on to the
 * hooks. A probe that gets no answer in time leads to a forced reconnect, and a failed one arms a
 * single retry timer. Work started from plain callbacks goes through spawnDetached, which keeps
 * the client alive and logs what escapes. State is unlocked because everything shares one thread,
 * but it can change across any co_await, so it is checked again afterwards.
 */
#include "client/session/chat_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/session/scram_sha256.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/secrets.hpp"
#include "xmpp/deadline.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::session {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "xmpp";

nlohmann::json errorPayload(const Error& error) {
    nlohmann::json payload = {{"name", error.name()}, {"text", error.text()}};
    // "condition" and "type" are present only when the error has them, so listeners must treat
    // both as optional. The pointer form of dynamic_cast gives null for other error classes
    // instead of throwing.
    if (!error.condition().empty()) payload["condition"] = error.condition();
    if (const auto* stanzaError = dynamic_cast<const xmpp::StanzaError*>(&error))
        payload["type"] = stanzaError->type();
    return payload;
}

}  // namespace

Element buildRawIq(Element child, const std::optional<std::string>& to, const std::string& type) {
    Element iq("iq", std::string(xmpp::ns::client));
    iq.setAttribute("type", type);
    // Each request needs its own id, because an IQ reply is matched to its request by id.
    iq.setAttribute("id", newUuidV4());
    if (to) iq.setAttribute("to", *to);
    iq.addChild(std::move(child));
    return iq;
}

// ---------------------------------------------------------------- construction

ChatClient::ChatClient(asio::any_io_executor executor, ServiceConfig config, SessionTimings timings)
    : executor_(std::move(executor)), config_(std::move(config)), timings_(timings) {}

// Construction takes two steps because weak_from_this() yields an empty pointer until a shared_ptr
// owns the object. Subscribing in the constructor would leave handlers whose lock() fails every
// time. The constructor is private, so make_shared cannot be used.
std::shared_ptr<ChatClient> ChatClient::create(asio::any_io_executor executor, ServiceConfig config,
                                               SessionTimings timings,
                                               std::optional<asio::any_io_executor> cryptoExecutor) {
    std::shared_ptr<ChatClient> client(new ChatClient(std::move(executor), std::move(config), timings));
    client->subscribeToConnection(std::move(cryptoExecutor));
    return client;
}

ChatClient::~ChatClient() {
    for (auto& unsubscribe : connectionSubscriptions_) unsubscribe();
    if (keepaliveTimer_) keepaliveTimer_->cancel();
    if (retryTimer_) retryTimer_->cancel();
}

void ChatClient::subscribeToConnection(std::optional<asio::any_io_executor> cryptoExecutor) {
    xmpp::ConnectionOptions options;
    options.url = config_.xmppWsUrl;
    options.domain = config_.xmppDomain;
    options.extraCaFile = config_.extraCaFile;
    options.timeouts.iq = timings_.iqTimeout;
    xmpp_ = xmpp::Connection::create(executor_, std::move(options));
    installScramAuthentication(*xmpp_, std::move(cryptoExecutor));

    // The client owns the connection, which holds these handlers. Capturing a shared_ptr here
    // would form a cycle and keep both alive.
    std::weak_ptr<ChatClient> weak = weak_from_this();
    connectionSubscriptions_.push_back(xmpp_->onOnline.subscribe([weak](const std::string& fullJid) {
        if (auto self = weak.lock()) self->onOnline(fullJid);
    }));
    connectionSubscriptions_.push_back(xmpp_->onResumed.subscribe([weak] {
        if (auto self = weak.lock()) self->onResumed();
    }));
    connectionSubscriptions_.push_back(xmpp_->onOffline.subscribe([weak] {
        if (auto self = weak.lock()) self->onOffline();
    }));
    connectionSubscriptions_.push_back(xmpp_->onReconnecting.subscribe([weak] {
        if (auto self = weak.lock()) self->onReconnecting();
    }));
    connectionSubscriptions_.push_back(xmpp_->onError.subscribe([weak](const Error& error) {
        if (auto self = weak.lock()) self->onError(error);
    }));
    connectionSubscriptions_.push_back(xmpp_->onStanza.subscribe([weak](const Element& stanza) {
        if (auto self = weak.lock()) self->handleStanza(stanza);
    }));
}

// The completion handler holds the client from the moment of spawning. The shared_from_this()
// inside a coroutine body is not enough alone, because an awaitable's body does not run until it
// is started. Failures end here as a warning, so callers learn nothing of them.
void ChatClient::spawnDetached(asio::awaitable<void> work, std::string what) {
    asio::co_spawn(executor_, std::move(work),
                   [self = shared_from_this(), what = std::move(what)](const std::exception_ptr& failure) {
                       if (!failure) return;
                       try {
                           std::rethrow_exception(failure);
                       } catch (const std::exception& error) {
                           log::warn(TAG, what + ": " + describe(error));
                       } catch (...) {
                           log::warn(TAG, what);
                       }
                   });
}

void ChatClient::setStatus(SessionStatus status) {
    // Stored before the event, so a listener that calls status() sees the new value. The event
    // goes out even when the status is unchanged.
    status_ = status;
    emit("status", nlohmann::json(statusName(status_)));
}

// ---------------------------------------------------------------- identity

std::string ChatClient::bareJid() const {
    return ownJid_.empty() ? std::string() : ownJid_.bareString();
}

bool ChatClient::isSelf(std::string_view jid) const {
    if (ownJid_.empty()) return false;
    auto parsed = xmpp::Jid::parse(jid);
    return parsed && parsed->bare() == ownJid_.bare();
}

void ChatClient::setSelfOnline(bool online) {
    // ownJid_ survives a disconnect, so the own conversation can still be marked offline after the
    // session ends.
    if (ownJid_.empty()) return;
    if (!hooks_.updateOwnConversation) {
        log::debug(TAG, "own conversation not updated: no conversation model");
        return;
    }
    hooks_.updateOwnConversation(online);
}

// ---------------------------------------------------------------- lifecycle

asio::awaitable<void> ChatClient::stopConnectionQuietly() {
    // For callers that must go on whatever the stop does: a std::exception is logged and
    // swallowed.
    auto self = shared_from_this();
    try {
        co_await xmpp_->stop();
    } catch (const std::exception& error) {
        log::debug(TAG, "stop failed (ignored): " + describe(error));
    }
}

void ChatClient::replacePassword(const std::string& password) {
    // Wiped before the assignment, because assigning a longer string may reallocate and leave the
    // old password in freed memory. The connection's options and loginPassword_ are separate
    // copies and must change together.
    wipe(xmpp_->options().password);
    xmpp_->options().password = password;
    loginPassword_ = WipedString(password);
}

asio::awaitable<void> ChatClient::connect(ConnectCredentials credentials) {
    auto self = shared_from_this();
    setStatus(SessionStatus::connecting);
    if (xmpp_->state() != xmpp::ConnectionState::stopped) {
        co_await stopConnectionQuietly();
        // The stop reported "disconnected"; this call is still connecting.
        if (status_ != SessionStatus::connecting) setStatus(SessionStatus::connecting);
    }
    auto& options = xmpp_->options();
    options.username = credentials.username.substr(0, credentials.username.find('@'));
    wipe(options.password);
    options.password = credentials.password;
    options.resource = credentials.resource.value_or(std::string(DEFAULT_RESOURCE));
    loginPassword_ = WipedString(credentials.password);
    loginRecoveryCode_ = credentials.recoveryCode.value_or("");

    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block.
    std::exception_ptr failure;
    try {
        co_await connectWithTimeout();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Refused credentials stop the connection, as trying them again cannot help. Other
        // failures leave it alone, so an attempt that timed out may still come online.
        if (isAuthError(failure)) co_await stopConnectionQuietly();
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> ChatClient::connectWithTimeout() {
    auto self = shared_from_this();
    // The attempt runs on its own: a timeout leaves it going, and a session it
    // binds later runs the online work like any other. Named, not temporaries:
    // GCC 12 mishandles temporaries with destructors inside co_await.
    auto attempt = xmpp_->start();
    std::string timeoutText = "connect_timeout";
    co_await xmpp::raceDeadline(std::move(attempt), timings_.connectTimeout, std::move(timeoutText));
}

// Tries up to `attempts` times, but gives up at once on an authentication error. With a count of 0
// or less the loop does not run, and the Error after it is thrown. Otherwise the caller gets the
// last attempt's failure.
asio::awaitable<void> ChatClient::connectWithRetry(ConnectCredentials credentials, int attempts) {
    auto self = shared_from_this();
    std::exception_ptr lastFailure;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // An attempt that timed out is still running in the connection, so it is ended before the
        // next one starts.
        if (attempt > 0) co_await stopConnectionQuietly();
        try {
            co_await connect(credentials);
            co_return;
        } catch (...) {
            lastFailure = std::current_exception();
        }
        if (isAuthError(lastFailure)) {
            co_await stopConnectionQuietly();
            std::rethrow_exception(lastFailure);
        }
        std::string reason;
        try {
            std::rethrow_exception(lastFailure);
        } catch (const std::exception& error) {
            reason = describe(error);
        } catch (...) {
            reason = "unknown error";
        }
        log::warn(TAG, "auto-connect attempt " + std::to_string(attempt + 1) + "/" +
                           std::to_string(attempts) + " failed: " + reason);
        if (attempt + 1 < attempts) {
            // The pause grows linearly: with three attempts it is one startupPause after the
            // first, two after the second and none after the last.
            asio::steady_timer pause(executor_, timings_.startupPause * (attempt + 1));
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
    if (!lastFailure) throw Error("no connection attempt was made");
    std::rethrow_exception(lastFailure);
}

asio::awaitable<void> ChatClient::disconnect() {
    auto self = shared_from_this();
    try {
        // Sent before the stop, while there may still be a link to carry it. A failure is only
        // logged, so signing out also works offline.
        Element unavailable("presence", std::string(xmpp::ns::client));
        unavailable.setAttribute("type", "unavailable");
        xmpp_->send(std::move(unavailable));
    } catch (const std::exception& error) {
        log::debug(TAG, "unavailable presence not sent: " + describe(error));
    }
    co_await xmpp_->stop();
    // What is still unsent stays "sending" in the store, and goes out after the next sign-in.
    xmpp_->discardUnsent();
    // Signing out: nothing reconnects now, so the password has no further use here.
    loginPassword_.clear();
    wipe(loginRecoveryCode_);
    wipe(xmpp_->options().password);
    setStatus(SessionStatus::disconnected);
    setSelfOnline(false);
}

asio::awaitable<void> ChatClient::shutdown() {
    auto self = shared_from_this();
    // Set before the first suspension, so an event or handler running during the stop cannot start
    // a new keepalive or retry timer.
    shutDown_ = true;
    stopKeepalive();
    // Unsubscribing comes before the stop, so the stop does not run onOffline and no
    // "disconnected" status is emitted. Clearing the list keeps the destructor from calling the
    // same functions again.
    for (auto& unsubscribe : connectionSubscriptions_) unsubscribe();
    connectionSubscriptions_.clear();
    co_await stopConnectionQuietly();
}

// ---------------------------------------------------------------- connection events

void ChatClient::onOnline(const std::string& fullJid) {
    // This is a plain callback and cannot await, so the online work is spawned. The keepalive does
    // not wait for that work to finish.
    spawnDetached(onlineWork(fullJid), "online work stopped");
    startKeepalive();
}

void ChatClient::onResumed() {
    // The session went on: nothing of the online work is repeated, and the
    // keepalive (which a transport loss does not stop) keeps running.
    setStatus(SessionStatus::online);
    setSelfOnline(true);
}

void ChatClient::onOffline() {
    setStatus(SessionStatus::disconnected);
    setSelfOnline(false);
    stopKeepalive();
}

void ChatClient::onReconnecting() {
    setStatus(SessionStatus::reconnecting);
    setSelfOnline(false);
}

void ChatClient::onError(const Error& error) {
    // Only authentication errors change the status and reach listeners as an "error" event.
    if (!isAuthError(error)) return;  // the layer's own recovery handles the rest
    setStatus(SessionStatus::error);
    setSelfOnline(false);
    emit("error", errorPayload(error));
}

// Runs the steps after sign-in strictly one after another. Identity is set before the online
// status, so listeners of that event can already use jid() and bareJid(). A throw from the
// presence or roster step ends the sequence, while failures in carbons, keys and history are
// logged and the next step runs. The JID is taken by value because the caller's reference may be
// gone once the coroutine runs.
asio::awaitable<void> ChatClient::onlineWork(std::string fullJid) {
    auto self = shared_from_this();
    jid_ = fullJid;
    // The layer has validated it; the normalised form is what comparisons use.
    ownJid_ = xmpp::Jid::parse(fullJid).value_or(xmpp::Jid());
    setStatus(SessionStatus::online);

    // Restoring needs both hooks as well as a saved presence; if any of the three is missing, the
    // empty presence is sent.
    if (hooks_.hasSavedOwnPresence && hooks_.restoreOwnPresence && hooks_.hasSavedOwnPresence()) {
        co_await hooks_.restoreOwnPresence();
    } else {
        xmpp_->send(Element("presence", std::string(xmpp::ns::client)));
    }
    setSelfOnline(true);
    emit("connected", nlohmann::json{{"jid", fullJid}});

    if (hooks_.refreshRoster) {
        co_await hooks_.refreshRoster();
    } else {
        log::debug(TAG, "roster fetch skipped: no roster handler");
    }

    try {
        co_await enableCarbons();
    } catch (const std::exception& error) {
        log::warn(TAG, "carbons enable failed: " + describe(error));
    }

    if (hooks_.initialiseKeys) {
        try {
            // A named local, because the hook takes the JID by reference and may suspend while
            // using it.
            const auto ownBareJid = bareJid();
            co_await hooks_.initialiseKeys(ownBareJid, loginPassword_.get(), loginRecoveryCode_);
        } catch (const std::exception& error) {
            log::warn(TAG, "E2E key init failed: " + describe(error));
        }
    } else {
        log::debug(TAG, "key initialisation skipped: no key handler");
    }

    if (hooks_.syncHistory) {
        try {
            co_await hooks_.syncHistory();
        } catch (const std::exception& error) {
            log::warn(TAG, "MAM sync failed: " + describe(error));
        }
    } else {
        log::debug(TAG, "history sync skipped: no history handler");
    }
}

// ---------------------------------------------------------------- keepalive and forced reconnection

void ChatClient::startKeepalive() {
    // Ends an earlier loop first, so at most one timer is current. It also drops a pending retry,
    // which a new session makes needless.
    stopKeepalive();
    if (shutDown_) return;
    keepaliveTimer_ = std::make_shared<asio::steady_timer>(executor_);
    spawnDetached(keepaliveLoop(keepaliveTimer_), "keepalive stopped");
}

void ChatClient::stopKeepalive() {
    if (keepaliveTimer_) {
        keepaliveTimer_->cancel();
        keepaliveTimer_.reset();
    }
    clearRetry();
}

asio::awaitable<void> ChatClient::keepaliveLoop(std::shared_ptr<asio::steady_timer> timer) {
    auto self = shared_from_this();
    for (;;) {
        timer->expires_after(timings_.keepaliveInterval);
        boost::system::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // Cancelling does not recall a wait that has already completed, so ec can be clear for a
        // timer that was dropped. Comparing it with the current one ends the old loop in that case
        // too.
        if (ec || keepaliveTimer_ != timer) co_return;
        // Spawned rather than awaited, so a slow ping does not delay the next interval.
        spawnDetached(probeLink(), "keepalive probe failed");
    }
}

// Asks for any reply within pingTimeout, and acts only on a timeout. Other errors are left to the
// connection's own recovery.
asio::awaitable<void> ChatClient::probeLink() {
    auto self = shared_from_this();
    if (status_ != SessionStatus::online) co_return;
    Element iq("iq", std::string(xmpp::ns::client));
    iq.setAttribute("type", "get");
    iq.setAttribute("to", bareJid());
    iq.addChild("ping", std::string(xmpp::ns::ping));
    try {
        co_await xmpp_->sendIq(std::move(iq), timings_.pingTimeout);
        log::debug(TAG, "keepalive ping answered");
        co_return;
    } catch (const xmpp::StanzaError&) {
        log::debug(TAG, "keepalive ping answered");
        co_return;  // an error reply is still a reply: the link is alive
    } catch (const Error& error) {
        // The status may have changed while the ping was waiting; a session that is no longer
        // online needs no forced reconnect.
        if (status_ != SessionStatus::online) co_return;
        if (error.name() != "TimeoutError") co_return;
        log::warn(TAG, "keepalive ping timed out; forcing reconnect");
    }
    // Stands outside the handler because co_await is not allowed there.
    if (status_ == SessionStatus::online) co_await forceReconnect();
}

asio::awaitable<void> ChatClient::forceReconnect() {
    auto self = shared_from_this();
    // Several probes can time out together. Nothing suspends between the test and the assignment,
    // so on the single thread only the first caller goes on.
    if (reconnecting_) co_return;
    reconnecting_ = true;
    setStatus(SessionStatus::reconnecting);
    setSelfOnline(false);
    try {
        co_await xmpp_->stop();
        // The layer's reconnect announces "reconnecting" itself, after the stop's "disconnected".
        co_await xmpp_->reconnect();
    } catch (const Error& error) {
        if (isAuthError(error)) {
            // Reported through the error event; the same password would fail again.
            log::warn(TAG, "manual reconnect failed: " + describe(error));
        } else {
            log::warn(TAG, "manual reconnect failed; will retry: " + describe(error));
            scheduleRetry();
        }
    } catch (const std::exception& error) {
        log::warn(TAG, "manual reconnect failed; will retry: " + describe(error));
        scheduleRetry();
    }
    reconnecting_ = false;
}

void ChatClient::scheduleRetry() {
    // A retry that is already pending keeps its original time; further calls do not push it back.
    if (retryTimer_ || shutDown_) return;
    auto timer = std::make_shared<asio::steady_timer>(executor_, timings_.retryDelay);
    retryTimer_ = timer;
    std::weak_ptr<ChatClient> weak = weak_from_this();
    // The handler owns the timer, so it stays valid after clearRetry() drops the member, and holds
    // the client weakly, so a pending retry does not prolong its life.
    timer->async_wait([weak, timer](const boost::system::error_code& ec) {
        auto self = weak.lock();
        // Besides cancellation, this catches a handler that was already queued when its timer was
        // cleared or replaced.
        if (ec || !self || self->retryTimer_ != timer) return;
        // Emptied before reconnecting; otherwise scheduleRetry() would see a pending timer and
        // ignore the next failure.
        self->retryTimer_.reset();
        self->spawnDetached(self->forceReconnect(), "forced reconnect failed");
    });
}

void ChatClient::clearRetry() {
    if (retryTimer_) {
        retryTimer_->cancel();
        retryTimer_.reset();
    }
}

void ChatClient::windowVisibilityChanged() {
    // Does not reconnect by itself: an answered ping leaves the session as it is, and outside the
    // online status the probe returns at once.
    spawnDetached(probeLink(), "probe failed");
}
void ChatClient::windowFocused() {
    spawnDetached(probeLink(), "probe failed");
}
void ChatClient::networkRestored() {
    spawnDetached(probeLink(), "probe failed");
}

// ---------------------------------------------------------------- dispatch and requests

void ChatClient::handleStanza(const Element& stanza) {
    // IQs go to the tracker and the responder; messages to the messaging service,
    // which reads each one once.
    if (stanza.name() == "message") {
        if (hooks_.receiveMessage) {
            // Called directly rather than spawned, which keeps messages in arrival order.
            hooks_.receiveMessage(stanza);
        } else {
            log::debug(TAG, "message dropped: no handler");
        }
        return;
    }
    if (stanza.name() == "presence") spawnDetached(deliverPresence(stanza), "presence handling failed");
}

// Takes a copy of the stanza, since the reference given to handleStanza may not outlive the call
// while this work is suspended.
asio::awaitable<void> ChatClient::deliverPresence(Element presence) {
    auto self = shared_from_this();
    if (!hooks_.handlePresence) {
        log::debug(TAG, "presence dropped: no handler");
        co_return;
    }
    co_await hooks_.handlePresence(std::move(presence));
}

asio::awaitable<Element> ChatClient::sendRawIq(Element child, std::optional<std::string> to,
                                               std::string type) {
    auto self = shared_from_this();
    // Read before the child is moved into the IQ, because the error text below still needs it.
    const std::string childNs = child.ns().empty() ? std::string("unknown") : child.ns();
    auto iq = buildRawIq(std::move(child), to, type);
    auto reply = co_await xmpp_->sendIq(std::move(iq), timings_.iqTimeout);
    // A reply element without a name counts as no reply, so callers do not receive an empty
    // element as a result.
    if (reply.name().empty()) throw Error("no reply to IQ " + type + " " + childNs);
    co_return reply;
}

// Returns only after the server has replied; an error reply or a timeout is thrown to the caller.
asio::awaitable<void> ChatClient::enableCarbons() {
    auto self = shared_from_this();
    // Named, not temporaries: GCC 12 mishandles temporaries with destructors inside co_await.
    Element enable("enable", std::string(xmpp::ns::carbons));
    const std::string type = "set";
    co_await sendRawIq(std::move(enable), std::nullopt, type);
}

}  // namespace veltra::session
