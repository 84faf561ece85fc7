#include "xmpp/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "xmpp/namespaces.hpp"
#include "xmpp/websocket_transport.hpp"

namespace veltra::xmpp {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTag = "xmpp";

std::string str(std::string_view view) {
    return std::string(view);
}

bool isStanza(const Element& element) {
    return element.ns() == ns::client &&
           (element.name() == "message" || element.name() == "presence" || element.name() == "iq");
}

std::optional<std::uint32_t> parseCounter(const std::string& text) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string lowerAscii(std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// Local part and domain compare case-insensitively; the resource exactly.
std::string normalizeJid(std::string_view jid) {
    auto slash = jid.find('/');
    if (slash == std::string_view::npos) return lowerAscii(jid);
    return lowerAscii(jid.substr(0, slash)) + std::string(jid.substr(slash));
}

std::string bareJid(std::string_view jid) {
    return std::string(jid.substr(0, jid.find('/')));
}

Error streamErrorFrom(const Element& element) {
    std::string condition;
    for (const auto& child : element.children()) {
        if (child.ns() == ns::streamErrors && child.name() != "text") {
            condition = child.name();
            break;
        }
    }
    const auto& text = element.childText("text", ns::streamErrors);
    return Error("StreamError", "stream error: " + (text.empty() ? condition : text), condition);
}

StanzaError stanzaErrorFrom(const Element& iq) {
    const auto* error = iq.findChild("error", ns::client);
    if (error == nullptr)
        return StanzaError("undefined-condition", "error reply without an error element", "");
    std::string condition = "undefined-condition";
    for (const auto& child : error->children()) {
        if (child.ns() == ns::stanzaErrors && child.name() != "text") {
            condition = child.name();
            break;
        }
    }
    return StanzaError(condition, error->childText("text", ns::stanzaErrors), error->attribute("type"));
}

Error saslError(const std::string& text, const std::string& condition = {}) {
    return Error("SASLError", text, condition);
}

std::string decodeSaslPayload(const std::string& text) {
    if (text.empty() || text == "=") return {};
    auto bytes = base64::decode(text);
    if (!bytes) throw saslError("SASL: the server sent malformed base64", "malformed-request");
    return std::string(bytes->begin(), bytes->end());
}

std::string encodeSaslPayload(const std::string& data) {
    return data.empty() ? "=" : base64::encode(data);
}

}  // namespace

// ---------------------------------------------------------------- internals

struct Connection::Attempt {
    Attempt(std::uint64_t number, std::shared_ptr<WebSocketTransport> transportIn, ParseLimits limits)
        : id(number), transport(std::move(transportIn)), parser(limits) {}
    std::uint64_t id;
    std::shared_ptr<WebSocketTransport> transport;
    ElementParser parser;
};

struct Connection::PendingIq {
    explicit PendingIq(asio::any_io_executor executor) : timer(std::move(executor)) {}
    std::string to;
    asio::steady_timer timer;
    // The timer doubles as the wake-up: completing cancels it.
    bool done = false;
    std::exception_ptr failure;
    Element reply;
};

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
    useMechanism("PLAIN", &makePlainMechanism);
    useMechanism("ANONYMOUS", &makeAnonymousMechanism);
}

Connection::~Connection() {
    if (attempt_) attempt_->transport->abort();
}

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

bool Connection::isCurrent(const std::shared_ptr<Attempt>& attempt) const noexcept {
    return attempt && attempt_ == attempt;
}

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
    if (!stopped_) throw Error("the connection is already started; stop it first");
    stopped_ = false;
    resetStreamManagement();
    co_await establish();
}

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
    stopped_ = true;
    reconnectTimer_.cancel();
    auto attempt = std::move(attempt_);
    attempt_.reset();
    closeCurrentTransport();  // timers only: the transport is closed politely below
    const bool streamOpen = state_ == ConnectionState::online;
    state_ = ConnectionState::stopped;
    resetStreamManagement();
    failPendingIqs(Error("NetworkError", "the connection was stopped"));
    if (attempt) {
        if (streamOpen) attempt->transport->write(serialize(Element("close", str(ns::framing))));
        co_await attempt->transport->close(options_.timeouts.closing);
    }
    log::info(kTag, "stopped");
    onOffline.emit();
}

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
            if (!isCurrent(attempt)) throw Error("NetworkError", "connection attempt cancelled");
            co_await negotiate(attempt);
        } catch (const Error&) {
            throw;
        } catch (const std::exception& failure) {
            throw Error("NetworkError", failure.what());
        }
    } catch (const Error& error) {
        if (isCurrent(attempt)) {
            log::warn(kTag, std::string("connection attempt failed: ") + error.what());
            transportLost(attempt, error);
        }
        throw;
    }
}

