/*
 * Maps a message to its database row and back, and its status and encryption to their stored
 * forms. The two directions are not exact mirrors: a field that is not stored, such as isNew,
 * failureReason or arrival, comes back with its default, and inline media comes back as a flag
 * without its data.
 */
#include "client/messaging/model/chat_message.hpp"

#include <array>

namespace veltra::messaging {
namespace {

// The position of each text is the number of its DeliveryStatus, and both statusText and
// parseStatus depend on that. Rows hold these texts, so a changed one would make fromRow read
// older rows as delivered.
constexpr std::array<std::string_view, 5> STATUS_TEXTS = {"sending", "sent", "delivered", "read", "failed"};

}  // namespace

Encryption encryptionOf(std::optional<bool> stored) {
    if (!stored) return Encryption::unknown;
    return *stored ? Encryption::openpgp : Encryption::plain;
}

std::string_view statusText(DeliveryStatus status) {
    return STATUS_TEXTS[static_cast<std::size_t>(status)];
}

std::optional<DeliveryStatus> parseStatus(std::string_view text) {
    // The match is exact, case included: "read" is found at index 3 and becomes
    // DeliveryStatus::read, while "Read" gives nothing.
    for (std::size_t index = 0; index < STATUS_TEXTS.size(); ++index) {
        if (STATUS_TEXTS[index] == text) return static_cast<DeliveryStatus>(index);
    }
    return std::nullopt;
}

store::MessageRow toRow(const ChatMessage& message, std::string_view chatId) {
    store::MessageRow row;
    row.id = message.id;
    // The conversation comes from the caller, not from message.to, which is not written.
    row.chat_id = std::string(chatId);
    row.sender = message.from;
    row.body = message.body;
    row.timestamp = message.timestamp;
    row.status = std::string(statusText(message.status));
    row.reply_to = message.replyTo;
    row.edit_of = message.editOf;
    row.marked_read = message.markedRead;
    row.media_mime = message.mediaMime;
    row.media_duration = message.mediaDuration;
    // Filled only while the message still carries its base64; a record that has just mediaInline
    // set puts no data in the row.
    row.media_data = message.mediaData;
    row.media_size = message.mediaSize;
    row.media_url = message.mediaUrl;
    row.media_kind = message.mediaKind;
    row.media_name = message.mediaName;
    row.origin_id = message.originId;
    row.deleted = message.deleted;
    // Plain is written as false and openpgp as true; for unknown the field is left unset, so no
    // guess gets stored as a fact.
    if (message.encryption != Encryption::unknown) row.encrypted = message.encryption == Encryption::openpgp;
    row.notice = message.notice;
    row.signature_unverified = message.signatureUnverified;
    return row;
}

ChatMessage fromRow(const store::MessageRow& row) {
    ChatMessage message;
    message.id = row.id;
    message.originId = row.origin_id;
    message.from = row.sender;
    message.to = row.chat_id;
    message.body = row.body;
    message.timestamp = row.timestamp;
    // Rows written by older builds may hold no status; received messages
    // start out delivered.
    message.status = parseStatus(row.status).value_or(DeliveryStatus::delivered);
    message.undecryptable = row.body == UNDECRYPTABLE_BODY;
    message.replyTo = row.reply_to;
    message.editOf = row.edit_of;
    message.deleted = row.deleted;
    message.markedRead = row.marked_read;
    message.mediaKind = row.media_kind;
    message.mediaName = row.media_name;
    message.mediaMime = row.media_mime;
    message.mediaDuration = row.media_duration;
    // Only the fact that the store has the bytes is read; mediaData stays empty, and hasMedia()
    // still answers true through this flag.
    message.mediaInline = row.media_inline;
    message.mediaSize = row.media_size;
    message.mediaUrl = row.media_url;
    message.encryption = encryptionOf(row.encrypted);
    message.notice = row.notice;
    message.signatureUnverified = row.signature_unverified;
    return message;
}

}  // namespace veltra::messaging
