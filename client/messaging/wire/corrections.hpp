#pragma once
// Last message corrections (XEP-0308): the message a correction replaces, and the
// `replace` element this client puts in a correction's payload.

#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

// The `id` of the message's `replace`; nullopt without one, or when the id is empty or
// longer than MAX_ID_BYTES. Whether the correction carries a body is the caller's check.
std::optional<std::string> readCorrectionTarget(const xmpp::Element& message);

// <replace xmlns="urn:xmpp:message-correct:0" id="..."/>
xmpp::Element buildCorrection(std::string_view correctedId);

}  // namespace veltra::messaging
