#pragma once
// Conversation: one chat, an immutable value held by ConversationPtr. Its
// key is the peer's normalised bare JID (the user's own for notes to self).

#include "client/messaging/model/message_list.hpp"

#include <memory>
#include <optional>
#include <string>

namespace veltra::messaging {

// The peer's presence as last seen; for the notes-to-self conversation, the
// user's own. Absent values are empty optionals.
struct PresenceFields {
    bool online = false;
    std::string statusType;
    std::optional<std::string> standardType;
    std::optional<std::string> statusText;
    std::optional<std::string> xstatusId;
    std::optional<bool> xstatusBirthday;
    std::optional<std::string> xstatusDesc;

    bool operator==(const PresenceFields&) const = default;
};

struct Conversation {
    std::string jid;
    std::string name;
    MessageList messages;
    int unread = 0;  // received while not on screen and not yet read
    bool typing = false;
    PresenceFields presence;
};

using ConversationPtr = std::shared_ptr<const Conversation>;

}  // namespace veltra::messaging
