#include "client/messaging/wire/replies.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "client/session/namespaces.hpp"

namespace veltra::messaging {

using session::Namespaces;

std::optional<ReplyReference> readReply(const xmpp::Element& message) {
    const xmpp::Element* reply = message.findChild("reply", Namespaces::reply);
    if (reply == nullptr) return std::nullopt;
    std::optional<std::string> id = boundedAttribute(*reply, "id", MAX_ID_BYTES);
    if (!id) return std::nullopt;
    return ReplyReference{std::move(*id), boundedAttribute(*reply, "to", MAX_JID_BYTES)};
}

xmpp::Element buildReply(std::string_view repliedId) {
    xmpp::Element reply("reply", std::string(Namespaces::reply));
    reply.setAttribute("id", std::string(repliedId));
    return reply;
}

}  // namespace veltra::messaging
