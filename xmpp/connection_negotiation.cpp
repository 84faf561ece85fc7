// Connection: the negotiation of one attempt, from the stream header to the
// bound (or resumed) session. What goes on the wire is built and read by
// xmpp/sasl2_negotiation and xmpp/stream_management; this part sequences it.

#include <algorithm>
#include <functional>

#include "common/log.hpp"
#include "common/random.hpp"
#include "xmpp/connection.hpp"
#include "xmpp/deadline.hpp"
#include "xmpp/frame_reading.hpp"
#include "xmpp/namespaces.hpp"
#include "xmpp/sasl2_negotiation.hpp"
#include "xmpp/websocket_transport.hpp"

namespace veltra::xmpp {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "xmpp";

// Decides what the waiting loops below keep for later. The namespace counts as well as the name,
// so an element called "message" in another namespace, or a stream management element, is not a
// stanza.
bool isStanza(const Element& element) {
    return element.ns() == ns::client &&
           (element.name() == "message" || element.name() == "presence" || element.name() == "iq");
}

Error noMechanism() {
    return Error("SASLError", "SASL: No compatible mechanism available.");
}

// Ends a coroutine whose attempt stopped being the current one while it was suspended. It is
// thrown after a wait and before anything shared is touched, so a stale attempt cannot write to,
// or change the state of, the one that replaced it.
Error cancelled() {
    return Error("NetworkError", "connection attempt cancelled");
}

}  // namespace

// The single way in for elements during negotiation. Stale attempts, stream errors and a closing
// server become exceptions here, so callers only check for the elements they expect.
asio::awaitable<Element> Connection::nextElement(const std::shared_ptr<Attempt>& attempt,
                                                 Milliseconds timeout) {
    auto transport = attempt->transport;
    // Named, not temporaries: GCC 12 mishandles temporaries with destructors inside co_await.
    auto read = transport->read();
    std::string timeoutText = "the server did not answer in time";
    // The lambda holds its own reference to the transport. On expiry, raceDeadline leaves the read
    // running and drops its outcome; the abort makes that read end promptly.
    std::function<void()> abort = [transport] { transport->abort(); };
    auto frame = co_await raceDeadline(std::move(read), timeout, std::move(timeoutText), std::move(abort));
    // Checked before the frame reaches the parser or any member is used, because a stop or a newer
    // attempt may have come in during the wait.
    if (!isCurrent(attempt)) throw cancelled();
    Element element = readFrame(attempt->parser, frame);
    if (element.is("error", ns::streams)) throw streamErrorOf(element);
    if (element.is("close", ns::framing)) throw Error("NetworkError", "the server closed the stream");
    co_return element;
}

// Runs once at the start of every negotiation, and a second time after plain SASL, which requires
// a stream restart. The server's header has its own, by default much shorter, timeout than the
// later steps.
asio::awaitable<void> Connection::openStream(const std::shared_ptr<Attempt>& attempt) {
    writeRaw(buildStreamOpen(options_.domain, options_.username));
    auto reply = co_await nextElement(attempt, options_.timeouts.streamHeader);
    if (!reply.is("open", ns::framing)) throw Error("StreamError", "the server did not open the stream");
}

asio::awaitable<Element> Connection::readFeatures(const std::shared_ptr<Attempt>& attempt) {
    auto element = co_await nextElement(attempt, options_.timeouts.negotiationStep);
    if (!element.is("features", ns::streams)) throw Error("StreamError", "expected stream features");
    co_return element;
}

// The result follows the order of registration, not the server's. With A and B registered in that
// order and the server offering B, A, usable is A, B and the default choice is A.
std::string Connection::chooseMechanism(const std::vector<std::string>& offered) const {
    std::vector<std::string> usable;
    for (const auto& [name, factory] : mechanisms_) {
        if (std::find(offered.begin(), offered.end(), name) != offered.end()) usable.push_back(name);
    }
    // Thrown before the callback is asked, so options_.chooseMechanism never receives an empty
    // list.
    if (usable.empty()) throw noMechanism();
    std::string chosen =
        options_.chooseMechanism ? options_.chooseMechanism(usable, options_) : usable.front();
    bool registered = std::any_of(mechanisms_.begin(), mechanisms_.end(),
                                  [&](const auto& entry) { return entry.first == chosen; });
    if (!registered) throw noMechanism();
    return chosen;
}

asio::awaitable<void> Connection::negotiate(std::shared_ptr<Attempt> attempt) {
    // Clears what an earlier attempt left behind. streamManagement_ is deliberately not reset
    // here: its resume id and counters are what authenticate and bindAndEnable need to resume the
    // lost stream.
    heldStanzas_.clear();
    features_ = NegotiatedFeatures{};
    domainJid_ = Jid::parse(options_.domain).value_or(Jid());
    co_await openStream(attempt);
    auto features = co_await readFeatures(attempt);
    co_await authenticate(attempt, features);
}

