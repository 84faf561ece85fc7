/*
 * Opens the SQLite message store on first use and answers the queries on it. The public reads call
 * ensureOpen first, which creates the directory and file, sets up the connection and runs the
 * migrations. Most then fetch a cached prepared statement by id, bind its parameters and turn rows
 * into records, while the visit methods pass views of each row to a visitor without building
 * records. The connection and the statement cache are shared state without a lock here, so calls
 * on one object must not overlap.
 */
#include "store/database.hpp"

#include "common/error.hpp"
#include "common/log.hpp"
#include "store/write_failure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

namespace veltra::store::detail {
namespace {

// Switching a file to WAL needs it to itself for a moment and SQLite answers
// "busy" at once instead of using the busy timeout, so another process opening
// the same new file at the same time would make this open fail. Retry within
// the same five seconds the busy timeout allows.
void enableWriteAheadLog(sqlite3* db) {
    // A steady clock keeps the limit at five seconds even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const int result = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (result == SQLITE_OK) return;
        // The low byte of an SQLite result is its primary code: the extended code 517 (a kind of
        // busy) gives 517 & 0xff = 5, SQLITE_BUSY. Any other primary code is a real failure and is
        // thrown at once.
        const int primary = result & 0xff;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() >= deadline) {
            throw sqlite::errorOf(db, sqlite3_errmsg(db));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The readers take these columns by position, 0 to 20, so the order here, in readMessageRow and in
// readRowView must change together. A rowid selected after them is column 21. The first two names
// are qualified because some queries join a second table that has a chat_id. For inline media only
// its presence is selected, which keeps the data out of list queries.
constexpr std::string_view MESSAGE_COLUMNS =
    "messages.id, messages.chat_id, sender, body, timestamp, status, reply_to, edit_of, marked_read, "
    "media_mime, "
    "media_duration, media_data IS NOT NULL, media_url, media_kind, media_name, origin_id, deleted, "
    "encrypted, notice, signature_unverified, media_size";

// The SQL for each StatementId, found by using the id as an index, so the entries must stand in
// the order of the enum. SQLite numbers names such as $1 by first appearance and not by their
// digits, so a statement has to mention them in rising order for position n to be $n; a repeated
// name shares one position.
const std::array<std::string, STATEMENT_COUNT>& statementTexts() {
    // Three patterns recur. LIMIT max(n, 0) is there because SQLite reads a negative limit as no
    // limit. The chats query seeks the smallest chat_id, then the next larger one: with a, b and c
    // it yields a, b, c and a final NULL, which ends the recursion and matches no message. The
    // upserts into messages leave timestamp and rowid alone, so a rewritten message or a tombstone
    // keeps its place in the order.
    static const std::array<std::string, STATEMENT_COUNT> texts = {
        "INSERT INTO messages (id, chat_id, sender, body, timestamp, status, reply_to, edit_of, marked_read, "
        "media_mime, media_duration, media_data, media_url, media_kind, media_name, origin_id, deleted, "
        "encrypted, notice, signature_unverified, media_size) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, "
        "$21) "
        "ON CONFLICT(chat_id, sender, id) DO UPDATE SET body = excluded.body, status = excluded.status, "
        "reply_to = excluded.reply_to, edit_of = excluded.edit_of, marked_read = excluded.marked_read, "
        "media_mime = excluded.media_mime, media_duration = excluded.media_duration, "
        // The in-memory records never hold inline bytes: a rewrite without them keeps the stored ones.
        "media_data = CASE WHEN excluded.deleted = 1 THEN NULL "
        "ELSE COALESCE(excluded.media_data, messages.media_data) END, "
        "media_size = CASE WHEN excluded.deleted = 1 THEN NULL "
        "ELSE COALESCE(excluded.media_size, messages.media_size) END, "
        "media_url = excluded.media_url, media_kind = excluded.media_kind, "
        "media_name = excluded.media_name, origin_id = excluded.origin_id, deleted = excluded.deleted, "
        "encrypted = excluded.encrypted, signature_unverified = excluded.signature_unverified "
        // A notice stays a notice, and a tombstone is written over only by another tombstone.
        "WHERE messages.notice = excluded.notice AND (messages.deleted = 0 OR excluded.deleted = 1)",
        "DELETE FROM messages WHERE id = $1 AND chat_id = $2 AND sender = $3",
        "DELETE FROM messages WHERE chat_id = $1",
        "DELETE FROM messages WHERE chat_id = $1 AND timestamp <= $2",
        // The newest rows of each conversation. Each chat is reached with an
        // index seek and walked backwards along idx_messages_chat, so the
        // cost follows the rows returned, not the size of the history (a
        // window function over chat_id numbers every stored row: about
        // thirty times slower on 100,000 messages). The caller puts the rows
        // in time order by (timestamp, rowid), the last column; that is
        // cheaper than letting SQLite sort whole rows.
        "WITH RECURSIVE chats(chat_id) AS ("
        "SELECT MIN(chat_id) FROM messages "
        "UNION ALL SELECT (SELECT MIN(chat_id) FROM messages WHERE chat_id > chats.chat_id) "
        "FROM chats WHERE chats.chat_id IS NOT NULL) "
        "SELECT " +
            std::string(MESSAGE_COLUMNS) +
            ", messages.rowid FROM chats JOIN messages ON messages.rowid IN ("
            "SELECT newest.rowid FROM messages AS newest WHERE newest.chat_id = chats.chat_id AND "
            "newest.deleted = 0 "
            "ORDER BY newest.timestamp DESC, newest.rowid DESC LIMIT max($1, 0))",
        "SELECT MAX(timestamp) as ts FROM messages",
        "SELECT MAX(timestamp) as ts FROM messages WHERE chat_id = $1",
        "INSERT INTO contacts (jid, name, status_type, x_status_icon, x_status_text, avatar_hash, "
        "public_key) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7) "
        "ON CONFLICT(jid) DO UPDATE SET name = excluded.name, status_type = excluded.status_type, "
        "x_status_icon = excluded.x_status_icon, x_status_text = excluded.x_status_text, "
        "avatar_hash = excluded.avatar_hash, public_key = excluded.public_key",
        "SELECT jid, name, status_type, x_status_icon, x_status_text, avatar_hash, public_key FROM contacts",
        "INSERT INTO my_keys (jid, private_key_encrypted, public_key, backup_code) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT(jid) DO UPDATE SET private_key_encrypted = excluded.private_key_encrypted, "
        "public_key = excluded.public_key, backup_code = excluded.backup_code",
        "SELECT jid, private_key_encrypted, public_key, backup_code FROM my_keys WHERE jid = $1",
        "DELETE FROM messages",
        "DELETE FROM contacts",
        "DELETE FROM my_keys",
        "DELETE FROM archive_sync",
        "UPDATE messages SET status = $1 WHERE id = $2 AND chat_id = $3 AND sender = $4 AND deleted = 0",
        "UPDATE messages SET marked_read = 1 WHERE id = $1 AND chat_id = $2 AND sender = $3",
        "INSERT INTO messages (id, chat_id, sender, body, timestamp, status, origin_id, deleted) "
        "VALUES ($1, $2, $3, '', $4, $5, $6, 1) "
        "ON CONFLICT(chat_id, sender, id) DO UPDATE SET body = '', deleted = 1, media_mime = NULL, "
        "media_duration = NULL, "
        "media_data = NULL, media_size = NULL, media_url = NULL, media_kind = NULL, media_name = NULL, "
        "origin_id = COALESCE(messages.origin_id, excluded.origin_id)",
        // Served by idx_messages_tombstones, a partial index of the deleted rows.
        "SELECT id, chat_id, sender, timestamp, status, origin_id FROM messages WHERE deleted = 1 "
        "ORDER BY timestamp DESC, rowid DESC LIMIT max($1, 0)",
        "INSERT INTO archive_sync (account, last_archive_id, last_timestamp, updated_at) "
        "VALUES ($1, $2, $3, $4) "
        "ON CONFLICT(account) DO UPDATE SET last_archive_id = excluded.last_archive_id, "
        "last_timestamp = excluded.last_timestamp, updated_at = excluded.updated_at",
        "SELECT account, last_archive_id, last_timestamp, updated_at FROM archive_sync WHERE account = $1",
        "INSERT INTO contacts (jid, name, public_key) VALUES ($1, $2, $3) "
        "ON CONFLICT(jid) DO UPDATE SET public_key = excluded.public_key",
        // Every conversation by index seeks, one per conversation, instead of
        // a scan of the whole index.
        "WITH RECURSIVE chats(chat_id) AS ("
        "SELECT MIN(chat_id) FROM messages "
        "UNION ALL SELECT (SELECT MIN(chat_id) FROM messages WHERE chat_id > chats.chat_id) "
        "FROM chats WHERE chats.chat_id IS NOT NULL) "
        "SELECT chat_id FROM chats WHERE chat_id IS NOT NULL",
        // Walks idx_messages_chat backwards from the newest row of the chat.
        "SELECT " + std::string(MESSAGE_COLUMNS) +
            ", rowid FROM messages WHERE chat_id = $1 AND deleted = 0 "
            "ORDER BY timestamp DESC, rowid DESC LIMIT max($2, 0)",
        "SELECT COUNT(*) FROM messages WHERE deleted = 0",
        "SELECT media_data FROM messages WHERE id = $1 AND chat_id = $2 AND sender = $3 AND deleted = 0",
        "SELECT " + std::string(MESSAGE_COLUMNS) +
            " FROM messages WHERE status = 'sending' AND sender = $1 AND deleted = 0 "
            "ORDER BY timestamp, rowid",
        "INSERT INTO archive_backfill (account, oldest_archive_id, complete, updated_at) "
        "VALUES ($1, $2, $3, $4) "
        "ON CONFLICT(account) DO UPDATE SET oldest_archive_id = excluded.oldest_archive_id, "
        "complete = excluded.complete, updated_at = excluded.updated_at",
        "SELECT account, oldest_archive_id, complete FROM archive_backfill WHERE account = $1",
        "DELETE FROM archive_backfill",
        "INSERT INTO conversation_reading (chat_id, unread, first_new_id, first_new_timestamp) "
        "VALUES ($1, $2, $3, $4) "
        "ON CONFLICT(chat_id) DO UPDATE SET unread = excluded.unread, first_new_id = excluded.first_new_id, "
        "first_new_timestamp = excluded.first_new_timestamp",
        "DELETE FROM conversation_reading WHERE chat_id = $1",
        "SELECT chat_id, unread, first_new_id, first_new_timestamp FROM conversation_reading",
        "DELETE FROM conversation_reading",
        // Keyset paging back from a message: older by (timestamp, storage order), newest first,
        // along idx_messages_chat. A message not stored counts as the last of its time.
        "SELECT " + std::string(MESSAGE_COLUMNS) +
            ", rowid FROM messages WHERE chat_id = $1 AND deleted = 0 AND (timestamp < $2 OR (timestamp = $2 "
            "AND rowid < IFNULL((SELECT rowid FROM messages WHERE id = $3 AND chat_id = $1), -1))) "
            "ORDER BY timestamp DESC, rowid DESC LIMIT max($4, 0)",
        "INSERT INTO contact_keys (jid, fingerprint, public_key, first_seen, last_seen) "
        "VALUES ($1, $2, $3, $4, $4) "
        "ON CONFLICT(jid, fingerprint) DO UPDATE SET public_key = excluded.public_key, "
        "last_seen = max(contact_keys.last_seen, excluded.last_seen)",
        "SELECT jid, fingerprint, public_key, first_seen, last_seen FROM contact_keys "
        "ORDER BY jid, last_seen, first_seen",
        "DELETE FROM contact_keys",
    };
    return texts;
}

// Creates the file owner-only before SQLite does: it holds the user's
// messages and key material. The WAL and shared-memory files take its mode.
void createPrivateFile(const std::filesystem::path& file) {
    // O_EXCL makes creation and the test for an existing file one step. If the file is already
    // there the call fails with EEXIST, which is the normal case from the second start on, and its
    // mode is left as it is.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
        return;
    }
    if (errno != EEXIST) {
        // Saved first, because building the message makes calls that may change errno.
        const int number = errno;
        throw Error("StoreError", "cannot create " + file.string() + ": " + std::strerror(number),
                    std::string(diskConditionOfErrno(number)));
    }
}

// The columns of MESSAGE_COLUMNS, in that order.
MessageRow readMessageRow(const sqlite::Statement& select) {
    // Builds an owning record, so it stays valid after the statement moves on.
    MessageRow row;
    row.id = select.text(0);
    row.chat_id = select.text(1);
    row.sender = select.text(2);
    row.body = select.text(3);
    row.timestamp = select.integer(4);
    // A missing status is read as "delivered". readRowView leaves it empty instead, so its
    // visitors must handle that case themselves.
    row.status = select.isNull(5) ? "delivered" : select.text(5);
    row.reply_to = select.optionalText(6);
    row.edit_of = select.optionalText(7);
    row.marked_read = select.integer(8) != 0;
    row.media_mime = select.optionalText(9);
    row.media_duration = select.optionalReal(10);
    // Column 11 is the result of IS NOT NULL and not the media itself; mediaData() loads that when
    // it is wanted.
    row.media_inline = select.integer(11) != 0;
    row.media_url = select.optionalText(12);
    row.media_kind = select.optionalText(13);
    row.media_name = select.optionalText(14);
    row.origin_id = select.optionalText(15);
    row.deleted = select.integer(16) != 0;
    // NULL differs from 0 here: the field is left as constructed when the row does not say whether
    // the message was encrypted.
    if (!select.isNull(17)) row.encrypted = select.integer(17) != 0;
    row.notice = select.integer(18) != 0;
    row.signature_unverified = select.integer(19) != 0;
    if (!select.isNull(20)) row.media_size = select.integer(20);
    return row;
}

}  // namespace

// Does its work once; a non-null db_ marks the store as open. After a failure db_ is null again,
// so the next call starts over from the directory.
void Database::ensureOpen() {
    if (db_ != nullptr) return;
    if (directory_.empty()) {
        throw Error("StoreError", "the configuration directory cannot be determined");
    }
    std::error_code failure;
    // create_directories returns true only when it made something, so an existing directory keeps
    // the permissions its owner chose. Both calls report through the same `failure`, tested once
    // below.
    if (std::filesystem::create_directories(directory_, failure)) {
        std::filesystem::permissions(directory_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, failure);
    }
    if (failure) {
        throw Error("StoreError", "cannot create " + directory_.string() + ": " + failure.message(),
                    std::string(diskConditionOfErrno(failure.value())));
    }
    createPrivateFile(file());
    sqlite3* db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so the file must already have been made by
    // createPrivateFile with its owner-only mode. NOMUTEX turns off SQLite's own locking of the
    // connection, which leaves it to the caller to keep threads apart.
    const int result =
        sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The text and the disk condition
        // are taken from it before it is closed, since both depend on it.
        const std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
        const std::string condition(diskConditionOf(db, result));
        sqlite3_close(db);
        throw Error("StoreError", "cannot open " + file().string() + ": " + text, condition);
    }
    // Stored before the set-up steps so that close() in the catch block can release the connection
    // if one of them throws.
    db_ = db;
    try {
        // Set before the migrations, so that a lock held by another process makes them wait up to
        // five seconds instead of failing at once.
        sqlite3_busy_timeout(db_, 5000);
        enableWriteAheadLog(db_);
        // With WAL, NORMAL survives a crash of the process; only an
        // operating-system crash can lose the last commits.
        sqlite::execute(db_, "PRAGMA synchronous = NORMAL");
        // Loading the recent history touches pages all over the file;
        // mapping it saves a read and a copy per page.
        sqlite::execute(db_, "PRAGMA mmap_size = 268435456");
        // The statements are prepared lazily, after this step, so they always meet the migrated
        // tables.
        const auto applied = migrate(db_, migrations_);
        registerSearchFunctions(db_);
        if (!applied.empty()) {
            log::info("store", "applied " + std::to_string(applied.size()) +
                                   " migration(s), now at version " + std::to_string(applied.back()));
        }
    } catch (...) {
        close();
        throw;
    }
}

