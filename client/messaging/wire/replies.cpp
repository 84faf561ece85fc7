/*
 * Converts between a message's `reply` element and the id it answers, with reading strict about
 * that id and lenient about the author.
 */
#include "client/messaging/wire/replies.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

std::optional<ReplyReference> readReply(const xmpp::Element& message) {
    const xmpp::Element* reply = message.findChild("reply", xmpp::ns::reply);
    if (reply == nullptr) return std::nullopt;
    std::optional<std::string> id = boundedAttribute(*reply, "id", MAX_ID_BYTES);
    if (!id) return std::nullopt;
    // A missing or unusable `to` does not void the reply; the id alone is enough to name the
    // message.
    return ReplyReference{std::move(*id), boundedAttribute(*reply, "to", MAX_JID_BYTES)};
}

xmpp::Element buildReply(std::string_view repliedId) {
    xmpp::Element reply("reply", std::string(xmpp::ns::reply));
    reply.setAttribute("id", std::string(repliedId));
    return reply;
}

}  // namespace veltra::messaging