// Takes one of three ways to a session: SASL2 that resumes or binds inline, SASL2 followed by
// classic binding, or plain SASL with a stream restart and classic binding. Each ends in exactly
// one goOnline call, here or in bindAndEnable.
asio::awaitable<void> Connection::authenticate(const std::shared_ptr<Attempt>& attempt,
                                               const Element& features) {
    const auto offer = parseAuthenticationOffer(features);
    auto name = chooseMechanism(offer.mechanisms);
    std::unique_ptr<SaslMechanism> mechanism;
    for (const auto& [registered, factory] : mechanisms_) {
        if (registered == name) mechanism = factory();
    }
    if (!mechanism) throw noMechanism();
    features_.mechanism = name;
    const SaslCredentials credentials{options_.username, options_.password};

    // Asked before any challenge, so this is the initial response. The mechanism may suspend,
    // hence the check that the attempt is still current before writing.
    auto initial = co_await mechanism->response(credentials);
    if (!isCurrent(attempt)) throw cancelled();
    if (offer.sasl2) {
        features_.sasl2 = true;
        Sasl2Request request;
        request.mechanism = name;
        request.initialResponse = std::move(initial);
        request.bind = offer.bind2;
        request.resource = options_.resource;
        request.enableStreamManagement = offer.bind2StreamManagement;
        // Resumption and binding can travel in the same request: if the server refuses to resume,
        // it can bind a new resource in the same answer. Both outcomes are handled below.
        if (offer.inlineResumption && streamManagement_.canResume()) {
            request.resume = ResumeRequest{streamManagement_.resumeId(), streamManagement_.inboundCount()};
        }
        writeRaw(buildAuthenticate(request));
    } else {
        writeRaw(buildAuth(name, initial));
    }
    auto success = co_await exchangeSasl(attempt, *mechanism, offer.sasl2 ? ns::sasl2 : ns::sasl);
    log::info(TAG, "authenticated with " + name);

    if (!offer.sasl2) {
        // Plain SASL needs a new stream after success, and the features read before it no longer
        // apply. Binding and stream management are taken from the second set.
        co_await openStream(attempt);
        auto postFeatures = co_await readFeatures(attempt);
        co_await bindAndEnable(attempt, postFeatures);
        co_return;
    }
    const auto outcome = parseSasl2Success(success);
    // Tested before the bound case, as a resumed stream keeps its former resource. bindJid is not
    // called, so jid_ and boundJid_ stay as they were.
    if (outcome.resumed) {
        streamResumed(outcome.resumeH);
        goOnline(true);
        co_return;
    }
    if (outcome.resumeFailed) {
        log::info(TAG, "stream resumption refused; starting a new session");
        // The count refers to the lost stream, so it must be applied before beginFreshSession
        // starts the new one. Messages the server did handle are then settled instead of counting
        // as unacknowledged.
        applyServerCount(outcome.resumeH);
        streamManagement_.beginFreshSession();
    }
    if (outcome.bound) {
        streamManagement_.beginFreshSession();
        features_.bind2 = true;
        bindJid(!outcome.authorizationId.empty() ? outcome.authorizationId
                                                 : options_.username + "@" + options_.domain);
        // Must come after beginFreshSession, so that the grant belongs to the new session and is
        // not wiped with the old one.
        if (outcome.enabled) streamManagementEnabled(*outcome.enabled);
        goOnline(false);
        co_return;
    }
    // Authenticated without Bind2: bind the classic way on the same stream.
    auto postFeatures = co_await readFeatures(attempt);
    co_await bindAndEnable(attempt, postFeatures);
}

// Loops over any number of challenges until success or failure. The namespace picks the protocol:
// the element names are shared by SASL and SASL2, so an element from the other one is rejected
// first.
asio::awaitable<Element> Connection::exchangeSasl(const std::shared_ptr<Attempt>& attempt,
                                                  SaslMechanism& mechanism, std::string_view saslNs) {
    const SaslCredentials credentials{options_.username, options_.password};
    for (;;) {
        auto element = co_await nextElement(attempt, options_.timeouts.negotiationStep);
        if (element.ns() != saslNs) throw Error("StreamError", "unexpected element during authentication");
        if (element.name() == "challenge") {
            mechanism.challenge(decodeSaslPayload(element.text()));
            auto reply = co_await mechanism.response(credentials);
            if (!isCurrent(attempt)) throw cancelled();
            writeRaw(buildSaslResponse(saslNs, reply));
        } else if (element.name() == "success") {
            // The mechanism sees the server's final data before the element is returned. An
            // exception from it therefore ends the negotiation even though the server reported
            // success.
            mechanism.success(successData(element));
            co_return element;
        } else if (element.name() == "failure") {
            throw saslFailureOf(element);
        } else if (element.name() == "continue" && saslNs == ns::sasl2) {
            throw Error("SASLError", "SASL continue is not supported yet");
        } else {
            throw Error("StreamError", "unexpected element during authentication: " + element.name());
        }
    }
}