// Statements go first: SQLite keeps a connection alive behind sqlite3_close_v2 until its last
// statement is finalized. Emptying the slots also makes a later reopening prepare them afresh,
// because a statement belongs to the connection it was made on. Calling it on a closed store does
// nothing.
void Database::close() noexcept {
    for (auto& statement : statements_) statement.reset();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Prepares the statement on first use and keeps it until close(), which ends the life of the
// returned reference. There is one object per id, so two loops over the same id must not be
// nested: they would share one cursor and one set of bindings.
sqlite::Statement& Database::statement(StatementId id) {
    auto& slot = statements_[id];
    if (!slot) slot.emplace(db_, statementTexts()[id]);
    return *slot;
}

void Database::apply(const Write& write) {
    // The kind of write held in the variant selects the applyOne overload, so each alternative of
    // Write needs one that accepts it.
    std::visit([this](const auto& operation) { applyOne(operation); }, write);
}

// Returns up to `limit` undeleted messages per conversation, not in total, merged into one list
// with the oldest first. A limit of zero or less gives an empty list.
std::vector<MessageRow> Database::recentMessages(int limit) {
    ensureOpen();
    auto& select = statement(RECENT_MESSAGES);
    // A statement left in mid-scan keeps its read transaction open, so the methods here pair each
    // cached statement with this guard, which also covers an exception during the loop.
    sqlite::ResetOnExit reset(select);
    select.bind(1, static_cast<std::int64_t>(limit));
    std::vector<MessageRow> rows;
    // A small sort key for one row; index is the row's place in `rows`. Sorting these moves three
    // integers at a time instead of whole records with their strings.
    struct Position {
        std::int64_t timestamp;
        std::int64_t rowid;
        std::size_t index;
    };
    std::vector<Position> order;
    // Start-up loads about as many rows each time.
    rows.reserve(lastRecentCount_);
    order.reserve(lastRecentCount_);
    while (select.step()) {
        // Taken before the row is appended, so rows.size() is the index the row is about to get.
        order.push_back({select.integer(4), select.integer(21), rows.size()});
        MessageRow row = readMessageRow(select);
        rows.push_back(std::move(row));
    }
    // The rowid settles equal timestamps and is unique, so the result does not depend on the sort
    // being stable. Rows read with timestamps 30, 10, 20 have indexes 0, 1, 2 and come out as 1,
    // 2, 0.
    std::ranges::sort(order, [](const Position& left, const Position& right) {
        return std::tie(left.timestamp, left.rowid) < std::tie(right.timestamp, right.rowid);
    });
    // Kept as the capacity to reserve on the next call; it has no effect on the result.
    lastRecentCount_ = rows.size();
    std::vector<MessageRow> ordered;
    ordered.reserve(rows.size());
    // Each index occurs once in `order`, so each record is moved from exactly once.
    for (const auto& position : order) ordered.push_back(std::move(rows[position.index]));
    return ordered;
}

namespace {

// The view points into SQLite's own memory and ends with the next step, reset or finalize of the
// statement. The type is asked first because it is undefined after a conversion, and the text
// before the length because sqlite3_column_bytes then counts the bytes of that text.
std::optional<std::string_view> optionalView(sqlite3_stmt* select, int column) {
    if (sqlite3_column_type(select, column) == SQLITE_NULL) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(select, column));
    return std::string_view(data != nullptr ? data : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(select, column)));
}

