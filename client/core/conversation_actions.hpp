#pragma once
// What the user does to a conversation from outside its view: open it (an xmpp: link, a
// notification's click) and take its new-message marks away. Each changes the model and
// announces the change; call on the core thread.

#include <string>

#include "client/core/core_services.hpp"

namespace veltra::core {

// Makes the conversation the active one (read) and asks the page to select it
// ("focus-conversation"). A link to somebody new opens an empty conversation that asks nothing
// of them until the user writes.
void openConversation(CoreParts& parts, const std::string& bareJid);

// The conversation's messages stop being marked new; the change goes out in the next delta.
void clearNewMessages(CoreParts& parts, const std::string& bareJid);

}  // namespace veltra::core