asio::awaitable<void> Connection::bindAndEnable(const std::shared_ptr<Attempt>& attempt,
                                                const Element& features) {
    const bool smOffered = features.findChild("sm", ns::streamManagement) != nullptr;
    if (smOffered && streamManagement_.canResume()) {
        // Resuming takes the place of binding, so it is tried first. A refusal returns false and
        // the same stream goes on to bind.
        if (co_await resumeLegacy(attempt)) {
            goOnline(true);
            co_return;
        }
    }
    streamManagement_.beginFreshSession();
    co_await bindLegacy(attempt, features);
    // Enabling follows binding because stream management can only be enabled once a resource is
    // bound. goOnline comes last, when features_ is complete and held stanzas can be delivered.
    if (smOffered) co_await enableLegacy(attempt);
    goOnline(false);
}

// Returns error replies as well as results; the caller decides what an error means. The timeout
// applies to each element, so it starts anew after an unrelated one.
asio::awaitable<Element> Connection::awaitIqReply(const std::shared_ptr<Attempt>& attempt,
                                                  const std::string& id) {
    for (;;) {
        auto element = co_await nextElement(attempt, options_.timeouts.negotiationStep);
        // The type is checked too, because an IQ request from the server could carry the same id
        // and is no reply.
        if (element.is("iq", ns::client) && element.attribute("id") == id &&
            (element.attribute("type") == "result" || element.attribute("type") == "error")) {
            co_return element;
        }
        // Stanzas can arrive before the session is online. They are kept in order of arrival;
        // other elements are dropped.
        if (isStanza(element)) heldStanzas_.push_back(std::move(element));
    }
}

asio::awaitable<void> Connection::bindLegacy(const std::shared_ptr<Attempt>& attempt,
                                             const Element& features) {
    if (features.findChild("bind", ns::bind) == nullptr)
        throw Error("StreamError", "the server offers no resource binding");
    auto id = newUuidV4();
    writeRaw(buildBindRequest(id, options_.resource));
    auto reply = co_await awaitIqReply(attempt, id);
    bindJid(parseBindReply(reply));

    if (sessionRequired(features)) {
        // A fresh id keeps a late answer to the bind request from being taken for this one.
        auto sessionId = newUuidV4();
        writeRaw(buildSessionRequest(sessionId));
        auto sessionReply = co_await awaitIqReply(attempt, sessionId);
        if (sessionReply.attribute("type") == "error") throw stanzaErrorOf(sessionReply);
    }
}

asio::awaitable<bool> Connection::resumeLegacy(const std::shared_ptr<Attempt>& attempt) {
    // The inbound count tells the server how far this side got. With a count of 7, it sends again
    // from the eighth stanza on.
    writeRaw(makeResume(streamManagement_.resumeId(), streamManagement_.inboundCount()));
    for (;;) {
        auto element = co_await nextElement(attempt, options_.timeouts.negotiationStep);
        if (element.is("resumed", ns::streamManagement)) {
            streamResumed(parseStanzaCount(element.attribute("h")));
            co_return true;
        }
        if (element.is("failed", ns::streamManagement)) {
            log::info(TAG, "stream resumption refused; starting a new session");
            applyServerCount(parseStanzaCount(element.attribute("h")));
            streamManagement_.beginFreshSession();
            co_return false;
        }
        if (isStanza(element)) heldStanzas_.push_back(std::move(element));
    }
}

// A refusal is not an error: the session goes online with features_.streamManagement still false,
// and sent stanzas are never confirmed.
asio::awaitable<void> Connection::enableLegacy(const std::shared_ptr<Attempt>& attempt) {
    writeRaw(makeEnable());
    for (;;) {
        auto element = co_await nextElement(attempt, options_.timeouts.negotiationStep);
        if (element.is("enabled", ns::streamManagement)) {
            streamManagementEnabled(parseEnabled(element));
            co_return;
        }
        if (element.is("failed", ns::streamManagement)) {
            log::warn(TAG, "the server refused stream management");
            co_return;
        }
        if (isStanza(element)) heldStanzas_.push_back(std::move(element));
    }
}

void Connection::bindJid(const std::string& jid) {
    // Parsed first, so if parsing throws, both members keep their former values and never describe
    // different sessions.
    boundJid_ = parseBoundJid(jid);
    jid_ = jid;
}

void Connection::streamManagementEnabled(const StreamManagementGrant& grant) {
    streamManagement_.enable(grant);
    features_.streamManagement = true;
    // A server may enable stream management without allowing resumption; an empty resume id means
    // just that.
    features_.resumable = !grant.resumeId.empty();
    features_.smLocation = grant.location;
    features_.smMaxSeconds = grant.maxSeconds;
}

void Connection::streamResumed(std::optional<std::uint32_t> h) {
    // Whatever the server has not acknowledged goes out again, in order.
    applyServerCount(h);
    // The count is passed as nullopt because applyServerCount has already used it. With five
    // stanzas unacknowledged and a count that confirms three, two are left to write again.
    auto again = streamManagement_.resumed(std::nullopt);
    for (const auto& stanza : again) writeRaw(stanza);
    // negotiate reset features_, and a resumed stream gets no new grant, so these flags are set
    // here.
    features_.streamManagement = true;
    features_.resumable = true;
    features_.resumed = true;
    log::info(TAG, "stream resumed; resent " + std::to_string(again.size()) + " stanza(s)");
}

}  // namespace veltra::xmpp
