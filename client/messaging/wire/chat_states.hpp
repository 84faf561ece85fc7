#pragma once
// Chat states (XEP-0085): the typing state a message announces, and the chat-state
// message this client sends.

#include <optional>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

enum class ChatState { active, composing, paused, inactive };

// "active", "composing", "paused", "inactive".
std::string_view chatStateName(ChatState state) noexcept;

// The state with this name; nullopt for "gone" and anything else.
std::optional<ChatState> chatStateFromName(std::string_view name) noexcept;

// The first of composing, paused, active, inactive (in that order) that the message holds;
// nullopt when it holds none of them ("gone" is not a state here).
std::optional<ChatState> readChatState(const xmpp::Element& message);

// <message type="chat" to="..."><composing xmlns="urn:xmpp:chatstates"/></message>
// with the element named after the state.
xmpp::Element buildChatStateMessage(std::string_view to, ChatState state);

}  // namespace veltra::messaging
