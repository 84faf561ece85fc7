#pragma once
// Message retractions (XEP-0424, both urn:xmpp:message-retract:0 and :1, with the older
// XEP-0422 `apply-to` wrapper understood): the message a retraction withdraws, the archive's
// tombstone for a withdrawn message, and the retraction this client sends.
//
// An id present but longer than MAX_ID_BYTES makes the element malformed: it is refused,
// never read as a missing id, because the caller's fallback for a missing id would then
// pick another message.

#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

// The id the message retracts. A direct `retract` (in either namespace) with an id wins.
// Without one, an `apply-to` in urn:xmpp:fasten:0 counts only when a `retract` is inside
// it; its own id is the target, or the inner retract's id when it has none. nullopt when
// nothing names a target.
std::optional<std::string> readRetractionTarget(const xmpp::Element& message);

struct ArchiveTombstone {
    std::optional<std::string> retractedId;  // nullopt: the id is missing or empty

    bool operator==(const ArchiveTombstone&) const = default;
};

// The message's `retracted` tombstone (urn:xmpp:message-retract:1); nullopt without one or
// when its id is too long.
std::optional<ArchiveTombstone> readArchiveTombstone(const xmpp::Element& message);

// <message type="chat" to="..." from="...">
//   <retract xmlns="urn:xmpp:message-retract:1" id="..."/><store xmlns="urn:xmpp:hints"/>
// </message>
// The store hint asks the server to archive the retraction, so the user's other devices
// and later archive syncs see it too.
xmpp::Element buildRetraction(std::string_view to, std::string_view from, std::string_view targetId);

}  // namespace veltra::messaging
