#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/messaging/wire/chat_states.hpp"
#include "tests/client/messaging/wire/wire_fixtures.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {
namespace {

using testing::messageWith;

TEST(ChatStates, ReadsTheFirstStateInFixedOrder) {
    const std::vector<std::pair<std::string, std::optional<ChatState>>> cases{
        {"<composing xmlns='urn:xmpp:chatstates'/>", ChatState::composing},
        {"<paused xmlns='urn:xmpp:chatstates'/>", ChatState::paused},
        {"<active xmlns='urn:xmpp:chatstates'/>", ChatState::active},
        {"<inactive xmlns='urn:xmpp:chatstates'/>", ChatState::inactive},
        {"<body>hi</body><active xmlns='urn:xmpp:chatstates'/>", ChatState::active},
        // Composing outranks whatever comes before it in the stanza.
        {"<active xmlns='urn:xmpp:chatstates'/><composing xmlns='urn:xmpp:chatstates'/>",
         ChatState::composing},
        {"<inactive xmlns='urn:xmpp:chatstates'/><paused xmlns='urn:xmpp:chatstates'/>", ChatState::paused},
        {"<gone xmlns='urn:xmpp:chatstates'/>", std::nullopt},
        {"<gone xmlns='urn:xmpp:chatstates'/><paused xmlns='urn:xmpp:chatstates'/>", ChatState::paused},
        // Other clients use the namespace XEP-0085 registers; the fixed order holds across both.
        {"<composing xmlns='http://jabber.org/protocol/chatstates'/>", ChatState::composing},
        {"<paused xmlns='http://jabber.org/protocol/chatstates'/>", ChatState::paused},
        {"<active xmlns='urn:xmpp:chatstates'/><composing xmlns='http://jabber.org/protocol/chatstates'/>",
         ChatState::composing},
        {"<gone xmlns='http://jabber.org/protocol/chatstates'/>", std::nullopt},
        {"<composing xmlns='http://jabber.org/protocol/chatstates#x'/>", std::nullopt},
        {"<composing xmlns='urn:xmpp:chat-markers:0'/>", std::nullopt},
        {"<composing/>", std::nullopt},
        {"<typing xmlns='urn:xmpp:chatstates'/>", std::nullopt},
        {"<x xmlns='urn:other'><composing xmlns='urn:xmpp:chatstates'/></x>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [children, expected] : cases) {
        EXPECT_EQ(readChatState(messageWith(children)), expected) << children;
    }
}

TEST(ChatStates, NamesMapBothWays) {
    for (ChatState state :
         {ChatState::active, ChatState::composing, ChatState::paused, ChatState::inactive}) {
        EXPECT_EQ(chatStateFromName(chatStateName(state)), state) << chatStateName(state);
    }
    for (std::string_view name : {"gone", "", "Composing", "composing "}) {
        EXPECT_EQ(chatStateFromName(name), std::nullopt) << name;
    }
}

TEST(ChatStates, MessageIsOfTypeChatWithTheStateElement) {
    const std::vector<std::pair<ChatState, std::string>> cases{
        {ChatState::composing,
         "<message xmlns=\"jabber:client\" type=\"chat\" to=\"peer@localhost\">"
         "<composing xmlns=\"urn:xmpp:chatstates\"/></message>"},
        {ChatState::paused,
         "<message xmlns=\"jabber:client\" type=\"chat\" to=\"peer@localhost\">"
         "<paused xmlns=\"urn:xmpp:chatstates\"/></message>"},
        {ChatState::active,
         "<message xmlns=\"jabber:client\" type=\"chat\" to=\"peer@localhost\">"
         "<active xmlns=\"urn:xmpp:chatstates\"/></message>"},
    };
    for (const auto& [state, expected] : cases) {
        const xmpp::Element message = buildChatStateMessage("peer@localhost", state);
        EXPECT_EQ(xmpp::serialize(message), expected);
        EXPECT_EQ(readChatState(message), state);
    }
}

}  // namespace
}  // namespace veltra::messaging
