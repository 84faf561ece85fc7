#pragma once
// Message replies (XEP-0461): the message a reply answers, and the `reply` element this
// client puts in a reply's payload.

#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

struct ReplyReference {
    std::string id;                 // the `id` of the message answered
    std::optional<std::string> to;  // the answered message's author, when given (not validated)

    bool operator==(const ReplyReference&) const = default;
};

// The message's `reply`; nullopt without one, or when its id is empty or longer than
// MAX_ID_BYTES. A `to` that is empty or longer than MAX_JID_BYTES reads as absent.
std::optional<ReplyReference> readReply(const xmpp::Element& message);

// <reply xmlns="urn:xmpp:reply:0" id="..."/>
xmpp::Element buildReply(std::string_view repliedId);

}  // namespace veltra::messaging
