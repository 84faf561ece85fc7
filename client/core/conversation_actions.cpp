/*
 * Applies a user's action to the messaging model first and tells listeners after that.
 */
#include "client/core/conversation_actions.hpp"

namespace veltra::core {

void openConversation(CoreParts& parts, const std::string& bareJid) {
    auto& model = parts.messaging->model();
    if (!model.conversation(bareJid)) {
        model.ensureConversation(bareJid);
        parts.messaging->changed();
    }
    parts.messaging->setActiveConversation(bareJid);
    // Emitted last, so the model already holds the conversation that the event names.
    parts.client->emit("focus-conversation", nlohmann::json(bareJid));
}

void clearNewMessages(CoreParts& parts, const std::string& bareJid) {
    parts.messaging->model().clearNewMessages(bareJid);
    parts.messaging->changed();
}

}  // namespace veltra::core
