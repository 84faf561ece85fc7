#pragma once
// Where the conversation model sends its store writes. The model calls these
// synchronously, in the order its changes happen; an implementation queues
// them (StorePersist) or records them (tests). Each call is the narrowest
// write that covers the change: a status or read mark never rewrites the
// message's body or media.

#include "store/records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace veltra::messaging {

class PersistSink {
public:
    virtual ~PersistSink() = default;

    // A new message, or one whose content changed.
    virtual void saveMessage(const store::MessageRow& row) = 0;
    virtual void updateStatus(const store::MessageKey& key, std::string_view status) = 0;
    // Received messages of one conversation and author now carry the read mark.
    virtual void setMarkedRead(const std::string& chatId, const std::string& sender,
                               const std::vector<std::string>& ids) = 0;
    virtual void saveTombstone(const store::TombstoneRow& row) = 0;
    virtual void deleteChat(const std::string& chatId) = 0;
    // The conversation's messages up to that time; later ones and the reading state stay.
    virtual void deleteChatUpTo(const std::string& chatId, std::int64_t upToTimestamp) = 0;
    // The conversation's unread count or its first new message changed.
    virtual void saveReadingState(const store::ReadingState& state) = 0;
};

// Writes nothing: for a model that only lives in memory.
class NoPersistence final : public PersistSink {
public:
    void saveMessage(const store::MessageRow&) override {}
    void updateStatus(const store::MessageKey&, std::string_view) override {}
    void setMarkedRead(const std::string&, const std::string&, const std::vector<std::string>&) override {}
    void saveTombstone(const store::TombstoneRow&) override {}
    void deleteChat(const std::string&) override {}
    void deleteChatUpTo(const std::string&, std::int64_t) override {}
    void saveReadingState(const store::ReadingState&) override {}
};

}  // namespace veltra::messaging