void Connection::transportLost(const std::shared_ptr<Attempt>& attempt, const Error& error) {
    if (!isCurrent(attempt)) return;
    closeCurrentTransport();
    if (!stopped_) state_ = ConnectionState::disconnected;
    onError.emit(error);
    scheduleReconnect();
}

void Connection::scheduleReconnect() {
    if (stopped_) return;
    reconnectTimer_.expires_after(options_.timeouts.reconnectDelay);
    std::weak_ptr<Connection> weak = weak_from_this();
    reconnectTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || self->stopped_ || self->state_ != ConnectionState::disconnected) return;
        log::info(kTag, "reconnecting");
        self->onReconnecting.emit();
        asio::co_spawn(self->executor_, self->establish(), [](const std::exception_ptr&) {
            // Failures are reported through the error event and retried.
        });
    });
}

// ---------------------------------------------------------------- negotiation

asio::awaitable<Element> Connection::nextElement(const std::shared_ptr<Attempt>& attempt,
                                                 Milliseconds timeout) {
    auto timedOut = std::make_shared<bool>(false);
    asio::steady_timer deadline(executor_, timeout);
    auto transport = attempt->transport;
    deadline.async_wait([timedOut, transport](const boost::system::error_code& ec) {
        if (ec) return;
        *timedOut = true;
        transport->abort();
    });
    std::string frame;
    try {
        frame = co_await transport->read();
    } catch (const Error&) {
        deadline.cancel();
        if (*timedOut) throw Error("TimeoutError", "the server did not answer in time");
        throw;
    }
    deadline.cancel();
    if (!isCurrent(attempt)) throw Error("NetworkError", "connection attempt cancelled");
    Element element;
    try {
        element = attempt->parser.parse(frame);
    } catch (const Error& error) {
        throw Error("StreamError", std::string("the server sent bad XML: ") + error.what(),
                    error.condition());
    }
    if (element.is("error", ns::streams)) throw streamErrorFrom(element);
    if (element.is("close", ns::framing)) throw Error("NetworkError", "the server closed the stream");
    co_return element;
}

void Connection::writeRaw(const Element& element) {
    if (attempt_) attempt_->transport->write(serialize(element));
}

asio::awaitable<void> Connection::openStream(const std::shared_ptr<Attempt>& attempt) {
    Element open("open", str(ns::framing));
    open.setAttribute("to", options_.domain);
    open.setAttribute("version", "1.0");
    writeRaw(open);
    auto reply = co_await nextElement(attempt, options_.timeouts.streamHeader);
    if (!reply.is("open", ns::framing)) throw Error("StreamError", "the server did not open the stream");
}

asio::awaitable<Element> Connection::readFeatures(const std::shared_ptr<Attempt>& attempt) {
    auto element = co_await nextElement(attempt, options_.timeouts.negotiationStep);
    if (!element.is("features", ns::streams)) throw Error("StreamError", "expected stream features");
    co_return element;
}

std::string Connection::chooseMechanism(const std::vector<std::string>& offered) const {
    std::vector<std::string> usable;
    for (const auto& [name, factory] : mechanisms_) {
        if (std::find(offered.begin(), offered.end(), name) != offered.end()) usable.push_back(name);
    }
    if (usable.empty()) throw saslError("SASL: No compatible mechanism available.");
    std::string chosen =
        options_.chooseMechanism ? options_.chooseMechanism(usable, options_) : usable.front();
    bool registered = std::any_of(mechanisms_.begin(), mechanisms_.end(),
                                  [&](const auto& entry) { return entry.first == chosen; });
    if (!registered) throw saslError("SASL: No compatible mechanism available.");
    return chosen;
}

