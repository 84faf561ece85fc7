#pragma once
// LocalStore: the client core's access to the local database "veltra.db"
// (messages, contacts, the user's own keys).
//
// One store thread owns the SQLite connection and works through a FIFO of
// operations, so every operation sees the effects of those queued before it.
// The file is opened and migrated by the first operation and then kept open;
// when opening fails, that operation fails and the next one tries again.
//
// Writes (saveMessage, updateMessageStatus, setMarkedRead, saveTombstone,
// deleteMessage, deleteChat, saveArchiveCursor, saveArchiveBackfill, saveReadingState, saveContact,
// saveContactPublicKey, saveMyKey) are
// queued and return at once: the caller never waits for a save. They commit
// in the order they were queued, so a write queued after others commits with
// them or after them. Consecutive queued writes commit together, each keeping
// its own outcome. Without a token a failed write is logged as
// "[store] <operation> failed: <text>"; with an Asio completion token (a
// callback, use_awaitable, use_future) the token completes with a
// std::exception_ptr once the write is committed.
//
// A message row is keyed by its conversation, author and id: the same id
// under another chat_id or sender is another message. A message write that
// names a tombstone changes nothing and fails with veltra::Error named
// "StoreRefused" (without a token: a "[store] <operation> refused: ..."
// warning, never the content).
//
// Reads (recentMessages, visitRecentMessages, recentTombstones, latestTimestamp, archiveCursor,
// archiveBackfill, readingStates, contacts, getMyKey, searchMessages, indexSearchBatch) and clearAll
// and flush are awaited: by default they
// return boost::asio::awaitable<T>
// and resume the caller on its own executor; a failure is rethrown there as
// veltra::Error. Pass boost::asio::use_future for a blocking call from
// tests and tools.
//
// GCC 12 destroys a braced temporary inside a co_await expression twice:
// build rows as named values before `co_await store.saveMyKey(row, ...)`.
//
// A write the disk turns down (full, read-only, failing: store/write_failure.hpp) is not
// failed: it and every write queued after it are kept in memory, in order, and tried again
// after a pause that doubles up to a few seconds, until they commit; their tokens complete
// then. Reads go on meanwhile and do not see them. The observer given to onWriteFailure hears
// once when writes start failing and once when they succeed again; flush fails with the
// failure's text while writes are still kept. What is still kept at close() is lost: each
// token completes with the failure and one line is logged.
//
// All members may be called from any thread. close() (and the destructor)
// lets every queued operation finish first; an operation asked for after that
// fails with "the local store is closed" instead of running.

#include "common/config_directory.hpp"
#include "store/migrations.hpp"
#include "store/records.hpp"
#include "store/search_index.hpp"
#include "store/write_failure.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace veltra::store {

inline constexpr std::string_view DATABASE_FILE_NAME = "veltra.db";

// The folder of the database: configDirectory(appId). A store given an empty
// directory (none could be determined) fails every operation with a readable
// error.
using veltra::configDirectory;

// The default "token" of writes: queue and forget; a failure is logged.
struct LogFailure {};

// Receives the rows of visitRecentMessages on the store thread. The rows of
// one conversation come one after another, newest first (by timestamp, then
// by storage order), followed by conversationEnd; the conversations come in
// no particular order. An exception thrown here ends the visit and fails it.
class RecentMessagesVisitor {
public:
    virtual ~RecentMessagesVisitor() = default;
    virtual void row(const MessageRowView& row) = 0;
    virtual void conversationEnd(std::string_view chatId) = 0;
};

namespace detail {

class Database;

struct DeleteMessage {
    MessageKey key;
};
struct DeleteChat {
    std::string chat_id;
    std::optional<std::int64_t> up_to_timestamp{};  // only rows up to this time, the reading state kept
};
struct StatusUpdate {
    MessageKey key;
    std::string status;
};
struct MarkedReadUpdate {
    std::string chat_id;
    std::string sender;
    std::vector<std::string> ids;
};
struct ArchiveCursorWrite {
    std::string account;
    std::string last_archive_id;
    std::int64_t last_timestamp = 0;
};
struct ArchiveBackfillWrite {
    ArchiveBackfill state;
};
struct ContactKeyWrite {
    std::string jid;
    std::string name;
    std::string public_key;
    std::string fingerprint;  // with one, the key's history row is written too
    std::int64_t seen_at = 0;
};
using Write =
    std::variant<MessageRow, DeleteMessage, DeleteChat, ContactRow, KeyRow, StatusUpdate, MarkedReadUpdate,
                 TombstoneRow, ArchiveCursorWrite, ContactKeyWrite, ArchiveBackfillWrite, ReadingState>;

template <typename T>
using Query = std::function<T(Database&)>;

// Hands a result to a completion handler on the handler's own executor.
template <typename Handler>
class Completer {
public:
    explicit Completer(Handler handler)
        : work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
          handler_(std::move(handler)) {}

