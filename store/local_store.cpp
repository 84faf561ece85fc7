#include "store/local_store.hpp"

#include "common/error.hpp"
#include "common/log.hpp"
#include "store/sqlite_statement.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>

namespace veltra::store {

namespace detail {
namespace {

// Switching a file to WAL needs it to itself for a moment and SQLite answers
// "busy" at once instead of using the busy timeout, so another process opening
// the same new file at the same time would make this open fail. Retry within
// the same five seconds the busy timeout allows.
void enableWriteAheadLog(sqlite3* db) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const int result = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (result == SQLITE_OK) return;
        const int primary = result & 0xff;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() >= deadline) {
            throw Error("StoreError", sqlite3_errmsg(db));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

constexpr std::string_view kMessageColumns =
    "messages.id, messages.chat_id, sender, body, timestamp, status, reply_to, edit_of, marked_read, "
    "media_mime, "
    "media_duration, media_data, media_url, media_kind, media_name, origin_id, deleted";

enum StatementId : std::size_t {
    kSaveMessage,
    kDeleteMessage,
    kDeleteChat,
    kRecentMessages,
    kLatestTimestamp,
    kLatestTimestampOfChat,
    kSaveContact,
    kContacts,
    kSaveMyKey,
    kGetMyKey,
    kClearMessages,
    kClearContacts,
    kClearMyKeys,
    kStatementCount
};

const std::array<std::string, kStatementCount>& statementTexts() {
    static const std::array<std::string, kStatementCount> texts = {
        "INSERT INTO messages (id, chat_id, sender, body, timestamp, status, reply_to, edit_of, marked_read, "
        "media_mime, media_duration, media_data, media_url, media_kind, media_name, origin_id, deleted) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17) "
        "ON CONFLICT(id) DO UPDATE SET body = excluded.body, status = excluded.status, "
        "reply_to = excluded.reply_to, edit_of = excluded.edit_of, marked_read = excluded.marked_read, "
        "media_mime = excluded.media_mime, media_duration = excluded.media_duration, "
        "media_data = excluded.media_data, media_url = excluded.media_url, media_kind = excluded.media_kind, "
        "media_name = excluded.media_name, origin_id = excluded.origin_id, deleted = excluded.deleted",
        "DELETE FROM messages WHERE id = $1",
        "DELETE FROM messages WHERE chat_id = $1",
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
            std::string(kMessageColumns) +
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
    };
    return texts;
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string_view operationName(const Write& write) {
    static constexpr std::array<std::string_view, std::variant_size_v<Write>> names = {
        "saveMessage", "deleteMessage", "deleteChat", "saveContact", "saveMyKey"};
    return names[write.index()];
}

// Creates the file owner-only before SQLite does: it holds the user's
// messages and key material. The WAL and shared-memory files take its mode.
void createPrivateFile(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
        return;
    }
    if (errno != EEXIST) {
        throw Error("StoreError", "cannot create " + file.string() + ": " + std::strerror(errno));
    }
}

}  // namespace

// The store thread's side: the connection and its prepared statements.
class Database {
public:
    Database(std::filesystem::path directory, std::vector<Migration> migrations)
        : directory_(std::move(directory)), migrations_(std::move(migrations)) {}
    ~Database() { close(); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    std::filesystem::path file() const {
        return directory_.empty() ? std::filesystem::path() : directory_ / kDatabaseFileName;
    }

    sqlite3* handle() { return db_; }

    void ensureOpen() {
        if (db_ != nullptr) return;
        if (directory_.empty()) {
            throw Error("StoreError", "the configuration directory cannot be determined");
        }
        std::error_code failure;
        if (std::filesystem::create_directories(directory_, failure)) {
            std::filesystem::permissions(directory_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, failure);
        }
        if (failure) {
            throw Error("StoreError", "cannot create " + directory_.string() + ": " + failure.message());
        }
        createPrivateFile(file());
        sqlite3* db = nullptr;
        const int result =
            sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (result != SQLITE_OK) {
            const std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
            sqlite3_close(db);
            throw Error("StoreError", "cannot open " + file().string() + ": " + text);
        }
        db_ = db;
        try {
            sqlite3_busy_timeout(db_, 5000);
            enableWriteAheadLog(db_);
            // With WAL, NORMAL survives a crash of the process; only an
            // operating-system crash can lose the last commits.
            sqlite::execute(db_, "PRAGMA synchronous = NORMAL");
            // Loading the recent history touches pages all over the file;
            // mapping it saves a read and a copy per page.
            sqlite::execute(db_, "PRAGMA mmap_size = 268435456");
            const auto applied = migrate(db_, migrations_);
            if (!applied.empty()) {
                log::info("store", "applied " + std::to_string(applied.size()) +
                                       " migration(s), now at version " + std::to_string(applied.back()));
            }
        } catch (...) {
            close();
            throw;
        }
    }

    void close() noexcept {
        for (auto& statement : statements_) statement.reset();
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    sqlite::Statement& statement(StatementId id) {
        auto& slot = statements_[id];
        if (!slot) slot.emplace(db_, statementTexts()[id]);
        return *slot;
    }

    void apply(const Write& write) {
        std::visit([this](const auto& operation) { applyOne(operation); }, write);
    }

    std::vector<MessageRow> recentMessages(int limit) {
        ensureOpen();
        auto& select = statement(kRecentMessages);
        sqlite::ResetOnExit reset(select);
        select.bind(1, static_cast<std::int64_t>(limit));
        std::vector<MessageRow> rows;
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
            order.push_back({select.integer(4), select.integer(17), rows.size()});
            MessageRow row;
            row.id = select.text(0);
            row.chat_id = select.text(1);
            row.sender = select.text(2);
            row.body = select.text(3);
            row.timestamp = select.integer(4);
            row.status = select.isNull(5) ? "delivered" : select.text(5);
            row.reply_to = select.optionalText(6);
            row.edit_of = select.optionalText(7);
            row.marked_read = select.integer(8) != 0;
            row.media_mime = select.optionalText(9);
            row.media_duration = select.optionalReal(10);
            row.media_data = select.optionalText(11);
            row.media_url = select.optionalText(12);
            row.media_kind = select.optionalText(13);
            row.media_name = select.optionalText(14);
            row.origin_id = select.optionalText(15);
            row.deleted = select.integer(16) != 0;
            rows.push_back(std::move(row));
        }
        std::ranges::sort(order, [](const Position& left, const Position& right) {
            return std::tie(left.timestamp, left.rowid) < std::tie(right.timestamp, right.rowid);
        });
        lastRecentCount_ = rows.size();
        std::vector<MessageRow> ordered;
        ordered.reserve(rows.size());
        for (const auto& position : order) ordered.push_back(std::move(rows[position.index]));
        return ordered;
    }

    std::int64_t latestTimestamp(const std::optional<std::string>& chatId) {
        ensureOpen();
        auto& select = statement(chatId ? kLatestTimestampOfChat : kLatestTimestamp);
        sqlite::ResetOnExit reset(select);
        if (chatId) select.bind(1, std::string_view(*chatId));
        return select.step() ? select.integer(0) : 0;  // MAX of no rows is NULL, read as 0
    }

    std::vector<ContactRow> contacts() {
        ensureOpen();
        auto& select = statement(kContacts);
        sqlite::ResetOnExit reset(select);
        std::vector<ContactRow> rows;
        while (select.step()) {
            rows.push_back({select.text(0), select.optionalText(1), select.optionalText(2),
                            select.optionalText(3), select.optionalText(4), select.optionalText(5),
                            select.optionalText(6)});
        }
        return rows;
    }

    std::optional<KeyRow> getMyKey(const std::string& jid) {
        ensureOpen();
        auto& select = statement(kGetMyKey);
        sqlite::ResetOnExit reset(select);
        select.bind(1, std::string_view(jid));
        if (!select.step()) return std::nullopt;
        return KeyRow{select.text(0), select.optionalText(1), select.optionalText(2), select.optionalText(3)};
    }

    void clearAll() {
        ensureOpen();
        for (const StatementId id : {kClearMessages, kClearContacts, kClearMyKeys}) {
            auto& remove = statement(id);
            sqlite::ResetOnExit reset(remove);
            remove.run();
        }
    }

private:
    void applyOne(const MessageRow& row) {
        auto& upsert = statement(kSaveMessage);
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
        upsert.run();
    }

    void applyOne(const DeleteMessage& operation) { runWithKey(kDeleteMessage, operation.id); }
    void applyOne(const DeleteChat& operation) { runWithKey(kDeleteChat, operation.chat_id); }

    void applyOne(const ContactRow& row) {
        auto& upsert = statement(kSaveContact);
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

    void applyOne(const KeyRow& row) {
        auto& upsert = statement(kSaveMyKey);
        sqlite::ResetOnExit reset(upsert);
        upsert.bind(1, std::string_view(row.jid));
        upsert.bind(2, row.private_key_encrypted);
        upsert.bind(3, row.public_key);
        upsert.bind(4, row.backup_code);
        upsert.run();
    }

    void runWithKey(StatementId id, const std::string& key) {
        auto& remove = statement(id);
        sqlite::ResetOnExit reset(remove);
        remove.bind(1, std::string_view(key));
        remove.run();
    }

    std::filesystem::path directory_;
    std::vector<Migration> migrations_;
    sqlite3* db_ = nullptr;
    std::size_t lastRecentCount_ = 0;
    std::array<std::optional<sqlite::Statement>, kStatementCount> statements_;
};

}  // namespace detail

namespace {

struct PendingWrite {
    detail::Write operation;
    std::unique_ptr<detail::WriteCompletion> completion;  // null: log a failure
};

using QueueItem = std::variant<PendingWrite, std::unique_ptr<detail::Job>>;

void report(PendingWrite& write, std::exception_ptr error) {
    if (write.completion) {
        write.completion->complete(error);
    } else if (error) {
        log::error("store", std::string(detail::operationName(write.operation)) +
                                " failed: " + detail::errorText(error));
    }
}

// Each write alone, in its own implicit transaction.
std::exception_ptr applyAlone(detail::Database& database, const detail::Write& write) {
    try {
        database.apply(write);
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

// All writes in one transaction. A failing statement is undone on its own
// and the others go on; when SQLite had to drop the whole transaction, or
// the commit fails, nothing of it is kept and false asks for one-by-one.
bool applyTogether(detail::Database& database, std::vector<PendingWrite>& writes,
                   std::vector<std::exception_ptr>& outcomes) {
    sqlite3* db = database.handle();
    try {
        sqlite::execute(db, "BEGIN IMMEDIATE");
    } catch (...) {
        return false;
    }
    for (std::size_t index = 0; index < writes.size(); ++index) {
        outcomes[index] = applyAlone(database, writes[index].operation);
        if (outcomes[index] && sqlite3_get_autocommit(db) != 0) return false;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

void applyWrites(detail::Database& database, std::vector<PendingWrite>& writes) {
    std::vector<std::exception_ptr> outcomes(writes.size());
    try {
        database.ensureOpen();
    } catch (...) {
        for (auto& write : writes) report(write, std::current_exception());
        return;
    }
    if (writes.size() == 1 || !applyTogether(database, writes, outcomes)) {
        for (std::size_t index = 0; index < writes.size(); ++index) {
            outcomes[index] = applyAlone(database, writes[index].operation);
        }
    }
    for (std::size_t index = 0; index < writes.size(); ++index) report(writes[index], outcomes[index]);
}

}  // namespace

struct LocalStore::State {
    State(std::filesystem::path directory, std::vector<Migration> migrations)
        : database(std::move(directory), std::move(migrations)) {}

    void run() {
        std::vector<PendingWrite> writes;
        for (;;) {
            std::deque<QueueItem> items;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (queue.empty()) break;
                items.swap(queue);
            }
            for (auto& item : items) {
                if (auto* write = std::get_if<PendingWrite>(&item)) {
                    writes.push_back(std::move(*write));
                    continue;
                }
                if (!writes.empty()) {
                    applyWrites(database, writes);
                    writes.clear();
                }
                std::get<std::unique_ptr<detail::Job>>(item)->run(database);
            }
            if (!writes.empty()) {
                applyWrites(database, writes);
                writes.clear();
            }
        }
        database.close();
    }

    void push(QueueItem item) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(item));
        }
        wake.notify_one();
    }