asio::awaitable<void> Connection::negotiate(std::shared_ptr<Attempt> attempt) {
    heldStanzas_.clear();
    features_ = NegotiatedFeatures{};
    co_await openStream(attempt);
    auto features = co_await readFeatures(attempt);
    co_await authenticate(attempt, features);
}

asio::awaitable<void> Connection::authenticate(const std::shared_ptr<Attempt>& attempt,
                                               const Element& features) {
    const auto* sasl2 = features.findChild("authentication", ns::sasl2);
    const auto* sasl = features.findChild("mechanisms", ns::sasl);
    std::vector<std::string> offered;
    if (sasl2 != nullptr) {
        for (const auto* mechanism : sasl2->findChildren("mechanism", ns::sasl2))
            offered.push_back(mechanism->text());
    } else if (sasl != nullptr) {
        for (const auto* mechanism : sasl->findChildren("mechanism", ns::sasl))
            offered.push_back(mechanism->text());
    }
    auto name = chooseMechanism(offered);
    std::unique_ptr<SaslMechanism> mechanism;
    for (const auto& [registered, factory] : mechanisms_) {
        if (registered == name) mechanism = factory();
    }
    if (!mechanism) throw saslError("SASL: No compatible mechanism available.");
    features_.mechanism = name;
    const SaslCredentials credentials{options_.username, options_.password};
    const std::string_view saslNs = sasl2 != nullptr ? ns::sasl2 : ns::sasl;

    auto initial = co_await mechanism->response(credentials);
    if (!isCurrent(attempt)) throw Error("NetworkError", "connection attempt cancelled");
    if (sasl2 != nullptr) {
        features_.sasl2 = true;
        Element authenticate("authenticate", str(ns::sasl2));
        authenticate.setAttribute("mechanism", name);
        authenticate.addChild("initial-response", str(ns::sasl2)).setText(encodeSaslPayload(initial));
        const auto* inlineFeatures = sasl2->findChild("inline", ns::sasl2);
        const bool inlineSm =
            inlineFeatures != nullptr && inlineFeatures->findChild("sm", ns::streamManagement) != nullptr;
        const auto* bind2 =
            inlineFeatures != nullptr ? inlineFeatures->findChild("bind", ns::bind2) : nullptr;
        if (inlineSm && !smResumeId_.empty()) {
            auto& resume = authenticate.addChild("resume", str(ns::streamManagement));
            resume.setAttribute("previd", smResumeId_);
            resume.setAttribute("h", std::to_string(inboundCount_));
        }
        if (bind2 != nullptr) {
            auto& bind = authenticate.addChild("bind", str(ns::bind2));
            if (!options_.resource.empty()) bind.addChild("tag", str(ns::bind2)).setText(options_.resource);
            bool smInBind = false;
            if (const auto* bindInline = bind2->findChild("inline", ns::bind2)) {
                for (const auto* feature : bindInline->findChildren("feature", ns::bind2)) {
                    smInBind = smInBind || feature->attribute("var") == ns::streamManagement;
                }
            }
            if (smInBind) bind.addChild("enable", str(ns::streamManagement)).setAttribute("resume", "true");
        }
        writeRaw(authenticate);
    } else {
        Element auth("auth", str(ns::sasl));
        auth.setAttribute("mechanism", name);
        auth.setText(encodeSaslPayload(initial));
        writeRaw(auth);
    }

    // Challenges until success or failure.
    Element success;
    for (;;) {
        auto element = co_await nextElement(attempt, options_.timeouts.negotiationStep);
        if (element.ns() != saslNs) throw Error("StreamError", "unexpected element during authentication");
        if (element.name() == "challenge") {
            mechanism->challenge(decodeSaslPayload(element.text()));
            auto reply = co_await mechanism->response(credentials);
            if (!isCurrent(attempt)) throw Error("NetworkError", "connection attempt cancelled");
            Element response("response", str(saslNs));
            if (!reply.empty()) response.setText(base64::encode(reply));
            writeRaw(response);
        } else if (element.name() == "success") {
            std::optional<std::string> additional;
            if (sasl2 != nullptr) {
                if (const auto* data = element.findChild("additional-data", ns::sasl2)) {
                    additional = decodeSaslPayload(data->text());
                }
            } else if (!element.text().empty() && element.text() != "=") {
                additional = decodeSaslPayload(element.text());
            }
            mechanism->success(additional);
            success = std::move(element);
            break;
        } else if (element.name() == "failure") {
            std::string condition;
            for (const auto& child : element.children()) {
                if (child.ns() == ns::sasl && child.name() != "text") {
                    condition = child.name();
                    break;
                }
            }
            std::string text = element.childText("text", saslNs);
            if (text.empty()) text = element.childText("text", ns::sasl);
            throw saslError(text.empty() ? "SASL authentication failed: " + condition : text, condition);
        } else if (element.name() == "continue" && sasl2 != nullptr) {
            throw saslError("SASL continue is not supported yet");
        } else {
            throw Error("StreamError", "unexpected element during authentication: " + element.name());
        }
    }
    log::info(kTag, "authenticated with " + name);

    if (sasl2 != nullptr) {
        const auto& authorizationId = success.childText("authorization-identifier", ns::sasl2);
        if (const auto* resumed = success.findChild("resumed", ns::streamManagement)) {
            smResumed(*resumed);
            goOnline(true);
            co_return;
        }
        if (const auto* failed = success.findChild("failed", ns::streamManagement)) {
            resumeFailed(*failed);
        }
        if (const auto* bound = success.findChild("bound", ns::bind2)) {
            features_.bind2 = true;
            jid_ = !authorizationId.empty() ? authorizationId : options_.username + "@" + options_.domain;
            if (const auto* enabled = bound->findChild("enabled", ns::streamManagement)) smEnabled(*enabled);
            goOnline(false);
            co_return;
        }
        // Authenticated without Bind2: bind the classic way on the same stream.
        auto postFeatures = co_await readFeatures(attempt);
        co_await bindAndEnable(attempt, postFeatures);
        co_return;
    }
    co_await openStream(attempt);
    auto postFeatures = co_await readFeatures(attempt);
    co_await bindAndEnable(attempt, postFeatures);
}