    template <typename... Values>
    void operator()(std::exception_ptr error, Values&&... values) {
        auto executor = work_.get_executor();
        boost::asio::post(executor, [handler = std::move(handler_), error,
                                     ... values = std::forward<Values>(values)]() mutable {
            std::move(handler)(error, std::move(values)...);
        });
        work_.reset();
    }

private:
    boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
    Handler handler_;
};

class WriteCompletion {
public:
    virtual ~WriteCompletion() = default;
    virtual void complete(std::exception_ptr error) = 0;
};

template <typename Handler>
class HandlerWriteCompletion final : public WriteCompletion {
public:
    explicit HandlerWriteCompletion(Handler handler) : completer_(std::move(handler)) {}
    void complete(std::exception_ptr error) override { completer_(error); }

private:
    Completer<Handler> completer_;
};

// An awaited operation; runs alone, after every write queued before it.
class Job {
public:
    virtual ~Job() = default;
    virtual void run(Database& database) = 0;
    // Completes with the error without running.
    virtual void fail(std::exception_ptr error) = 0;
};

template <typename T, typename Handler>
class QueryJob final : public Job {
public:
    QueryJob(Query<T> query, Handler handler) : query_(std::move(query)), completer_(std::move(handler)) {}

    void run(Database& database) override {
        std::exception_ptr error;
        if constexpr (std::is_void_v<T>) {
            try {
                query_(database);
            } catch (...) {
                error = std::current_exception();
            }
            completer_(error);
        } else {
            T value{};
            try {
                value = query_(database);
            } catch (...) {
                error = std::current_exception();
            }
            completer_(error, std::move(value));
        }
    }

    void fail(std::exception_ptr error) override {
        if constexpr (std::is_void_v<T>) {
            completer_(error);
        } else {
            completer_(error, T{});
        }
    }

private:
    Query<T> query_;
    Completer<Handler> completer_;
};

template <typename T>
struct CompletionSignature {
    using type = void(std::exception_ptr, T);
};
template <>
struct CompletionSignature<void> {
    using type = void(std::exception_ptr);
};

}  // namespace detail

class LocalStore {
public:
    struct Options {
        // Tests replace the schema's list to build older or altered files.
        std::vector<Migration> migrations = schemaMigrations();
    };

    // The database file is DATABASE_FILE_NAME inside `directory`, which is
    // created (owner-only) when missing. Nothing is opened here.
    explicit LocalStore(std::filesystem::path directory);
    LocalStore(std::filesystem::path directory, Options options);
    ~LocalStore();
    // Finishes what is queued and stops the store thread; idempotent.
    void close();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    const std::filesystem::path& databasePath() const;

    // Called on the store thread when writes start failing (with why) and when they succeed
    // again (nothing). Set it before the first write.
    void onWriteFailure(std::function<void(const std::optional<WriteFailure>&)> observer);
    // Why writes are failing now; nothing while they succeed.
    std::optional<WriteFailure> writeFailure() const;