// For columns where NULL and empty text may be treated alike; the difference is lost here.
std::string_view view(sqlite3_stmt* select, int column) {
    return optionalView(select, column).value_or(std::string_view());
}

}  // namespace

// Fills `row` from the current result row of a statement selecting MESSAGE_COLUMNS and the rowid.
static void readRowView(sqlite::Statement& statement, MessageRowView& row) {
    // The text fields are views into the current result row and end with the next step, so whoever
    // receives the row must copy what it wants to keep.
    sqlite3_stmt* select = statement.get();
    row.id = view(select, 0);
    row.chat_id = view(select, 1);
    row.sender = view(select, 2);
    row.body = view(select, 3);
    row.timestamp = sqlite3_column_int64(select, 4);
    // Here and below, NULL stays distinguishable from an empty value.
    row.status = optionalView(select, 5);
    row.reply_to = optionalView(select, 6);
    row.edit_of = optionalView(select, 7);
    row.marked_read = sqlite3_column_int64(select, 8) != 0;
    row.media_mime = optionalView(select, 9);
    // Read through the wrapper because this column is a real number, not text.
    row.media_duration = statement.optionalReal(10);
    row.media_inline = sqlite3_column_int64(select, 11) != 0;
    row.media_url = optionalView(select, 12);
    row.media_kind = optionalView(select, 13);
    row.media_name = optionalView(select, 14);
    row.origin_id = optionalView(select, 15);
    row.deleted = sqlite3_column_int64(select, 16) != 0;
    row.encrypted = sqlite3_column_type(select, 17) == SQLITE_NULL
                        ? std::nullopt
                        : std::optional<bool>(sqlite3_column_int64(select, 17) != 0);
    row.notice = sqlite3_column_int64(select, 18) != 0;
    row.signature_unverified = sqlite3_column_int64(select, 19) != 0;
    row.media_size = sqlite3_column_type(select, 20) == SQLITE_NULL
                         ? std::nullopt
                         : std::optional<std::int64_t>(sqlite3_column_int64(select, 20));
    // The statement must select the rowid right after the shared columns. Together with the
    // timestamp it gives a message's place in its conversation.
    row.position = sqlite3_column_int64(select, 21);
}

