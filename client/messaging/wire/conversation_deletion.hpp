#pragma once
// Whole-conversation deletion (urn:yourapp:conversation-delete:1): the request that asks
// the server to delete a conversation for both participants, and the notice it sends.

#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

struct ConversationDeletedNotice {
    std::optional<std::string> conversationId;  // nullopt when missing or empty: callers decide

    bool operator==(const ConversationDeletedNotice&) const = default;
};

// The message's `conversation-deleted` notice; nullopt without one. A conversation-id over
// MAX_JID_BYTES refuses the notice rather than reading as missing, since a caller's fallback
// for a missing id would pick another conversation.
std::optional<ConversationDeletedNotice> readConversationDeleted(const xmpp::Element& message);

// <delete-conversation xmlns="urn:yourapp:conversation-delete:1" conversation-id="..." scope="both"/>
// The child of an IQ "set" to the user's own bare JID; the conversation id is the peer's bare JID.
xmpp::Element buildDeleteConversationRequest(std::string_view conversationId);

}  // namespace veltra::messaging
