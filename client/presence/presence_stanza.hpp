#pragma once
// Presence stanzas: the user's own announcement, a contact's presence read into the fields
// of a conversation, and the subscription requests and answers.

#include <optional>
#include <string>
#include <string_view>

#include "client/messaging/model/conversation.hpp"
#include "client/presence/xstatus_element.hpp"
#include "xmpp/jid.hpp"
#include "xmpp/xml.hpp"

namespace veltra::presence {

// An announcement of the user's status. Children go out in this order, each only when its
// condition holds: show (not "online"), status (not empty), standard (an id is set), xstatus.
// The stanza has no attributes: no type, no addressee, no priority.
struct OutboundPresence {
    std::string show = "online";
    std::optional<std::string> statusText;
    std::optional<std::string> standardId;
    std::optional<XStatusPart> xstatus;

    bool operator==(const OutboundPresence&) const = default;
};

xmpp::Element buildPresence(const OutboundPresence& presence);

enum class PresenceKind {
    available,  // no type
    unavailable,
    subscribe,   // a request for the user's presence
    subscribed,  // the answers and cancellations: nothing to show
    unsubscribe,
    unsubscribed,
    other,  // error, probe and types nobody defined
};

struct InboundPresence {
    xmpp::Jid from;  // as the stanza gave it (full or bare), normalised
    PresenceKind kind = PresenceKind::other;
    // For available and unavailable: the presence fields of the sender's conversation.
    messaging::PresenceFields fields;
};

// Nothing when the stanza has no `from` or one that is no JID (`reason` says which).
// Available: online; statusType = the catalogue's standard id, else an RFC show value
// (away, chat, dnd, xa), else "online"; statusText = the status text cut to
// MAX_CAPTION_BYTES (absent when empty); the x-status from its element (birthday false
// without it). Unavailable: offline, statusType "offline", nothing else.
std::optional<InboundPresence> readPresence(const xmpp::Element& presence, std::string* reason = nullptr);

// <presence to="bare JID" type="subscribe|subscribed|unsubscribed"/>.
xmpp::Element buildSubscriptionPresence(std::string_view bareJid, std::string_view type);

}  // namespace veltra::presence
