/*
 * Translates between the ChatState enum, the element names on the wire and whole messages.
 * chatStateName is the single source of the names, so parsing and building cannot drift apart;
 * both lookups walk READ_ORDER, and a state left out of that array would still be sent but not
 * recognised.
 */
#include "client/messaging/wire/chat_states.hpp"

#include <array>
#include <string>

#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

namespace {

// The order in which a message's states are looked for.
constexpr std::array READ_ORDER{ChatState::composing, ChatState::paused, ChatState::active,
                                ChatState::inactive};

// Other clients send the namespace XEP-0085 registers; this client sends its own table's.
constexpr std::string_view REGISTERED_CHAT_STATES = "http://jabber.org/protocol/chatstates";

}  // namespace

std::string_view chatStateName(ChatState state) noexcept {
    switch (state) {
        case ChatState::active:
            return "active";
        case ChatState::composing:
            return "composing";
        case ChatState::paused:
            return "paused";
        case ChatState::inactive:
            return "inactive";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function, which is undefined.
    return "active";
}

std::optional<ChatState> chatStateFromName(std::string_view name) noexcept {
    for (ChatState state : READ_ORDER) {
        if (chatStateName(state) == name) return state;
    }
    return std::nullopt;
}

std::optional<ChatState> readChatState(const xmpp::Element& message) {
    // Priority goes by state, not by position in the message: with both `active` and `composing`
    // present the result is composing, since each state is tried in both namespaces before the
    // next one.
    for (ChatState state : READ_ORDER) {
        const std::string_view name = chatStateName(state);
        if (message.findChild(name, xmpp::ns::chatStates) != nullptr ||
            message.findChild(name, REGISTERED_CHAT_STATES) != nullptr) {
            return state;
        }
    }
    return std::nullopt;
}

xmpp::Element buildChatStateMessage(std::string_view to, ChatState state) {
    xmpp::Element message = clientMessage();
    message.setAttribute("type", "chat");
    message.setAttribute("to", std::string(to));
    message.addChild(std::string(chatStateName(state)), std::string(xmpp::ns::chatStates));
    return message;
}

}  // namespace veltra::messaging
