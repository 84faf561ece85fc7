#pragma once
// Stream management (XEP-0198) as plain state, without sockets or timers: the
// counts of handled stanzas, the queue of sent stanzas the server has not
// acknowledged yet, and what a resumption or a fresh session does with them.
//
// Every count is a 32-bit number that wraps to 0 after 2^32 - 1, so all
// arithmetic on counts is modulo 2^32.
//
// One session's state never leaks into the next: a session that is not a
// resumption starts from nothing, and the messages the previous session left
// unacknowledged wait for it to be bound, to go out once more (IQs and
// presence belong to the old session and are dropped).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "xmpp/xml.hpp"

namespace veltra::xmpp {

// A count attribute ("h"): a decimal number below 2^32, nothing else.
std::optional<std::uint32_t> parseStanzaCount(const std::string& text);

// What the server's <enabled/> grants.
struct StreamManagementGrant {
    std::string resumeId;  // empty: the stream cannot be resumed
    std::string location;  // where to resume, when the server prefers another place
    int maxSeconds = 0;    // how long the server keeps the session for resumption; 0: unsaid
};
StreamManagementGrant parseEnabled(const Element& enabled);

Element makeEnable();                                                    // <enable resume="true"/>
Element makeResume(const std::string& resumeId, std::uint32_t handled);  // <resume previd h/>
Element makeAckRequest();                                                // <r/>
Element makeAck(std::uint32_t handled);                                  // <a h/>

// What one acknowledgement did.
struct AckOutcome {
    enum class Kind {
        applied,    // h within what was sent
        overshoot,  // h beyond what was sent: everything counts as acknowledged, h becomes the base
        stale,      // h behind an earlier acknowledgement: ignored
    };
    Kind kind = Kind::applied;
    std::size_t acknowledged = 0;  // stanzas taken off the queue
    std::vector<Element> stanzas;  // those stanzas, oldest first
};

class StreamManagement {
public:
    // The server enabled stream management on a fresh session: counts start at 0.
    void enable(const StreamManagementGrant& grant);
    bool active() const noexcept { return active_; }
    // A previous stream that can be resumed.
    bool canResume() const noexcept { return !resumeId_.empty(); }
    const std::string& resumeId() const noexcept { return resumeId_; }

    // Inbound: one more stanza handled (only while active).
    void countInbound() noexcept;
    std::uint32_t inboundCount() const noexcept { return inbound_; }

    // Outbound: a stanza went out (only recorded while active).
    void recordSent(const Element& stanza);
    std::size_t unackedCount() const noexcept { return unacked_.size(); }
    std::uint32_t acknowledgedCount() const noexcept { return acknowledged_; }

    // The server's count of handled stanzas.
    AckOutcome applyAck(std::uint32_t h);

    // The previous stream was resumed: applies h (when given) and returns the
    // stanzas still unacknowledged, to be written again in order. They stay
    // queued until the server acknowledges them.
    std::vector<Element> resumed(std::optional<std::uint32_t> h);

    // A new session begins instead of the previous stream: resumption refused
    // (its h, when given, is applied first), impossible or not offered. The
    // unacknowledged messages join the ones waiting for a bound session; every
    // count and the resumption id are cleared.
    void beginFreshSession(std::optional<std::uint32_t> h = std::nullopt);

    // Hands over, once, the messages waiting for a bound session.
    std::vector<Element> takeMessagesToResend();
    // Puts messages that could not go out back in front of the waiting ones.
    void keepForResend(std::vector<Element> messages);

    // Whether a message with this stanza id is unacknowledged or waiting.
    bool holdsMessage(const std::string& stanzaId) const;

    // Forgets everything, waiting messages included (the user signed out).
    void clear();

private:
    bool active_ = false;
    std::string resumeId_;
    std::uint32_t inbound_ = 0;
    std::uint32_t acknowledged_ = 0;  // the base: the server's h that the queue front follows
    std::deque<Element> unacked_;
    std::vector<Element> toResend_;
};

}  // namespace veltra::xmpp
