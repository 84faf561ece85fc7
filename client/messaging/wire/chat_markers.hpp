#pragma once
// Chat markers (XEP-0333), the "displayed" marker only: the message a peer has read up to,
// and the marker this client sends for the last message the user read. Messages are not
// flagged markable; markers are sent and accepted without that flag.

#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

// The id named by the message's `displayed` marker; nullopt without a marker, or when its
// id is missing, empty or longer than MAX_ID_BYTES.
std::optional<std::string> displayedMarkerId(const xmpp::Element& message);

// <message to="..."><displayed xmlns="urn:xmpp:chat-markers:0" id="..."/></message>
xmpp::Element buildDisplayedMarker(std::string_view to, std::string_view displayedId);

}  // namespace veltra::messaging