asio::awaitable<void> Connection::bindAndEnable(const std::shared_ptr<Attempt>& attempt,
                                                const Element& features) {
    const bool smOffered = features.findChild("sm", ns::streamManagement) != nullptr;
    if (smOffered && !smResumeId_.empty()) {
        if (co_await resumeLegacy(attempt)) {
            goOnline(true);
            co_return;
        }
    }
    co_await bindLegacy(attempt, features);
    if (smOffered) co_await enableLegacy(attempt);
    goOnline(false);
}

asio::awaitable<Element> Connection::awaitIqReply(const std::shared_ptr<Attempt>& attempt,
                                                  const std::string& id) {
    for (;;) {
        auto element = co_await nextElement(attempt, options_.timeouts.negotiationStep);
        if (element.is("iq", ns::client) && element.attribute("id") == id &&
            (element.attribute("type") == "result" || element.attribute("type") == "error")) {
            co_return element;
        }
        if (isStanza(element)) heldStanzas_.push_back(std::move(element));
    }
}

asio::awaitable<void> Connection::bindLegacy(const std::shared_ptr<Attempt>& attempt,
                                             const Element& features) {
    if (features.findChild("bind", ns::bind) == nullptr)
        throw Error("StreamError", "the server offers no resource binding");
    Element iq("iq", str(ns::client));
    auto id = newUuidV4();
    iq.setAttribute("type", "set");
    iq.setAttribute("id", id);
    auto& bind = iq.addChild("bind", str(ns::bind));
    if (!options_.resource.empty()) bind.addChild("resource", str(ns::bind)).setText(options_.resource);
    writeRaw(iq);
    auto reply = co_await awaitIqReply(attempt, id);
    if (reply.attribute("type") == "error") throw stanzaErrorFrom(reply);
    const auto* bound = reply.findChild("bind", ns::bind);
    if (bound == nullptr || bound->childText("jid", ns::bind).empty()) {
        throw Error("StreamError", "the server's bind reply names no JID");
    }
    jid_ = bound->childText("jid", ns::bind);

    const auto* session = features.findChild("session", ns::session);
    if (session != nullptr && session->findChild("optional", ns::session) == nullptr) {
        Element sessionIq("iq", str(ns::client));
        auto sessionId = newUuidV4();
        sessionIq.setAttribute("type", "set");
        sessionIq.setAttribute("id", sessionId);
        sessionIq.addChild("session", str(ns::session));
        writeRaw(sessionIq);
        auto sessionReply = co_await awaitIqReply(attempt, sessionId);
        if (sessionReply.attribute("type") == "error") throw stanzaErrorFrom(sessionReply);
    }
}

