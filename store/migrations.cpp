/*
 * Upgrades a SQLite database step by step by running numbered SQL scripts that have not yet been
 * recorded in it. migrate creates the bookkeeping table, refuses a database whose records do not
 * fit the given list, then walks the list in version order. A version already recorded only has
 * its checksum compared; an unrecorded one goes to apply, which runs the script and its record in
 * one transaction. The database itself is the only shared state, so apply looks for the record
 * again once it holds the write lock. Errors leave as exceptions, and versions committed before
 * one stay in place.
 */
#include "store/migrations.hpp"

#include "common/error.hpp"
#include "store/sqlite_statement.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace veltra::store {
namespace {

// The texts are part of the file format: their checksums are recorded in
// every database, so an applied migration's text never changes.
const std::vector<Migration> MIGRATIONS = {
    {1, "initial schema",
     "CREATE TABLE IF NOT EXISTS messages (\n"
     "    id TEXT PRIMARY KEY,\n"
     "    chat_id TEXT NOT NULL,\n"
     "    sender TEXT NOT NULL,\n"
     "    body TEXT NOT NULL,\n"
     "    timestamp INTEGER NOT NULL,\n"
     "    status TEXT NOT NULL,\n"
     "    reply_to TEXT\n"
     ");\n"
     "CREATE TABLE IF NOT EXISTS contacts (\n"
     "    jid TEXT PRIMARY KEY,\n"
     "    name TEXT,\n"
     "    status_type TEXT,\n"
     "    x_status_icon TEXT,\n"
     "    x_status_text TEXT,\n"
     "    avatar_hash TEXT\n"
     ");\n"
     "CREATE INDEX IF NOT EXISTS idx_messages_chat ON messages(chat_id, timestamp);\n"},
    {2, "add edit_of and marked_read to messages",
     "ALTER TABLE messages ADD COLUMN edit_of TEXT;\n"
     "ALTER TABLE messages ADD COLUMN marked_read INTEGER NOT NULL DEFAULT 0;\n"},
    {3, "add inline voice message media columns to messages",
     "ALTER TABLE messages ADD COLUMN media_mime TEXT;\n"
     "ALTER TABLE messages ADD COLUMN media_duration REAL;\n"
     "ALTER TABLE messages ADD COLUMN media_data TEXT;\n"},
    {4, "add remote media URL column for XEP-0363 hosted voice notes",
     "ALTER TABLE messages ADD COLUMN media_url TEXT;\n"},
    {5, "OX-IM OpenPGP: add contact public_key + own key escrow table",
     "ALTER TABLE contacts ADD COLUMN public_key TEXT;\n"
     "CREATE TABLE IF NOT EXISTS my_keys (\n"
     "    jid TEXT PRIMARY KEY,\n"
     "    private_key_encrypted TEXT,\n"
     "    public_key TEXT,\n"
     "    backup_code TEXT\n"
     ");\n"},
    {6, "deletion + origin-id: add origin_id and deleted to messages",
     "ALTER TABLE messages ADD COLUMN origin_id TEXT;\n"
     "ALTER TABLE messages ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0;\n"},
    {7, "general media: add media_kind and media_name to messages",
     "ALTER TABLE messages ADD COLUMN media_kind TEXT;\n"
     "ALTER TABLE messages ADD COLUMN media_name TEXT;\n"},
    {8, "archive sync point per account",
     "CREATE TABLE IF NOT EXISTS archive_sync (\n"
     "    account TEXT PRIMARY KEY,\n"
     "    last_archive_id TEXT NOT NULL,\n"
     "    last_timestamp INTEGER NOT NULL,\n"
     "    updated_at INTEGER NOT NULL\n"
     ");\n"},
    {9, "index of retraction tombstones by time",
     "CREATE INDEX IF NOT EXISTS idx_messages_tombstones ON messages(timestamp) WHERE deleted = 1;\n"},
    // A live, readable message is in the index when its rowid is at or above
    // unindexed_below (the store lowers that mark in batches after an
    // upgrade), and search_rows then names its key in message_search. Keys
    // follow the message time, so the newest matches come first without
    // reading every match.
    {10, "full-text index of message bodies and media names",
     "CREATE TABLE search_index_state (\n"
     "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
     "    unindexed_below INTEGER NOT NULL\n"
     ");\n"
     "INSERT INTO search_index_state (id, unindexed_below) SELECT 1, IFNULL(MAX(rowid), 0) + 1 FROM "
     "messages;\n"
     "CREATE TABLE search_rows (\n"
     "    message_rowid INTEGER PRIMARY KEY,\n"
     "    search_key INTEGER NOT NULL UNIQUE\n"
     ");\n"
     "CREATE VIRTUAL TABLE message_search USING fts5(body, media_name, content='', "
     "tokenize='unicode61 remove_diacritics 2');\n"
     "CREATE TRIGGER message_search_insert AFTER INSERT ON messages\n"
     "WHEN new.deleted = 0 AND new.body <> '[encrypted message]'\n"
     "    AND new.rowid >= (SELECT unindexed_below FROM search_index_state)\n"
     "BEGIN\n"
     "    INSERT OR IGNORE INTO search_rows (message_rowid, search_key)\n"
     "        SELECT new.rowid, (SELECT IFNULL(MAX(search_key) + 1, base) FROM search_rows\n"
     "            WHERE search_key >= base AND search_key < base + 4096)\n"
     "        FROM (SELECT MIN(MAX(new.timestamp, 0), 2000000000000000) * 4096 AS base);\n"
     "    INSERT INTO message_search (rowid, body, media_name)\n"
     "        SELECT search_key, new.body, new.media_name FROM search_rows WHERE message_rowid = new.rowid;\n"
     "END;\n"
     "CREATE TRIGGER message_search_delete AFTER DELETE ON messages\n"
     "BEGIN\n"
     "    INSERT INTO message_search (message_search, rowid, body, media_name)\n"
     "        SELECT 'delete', search_key, old.body, old.media_name FROM search_rows\n"
     "        WHERE message_rowid = old.rowid;\n"
     "    DELETE FROM search_rows WHERE message_rowid = old.rowid;\n"
     "END;\n"
     "CREATE TRIGGER message_search_update AFTER UPDATE OF body, media_name, deleted ON messages\n"
     "WHEN old.body IS NOT new.body OR old.media_name IS NOT new.media_name OR old.deleted IS NOT "
     "new.deleted\n"
     "BEGIN\n"
     "    INSERT INTO message_search (message_search, rowid, body, media_name)\n"
     "        SELECT 'delete', search_key, old.body, old.media_name FROM search_rows\n"
     "        WHERE message_rowid = old.rowid;\n"
     "    DELETE FROM search_rows WHERE message_rowid = old.rowid;\n"
     "    INSERT OR IGNORE INTO search_rows (message_rowid, search_key)\n"
     "        SELECT new.rowid, (SELECT IFNULL(MAX(search_key) + 1, base) FROM search_rows\n"
     "            WHERE search_key >= base AND search_key < base + 4096)\n"
     "        FROM (SELECT MIN(MAX(new.timestamp, 0), 2000000000000000) * 4096 AS base)\n"
     "        WHERE new.deleted = 0 AND new.body <> '[encrypted message]'\n"
     "            AND new.rowid >= (SELECT unindexed_below FROM search_index_state);\n"
     "    INSERT INTO message_search (rowid, body, media_name)\n"
     "        SELECT search_key, new.body, new.media_name FROM search_rows\n"
     "        WHERE message_rowid = new.rowid AND new.deleted = 0 AND new.body <> '[encrypted message]';\n"
     "END;\n"},
    // Accounts that synced before the walk back existed fetched their archive from its beginning.
    {11, "walk back through the archive per account",
     "CREATE TABLE IF NOT EXISTS archive_backfill (\n"
     "    account TEXT PRIMARY KEY,\n"
     "    oldest_archive_id TEXT,\n"
     "    complete INTEGER NOT NULL DEFAULT 0,\n"
     "    updated_at INTEGER NOT NULL\n"
     ");\n"
     "INSERT OR IGNORE INTO archive_backfill (account, oldest_archive_id, complete, updated_at)\n"
     "    SELECT account, NULL, 1, updated_at FROM archive_sync;\n"},
    {12, "unread count and first new message per conversation",
     "CREATE TABLE IF NOT EXISTS conversation_reading (\n"
     "    chat_id TEXT PRIMARY KEY,\n"
     "    unread INTEGER NOT NULL DEFAULT 0,\n"
     "    first_new_id TEXT,\n"
     "    first_new_timestamp INTEGER\n"
     ");\n"},
    // Rows of older builds keep encrypted NULL: whether they arrived encrypted is unknown.
    // Their key-change notices were stored as the contact's messages; they become notices.
    {13, "store whether a message was encrypted; notices without an author",
     "ALTER TABLE messages ADD COLUMN encrypted INTEGER;\n"
     "ALTER TABLE messages ADD COLUMN notice INTEGER NOT NULL DEFAULT 0;\n"
     "UPDATE messages SET notice = 1, sender = '' WHERE id LIKE 'notice-%' AND sender = chat_id "
     "AND body LIKE 'The encryption key of % changed. Old fingerprint: %';\n"},
    // Ids were unique over all conversations: a stranger who sent an id first made a contact's
    // message of the same id vanish. Rows keep their rowid, so the search index still finds them;
    // the table's indexes and triggers go with the old table and are made again.
    {14, "key messages by conversation, author and id",
     "CREATE TABLE messages_keyed (\n"
     "    id TEXT,\n"
     "    chat_id TEXT NOT NULL,\n"
     "    sender TEXT NOT NULL,\n"
     "    body TEXT NOT NULL,\n"
     "    timestamp INTEGER NOT NULL,\n"
     "    status TEXT NOT NULL,\n"
     "    reply_to TEXT,\n"
     "    edit_of TEXT,\n"
     "    marked_read INTEGER NOT NULL DEFAULT 0,\n"
     "    media_mime TEXT,\n"
     "    media_duration REAL,\n"
     "    media_data TEXT,\n"
     "    media_url TEXT,\n"
     "    origin_id TEXT,\n"
     "    deleted INTEGER NOT NULL DEFAULT 0,\n"
     "    media_kind TEXT,\n"
     "    media_name TEXT,\n"
     "    encrypted INTEGER,\n"
     "    notice INTEGER NOT NULL DEFAULT 0,\n"
     "    PRIMARY KEY (chat_id, sender, id)\n"
     ");\n"
     "INSERT INTO messages_keyed (rowid, id, chat_id, sender, body, timestamp, status, reply_to, edit_of, "
     "marked_read, media_mime, media_duration, media_data, media_url, origin_id, deleted, media_kind, "
     "media_name, encrypted, notice)\n"
     "    SELECT rowid, id, chat_id, sender, body, timestamp, status, reply_to, edit_of, marked_read, "
     "media_mime, media_duration, media_data, media_url, origin_id, deleted, media_kind, media_name, "
     "encrypted, notice FROM messages;\n"
     "DROP TABLE messages;\n"
     "ALTER TABLE messages_keyed RENAME TO messages;\n"
     "CREATE INDEX idx_messages_chat ON messages(chat_id, timestamp);\n"
     "CREATE INDEX idx_messages_tombstones ON messages(timestamp) WHERE deleted = 1;\n"
     "CREATE TRIGGER message_search_insert AFTER INSERT ON messages\n"
     "WHEN new.deleted = 0 AND new.body <> '[encrypted message]'\n"
     "    AND new.rowid >= (SELECT unindexed_below FROM search_index_state)\n"
     "BEGIN\n"
     "    INSERT OR IGNORE INTO search_rows (message_rowid, search_key)\n"
     "        SELECT new.rowid, (SELECT IFNULL(MAX(search_key) + 1, base) FROM search_rows\n"
     "            WHERE search_key >= base AND search_key < base + 4096)\n"
     "        FROM (SELECT MIN(MAX(new.timestamp, 0), 2000000000000000) * 4096 AS base);\n"
     "    INSERT INTO message_search (rowid, body, media_name)\n"
     "        SELECT search_key, new.body, new.media_name FROM search_rows WHERE message_rowid = new.rowid;\n"
     "END;\n"
     "CREATE TRIGGER message_search_delete AFTER DELETE ON messages\n"
     "BEGIN\n"
     "    INSERT INTO message_search (message_search, rowid, body, media_name)\n"
     "        SELECT 'delete', search_key, old.body, old.media_name FROM search_rows\n"
     "        WHERE message_rowid = old.rowid;\n"
     "    DELETE FROM search_rows WHERE message_rowid = old.rowid;\n"
     "END;\n"
     "CREATE TRIGGER message_search_update AFTER UPDATE OF body, media_name, deleted ON messages\n"
     "WHEN old.body IS NOT new.body OR old.media_name IS NOT new.media_name OR old.deleted IS NOT "
     "new.deleted\n"
     "BEGIN\n"
     "    INSERT INTO message_search (message_search, rowid, body, media_name)\n"
     "        SELECT 'delete', search_key, old.body, old.media_name FROM search_rows\n"
     "        WHERE message_rowid = old.rowid;\n"
     "    DELETE FROM search_rows WHERE message_rowid = old.rowid;\n"
     "    INSERT OR IGNORE INTO search_rows (message_rowid, search_key)\n"
     "        SELECT new.rowid, (SELECT IFNULL(MAX(search_key) + 1, base) FROM search_rows\n"
     "            WHERE search_key >= base AND search_key < base + 4096)\n"
     "        FROM (SELECT MIN(MAX(new.timestamp, 0), 2000000000000000) * 4096 AS base)\n"
     "        WHERE new.deleted = 0 AND new.body <> '[encrypted message]'\n"
     "            AND new.rowid >= (SELECT unindexed_below FROM search_index_state);\n"
     "    INSERT INTO message_search (rowid, body, media_name)\n"
     "        SELECT search_key, new.body, new.media_name FROM search_rows\n"
     "        WHERE message_rowid = new.rowid AND new.deleted = 0 AND new.body <> '[encrypted message]';\n"
     "END;\n"},
    // Every key seen for a contact: messages signed by an older key still verify. The
    // contact's current key stays in contacts.public_key.
    {15, "contact key history; messages kept without a verified signature",
     "CREATE TABLE IF NOT EXISTS contact_keys (\n"
     "    jid TEXT NOT NULL,\n"
     "    fingerprint TEXT NOT NULL,\n"
     "    public_key TEXT NOT NULL,\n"
     "    first_seen INTEGER NOT NULL,\n"
     "    last_seen INTEGER NOT NULL,\n"
     "    PRIMARY KEY (jid, fingerprint)\n"
     ");\n"
     "ALTER TABLE messages ADD COLUMN signature_unverified INTEGER NOT NULL DEFAULT 0;\n"},
    {16, "the size of inline media, kept so that reading a row never reads its bytes",
     "ALTER TABLE messages ADD COLUMN media_size INTEGER;\n"
     "UPDATE messages SET media_size = length(media_data) / 4 * 3 - (substr(media_data, -1) = '=') - "
     "(substr(media_data, -2) = '==') WHERE media_data IS NOT NULL;\n"},
};

// Builds the text around the version, so version 3 with "is partially applied" reads "migration 3
// is partially applied". Callers pass only the part after the number. Being noreturn, it can end a
// branch without a return after it.
[[noreturn]] void migrateError(std::int64_t version, std::string_view what) {
    throw Error("MigrateError", "migration " + std::to_string(version) + " " + std::string(what));
}

// Called while an exception is being handled, so it must not throw and its result is dropped: the
// first error is the one the caller needs. ROLLBACK also fails harmlessly when no transaction is
// open, which happens when SQLite has already rolled back by itself or when apply throws after its
// COMMIT.
void rollback(sqlite3* db) noexcept {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Hashes the script again and compares it with the recorded bytes. The whole text counts, so even
// one added space or line break in an applied script raises the error. The description is not
// hashed, and changing it goes unnoticed here.
void checkUnchanged(const Migration& migration, const std::vector<unsigned char>& recorded) {
    if (recorded != migrationChecksum(migration.sql)) {
        migrateError(migration.version, "was previously applied but has been modified");
    }
}

// Applies one migration with its bookkeeping row in one transaction. Returns
// false when another connection recorded it first (then only its checksum is
// checked).
bool apply(sqlite3* db, const Migration& migration) {
    // Taken before the lock is requested, so the recorded time includes any wait for another
    // connection. The steady clock keeps the difference right when the system time is changed
    // meanwhile.
    const auto started = std::chrono::steady_clock::now();
    // IMMEDIATE takes the write lock first, so two processes opening a new
    // file cannot both run the same column addition.
    sqlite::execute(db, "BEGIN IMMEDIATE");
    // BEGIN stays outside the try block on purpose of order: SQLite refuses a BEGIN inside an open
    // transaction, and rolling back after that failure would undo the work of whoever opened it.
    // From here on the transaction is this function's own, and every way out must end it.
    try {
        // migrate read its list of applied versions before this lock was held, so that list may be
        // out of date. Example: two processes open a new file and both see no records; the first
        // applies version 1, and the second, once it gets the lock, finds the row here and skips
        // the script. Without this second look it would run the script again and fail on an insert
        // with the same primary key.
        sqlite::Statement recorded(db, "SELECT checksum FROM schema_migrations WHERE version = $1");
        recorded.bind(1, migration.version);
        if (recorded.step()) {
            const auto checksum = recorded.blob(0);
            // The checksum is fetched before the reset because SQLite's column values do not
            // outlive the row. The reset ends the SELECT, which would otherwise keep its read
            // transaction open beyond the COMMIT.
            recorded.reset();
            sqlite::execute(db, "COMMIT");
            // Runs after the COMMIT, with the transaction already closed. A mismatch still passes
            // through the handler below, where the ROLLBACK finds nothing to undo and the error
            // travels on.
            checkUnchanged(migration, checksum);
            return false;
        }
        // The script runs inside the transaction opened above, so it must not hold a BEGIN, COMMIT
        // or ROLLBACK statement of its own: ending the transaction early would separate the schema
        // change from its record. The BEGIN and END within a trigger body are part of the trigger
        // and do no harm.
        sqlite::execute(db, migration.sql.c_str());
        // The execution time is not known until the transaction is over, yet its column is NOT
        // NULL, so -1 stands in until the UPDATE below. installed_on is left out and takes its
        // default, the current time.
        sqlite::Statement record(db,
                                 "INSERT INTO schema_migrations (version, description, success, checksum, "
                                 "execution_time) VALUES ($1, $2, TRUE, $3, -1)");
        record.bind(1, migration.version);
        record.bind(2, std::string_view(migration.description));
        const auto checksum = migrationChecksum(migration.sql);
        record.bind(3, std::span<const unsigned char>(checksum));
        record.run();
        sqlite::execute(db, "COMMIT");
    } catch (...) {
        // Both statement objects are already destroyed here, since leaving the try block unwinds
        // them first. The rollback removes the script's changes together with the record, so the
        // next run starts this version afresh.
        rollback(db);
        throw;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    // A separate statement after the commit. If it fails, the exception reaches the caller
    // although the migration is in place; the row keeps -1, and a later run treats the version as
    // applied because only its checksum is compared. SQLite numbers parameters such as $1 by first
    // appearance, so the bind positions match only while $1 comes before $2 in the text.
    sqlite::Statement timing(db, "UPDATE schema_migrations SET execution_time = $1 WHERE version = $2");
    timing.bind(1, static_cast<std::int64_t>(elapsed.count()));
    timing.bind(2, migration.version);
    timing.run();
    return true;
}

}  // namespace

// The reference points to a constant of this file that lives until the program ends. It is built
// during static initialization, so initializers of globals in other source files must not rely on
// it.
const std::vector<Migration>& schemaMigrations() {
    return MIGRATIONS;
}

// The hash covers exactly the bytes of the view, which needs no terminating zero.
std::vector<unsigned char> migrationChecksum(std::string_view sql) {
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(sql.data(), sql.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw Error("StoreError", "SHA-256 is not available");
    }
    // The buffer was sized for the largest digest OpenSSL offers; SHA-256 fills 32 bytes. Without
    // the cut the unused tail would be stored too, and comparing with a 32-byte record would fail
    // on length alone.
    digest.resize(size);
    return digest;
}

// All records are checked against the list before the first script runs, but checksums are
// compared during the walk. Example: with version 3 unrecorded and version 4 altered, 3 is applied
// and stays, then 4 throws. The caller must not have a transaction open when something is left to
// apply.
std::vector<std::int64_t> migrate(sqlite3* db, std::span<const Migration> migrations) {
    // Created first so that the queries below also work on a new, empty file.
    sqlite::execute(db,
                    "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
                    "    version BIGINT PRIMARY KEY,\n"
                    "    description TEXT NOT NULL,\n"
                    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                    "    success BOOLEAN NOT NULL,\n"
                    "    checksum BLOB NOT NULL,\n"
                    "    execution_time BIGINT NOT NULL\n"
                    ")");

    {
        // apply records only TRUE, and only together with a finished script, so a FALSE row was
        // written by something else. The schema's state is then unknown, and nothing further is
        // run. The lowest such version is the one reported.
        sqlite::Statement partial(
            db,
            "SELECT version FROM schema_migrations WHERE success = FALSE ORDER BY version "
            "LIMIT 1");
        if (partial.step()) migrateError(partial.integer(0), "is partially applied");
    }

    // A snapshot keyed by version; it is not updated while migrations are applied below.
    std::map<std::int64_t, std::vector<unsigned char>> applied;
    {
        sqlite::Statement recorded(db, "SELECT version, checksum FROM schema_migrations ORDER BY version");
        while (recorded.step()) applied.emplace(recorded.integer(0), recorded.blob(1));
    }

    // Pointers into the caller's span, which allow sorting without copying the scripts or touching
    // the caller's order. They are valid only as long as the span's storage, which outlasts this
    // call.
    std::vector<const Migration*> ordered;
    for (const auto& migration : migrations) ordered.push_back(&migration);
    std::ranges::sort(ordered, {}, &Migration::version);

    // Rejects a database that has moved past this list. Example: a file with version 17 recorded,
    // opened with a list ending at 16, throws before any script runs against a schema it was not
    // written for.
    for (const auto& [version, checksum] : applied) {
        const bool known = std::ranges::any_of(
            ordered, [&](const Migration* migration) { return migration->version == version; });
        if (!known) migrateError(version, "was previously applied but is missing from the known migrations");
    }

    std::vector<std::int64_t> appliedNow;
    // Each version is judged alone, not against the highest one recorded: with 1, 2 and 4
    // recorded, version 3 is still applied. If the list holds a version twice, the second entry
    // finds the row just written by the first and passes only when both texts are equal.
    for (const Migration* migration : ordered) {
        if (const auto found = applied.find(migration->version); found != applied.end()) {
            checkUnchanged(*migration, found->second);
            continue;
        }
        // A version that another connection recorded in the meantime returns false and is left
        // out, so the result names only what this call applied.
        if (apply(db, *migration)) appliedNow.push_back(migration->version);
    }
    return appliedNow;
}

}  // namespace veltra::store
