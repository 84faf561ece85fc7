#pragma once
// A sink that records the model's store writes as short lines, and builders
// for the messages of a conversation between the user and Bob.

#include "client/messaging/model/conversation_model.hpp"

#include <string>
#include <vector>

namespace veltra::messaging::testing {

inline const std::string ME = "me@example.org";
inline const std::string BOB = "bob@example.org";
inline const std::string CAROL = "carol@example.org";

// Lines such as "saveMessage m1 bob@example.org", "updateStatus m1 read",
// "setMarkedRead bob@example.org b1,b2", "saveTombstone m1",
// "deleteChat bob@example.org", "deleteChatUpTo bob@example.org 1000".
class RecordingSink final : public PersistSink {
public:
    void saveMessage(const store::MessageRow& row) override {
        writes.push_back("saveMessage " + row.id + " " + row.chat_id);
        rows.push_back(row);
    }
    void updateStatus(const store::MessageKey& key, std::string_view status) override {
        writes.push_back("updateStatus " + key.id + " " + std::string(status));
    }
    void setMarkedRead(const std::string& chatId, const std::string&,
                       const std::vector<std::string>& ids) override {
        std::string joined;
        for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
        writes.push_back("setMarkedRead " + chatId + " " + joined);
    }
    void saveTombstone(const store::TombstoneRow& row) override {
        writes.push_back("saveTombstone " + row.id);
    }
    void deleteChat(const std::string& chatId) override { writes.push_back("deleteChat " + chatId); }
    void deleteChatUpTo(const std::string& chatId, std::int64_t upToTimestamp) override {
        writes.push_back("deleteChatUpTo " + chatId + " " + std::to_string(upToTimestamp));
    }
    // Kept apart from `writes`: most cases look at message writes only.
    void saveReadingState(const store::ReadingState& state) override { readingStates.push_back(state); }

    std::vector<std::string> take() { return std::exchange(writes, {}); }

    std::vector<std::string> writes;
    std::vector<store::MessageRow> rows;
    std::vector<store::ReadingState> readingStates;
};

// Bob's message to the user.
inline ChatMessage fromBob(std::string id, std::string body, std::int64_t timestamp = 1000) {
    ChatMessage message;
    message.id = std::move(id);
    message.from = BOB;
    message.to = ME;
    message.body = std::move(body);
    message.timestamp = timestamp;
    message.status = DeliveryStatus::delivered;
    return message;
}

// The user's message to Bob.
inline ChatMessage toBob(std::string id, std::string body, std::int64_t timestamp = 1000) {
    ChatMessage message;
    message.id = std::move(id);
    message.from = ME;
    message.to = BOB;
    message.body = std::move(body);
    message.timestamp = timestamp;
    message.status = DeliveryStatus::sending;
    return message;
}

inline ChatMessage withOrigin(ChatMessage message, std::string originId) {
    message.originId = std::move(originId);
    return message;
}

inline std::vector<std::string> bodies(const ConversationPtr& conversation) {
    std::vector<std::string> result;
    if (!conversation) return result;
    for (const auto& message : conversation->messages) result.push_back(message->body);
    return result;
}

inline std::vector<std::string> ids(const ConversationPtr& conversation) {
    std::vector<std::string> result;
    if (!conversation) return result;
    for (const auto& message : conversation->messages) result.push_back(message->id);
    return result;
}

// "id|author|body|status|editOf" per message, author as its local part.
inline std::vector<std::string> describe(const ConversationPtr& conversation) {
    std::vector<std::string> result;
    if (!conversation) return result;
    for (const auto& message : conversation->messages) {
        result.push_back(message->id + "|" + message->from.substr(0, message->from.find('@')) + "|" +
                         message->body + "|" + std::string(statusText(message->status)) + "|" +
                         message->editOf.value_or(""));
    }
    return result;
}

// A model with the user's JID known and a recording sink.
struct ModelFixture {
    ModelFixture() { model.setOwnJid(ME); }
    RecordingSink sink;
    ConversationModel model{sink};
};

}  // namespace veltra::messaging::testing