// Hands the visitor each conversation in turn, newest message first, and then one conversationEnd.
// recentMessages differs in giving a single list with the oldest first.
void Database::visitRecentMessages(int limit, RecentMessagesVisitor& visitor) {
    ensureOpen();
    // One read transaction: every conversation is read from the same state.
    sqlite::execute(db_, "BEGIN");
    // Ends the read transaction even when the visitor throws. The result of COMMIT is ignored,
    // since a destructor must not throw and nothing was written. BEGIN does not nest in SQLite, so
    // this method must not be called while a transaction is open, nor a visitor call back into a
    // method that starts one.
    struct EndRead {
        sqlite3* db;
        ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } endRead{db_};
    // The ids are collected first, so the scan that finds them is finished and reset before the
    // visitor sees the first row.
    std::vector<std::string> chats;
    {
        auto& list = statement(CHAT_IDS);
        sqlite::ResetOnExit reset(list);
        while (list.step()) chats.push_back(list.text(0));
    }
    auto& newest = statement(NEWEST_OF_CHAT);
    MessageRowView row;
    for (const auto& chat : chats) {
        // One statement serves all conversations, so it has to be reset after each before new
        // values can be bound. The guard lies inside the loop for that reason, and the last reset
        // comes before the COMMIT.
        sqlite::ResetOnExit reset(newest);
        newest.bind(1, std::string_view(chat));
        newest.bind(2, static_cast<std::int64_t>(limit));
        bool any = false;
        while (newest.step()) {
            any = true;
            readRowView(newest, row);
            visitor.row(row);
        }
        // A conversation holding nothing but tombstones is in the list of ids yet yields no rows,
        // and the visitor is not told of it. The same goes for a limit of zero or less.
        if (any) visitor.conversationEnd(chat);
    }
}