asio::awaitable<bool> Connection::resumeLegacy(const std::shared_ptr<Attempt>& attempt) {
    Element resume("resume", str(ns::streamManagement));
    resume.setAttribute("previd", smResumeId_);
    resume.setAttribute("h", std::to_string(inboundCount_));
    writeRaw(resume);
    for (;;) {
        auto element = co_await nextElement(attempt, options_.timeouts.negotiationStep);
        if (element.is("resumed", ns::streamManagement)) {
            smResumed(element);
            co_return true;
        }
        if (element.is("failed", ns::streamManagement)) {
            resumeFailed(element);
            co_return false;
        }
        if (isStanza(element)) heldStanzas_.push_back(std::move(element));
    }
}

asio::awaitable<void> Connection::enableLegacy(const std::shared_ptr<Attempt>& attempt) {
    Element enable("enable", str(ns::streamManagement));
    enable.setAttribute("resume", "true");
    writeRaw(enable);
    for (;;) {
        auto element = co_await nextElement(attempt, options_.timeouts.negotiationStep);
        if (element.is("enabled", ns::streamManagement)) {
            smEnabled(element);
            co_return;
        }
        if (element.is("failed", ns::streamManagement)) {
            log::warn(kTag, "the server refused stream management");
            co_return;
        }
        if (isStanza(element)) heldStanzas_.push_back(std::move(element));
    }
}

// ---------------------------------------------------------------- stream management

void Connection::resetStreamManagement() {
    smEnabled_ = false;
    smResumeId_.clear();
    inboundCount_ = 0;
    outboundAcked_ = 0;
    unacked_.clear();
    resendAfterBind_.clear();
}

void Connection::smEnabled(const Element& enabled) {
    smEnabled_ = true;
    inboundCount_ = 0;
    outboundAcked_ = 0;
    unacked_.clear();
    const auto& resume = enabled.attribute("resume");
    smResumeId_ = (resume == "true" || resume == "1") ? enabled.attribute("id") : std::string();
    features_.streamManagement = true;
    features_.resumable = !smResumeId_.empty();
    features_.smLocation = enabled.attribute("location");
    features_.smMaxSeconds = 0;
    if (auto max = parseCounter(enabled.attribute("max"))) features_.smMaxSeconds = static_cast<int>(*max);
}

void Connection::smResumed(const Element& resumed) {
    if (auto h = parseCounter(resumed.attribute("h"))) applyAck(*h);
    features_.streamManagement = true;
    features_.resumable = true;
    features_.resumed = true;
    // Whatever the server has not acknowledged goes out again, in order.
    for (const auto& entry : unacked_) writeRaw(entry.element);
    log::info(kTag, "stream resumed; resent " + std::to_string(unacked_.size()) + " stanza(s)");
}

void Connection::resumeFailed(const Element& failed) {
    if (auto h = parseCounter(failed.attribute("h"))) applyAck(*h);
    // Messages the old stream lost go out on the new one; other stanzas
    // (IQs, presence) belong to the old session and are dropped.
    std::vector<Element> messages;
    for (auto& entry : unacked_) {
        if (entry.element.name() == "message") messages.push_back(std::move(entry.element));
    }
    log::info(kTag, "stream resumption refused; starting a new session");
    resetStreamManagement();
    resendAfterBind_ = std::move(messages);
}

void Connection::applyAck(std::uint32_t h) {
    std::uint32_t newlyAcked = h - outboundAcked_;
    if (newlyAcked > unacked_.size()) {
        log::warn(kTag, "the server acknowledged more stanzas than were sent");
        newlyAcked = static_cast<std::uint32_t>(unacked_.size());
    }
    for (std::uint32_t i = 0; i < newlyAcked; ++i) unacked_.pop_front();
    outboundAcked_ += newlyAcked;
}

bool Connection::handleStreamManagement(const Element& element) {
    if (element.name() == "r") {
        Element answer("a", str(ns::streamManagement));
        answer.setAttribute("h", std::to_string(inboundCount_));
        writeRaw(answer);
        return true;
    }
    if (element.name() == "a") {
        if (auto h = parseCounter(element.attribute("h"))) applyAck(*h);
        return true;
    }
    return false;
}

