#pragma once
// The rows of the local database as the client core reads and writes them.
// Member names are the column names; a nullable column is an optional, and
// the flags `marked_read` and `deleted` are stored as 1 or 0.
//
// The client core builds a MessageRow from a ChatMessage as follows: `id`,
// `sender` (= from), `body`, `timestamp` and `status` as they are; `chat_id`
// is the conversation key (the recipient when the sender is the user's own
// bare JID, else the sender); every optional field from the message field of
// the same meaning, empty when absent. Reading back, `chat_id` becomes the
// message's `to` and its conversation key, and empty optionals become absent
// fields. `encrypted` is stored (null in rows of older builds: unknown); `isNew` is not.
// A notice is the client's own row in a conversation: no author (`sender` empty).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::store {

struct MessageRow {
    std::string id;
    std::string chat_id;
    std::string sender;
    std::string body;
    std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
    std::string status;          // "sending", "sent", "delivered", "read" or "failed"
    std::optional<std::string> reply_to;
    std::optional<std::string> edit_of;
    bool marked_read = false;
    std::optional<std::string> media_mime;
    std::optional<double> media_duration;   // seconds
    std::optional<std::string> media_data;  // base64, when carried inline: written, never read back here
    bool media_inline = false;              // read: the row holds inline media (LocalStore::mediaData)
    std::optional<std::string> media_url;
    std::optional<std::string> media_kind;  // "voice", "image" or "file"; absent media kind means "voice"
    std::optional<std::string> media_name;
    std::optional<std::string> origin_id;
    bool deleted = false;                    // a retraction tombstone
    std::optional<bool> encrypted;           // null: stored by an older build, unknown
    bool notice = false;                     // the client's own words, sender empty
    bool signature_unverified = false;       // decrypted, but signed by a key never held for the sender
    std::optional<std::int64_t> media_size;  // bytes of the inline media; a rewrite without it keeps it

    bool operator==(const MessageRow&) const = default;
};

// A message row as the store thread reads it, for visitors that build their
// own records without an intermediate copy. The views point into SQLite's
// buffers and are valid only during the visit of that row.
struct MessageRowView {
    std::string_view id;
    std::string_view chat_id;
    std::string_view sender;
    std::string_view body;
    std::int64_t timestamp = 0;
    std::optional<std::string_view> status;  // null in rows of older builds
    std::optional<std::string_view> reply_to;
    std::optional<std::string_view> edit_of;
    bool marked_read = false;
    std::optional<std::string_view> media_mime;
    std::optional<double> media_duration;
    bool media_inline = false;  // the row holds inline media (LocalStore::mediaData reads it)
    std::optional<std::string_view> media_url;
    std::optional<std::string_view> media_kind;
    std::optional<std::string_view> media_name;
    std::optional<std::string_view> origin_id;
    bool deleted = false;
    std::optional<bool> encrypted;
    bool notice = false;
    bool signature_unverified = false;
    std::optional<std::int64_t> media_size;
    // Where the row sits in storage order: with the timestamp, a total order
    // for rows stored with the same time.
    std::int64_t position = 0;
};

// One key seen for a contact (times in milliseconds since the Unix epoch).
struct ContactKeyRow {
    std::string jid;
    std::string fingerprint;
    std::string public_key;
    std::int64_t first_seen = 0;
    std::int64_t last_seen = 0;

    bool operator==(const ContactKeyRow&) const = default;
};

// Names one message row for the narrow writes (status, read mark,
// tombstone): they touch the row only when it belongs to this conversation
// and this author.
struct MessageKey {
    std::string id;
    std::string chat_id;
    std::string sender;

    bool operator==(const MessageKey&) const = default;
};

// A retracted or deleted message: the row keeps its identity and loses its
// content (empty body, no media, deleted = 1). Written as a new row when the
// message was never stored; the status is used only then.
struct TombstoneRow {
    std::string id;
    std::string chat_id;
    std::string sender;
    std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
    std::string status = "delivered";
    std::optional<std::string> origin_id;

    bool operator==(const TombstoneRow&) const = default;
};

// The archive sync point of one account: the id of the last archive result
// that was fully processed, with its archive time.
struct ArchiveCursor {
    std::string account;  // the account's bare JID
    std::string last_archive_id;
    std::int64_t last_timestamp = 0;  // milliseconds since the Unix epoch
    std::int64_t updated_at = 0;      // when the store wrote it, milliseconds since the Unix epoch

    bool operator==(const ArchiveCursor&) const = default;
};

// How far one account has walked back through its archive: the oldest archive id fetched
// going backwards, and whether the walk reached the archive's beginning.
struct ArchiveBackfill {
    std::string account;
    std::optional<std::string> oldest_archive_id;
    bool complete = false;

    bool operator==(const ArchiveBackfill&) const = default;
};

// Where the user stands in one conversation: how many received messages are unread, and the
// first of those not yet seen (where the "New messages" divider goes), with its time.
struct ReadingState {
    std::string chat_id;
    int unread = 0;
    std::optional<std::string> first_new_id;
    std::optional<std::int64_t> first_new_timestamp;

    bool operator==(const ReadingState&) const = default;
};

// One page back through a conversation's stored history: the live messages before
// (before_timestamp, the storage place of before_id), at most `limit`.
struct OlderMessagesQuery {
    std::string chat_id;
    std::int64_t before_timestamp = 0;
    std::string before_id;
    int limit = 50;
};

// A saved contact replaces the whole stored row: a field left empty here
// erases what was stored (read the row first to change one field).
struct ContactRow {
    std::string jid;
    std::optional<std::string> name;
    std::optional<std::string> status_type;
    std::optional<std::string> x_status_icon;
    std::optional<std::string> x_status_text;
    std::optional<std::string> avatar_hash;
    std::optional<std::string> public_key;  // ASCII-armored OpenPGP public key

    bool operator==(const ContactRow&) const = default;
};

// The user's own key pair, one row per account JID; written as given.
struct KeyRow {
    std::string jid;
    std::optional<std::string> private_key_encrypted;  // armored, locked with the account password
    std::optional<std::string> public_key;             // "" when restored without its public half
    std::optional<std::string> backup_code;            // "" when restored with the password

    bool operator==(const KeyRow&) const = default;
};

}  // namespace veltra::store