// Reads one page of history, strictly older than the given message and newest first. For a message
// at timestamp 50 with rowid 7, the rows (50, 3) and (49, 12) qualify while (50, 9) does not. To
// go on, the caller passes the oldest message it received.
void Database::visitOlderMessages(const OlderMessagesQuery& query, RecentMessagesVisitor& visitor) {
    ensureOpen();
    auto& older = statement(OLDER_MESSAGES);
    sqlite::ResetOnExit reset(older);
    older.bind(1, std::string_view(query.chat_id));
    older.bind(2, query.before_timestamp);
    older.bind(3, std::string_view(query.before_id));
    older.bind(4, static_cast<std::int64_t>(query.limit));
    MessageRowView row;
    bool any = false;
    while (older.step()) {
        any = true;
        readRowView(older, row);
        visitor.row(row);
    }
    // When nothing older exists the visitor gets no call at all, so silence means the start of the
    // stored history.
    if (any) visitor.conversationEnd(query.chat_id);
}

// Deleted messages across all conversations, newest first, with `limit` applied to the total. A
// missing status is read as "delivered", as in readMessageRow.
std::vector<TombstoneRow> Database::recentTombstones(int limit) {
    ensureOpen();
    auto& select = statement(RECENT_TOMBSTONES);
    sqlite::ResetOnExit reset(select);
    select.bind(1, static_cast<std::int64_t>(limit));
    std::vector<TombstoneRow> rows;
    while (select.step()) {
        rows.push_back({select.text(0), select.text(1), select.text(2), select.integer(3),
                        select.isNull(4) ? "delivered" : select.text(4), select.optionalText(5)});
    }
    return rows;
}