void Connection::scheduleAckRequest() {
    ackDelayTimer_.expires_after(options_.timeouts.ackRequestDelay);
    std::weak_ptr<Connection> weak = weak_from_this();
    auto attempt = attempt_;
    ackDelayTimer_.async_wait([weak, attempt](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || !self->isCurrent(attempt)) return;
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
        self->armPeriodicAckRequest();
    });
}

void Connection::requestAck() {
    if (!smEnabled_ || state_ != ConnectionState::online || !attempt_) return;
    writeRaw(Element("r", str(ns::streamManagement)));
    if (ackTimeoutArmed_) return;
    ackTimeoutArmed_ = true;
    ackRequestedAt_ = std::chrono::steady_clock::now();
    ackTimeoutTimer_.expires_after(options_.timeouts.ackTimeout);
    std::weak_ptr<Connection> weak = weak_from_this();
    auto attempt = attempt_;
    ackTimeoutTimer_.async_wait([weak, attempt](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || !self->isCurrent(attempt) || !self->ackTimeoutArmed_) return;
        if (self->lastInboundAt_ > self->ackRequestedAt_) return;
        log::warn(kTag, "no answer from the server to an acknowledgement request; closing the transport");
        attempt->transport->abort();
    });
}

// ---------------------------------------------------------------- online

void Connection::goOnline(bool resumed) {
    state_ = ConnectionState::online;
    features_.resumed = resumed;
    auto attempt = attempt_;
    asio::co_spawn(executor_, readLoop(attempt), [](const std::exception_ptr&) {});
    if (smEnabled_) {
        armPeriodicAckRequest();
        if (!unacked_.empty()) scheduleAckRequest();
    }
    auto held = std::move(heldStanzas_);
    heldStanzas_.clear();
    if (resumed) {
        log::info(kTag, "resumed the session of " + jid_);
        onResumed.emit();
    } else {
        failPendingIqs(Error("NetworkError", "the connection was lost before the reply came"));
        log::info(kTag, "online as " + jid_);
        auto resend = std::move(resendAfterBind_);
        resendAfterBind_.clear();
        for (auto& message : resend) {
            try {
                send(std::move(message));
            } catch (const Error&) {
                break;
            }
        }
        onOnline.emit(jid_);
    }
    for (const auto& stanza : held) {
        if (!isCurrent(attempt)) break;
        handleStanza(stanza);
    }
}

asio::awaitable<void> Connection::readLoop(std::shared_ptr<Attempt> attempt) {
    auto self = shared_from_this();
    try {
        for (;;) {
            auto frame = co_await attempt->transport->read();
            if (!isCurrent(attempt)) co_return;
            lastInboundAt_ = std::chrono::steady_clock::now();
            if (ackTimeoutArmed_) {
                ackTimeoutArmed_ = false;
                ackTimeoutTimer_.cancel();
            }
            Element element;
            try {
                element = attempt->parser.parse(frame);
            } catch (const Error& error) {
                Element streamError("error", str(ns::streams));
                streamError.addChild(error.condition().empty() ? "not-well-formed" : error.condition(),
                                     str(ns::streamErrors));
                writeRaw(streamError);
                throw Error("StreamError", std::string("the server sent bad XML: ") + error.what(),
                            error.condition());
            }
            handleElement(element);
        }
    } catch (const Error& error) {
        if (isCurrent(attempt)) {
            log::warn(kTag, std::string("connection lost: ") + error.what());
            transportLost(attempt, error);
        }
    } catch (const std::exception& failure) {
        if (isCurrent(attempt)) transportLost(attempt, Error("NetworkError", failure.what()));
    }
}

void Connection::handleElement(const Element& element) {
    if (element.ns() == ns::streamManagement) {
        handleStreamManagement(element);
        return;
    }
    if (element.is("error", ns::streams)) throw streamErrorFrom(element);
    if (element.is("close", ns::framing)) throw Error("NetworkError", "the server closed the stream");
    if (isStanza(element)) {
        if (smEnabled_) ++inboundCount_;
        handleStanza(element);
        return;
    }
    log::debug(kTag, "ignored element " + element.name());
}

