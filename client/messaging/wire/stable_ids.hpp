#pragma once
// Unique and stable stanza ids (XEP-0359): the sender's `origin-id`, and the `stanza-id`
// an archive assigned.

#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

// The `id` of the message's `origin-id`; nullopt without one, or when the id is empty or
// longer than MAX_ID_BYTES.
std::optional<std::string> readOriginId(const xmpp::Element& message);

// The `id` of the message's `stanza-id` whose `by` names the given bare JID (compared
// ignoring ASCII case; the caller passes its normalised own bare JID). Stanza ids from
// anybody else are ignored. nullopt when there is none, when its id is empty or too long,
// or when two of them claim that JID: then neither can be told from a forgery.
std::optional<std::string> readStanzaIdBy(const xmpp::Element& message, std::string_view byBareJid);

// <origin-id xmlns="urn:xmpp:sid:0" id="..."/>
xmpp::Element buildOriginId(std::string_view id);

}  // namespace veltra::messaging
