/*
 * Keeps the queue of sent stanzas in step with the server's acknowledgements, and builds and reads
 * the elements that carry the counts. After enable, recordSent appends copies to unacked_, and
 * applyAck takes them off the front as h advances from acknowledged_. After a lost connection,
 * either resumed returns what is left, or beginFreshSession moves its messages to toResend_, which
 * takeMessagesToResend empties and keepForResend refills. enable clears unacked_, so
 * beginFreshSession has to come before it.
 */
#include "xmpp/stream_management.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "xmpp/namespaces.hpp"

namespace veltra::xmpp {

namespace {

bool isStanza(const Element& element) {
    return element.ns() == ns::client &&
           (element.name() == "message" || element.name() == "presence" || element.name() == "iq");
}

}  // namespace

std::optional<std::uint32_t> parseStanzaCount(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text such as "12a"; "4294967296" fails through ec as out of
    // range.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

StreamManagementGrant parseEnabled(const Element& enabled) {
    StreamManagementGrant grant;
    const auto& resume = enabled.attribute("resume");
    // Without a granted resume the id is dropped, so canResume stays false even when the server
    // sent one.
    if (resume == "true" || resume == "1") grant.resumeId = enabled.attribute("id");
    grant.location = enabled.attribute("location");
    if (auto max = parseStanzaCount(enabled.attribute("max"))) {
        // A max of 3000000000 does not fit an int and becomes 2147483647; an unreadable one leaves
        // 0.
        grant.maxSeconds = *max > 0x7fffffffu ? 0x7fffffff : static_cast<int>(*max);
    }
    return grant;
}

Element makeEnable() {
    Element enable("enable", std::string(ns::streamManagement));
    enable.setAttribute("resume", "true");
    return enable;
}

Element makeResume(const std::string& resumeId, std::uint32_t handled) {
    Element resume("resume", std::string(ns::streamManagement));
    resume.setAttribute("previd", resumeId);
    resume.setAttribute("h", std::to_string(handled));
    return resume;
}

Element makeAckRequest() {
    return Element("r", std::string(ns::streamManagement));
}

Element makeAck(std::uint32_t handled) {
    Element answer("a", std::string(ns::streamManagement));
    answer.setAttribute("h", std::to_string(handled));
    return answer;
}

void StreamManagement::enable(const StreamManagementGrant& grant) {
    active_ = true;
    resumeId_ = grant.resumeId;
    inbound_ = 0;
    acknowledged_ = 0;
    unacked_.clear();
}

void StreamManagement::countInbound() noexcept {
    if (active_) ++inbound_;  // wraps at 2^32
}

void StreamManagement::recordSent(const Element& stanza) {
    // The server's h counts only stanzas, so queuing an <r/> or <a/> would shift every later
    // acknowledgement.
    if (active_ && isStanza(stanza)) unacked_.push_back(stanza);
}

AckOutcome StreamManagement::applyAck(std::uint32_t h) {
    // Distances between counts are taken modulo 2^32; one of more than half
    // the range means h lies behind the base.
    const std::uint32_t ahead = h - acknowledged_;
    AckOutcome outcome;
    // With base 4294967295, h = 1 gives ahead = 2: two stanzas, counted across the wrap. With base
    // 5, h = 3 gives 4294967294, so it is stale, and queue and base stay as they were.
    if (ahead > 0x80000000u) {
        outcome.kind = AckOutcome::Kind::stale;
        return outcome;
    }
    if (ahead > unacked_.size()) {
        // The server counted more than was sent. Its count is the one the
        // next acknowledgements follow, so it becomes the base.
        outcome.kind = AckOutcome::Kind::overshoot;
        outcome.acknowledged = unacked_.size();
        outcome.stanzas.assign(std::make_move_iterator(unacked_.begin()),
                               std::make_move_iterator(unacked_.end()));
        unacked_.clear();
        acknowledged_ = h;
        return outcome;
    }
    outcome.acknowledged = ahead;
    const auto end = unacked_.begin() + static_cast<std::ptrdiff_t>(ahead);
    outcome.stanzas.assign(std::make_move_iterator(unacked_.begin()), std::make_move_iterator(end));
    // The front elements have just been moved from, so they must leave the queue before anything
    // reads it again.
    unacked_.erase(unacked_.begin(), unacked_.begin() + static_cast<std::ptrdiff_t>(ahead));
    acknowledged_ = h;
    return outcome;
}

std::vector<Element> StreamManagement::resumed(std::optional<std::uint32_t> h) {
    if (h) applyAck(*h);
    active_ = true;
    // These are copies, since the originals stay in unacked_; passing them to recordSent would
    // queue them twice.
    return std::vector<Element>(unacked_.begin(), unacked_.end());
}

void StreamManagement::beginFreshSession(std::optional<std::uint32_t> h) {
    // h has to be applied before the loop and the reset: messages it covers were handled by the
    // server and must not go out again.
    if (h) applyAck(*h);
    for (auto& stanza : unacked_) {
        if (stanza.name() == "message") toResend_.push_back(std::move(stanza));
    }
    unacked_.clear();
    active_ = false;
    resumeId_.clear();
    inbound_ = 0;
    acknowledged_ = 0;
}

std::vector<Element> StreamManagement::takeMessagesToResend() {
    auto messages = std::move(toResend_);
    toResend_.clear();
    return messages;
}

void StreamManagement::keepForResend(std::vector<Element> messages) {
    // Putting back [A, B] while C waits gives [A, B, C], so the older messages still go out first.
    messages.insert(messages.end(), std::make_move_iterator(toResend_.begin()),
                    std::make_move_iterator(toResend_.end()));
    toResend_ = std::move(messages);
}

bool StreamManagement::holdsMessage(const std::string& stanzaId) const {
    const auto same = [&stanzaId](const Element& stanza) {
        return stanza.name() == "message" && stanza.attribute("id") == stanzaId;
    };
    // Messages handed out by takeMessagesToResend are in neither list until they are recorded as
    // sent or put back.
    return std::ranges::any_of(unacked_, same) || std::ranges::any_of(toResend_, same);
}

void StreamManagement::clear() {
    active_ = false;
    resumeId_.clear();
    inbound_ = 0;
    acknowledged_ = 0;
    unacked_.clear();
    toResend_.clear();
}

}  // namespace veltra::xmpp