    detail::Database database;  // store thread only
    std::filesystem::path databasePath{database.file()};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QueueItem> queue;
    bool stopping = false;
    std::thread thread;
};

LocalStore::LocalStore(std::filesystem::path directory) : LocalStore(std::move(directory), Options{}) {}

LocalStore::LocalStore(std::filesystem::path directory, Options options)
    : state_(std::make_unique<State>(std::move(directory), std::move(options.migrations))) {
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

LocalStore::~LocalStore() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    state_->thread.join();
}

const std::filesystem::path& LocalStore::databasePath() const {
    return state_->databasePath;
}

void LocalStore::queueWrite(detail::Write operation, std::unique_ptr<detail::WriteCompletion> completion) {
    state_->push(PendingWrite{std::move(operation), std::move(completion)});
}

void LocalStore::queueJob(std::unique_ptr<detail::Job> job) {
    state_->push(std::move(job));
}

detail::Query<std::vector<MessageRow>> LocalStore::recentMessagesQuery(int limit) {
    return [limit](detail::Database& database) { return database.recentMessages(limit); };
}

detail::Query<std::int64_t> LocalStore::latestTimestampQuery(std::optional<std::string> chatId) {
    return
        [chatId = std::move(chatId)](detail::Database& database) { return database.latestTimestamp(chatId); };
}

detail::Query<std::vector<ContactRow>> LocalStore::contactsQuery() {
    return [](detail::Database& database) { return database.contacts(); };
}

detail::Query<std::optional<KeyRow>> LocalStore::getMyKeyQuery(std::string jid) {
    return [jid = std::move(jid)](detail::Database& database) { return database.getMyKey(jid); };
}

detail::Query<void> LocalStore::clearAllQuery() {
    return [](detail::Database& database) { database.clearAll(); };
}

}  // namespace veltra::store