    // Upsert by chat_id, sender and id. An existing row keeps its timestamp
    // and is replaced only when it is not a tombstone (a tombstone may be
    // written over by another tombstone) and a notice stays a notice and a
    // message a message; otherwise the save is refused ("StoreRefused").
    template <typename Token = LogFailure>
    auto saveMessage(MessageRow row, Token&& token = {}) {
        return write(detail::Write(std::move(row)), std::forward<Token>(token));
    }
    // Sets the status of the row named by `key`; refused when no live row of
    // that conversation and author has the id. Nothing else is rewritten.
    template <typename Token = LogFailure>
    auto updateMessageStatus(MessageKey key, std::string status, Token&& token = {}) {
        return write(detail::Write(detail::StatusUpdate{std::move(key), std::move(status)}),
                     std::forward<Token>(token));
    }
    // Sets marked_read on those of `ids` that are stored in this conversation
    // with this author; ids stored elsewhere are left alone.
    template <typename Token = LogFailure>
    auto setMarkedRead(std::string chatId, std::string sender, std::vector<std::string> ids,
                       Token&& token = {}) {
        return write(
            detail::Write(detail::MarkedReadUpdate{std::move(chatId), std::move(sender), std::move(ids)}),
            std::forward<Token>(token));
    }
    // Makes the row a tombstone: empty body, media cleared, deleted = 1;
    // inserted when missing. Refused when the id is stored under another
    // chat_id or sender.
    template <typename Token = LogFailure>
    auto saveTombstone(TombstoneRow row, Token&& token = {}) {
        return write(detail::Write(std::move(row)), std::forward<Token>(token));
    }
    template <typename Token = LogFailure>
    auto deleteMessage(MessageKey key, Token&& token = {}) {
        return write(detail::Write(detail::DeleteMessage{std::move(key)}), std::forward<Token>(token));
    }
    template <typename Token = LogFailure>
    auto deleteChat(std::string chatId, Token&& token = {}) {
        return write(detail::Write(detail::DeleteChat{std::move(chatId)}), std::forward<Token>(token));
    }
    // The conversation's rows up to `upToTimestamp`; later ones and the reading state stay.
    template <typename Token = LogFailure>
    auto deleteChatUpTo(std::string chatId, std::int64_t upToTimestamp, Token&& token = {}) {
        return write(detail::Write(detail::DeleteChat{std::move(chatId), upToTimestamp}),
                     std::forward<Token>(token));
    }
    // Upsert by jid replacing every other column, public_key included.
    template <typename Token = LogFailure>
    auto saveContact(ContactRow row, Token&& token = {}) {
        return write(detail::Write(std::move(row)), std::forward<Token>(token));
    }
    // Sets only public_key of a contact, keeping the row's other columns; a
    // missing row is created with `name` and nothing else.
    template <typename Token = LogFailure>
    auto saveContactPublicKey(std::string jid, std::string name, std::string publicKey, Token&& token = {}) {
        return write(detail::Write(detail::ContactKeyWrite{
                         std::move(jid), std::move(name), std::move(publicKey), {}, 0}),
                     std::forward<Token>(token));
    }
    // The same, and the key's row in the contact's key history (first seen at `seenAt`, or
    // last seen then when the key is known).
    template <typename Token = LogFailure>
    auto saveContactKey(std::string jid, std::string name, std::string publicKey, std::string fingerprint,
                        std::int64_t seenAt, Token&& token = {}) {
        return write(
            detail::Write(detail::ContactKeyWrite{std::move(jid), std::move(name), std::move(publicKey),
                                                  std::move(fingerprint), seenAt}),
            std::forward<Token>(token));
    }
    template <typename Token = LogFailure>
    auto saveMyKey(KeyRow row, Token&& token = {}) {
        return write(detail::Write(std::move(row)), std::forward<Token>(token));
    }
    // Records the archive sync point of an account (one row per account,
    // replaced). Queue it after the messages it covers: it commits with them
    // or after them, never before.
    template <typename Token = LogFailure>
    auto saveArchiveCursor(std::string account, std::string lastArchiveId, std::int64_t lastTimestamp,
                           Token&& token = {}) {
        return write(detail::Write(detail::ArchiveCursorWrite{std::move(account), std::move(lastArchiveId),
                                                              lastTimestamp}),
                     std::forward<Token>(token));
    }
    // Records how far an account walked back through its archive (one row per account,
    // replaced). Like the sync point, queue it after the messages it covers.
    template <typename Token = LogFailure>
    auto saveArchiveBackfill(ArchiveBackfill state, Token&& token = {}) {
        return write(detail::Write(detail::ArchiveBackfillWrite{std::move(state)}),
                     std::forward<Token>(token));
    }

