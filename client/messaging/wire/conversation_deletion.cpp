/*
 * Recognises the server's deletion notice and builds the request, both in the conversationDelete
 * namespace. The request's scope is fixed, so callers choose only the conversation.
 */
#include "client/messaging/wire/conversation_deletion.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

std::optional<ConversationDeletedNotice> readConversationDeleted(const xmpp::Element& message) {
    const xmpp::Element* notice = message.findChild("conversation-deleted", xmpp::ns::conversationDelete);
    // The length test has to precede boundedAttribute, which gives nullopt for an oversized id
    // just as for a missing one.
    if (notice == nullptr || attributeTooLong(*notice, "conversation-id", MAX_JID_BYTES)) return std::nullopt;
    return ConversationDeletedNotice{boundedAttribute(*notice, "conversation-id", MAX_JID_BYTES)};
}

xmpp::Element buildDeleteConversationRequest(std::string_view conversationId) {
    xmpp::Element request("delete-conversation", std::string(xmpp::ns::conversationDelete));
    request.setAttribute("conversation-id", std::string(conversationId));
    request.setAttribute("scope", "both");
    return request;
}

}  // namespace veltra::messaging
