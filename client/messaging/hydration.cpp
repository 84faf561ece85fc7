/*
 * Turns stored message rows into ChatMessage records and hands them over one conversation at a
 * time. readStoredHistory gives the store a HistoryReader, which gathers rows in current_ until
 * conversationEnd, then puts them oldest first and posts the batch to the caller's executor, where
 * deliver runs. Each batch is moved into its job, so the two threads share no records under
 * construction.
 */
#include "client/messaging/hydration.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace veltra::messaging {
namespace {

// The row holds views, so a record that outlives it needs its own strings. An absent value stays
// absent and does not become an empty string.
std::optional<std::string> copied(const std::optional<std::string_view>& value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Runs on the store thread: one conversation's rows come newest first.
class HistoryReader final : public store::RecentMessagesVisitor {
public:
    HistoryReader(boost::asio::any_io_executor executor, std::function<void(StoredHistory)> deliver)
        : executor_(std::move(executor)),
          deliver_(std::make_shared<std::function<void(StoredHistory)>>(std::move(deliver))) {}

    void row(const store::MessageRowView& row) override {
        // Messages and positions grow together: index i in both means the same row, so whatever
        // reorders one must reorder the other.
        current_.messages.push_back(recordFromRow(row));
        current_.positions.push_back(row.position);
    }

    void conversationEnd(std::string_view chatId) override {
        std::ranges::reverse(current_.messages);
        std::ranges::reverse(current_.positions);
        current_.conversation = std::string(chatId);
        // Taken before the move below empties current_; it sizes the buffers for the next
        // conversation.
        const std::size_t size = current_.messages.size();
        // The job shares ownership of the callback, so it can still run after the reader is gone.
        boost::asio::post(executor_, [deliver = deliver_, history = std::move(current_)]() mutable {
            (*deliver)(std::move(history));
        });
        // A moved-from batch has no guaranteed content, so it is reset before the next
        // conversation's rows arrive.
        current_ = {};
        current_.messages.reserve(size);
        current_.positions.reserve(size);
    }

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<std::function<void(StoredHistory)>> deliver_;
    StoredHistory current_;
};

}  // namespace

std::shared_ptr<ChatMessage> recordFromRow(const store::MessageRowView& row) {
    auto message = std::make_shared<ChatMessage>();
    message->id = std::string(row.id);
    message->originId = copied(row.origin_id);
    message->from = std::string(row.sender);
    // The conversation's id is stored here whichever side sent the message; the sender is in from.
    message->to = std::string(row.chat_id);
    message->body = std::string(row.body);
    message->timestamp = row.timestamp;
    // Rows written by older builds may hold no status; received messages
    // start out delivered.
    message->status = parseStatus(row.status.value_or("delivered")).value_or(DeliveryStatus::delivered);
    message->undecryptable = row.body == UNDECRYPTABLE_BODY;
    message->replyTo = copied(row.reply_to);
    message->editOf = copied(row.edit_of);
    message->deleted = row.deleted;
    message->markedRead = row.marked_read;
    message->mediaKind = copied(row.media_kind);
    message->mediaName = copied(row.media_name);
    message->mediaMime = copied(row.media_mime);
    message->mediaDuration = row.media_duration;
    message->mediaData = copied(row.media_data);
    message->mediaUrl = copied(row.media_url);
    return message;
}

boost::asio::awaitable<void> readStoredHistory(store::LocalStore& store, int perConversation,
                                               boost::asio::any_io_executor executor,
                                               std::function<void(StoredHistory)> deliver) {
    auto reader = std::make_shared<HistoryReader>(std::move(executor), std::move(deliver));
    // The deliveries are posted before the completion, on the same executor:
    // they have all run when this resumes.
    co_await store.visitRecentMessages(perConversation, std::move(reader));
}

}  // namespace veltra::messaging
