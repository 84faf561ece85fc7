#pragma once
// The store thread's side of LocalStore: the SQLite connection, opened and
// migrated on first use, with its prepared statements. Used only by the
// store thread, so it takes no locks.

#include "store/local_store.hpp"
#include "store/search_index.hpp"
#include "store/sqlite_statement.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltra::store::detail {

enum StatementId : std::size_t {
    SAVE_MESSAGE,
    DELETE_MESSAGE,
    DELETE_CHAT,
    DELETE_CHAT_UP_TO,
    RECENT_MESSAGES,
    LATEST_TIMESTAMP,
    LATEST_TIMESTAMP_OF_CHAT,
    SAVE_CONTACT,
    CONTACTS,
    SAVE_MY_KEY,
    GET_MY_KEY,
    CLEAR_MESSAGES,
    CLEAR_CONTACTS,
    CLEAR_MY_KEYS,
    CLEAR_ARCHIVE_SYNC,
    UPDATE_STATUS,
    SET_MARKED_READ,
    SAVE_TOMBSTONE,
    RECENT_TOMBSTONES,
    SAVE_ARCHIVE_CURSOR,
    ARCHIVE_CURSOR,
    SAVE_CONTACT_KEY,
    CHAT_IDS,
    NEWEST_OF_CHAT,
    COUNT_MESSAGES,
    MEDIA_DATA,
    OUTBOX_MESSAGES,
    SAVE_ARCHIVE_BACKFILL,
    ARCHIVE_BACKFILL,
    CLEAR_ARCHIVE_BACKFILL,
    SAVE_READING_STATE,
    DELETE_READING_STATE,
    READING_STATES,
    CLEAR_READING_STATES,
    OLDER_MESSAGES,
    SAVE_CONTACT_KEY_HISTORY,
    CONTACT_KEY_HISTORY,
    CLEAR_CONTACT_KEYS,
    STATEMENT_COUNT
};

class Database {
public:
    Database(std::filesystem::path directory, std::vector<Migration> migrations)
        : directory_(std::move(directory)), migrations_(std::move(migrations)) {}
    ~Database() { close(); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    std::filesystem::path file() const {
        return directory_.empty() ? std::filesystem::path() : directory_ / DATABASE_FILE_NAME;
    }

    sqlite3* handle() { return db_; }

    // Opens, creates and migrates the file when no connection is held.
    void ensureOpen();
    void close() noexcept;

    // Throws veltra::Error: "StoreError" when SQLite fails, "StoreRefused"
    // when a message write is turned down by its guard.
    void apply(const Write& write);

    std::vector<MessageRow> recentMessages(int limit);
    void visitRecentMessages(int limit, RecentMessagesVisitor& visitor);
    void visitOlderMessages(const OlderMessagesQuery& query, RecentMessagesVisitor& visitor);
    std::vector<TombstoneRow> recentTombstones(int limit);
    std::int64_t latestTimestamp(const std::optional<std::string>& chatId);
    // Messages kept (tombstones not counted).
    std::int64_t countMessages();
    // The sender's messages still "sending", in the order they were written.
    std::vector<MessageRow> outboxMessages(const std::string& sender);
    std::optional<ArchiveCursor> archiveCursor(const std::string& account);
    // The base64 of a message's inline media, when its row holds some.
    std::optional<std::string> mediaData(const MessageKey& key);
    std::optional<ArchiveBackfill> archiveBackfill(const std::string& account);
    std::vector<ReadingState> readingStates();
    std::vector<ContactRow> contacts();
    std::vector<ContactKeyRow> contactKeyHistory();
    std::optional<KeyRow> getMyKey(const std::string& jid);
    void clearAll();
    std::vector<SearchHit> searchMessages(const SearchRequest& request);
    std::vector<MessageRow> messagesAround(const std::string& chatId, const std::string& id, int count);
    SearchIndexProgress indexSearchBatch(int rows);

private:
    sqlite::Statement& statement(StatementId id);

    void applyOne(const MessageRow& row);
    void applyOne(const DeleteMessage& operation);
    void applyOne(const DeleteChat& operation);
    void applyOne(const ContactRow& row);
    void applyOne(const KeyRow& row);
    void applyOne(const StatusUpdate& operation);
    void applyOne(const MarkedReadUpdate& operation);
    void applyOne(const TombstoneRow& row);
    void applyOne(const ArchiveCursorWrite& operation);
    void applyOne(const ContactKeyWrite& operation);
    void applyOne(const ArchiveBackfillWrite& operation);
    void applyOne(const ReadingState& state);
    void runWithKey(StatementId id, const std::string& key);

    std::filesystem::path directory_;
    std::vector<Migration> migrations_;
    sqlite3* db_ = nullptr;
    std::size_t lastRecentCount_ = 0;
    std::array<std::optional<sqlite::Statement>, STATEMENT_COUNT> statements_;
};

}  // namespace veltra::store::detail