    // Replaces a conversation's reading state; a state with nothing unread and nothing new
    // removes the row. deleteChat removes it too.
    template <typename Token = LogFailure>
    auto saveReadingState(ReadingState state, Token&& token = {}) {
        return write(detail::Write(std::move(state)), std::forward<Token>(token));
    }

    // For every conversation its newest `limit` messages that are not
    // retraction tombstones, all in ascending timestamp order.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto recentMessages(int limit, Token&& token = {}) {
        return read<std::vector<MessageRow>>(recentMessagesQuery(limit), std::forward<Token>(token));
    }
    // The rows of recentMessages handed to `visitor` on the store thread as
    // they are read, without building copies: a caller can turn each
    // conversation into its own records while the next one is read. The
    // token completes after the last conversationEnd.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto visitRecentMessages(int limit, std::shared_ptr<RecentMessagesVisitor> visitor, Token&& token = {}) {
        return read<void>(visitRecentMessagesQuery(limit, std::move(visitor)), std::forward<Token>(token));
    }
    // One page of a conversation's history older than a message, handed to `visitor` like
    // visitRecentMessages does (newest first, then one conversationEnd when there was any).
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto visitOlderMessages(OlderMessagesQuery query, std::shared_ptr<RecentMessagesVisitor> visitor,
                            Token&& token = {}) {
        return read<void>(visitOlderMessagesQuery(std::move(query), std::move(visitor)),
                          std::forward<Token>(token));
    }
    // The newest `limit` tombstones over all conversations, newest first, so
    // that a restarted client keeps refusing what was retracted.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto recentTombstones(int limit, Token&& token = {}) {
        return read<std::vector<TombstoneRow>>(recentTombstonesQuery(limit), std::forward<Token>(token));
    }
    // The archive sync point of an account, or nothing before the first.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto archiveCursor(std::string account, Token&& token = {}) {
        return read<std::optional<ArchiveCursor>>(archiveCursorQuery(std::move(account)),
                                                  std::forward<Token>(token));
    }
    // The base64 of a message's inline media (the in-memory records never hold it), or nothing
    // when that row holds none.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto mediaData(MessageKey key, Token&& token = {}) {
        return read<std::optional<std::string>>(mediaDataQuery(std::move(key)), std::forward<Token>(token));
    }
    // The sender's messages still "sending", oldest first: what is left to send.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto outboxMessages(std::string sender, Token&& token = {}) {
        return read<std::vector<MessageRow>>(outboxMessagesQuery(std::move(sender)),
                                             std::forward<Token>(token));
    }
    // How far the account walked back through its archive, or nothing before its first page.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto archiveBackfill(std::string account, Token&& token = {}) {
        return read<std::optional<ArchiveBackfill>>(archiveBackfillQuery(std::move(account)),
                                                    std::forward<Token>(token));
    }
    // Every stored reading state, in no particular order.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto readingStates(Token&& token = {}) {
        return read<std::vector<ReadingState>>(readingStatesQuery(), std::forward<Token>(token));
    }
    // How many messages are kept (tombstones not counted).
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto countMessages(Token&& token = {}) {
        return read<std::int64_t>(countMessagesQuery(), std::forward<Token>(token));
    }
    // The newest timestamp of a conversation, or of all messages without a
    // JID; 0 when there is none.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto latestTimestamp(std::optional<std::string> chatId = std::nullopt, Token&& token = {}) {
        return read<std::int64_t>(latestTimestampQuery(std::move(chatId)), std::forward<Token>(token));
    }
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto contacts(Token&& token = {}) {
        return read<std::vector<ContactRow>>(contactsQuery(), std::forward<Token>(token));
    }
    // Every key seen for every contact, oldest last seen first.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto contactKeyHistory(Token&& token = {}) {
        return read<std::vector<ContactKeyRow>>(contactKeyHistoryQuery(), std::forward<Token>(token));
    }
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto getMyKey(std::string jid, Token&& token = {}) {
        return read<std::optional<KeyRow>>(getMyKeyQuery(std::move(jid)), std::forward<Token>(token));
    }
    // The messages that match what the user typed (see matchExpression),
    // newest first, with their matched words as segments.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto searchMessages(SearchRequest request, Token&& token = {}) {
        return read<std::vector<SearchHit>>(searchMessagesQuery(std::move(request)),
                                            std::forward<Token>(token));
    }
    // The live message `id` of a conversation with up to `count` live
    // messages before and after it, oldest first; none when it is not
    // stored there (or was retracted).
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto messagesAround(std::string chatId, std::string id, int count, Token&& token = {}) {
        return read<std::vector<MessageRow>>(messagesAroundQuery(std::move(chatId), std::move(id), count),
                                             std::forward<Token>(token));
    }
    // Indexes up to `rows` of the messages stored before the search index
    // existed and tells how far it is; a complete index answers at once.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto indexSearchBatch(int rows, Token&& token = {}) {
        return read<SearchIndexProgress>(indexSearchBatchQuery(rows), std::forward<Token>(token));
    }
    // Empties messages, then contacts, then my_keys, then the archive sync
    // points, walks back and reading states; stops at the first failure, leaving the tables before it empty.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto clearAll(Token&& token = {}) {
        return read<void>(clearAllQuery(), std::forward<Token>(token));
    }
    // Completes once every write queued before it has been committed (or
    // has failed and been reported); fails with the disk's failure while writes are kept.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto flush(Token&& token = {}) {
        return read<void>(flushQuery(), std::forward<Token>(token));
    }