std::int64_t Database::countMessages() {
    ensureOpen();
    auto& count = statement(COUNT_MESSAGES);
    sqlite::ResetOnExit reset(count);
    // COUNT gives one row even for an empty table, and tombstones are left out of it.
    return count.step() ? count.integer(0) : 0;
}

// Messages of this sender still marked 'sending', in the order of their timestamps, with the rowid
// deciding between equal ones. Tombstones are left out, so a deleted message is not returned for
// sending.
std::vector<MessageRow> Database::outboxMessages(const std::string& sender) {
    ensureOpen();
    auto& select = statement(OUTBOX_MESSAGES);
    sqlite::ResetOnExit reset(select);
    select.bind(1, std::string_view(sender));
    std::vector<MessageRow> rows;
    while (select.step()) rows.push_back(readMessageRow(select));
    return rows;
}

// The newest timestamp in one conversation, or in the whole store when no chat is given. Unlike
// the message lists it counts tombstones too, so deleting the newest message does not move it
// back.
std::int64_t Database::latestTimestamp(const std::optional<std::string>& chatId) {
    ensureOpen();
    auto& select = statement(chatId ? LATEST_TIMESTAMP_OF_CHAT : LATEST_TIMESTAMP);
    sqlite::ResetOnExit reset(select);
    // The statement for the whole store has no parameter, so binding is done only in the other
    // case.
    if (chatId) select.bind(1, std::string_view(*chatId));
    return select.step() ? select.integer(0) : 0;  // MAX of no rows is NULL, read as 0
}

