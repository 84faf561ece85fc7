// The database's writes: one applyOne per kind of write the store queues, each a prepared
// statement of the table in database.cpp.
#include "store/database.hpp"

#include "common/error.hpp"

#include <chrono>

namespace veltra::store::detail {
namespace {

// Names the message only by its id: the error reaches a log line.
[[noreturn]] void refuse(const std::string& id, std::string_view why) {
    // The view is copied into a std::string because operator+ does not join the two types
    // directly. For id "m1" the text begins "message m1 was deleted".
    throw Error("StoreRefused", "message " + id + " " + std::string(why));
}

// Wall-clock time since the epoch, which can step backwards when the system clock is set. Treat
// the result as a record of when a row was written, not as an order between rows.
std::int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Values are bound by position, so the numbers 1 to 21 must match the parameters of SAVE_MESSAGE.
// A new column needs a change in both places.
void Database::applyOne(const MessageRow& row) {
    auto& upsert = statement(SAVE_MESSAGE);
    sqlite::ResetOnExit reset(upsert);
    upsert.bind(1, std::string_view(row.id));
    upsert.bind(2, std::string_view(row.chat_id));
    upsert.bind(3, std::string_view(row.sender));
    upsert.bind(4, std::string_view(row.body));
    upsert.bind(5, row.timestamp);
    upsert.bind(6, std::string_view(row.status));
    upsert.bind(7, row.reply_to);
    upsert.bind(8, row.edit_of);
    upsert.bind(9, std::int64_t{row.marked_read ? 1 : 0});
    upsert.bind(10, row.media_mime);
    upsert.bind(11, row.media_duration);
    upsert.bind(12, row.media_data);
    upsert.bind(13, row.media_url);
    upsert.bind(14, row.media_kind);
    upsert.bind(15, row.media_name);
    upsert.bind(16, row.origin_id);
    upsert.bind(17, std::int64_t{row.deleted ? 1 : 0});
    // Three states are kept apart: unset is stored as NULL, false as 0 and true as 1.
    if (row.encrypted) {
        upsert.bind(18, std::int64_t{*row.encrypted ? 1 : 0});
    } else {
        upsert.bindNull(18);
    }
    upsert.bind(19, std::int64_t{row.notice ? 1 : 0});
    upsert.bind(20, std::int64_t{row.signature_unverified ? 1 : 0});
    // A known size of 0 is stored as 0, and only a missing size becomes NULL.
    if (row.media_size) {
        upsert.bind(21, *row.media_size);
    } else {
        upsert.bindNull(21);
    }
    upsert.run();
    // The count belongs to the latest completed write on this connection, so it has to be read
    // before another statement runs. Zero means the upsert neither inserted nor updated a row, and
    // the caller gets an exception instead of a silent loss.
    if (sqlite3_changes(db_) == 0) refuse(row.id, "was deleted, or a notice and a message share its id");
}

void Database::applyOne(const StatusUpdate& operation) {
    auto& update = statement(UPDATE_STATUS);
    sqlite::ResetOnExit reset(update);
    update.bind(1, std::string_view(operation.status));
    update.bind(2, std::string_view(operation.key.id));
    update.bind(3, std::string_view(operation.key.chat_id));
    update.bind(4, std::string_view(operation.key.sender));
    update.run();
    // SQLite counts rows matched by an UPDATE even when the value stays the same, so repeating a
    // status is not refused. Zero means that id, chat and sender together matched nothing.
    if (sqlite3_changes(db_) == 0)
        refuse(operation.key.id, "is not a live message of this conversation and author");
}

// Runs the update once per id, so an empty list writes nothing. The change count is not checked:
// an id that matches no row is passed over, unlike in a status update.
void Database::applyOne(const MarkedReadUpdate& operation) {
    auto& update = statement(SET_MARKED_READ);
    for (const auto& id : operation.ids) {
        // Declared inside the loop so that it ends with each pass. SQLite rejects new bindings on
        // a statement that has been stepped and not yet reset.
        sqlite::ResetOnExit reset(update);
        update.bind(1, std::string_view(id));
        update.bind(2, std::string_view(operation.chat_id));
        update.bind(3, std::string_view(operation.sender));
        update.run();
    }
}

void Database::applyOne(const TombstoneRow& row) {
    auto& upsert = statement(SAVE_TOMBSTONE);
    sqlite::ResetOnExit reset(upsert);
    upsert.bind(1, std::string_view(row.id));
    upsert.bind(2, std::string_view(row.chat_id));
    upsert.bind(3, std::string_view(row.sender));
    upsert.bind(4, row.timestamp);
    upsert.bind(5, std::string_view(row.status));
    upsert.bind(6, row.origin_id);
    upsert.run();
}

void Database::applyOne(const ArchiveCursorWrite& operation) {
    auto& upsert = statement(SAVE_ARCHIVE_CURSOR);
    sqlite::ResetOnExit reset(upsert);
    upsert.bind(1, std::string_view(operation.account));
    upsert.bind(2, std::string_view(operation.last_archive_id));
    upsert.bind(3, operation.last_timestamp);
    // The local time of this write, separate from the archive's own timestamp bound just before
    // it.
    upsert.bind(4, nowMilliseconds());
    upsert.run();
}

void Database::applyOne(const ArchiveBackfillWrite& operation) {
    auto& upsert = statement(SAVE_ARCHIVE_BACKFILL);
    sqlite::ResetOnExit reset(upsert);
    upsert.bind(1, std::string_view(operation.state.account));
    upsert.bind(2, operation.state.oldest_archive_id);
    upsert.bind(3, std::int64_t{operation.state.complete ? 1 : 0});
    upsert.bind(4, nowMilliseconds());
    upsert.run();
}

void Database::applyOne(const ReadingState& state) {
    // A chat with nothing new keeps no row. Zero unread without a first new id deletes it, while
    // zero unread with an id still goes on to the upsert.
    if (state.unread <= 0 && !state.first_new_id) {
        runWithKey(DELETE_READING_STATE, state.chat_id);
        return;
    }
    auto& upsert = statement(SAVE_READING_STATE);
    sqlite::ResetOnExit reset(upsert);
    upsert.bind(1, std::string_view(state.chat_id));
    // A negative count gets this far only with a first new id set; -2 is then stored as 0.
    upsert.bind(2, std::int64_t{std::max(state.unread, 0)});
    upsert.bind(3, state.first_new_id);
    if (state.first_new_timestamp) {
        upsert.bind(4, *state.first_new_timestamp);
    } else {
        upsert.bindNull(4);
    }
    upsert.run();
}

// Deleting a message that is already gone passes quietly, since the change count is not examined.
void Database::applyOne(const DeleteMessage& operation) {
    auto& remove = statement(DELETE_MESSAGE);
    sqlite::ResetOnExit reset(remove);
    remove.bind(1, std::string_view(operation.key.id));
    remove.bind(2, std::string_view(operation.key.chat_id));
    remove.bind(3, std::string_view(operation.key.sender));
    remove.run();
}

void Database::applyOne(const DeleteChat& operation) {
    // Tests whether a bound is present, not its value, so a timestamp of 0 also takes this branch.
    // The reading state is left alone here and is removed only when the whole chat is deleted.
    if (operation.up_to_timestamp) {
        auto& remove = statement(DELETE_CHAT_UP_TO);
        sqlite::ResetOnExit reset(remove);
        remove.bind(1, std::string_view(operation.chat_id));
        remove.bind(2, *operation.up_to_timestamp);
        remove.run();
        return;
    }
    runWithKey(DELETE_CHAT, operation.chat_id);
    runWithKey(DELETE_READING_STATE, operation.chat_id);
}

void Database::applyOne(const ContactRow& row) {
    auto& upsert = statement(SAVE_CONTACT);
    sqlite::ResetOnExit reset(upsert);
    upsert.bind(1, std::string_view(row.jid));
    upsert.bind(2, row.name);
    upsert.bind(3, row.status_type);
    upsert.bind(4, row.x_status_icon);
    upsert.bind(5, row.x_status_text);
    upsert.bind(6, row.avatar_hash);
    upsert.bind(7, row.public_key);
    upsert.run();
}

void Database::applyOne(const ContactKeyWrite& operation) {
    {
        // The enclosing block ends this statement's reset guard before the history statement is
        // fetched and run.
        auto& upsert = statement(SAVE_CONTACT_KEY);
        sqlite::ResetOnExit reset(upsert);
        upsert.bind(1, std::string_view(operation.jid));
        upsert.bind(2, std::string_view(operation.name));
        upsert.bind(3, std::string_view(operation.public_key));
        upsert.run();
    }
    // Without a fingerprint the contact's key is still saved, but no history entry is written.
    if (operation.fingerprint.empty()) return;
    auto& history = statement(SAVE_CONTACT_KEY_HISTORY);
    sqlite::ResetOnExit reset(history);
    history.bind(1, std::string_view(operation.jid));
    history.bind(2, std::string_view(operation.fingerprint));
    history.bind(3, std::string_view(operation.public_key));
    history.bind(4, operation.seen_at);
    history.run();
}

void Database::applyOne(const KeyRow& row) {
    auto& upsert = statement(SAVE_MY_KEY);
    sqlite::ResetOnExit reset(upsert);
    upsert.bind(1, std::string_view(row.jid));
    upsert.bind(2, row.private_key_encrypted);
    upsert.bind(3, row.public_key);
    upsert.bind(4, row.backup_code);
    upsert.run();
}

// Runs a statement whose single parameter is a text key. Callers here pass chat ids, and no error
// is raised when nothing matches.
void Database::runWithKey(StatementId id, const std::string& key) {
    auto& remove = statement(id);
    sqlite::ResetOnExit reset(remove);
    remove.bind(1, std::string_view(key));
    remove.run();
}

}  // namespace veltra::store::detail
