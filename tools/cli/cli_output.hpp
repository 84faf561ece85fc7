#pragma once
// What veltra-cli writes on standard output: one line per value, flushed at once, so a
// script reads each line as it comes. Lines written from several threads never mix.

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "client/messaging/model/chat_message.hpp"
#include "client/messaging/model/conversation.hpp"
#include "client/session/client_runner.hpp"

namespace veltra::cli {

class LinePrinter {
public:
    void json(const nlohmann::json& value);
    void text(const std::string& line);

private:
    std::mutex mutex_;
};

// {"event": name, "data": payload}
nlohmann::json eventLine(const session::Event& event);
// The message as the interface sees it, plus "peer" (the conversation's JID).
nlohmann::json messageLine(const std::string& peer, const messaging::ChatMessage& message);
// The conversation without its messages, plus "messages" (how many are held).
nlohmann::json conversationLine(const messaging::Conversation& conversation);

}  // namespace veltra::cli