std::optional<ArchiveCursor> Database::archiveCursor(const std::string& account) {
    ensureOpen();
    auto& select = statement(ARCHIVE_CURSOR);
    sqlite::ResetOnExit reset(select);
    select.bind(1, std::string_view(account));
    // No row means that no position has been saved for this account, which is different from a
    // saved position with timestamp 0.
    if (!select.step()) return std::nullopt;
    return ArchiveCursor{select.text(0), select.text(1), select.integer(2), select.integer(3)};
}

// Loads the inline media that the list queries only report as present. The key needs all three
// parts, since an id is unique only together with its chat and sender.
std::optional<std::string> Database::mediaData(const MessageKey& key) {
    ensureOpen();
    auto& select = statement(MEDIA_DATA);
    sqlite::ResetOnExit reset(select);
    select.bind(1, std::string_view(key.id));
    select.bind(2, std::string_view(key.chat_id));
    select.bind(3, std::string_view(key.sender));
    // An unknown or deleted message ends here. A message without inline media has a row whose NULL
    // is returned as an empty optional, so the caller cannot tell these cases apart.
    if (!select.step()) return std::nullopt;
    return select.optionalText(0);
}

std::optional<ArchiveBackfill> Database::archiveBackfill(const std::string& account) {
    ensureOpen();
    auto& select = statement(ARCHIVE_BACKFILL);
    sqlite::ResetOnExit reset(select);
    select.bind(1, std::string_view(account));
    if (!select.step()) return std::nullopt;
    // The oldest id may be missing although the row exists, so an empty field here is not the same
    // as having no record for the account.
    return ArchiveBackfill{select.text(0), select.optionalText(1), select.integer(2) != 0};
}

// One entry for each conversation with a stored row; a chat without one is simply absent. The
// first-new id and timestamp can each be NULL and are then left empty.
std::vector<ReadingState> Database::readingStates() {
    ensureOpen();
    auto& select = statement(READING_STATES);
    sqlite::ResetOnExit reset(select);
    std::vector<ReadingState> states;
    while (select.step()) {
        // The values fill the struct by position, so the columns of the query and the members of
        // ReadingState must keep the same order. The other brace-built rows here depend on this
        // too.
        states.push_back({select.text(0), static_cast<int>(select.integer(1)), select.optionalText(2),
                          select.isNull(3) ? std::nullopt : std::optional<std::int64_t>(select.integer(3))});
    }
    return states;
}

// Everything except the jid is optional, because a contact row can be created from a jid, name and
// public key alone.
std::vector<ContactRow> Database::contacts() {
    ensureOpen();
    auto& select = statement(CONTACTS);
    sqlite::ResetOnExit reset(select);
    std::vector<ContactRow> rows;
    while (select.step()) {
        rows.push_back({select.text(0), select.optionalText(1), select.optionalText(2),
                        select.optionalText(3), select.optionalText(4), select.optionalText(5),
                        select.optionalText(6)});
    }
    return rows;
}

// Ordered by contact, then by when a key was last and first seen, so within each contact's group
// the last entry is the key seen most recently.
std::vector<ContactKeyRow> Database::contactKeyHistory() {
    ensureOpen();
    auto& select = statement(CONTACT_KEY_HISTORY);
    sqlite::ResetOnExit reset(select);
    std::vector<ContactKeyRow> rows;
    while (select.step()) {
        rows.push_back(
            {select.text(0), select.text(1), select.text(2), select.integer(3), select.integer(4)});
    }
    return rows;
}

