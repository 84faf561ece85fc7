#pragma once
// The page's view of conversations: JSON with lowerCamelCase names.
//
// Media bytes never appear here: a message says `hasMedia` and, rendered for
// its conversation, carries `mediaSource`, the handle the page loads the bytes
// by (see media_handles.hpp). Absent optional fields are left out.
//
// A delta {seq, reset, order?, removedConversations, conversations,
// removedMessages: {jid: [id]}, messages: {jid: [message]}} carries only what
// changed; `order` is present only when the display order changed. Each delta's seq is
// the previous one's + 1; a page that sees a gap asks for the snapshot
// {seq, order, conversations, messages: {jid: [message]}}, whose seq is the
// last delta's, and applies the deltas after it.

#include "client/messaging/model/conversation_model.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace veltra::messaging {

// `conversation` empty: without `mediaSource`.
nlohmann::json messageJson(const ChatMessage& message, std::string_view conversation = {});
// The conversation without its messages.
nlohmann::json conversationHeaderJson(const Conversation& conversation);
nlohmann::json deltaJson(const ConversationDelta& delta);
// With `newestOnly`, each conversation carries only its newest message (what a list shows); the page
// asks for a conversation's messages when it opens it.
nlohmann::json snapshotJson(const ConversationSnapshot& snapshot, bool newestOnly = false);
// Every held message of the conversation, in display order.
nlohmann::json messageListJson(const Conversation& conversation);

// Text for the page. Bytes that are not UTF-8 (a damaged stored row) become
// U+FFFD instead of failing the whole event.
std::string jsonText(const nlohmann::json& value);

}  // namespace veltra::messaging
