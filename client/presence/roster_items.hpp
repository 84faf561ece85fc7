#pragma once
// The roster (RFC 6121): the request for it, the items of a reply or a push, and which
// pushes the user's own server may send.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xmpp/jid.hpp"
#include "xmpp/xml.hpp"

namespace veltra::presence {

struct RosterItem {
    std::string jid;                    // normalised bare JID
    std::optional<std::string> name;    // absent when missing or empty
    std::string subscription = "none";  // none, to, from, both, remove
    bool askSubscribe = false;          // the user's own request for the contact's presence is pending

    bool operator==(const RosterItem&) const = default;

    // The user asked for this contact's presence (or has it).
    bool userAsked() const { return askSubscribe || subscription == "to" || subscription == "both"; }
    bool removed() const { return subscription == "remove"; }
};

// <query xmlns="jabber:iq:roster"/>, the child of the roster get.
xmpp::Element buildRosterQuery();

struct RosterReading {
    std::vector<RosterItem> items;  // in document order
    // Why items were left out (a JID that is no bare JID), one short text each.
    std::vector<std::string> skipped;
};

// The items of the `query` child of a roster reply or push; nothing when the IQ has none.
std::optional<RosterReading> readRosterItems(const xmpp::Element& iq);

// A push comes from the user's own account: no `from`, or the user's bare JID.
bool isFromOwnAccount(const xmpp::Element& iq, const xmpp::Jid& ownBareJid);

// The empty result that acknowledges a push.
xmpp::Element rosterPushResult(const xmpp::Element& push);

// The display name of a contact without one: the local part of its bare JID (the whole JID
// when it has none).
std::string localPartName(std::string_view bareJid);

}  // namespace veltra::presence