void Connection::handleStanza(const Element& stanza) {
    if (stanza.name() == "iq") {
        const auto& type = stanza.attribute("type");
        if (type == "result" || type == "error") {
            auto it = pendingIqs_.find(stanza.attribute("id"));
            if (it != pendingIqs_.end()) {
                if (replyFromExpectedSender(it->second->to, stanza.attribute("from"))) {
                    auto pending = it->second;
                    pendingIqs_.erase(it);
                    std::exception_ptr failure;
                    if (type == "error") failure = std::make_exception_ptr(stanzaErrorFrom(stanza));
                    completeIq(pending, failure, stanza);
                } else {
                    log::warn(kTag, "ignored an IQ reply from an unexpected sender");
                }
            }
        } else if (type == "get" || type == "set") {
            answerIq(stanza);
        }
    }
    onStanza.emit(stanza);
}

bool Connection::replyFromExpectedSender(const std::string& to, const std::string& from) const {
    auto sender = normalizeJid(from);
    auto own = normalizeJid(jid_);
    auto ownBare = bareJid(own);
    if (to.empty())
        return sender.empty() || sender == ownBare || sender == own || sender == lowerAscii(options_.domain);
    auto expected = normalizeJid(to);
    if (sender == expected) return true;
    // Replies from the own account may come without a from.
    return sender.empty() && (expected == ownBare || expected == own);
}

void Connection::answerIq(const Element& iq) {
    Element reply("iq", str(ns::client));
    reply.setAttribute("id", iq.attribute("id"));
    if (!iq.attribute("from").empty()) reply.setAttribute("to", iq.attribute("from"));
    const auto count = iq.children().size();
    if (count == 1 && iq.attribute("type") == "get" && iq.children().front().is("ping", ns::ping)) {
        reply.setAttribute("type", "result");
    } else {
        reply.setAttribute("type", "error");
        auto& error = reply.addChild("error", str(ns::client));
        error.setAttribute("type", count == 1 ? "cancel" : "modify");
        error.addChild(count == 1 ? "service-unavailable" : "bad-request", str(ns::stanzaErrors));
    }
    try {
        send(std::move(reply));
    } catch (const Error& error) {
        log::warn(kTag, std::string("could not answer an IQ: ") + error.what());
    }
}

// ---------------------------------------------------------------- sending

void Connection::send(Element stanza) {
    if (state_ != ConnectionState::online || !attempt_ || !attempt_->transport->isOpen()) {
        throw Error("NetworkError", "not connected");
    }
    if (stanza.ns().empty()) stanza.setNamespace(str(ns::client));
    auto text = serialize(stanza);
    attempt_->transport->write(std::move(text));
    if (smEnabled_ && isStanza(stanza)) {
        unacked_.push_back(UnackedStanza{std::move(stanza)});
        scheduleAckRequest();
    }
}

void Connection::completeIq(const std::shared_ptr<PendingIq>& pending, std::exception_ptr failure,
                            Element reply) {
    if (pending->done) return;
    pending->done = true;
    pending->failure = std::move(failure);
    pending->reply = std::move(reply);
    pending->timer.cancel();
}

void Connection::failPendingIqs(const Error& error) {
    auto pending = std::move(pendingIqs_);
    pendingIqs_.clear();
    for (auto& [id, entry] : pending) {
        completeIq(entry, std::make_exception_ptr(error), Element());
    }
}

asio::awaitable<Element> Connection::sendIq(Element iq, std::optional<Milliseconds> timeout) {
    auto self = shared_from_this();
    if (iq.ns().empty()) iq.setNamespace(str(ns::client));
    auto id = newUuidV4();
    iq.setAttribute("id", id);
    auto pending = std::make_shared<PendingIq>(executor_);
    pending->to = iq.attribute("to");
    send(std::move(iq));
    pendingIqs_[id] = pending;
    auto wait = timeout.value_or(options_.timeouts.iq);
    pending->timer.expires_after(wait);
    boost::system::error_code ec;
    co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!pending->done) {
        pendingIqs_.erase(id);
        throw Error("TimeoutError", "no reply to the IQ within " + std::to_string(wait.count()) + " ms");
    }
    if (pending->failure) std::rethrow_exception(pending->failure);
    co_return std::move(pending->reply);
}

}  // namespace veltra::xmpp