private:
    struct State;

    template <typename Token>
    auto write(detail::Write operation, Token&& token) {
        if constexpr (std::is_same_v<std::decay_t<Token>, LogFailure>) {
            queueWrite(std::move(operation), nullptr);
        } else {
            return boost::asio::async_initiate<Token, void(std::exception_ptr)>(
                [this](auto handler, detail::Write pending) {
                    using Handler = decltype(handler);
                    queueWrite(std::move(pending),
                               std::make_unique<detail::HandlerWriteCompletion<Handler>>(std::move(handler)));
                },
                token, std::move(operation));
        }
    }

    template <typename T, typename Token>
    auto read(detail::Query<T> query, Token&& token) {
        return boost::asio::async_initiate<Token, typename detail::CompletionSignature<T>::type>(
            [this](auto handler, detail::Query<T> pending) {
                using Handler = decltype(handler);
                queueJob(
                    std::make_unique<detail::QueryJob<T, Handler>>(std::move(pending), std::move(handler)));
            },
            token, std::move(query));
    }

    static detail::Query<std::vector<MessageRow>> recentMessagesQuery(int limit);
    static detail::Query<void> visitRecentMessagesQuery(int limit,
                                                        std::shared_ptr<RecentMessagesVisitor> visitor);
    static detail::Query<std::vector<TombstoneRow>> recentTombstonesQuery(int limit);
    static detail::Query<void> visitOlderMessagesQuery(OlderMessagesQuery query,
                                                       std::shared_ptr<RecentMessagesVisitor> visitor);
    static detail::Query<std::optional<ArchiveCursor>> archiveCursorQuery(std::string account);
    static detail::Query<std::optional<ArchiveBackfill>> archiveBackfillQuery(std::string account);
    static detail::Query<std::vector<ReadingState>> readingStatesQuery();
    static detail::Query<std::int64_t> latestTimestampQuery(std::optional<std::string> chatId);
    static detail::Query<std::int64_t> countMessagesQuery();
    static detail::Query<std::optional<std::string>> mediaDataQuery(MessageKey key);
    static detail::Query<std::vector<MessageRow>> outboxMessagesQuery(std::string sender);
    static detail::Query<std::vector<ContactRow>> contactsQuery();
    static detail::Query<std::vector<ContactKeyRow>> contactKeyHistoryQuery();
    static detail::Query<std::optional<KeyRow>> getMyKeyQuery(std::string jid);
    static detail::Query<void> clearAllQuery();
    static detail::Query<std::vector<SearchHit>> searchMessagesQuery(SearchRequest request);
    static detail::Query<SearchIndexProgress> indexSearchBatchQuery(int rows);
    static detail::Query<std::vector<MessageRow>> messagesAroundQuery(std::string chatId, std::string id,
                                                                      int count);

    detail::Query<void> flushQuery();
    void queueWrite(detail::Write operation, std::unique_ptr<detail::WriteCompletion> completion);
    void queueJob(std::unique_ptr<detail::Job> job);

    std::unique_ptr<State> state_;
};

}  // namespace veltra::store