// The private key is returned as stored, in its encrypted form; nothing is unlocked here. A row
// may exist with any of its other fields NULL, so having a KeyRow does not mean that a private key
// is present.
std::optional<KeyRow> Database::getMyKey(const std::string& jid) {
    ensureOpen();
    auto& select = statement(GET_MY_KEY);
    sqlite::ResetOnExit reset(select);
    select.bind(1, std::string_view(jid));
    if (!select.step()) return std::nullopt;
    return KeyRow{select.text(0), select.optionalText(1), select.optionalText(2), select.optionalText(3)};
}

void Database::clearAll() {
    ensureOpen();
    // Each table has its own DELETE, and no transaction is opened here: called inside one, the
    // seven deletes commit or roll back together. A new table that holds user data needs a
    // statement of its own in this list.
    for (const StatementId id : {CLEAR_MESSAGES, CLEAR_CONTACTS, CLEAR_CONTACT_KEYS, CLEAR_MY_KEYS,
                                 CLEAR_ARCHIVE_SYNC, CLEAR_ARCHIVE_BACKFILL, CLEAR_READING_STATES}) {
        auto& remove = statement(id);
        sqlite::ResetOnExit reset(remove);
        remove.run();
    }
}

// Returns the message with up to `count` others on each side, oldest first. With messages at 10,
// 20, 30, 40, 50 and count 2 around 30, the first query gives 30, 20, 10, which is reversed, and
// the second appends 40, 50. A count of zero or less gives the message alone.
std::vector<MessageRow> Database::messagesAround(const std::string& chatId, const std::string& id,
                                                 int count) {
    ensureOpen();
    // Both queries read the same state, so a write from another connection between them cannot
    // leave a gap or repeat a message.
    sqlite::execute(db_, "BEGIN");
    struct EndRead {
        sqlite3* db;
        ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } endRead{db_};
    // Both sides walk idx_messages_chat from the message's (timestamp, rowid).
    const std::string columns(MESSAGE_COLUMNS);
    // The inner SELECT finds the anchor message, and <= on the rowid includes the anchor itself,
    // hence the + 1 on the limit. These two statements are prepared on each call and not cached.
    // Being declared after endRead, they are finalized before its COMMIT.
    sqlite::Statement before(db_, "SELECT " + columns +
                                      " FROM messages, (SELECT timestamp AS at, rowid AS place FROM messages "
                                      "WHERE id = $1 AND chat_id = $2 AND deleted = 0) "
                                      "WHERE messages.chat_id = $2 AND deleted = 0 AND (timestamp < at OR "
                                      "(timestamp = at AND messages.rowid <= place)) "
                                      "ORDER BY timestamp DESC, messages.rowid DESC LIMIT max($3, 0) + 1");
    before.bind(1, std::string_view(id));
    before.bind(2, std::string_view(chatId));
    before.bind(3, static_cast<std::int64_t>(count));
    std::vector<MessageRow> rows;
    while (before.step()) rows.push_back(readMessageRow(before));
    // The anchor is always in the first result, so an empty one means that the message is unknown
    // or deleted, and the second query would find nothing either.
    if (rows.empty()) return rows;
    std::ranges::reverse(rows);
    // The strict > on the rowid leaves the anchor out, so it is not added twice, while messages
    // with its timestamp still fall on exactly one side.
    sqlite::Statement after(db_, "SELECT " + columns +
                                     " FROM messages, (SELECT timestamp AS at, rowid AS place FROM messages "
                                     "WHERE id = $1 AND chat_id = $2 AND deleted = 0) "
                                     "WHERE messages.chat_id = $2 AND deleted = 0 AND (timestamp > at OR "
                                     "(timestamp = at AND messages.rowid > place)) "
                                     "ORDER BY timestamp ASC, messages.rowid ASC LIMIT max($3, 0)");
    after.bind(1, std::string_view(id));
    after.bind(2, std::string_view(chatId));
    after.bind(3, static_cast<std::int64_t>(count));
    while (after.step()) rows.push_back(readMessageRow(after));
    return rows;
}

std::vector<SearchHit> Database::searchMessages(const SearchRequest& request) {
    ensureOpen();
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // free function. The search works on the open connection, where ensureOpen has registered the
    // search functions.
    return detail::searchMessages(db_, request);
}

// Passes one batch to the free function of the same name and returns the progress it reports, so
// the caller decides when to run the next one.
SearchIndexProgress Database::indexSearchBatch(int rows) {
    ensureOpen();
    return detail::indexSearchBatch(db_, rows);
}

}  // namespace veltra::store::detail
