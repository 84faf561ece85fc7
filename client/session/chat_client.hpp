#pragma once
// ChatClient: the client core's one session with the service. It owns the
// connection, the keepalive and retry timers and the event bus; it runs the
// fixed work after every sign-in and routes incoming stanzas.
//
// Everything runs on one io_context thread: call it only there (ClientRunner
// does the crossing for other threads). Create with ChatClient::create and call
// shutdown() before dropping it.
//
// Later parts of the core plug in through SessionHooks. An empty hook means the
// part is not there: its step is skipped with a debug line, never reported done.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/session/event_bus.hpp"
#include "client/session/service_config.hpp"
#include "client/session/session_types.hpp"
#include "common/secrets.hpp"
#include "xmpp/connection.hpp"
#include "xmpp/namespaces.hpp"
#include "xmpp/xml.hpp"

namespace veltra::session {

using xmpp::Element;

struct SessionHooks {
    // Own presence after sign-in: when a saved presence exists it is restored,
    // otherwise an empty presence goes out.
    std::function<bool()> hasSavedOwnPresence;
    std::function<boost::asio::awaitable<void>()> restoreOwnPresence;
    // Mirrors the user's own online state into the own conversation.
    std::function<void(bool online)> updateOwnConversation;
    // Handles its own failures; a throw ends the online work.
    std::function<boost::asio::awaitable<void>()> refreshRoster;
    std::function<boost::asio::awaitable<void>(const std::string& bareJid, const std::string& password,
                                               const std::string& recoveryCode)>
        initialiseKeys;
    std::function<boost::asio::awaitable<void>()> syncHistory;
    // Every message stanza as received, wrappers intact, in arrival order: the
    // messaging service reads and checks it (carbons, archive results).
    std::function<void(const Element& message)> receiveMessage;
    std::function<boost::asio::awaitable<void>(Element presence)> handlePresence;
};

class ChatClient : public std::enable_shared_from_this<ChatClient> {
public:
    // `cryptoExecutor`, when given, runs the SCRAM key derivation off the core thread.
    static std::shared_ptr<ChatClient> create(
        boost::asio::any_io_executor executor, ServiceConfig config, SessionTimings timings = {},
        std::optional<boost::asio::any_io_executor> cryptoExecutor = {});
    ~ChatClient();
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    // Lifecycle. connect fails with the attempt's error ("connect_timeout"
    // after the attempt limit; the attempt itself goes on).
    boost::asio::awaitable<void> connect(ConnectCredentials credentials);
    boost::asio::awaitable<void> connectWithRetry(ConnectCredentials credentials,
                                                  int attempts = STARTUP_ATTEMPTS);
    boost::asio::awaitable<void> connectWithTimeout();
    boost::asio::awaitable<void> disconnect();
    boost::asio::awaitable<void> forceReconnect();
    void scheduleRetry();
    void clearRetry();
    boost::asio::awaitable<void> probeLink();
    void startKeepalive();
    void stopKeepalive();
    // Cancels every timer, leaves the connection's events and stops it.
    boost::asio::awaitable<void> shutdown();

    // Triggers of the host: each runs one probe at once.
    void windowVisibilityChanged();
    void windowFocused();
    void networkRestored();

    // Identity. jid() is the full JID as the server bound it; bareJid() and
    // isSelf() compare normalised forms (see xmpp::Jid), so the server's
    // spelling and the user's typing cannot disagree.
    const std::string& jid() const noexcept { return jid_; }
    std::string bareJid() const;
    // True when `jid` (full or bare) names the signed-in user; false before the
    // first sign-in and for text that is no valid JID.
    bool isSelf(std::string_view jid) const;
    void setSelfOnline(bool online);

    // Status and session fields.
    SessionStatus status() const noexcept { return status_; }
    const std::string& loginPassword() const noexcept { return loginPassword_.get(); }
    const std::string& loginRecoveryCode() const noexcept { return loginRecoveryCode_; }
    // After the server took a new password: reconnections and key work use it.
    void replacePassword(const std::string& password);
    bool reconnecting() const noexcept { return reconnecting_; }
    bool keepaliveRunning() const noexcept { return keepaliveTimer_ != nullptr; }
    bool retryPending() const noexcept { return retryTimer_ != nullptr; }
    const ServiceConfig& config() const noexcept { return config_; }
    const SessionTimings& timings() const noexcept { return timings_; }
    xmpp::Connection& connection() noexcept { return *xmpp_; }
    boost::asio::any_io_executor executor() const { return executor_; }

    // Dispatch and requests.
    void handleStanza(const Element& stanza);
    // Fails with StanzaError (condition, text, type) on an error reply and
    // "TimeoutError" when no reply comes in time.
    boost::asio::awaitable<Element> sendRawIq(Element child, std::optional<std::string> to = std::nullopt,
                                              std::string type = "get");
    boost::asio::awaitable<void> enableCarbons();

    // Event bus.
    EventBus::Unsubscribe on(const std::string& name, EventBus::Callback callback) {
        return events_.on(name, std::move(callback));
    }
    EventBus::Unsubscribe onAny(EventBus::AnyCallback callback) { return events_.onAny(std::move(callback)); }
    void emit(const std::string& name, const EventPayload& payload = {}) const {
        events_.emit(name, payload);
    }

    SessionHooks& hooks() noexcept { return hooks_; }

private:
    ChatClient(boost::asio::any_io_executor executor, ServiceConfig config, SessionTimings timings);
    void subscribeToConnection(std::optional<boost::asio::any_io_executor> cryptoExecutor);
    void setStatus(SessionStatus status);
    boost::asio::awaitable<void> stopConnectionQuietly();
    boost::asio::awaitable<void> onlineWork(std::string fullJid);
    boost::asio::awaitable<void> keepaliveLoop(std::shared_ptr<boost::asio::steady_timer> timer);
    boost::asio::awaitable<void> deliverPresence(Element presence);
    void spawnDetached(boost::asio::awaitable<void> work, std::string what);
    void onOnline(const std::string& fullJid);
    void onResumed();
    void onOffline();
    void onReconnecting();
    void onError(const Error& error);

    boost::asio::any_io_executor executor_;
    ServiceConfig config_;
    SessionTimings timings_;
    std::shared_ptr<xmpp::Connection> xmpp_;
    std::vector<std::function<void()>> connectionSubscriptions_;
    EventBus events_;
    SessionHooks hooks_;

    SessionStatus status_ = SessionStatus::disconnected;
    std::string jid_;
    xmpp::Jid ownJid_;
    WipedString loginPassword_;  // for reconnection and each session's key initialisation
    std::string loginRecoveryCode_;
    std::shared_ptr<boost::asio::steady_timer> keepaliveTimer_;
    std::shared_ptr<boost::asio::steady_timer> retryTimer_;
    bool reconnecting_ = false;
    bool shutDown_ = false;
};

// The IQ sendRawIq sends: type, a fresh UUIDv4 id, `to` only when given, the child.
Element buildRawIq(Element child, const std::optional<std::string>& to, const std::string& type);

}  // namespace veltra::session
