#pragma once
// The user's changes to a contact: renaming it and removing it from the roster (RFC 6121
// roster sets) and blocking it (XEP-0191 blocking command), as IQ children to send and the
// blocklist as the server reports it.

#include <optional>
#include <string>
#include <vector>

#include "xmpp/xml.hpp"

namespace veltra::presence {

inline constexpr std::size_t MAX_CONTACT_NAME_BYTES = 200;

// <query xmlns="jabber:iq:roster"><item jid="…" name="…"/></query>; an empty name clears it.
xmpp::Element buildRosterRename(const std::string& bareJid, const std::string& name);
// <query xmlns="jabber:iq:roster"><item jid="…" subscription="remove"/></query>: the server
// ends the subscriptions both ways.
xmpp::Element buildRosterRemoval(const std::string& bareJid);
// <block xmlns="urn:xmpp:blocking"><item jid="…"/></block>, and <unblock …> likewise.
xmpp::Element buildBlock(const std::string& bareJid);
xmpp::Element buildUnblock(const std::string& bareJid);
// <blocklist xmlns="urn:xmpp:blocking"/>, the child of the blocklist get.
xmpp::Element buildBlocklistQuery();

// The normalised bare JIDs of a blocklist reply, in document order; items that are no bare
// JID are left out. Nothing when the reply has no blocklist.
std::optional<std::vector<std::string>> readBlocklist(const xmpp::Element& iq);

// A change of the blocklist the server pushes to every session of the account: <block> or
// <unblock> with the JIDs it names; an <unblock/> without items unblocks everyone.
struct BlocklistPush {
    bool blocked = false;
    bool everyone = false;
    std::vector<std::string> jids;  // normalised bare JIDs; items that are none are left out
};

// Nothing when the IQ carries neither.
std::optional<BlocklistPush> readBlocklistPush(const xmpp::Element& iq);

// A contact name as the user typed it: trimmed; refused (veltra::Error with a readable
// text) when longer than MAX_CONTACT_NAME_BYTES or not UTF-8.
std::string contactNameFrom(const std::string& typed);

}  // namespace veltra::presence
