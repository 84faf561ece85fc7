#pragma once
// ChatMessage: one message of a conversation, an immutable value held by
// MessagePtr. A change builds a new record; holders of the old one never see
// it change.

#include "store/records.hpp"

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::messaging {

// A status only rises by rank, except through an explicit resend
// (failed → sending).
enum class DeliveryStatus : std::uint8_t { sending = 0, sent = 1, delivered = 2, read = 3, failed = 4 };

inline int statusRank(DeliveryStatus status) {
    return static_cast<int>(status);
}
// "sending", "sent", "delivered", "read", "failed".
std::string_view statusText(DeliveryStatus status);
// Nothing for any other text.
std::optional<DeliveryStatus> parseStatus(std::string_view text);

// How a message travelled. `unknown`: stored by an older build, which did not keep it.
enum class Encryption : std::uint8_t { unknown = 0, plain = 1, openpgp = 2 };

// The body shown for a message that could not be decrypted.
inline constexpr std::string_view UNDECRYPTABLE_BODY = "[encrypted message]";

struct ChatMessage {
    std::string id;                       // identity within its conversation (the stanza id)
    std::optional<std::string> originId;  // the sender's origin id
    std::string from;                     // author's bare JID; empty for a notice
    std::string to;                       // addressee's bare JID (the conversation key when read back)
    std::string body;
    std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
    DeliveryStatus status = DeliveryStatus::delivered;
    Encryption encryption = Encryption::unknown;
    bool notice = false;  // the client's own words in the conversation `to`: no author
    // Decrypted, but signed by a key this device never held for the sender: kept (the server
    // vouches for the sender) and shown as such.
    bool signatureUnverified = false;
    bool undecryptable = false;  // body is the placeholder; a readable copy may replace it; not stored
    std::optional<std::string> replyTo;
    std::optional<std::string> failureReason;  // why the last send failed; not stored
    std::optional<std::string> editOf;         // set once the body has been corrected
    bool deleted = false;                      // a tombstone; never held in a conversation
    bool isNew = false;                        // arrived while its conversation was not on screen; not stored
    bool markedRead = false;                   // a received message covered by a read marker the user sent
    std::optional<std::string> mediaKind;      // "voice", "image" or "file"; absent with media means "voice"
    std::optional<std::string> mediaName;
    std::optional<std::string> mediaMime;
    std::optional<double> mediaDuration;  // seconds
    // Inline media's base64 on its way into the store; the model moves it out before it holds a
    // record, so held records only know that the store has it (mediaInline).
    std::optional<std::string> mediaData;
    bool mediaInline = false;
    std::optional<std::int64_t> mediaSize;  // bytes of the inline media, once the store has them
    std::optional<std::string> mediaUrl;
    // The model's arrival sequence: with the timestamp, a total and stable
    // display order. Assigned by the model when the message is added.
    std::uint64_t arrival = 0;

    bool hasMedia() const { return mediaInline || mediaData.has_value() || mediaUrl.has_value(); }

    bool operator==(const ChatMessage&) const = default;
};

using MessagePtr = std::shared_ptr<const ChatMessage>;

// Display position of a message: never changes once the message is added.
struct SortKey {
    std::int64_t timestamp = 0;
    std::uint64_t arrival = 0;

    auto operator<=>(const SortKey&) const = default;
};

inline SortKey sortKeyOf(const ChatMessage& message) {
    return {message.timestamp, message.arrival};
}

// The stored flag (null: unknown) as an Encryption.
Encryption encryptionOf(std::optional<bool> stored);

// The store row of a message kept in conversation `chatId` (the peer's bare
// JID, or the user's own for the notes-to-self conversation).
store::MessageRow toRow(const ChatMessage& message, std::string_view chatId);
// A stored row as a record: `to` is the row's conversation; a body equal to
// the placeholder reads back as undecryptable.
ChatMessage fromRow(const store::MessageRow& row);

}  // namespace veltra::messaging
