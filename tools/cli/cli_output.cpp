/*
 * Shapes events, messages and conversations into JSON values and prints them. The shaping
 * functions touch no shared state; only LinePrinter::text takes the lock, and it holds it over
 * both write and flush.
 */
#include "tools/cli/cli_output.hpp"

#include <iostream>

#include "client/messaging/model/conversation_json.hpp"

namespace veltra::cli {

namespace {
// Bytes that are not UTF-8 (a damaged stored row) print as U+FFFD instead of ending the run.
std::string dumpLine(const nlohmann::json& value) {
    // An indent of -1 puts the whole value on one line, and line breaks inside strings are
    // escaped, so one value is one line.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void LinePrinter::json(const nlohmann::json& value) {
    text(dumpLine(value));
}

void LinePrinter::text(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::cout << line << '\n' << std::flush;
}

nlohmann::json eventLine(const session::Event& event) {
    return {{"event", event.name}, {"data", event.payload.value()}};
}

nlohmann::json messageLine(const std::string& peer, const messaging::ChatMessage& message) {
    auto line = messaging::messageJson(message);
    line["peer"] = peer;
    return line;
}

nlohmann::json conversationLine(const messaging::Conversation& conversation) {
    auto line = messaging::conversationHeaderJson(conversation);
    line["messages"] = conversation.messages.size();
    return line;
}

}  // namespace veltra::cli
