/*
 * Runs a message database on one background thread that takes queued items in turns. Callers on
 * other threads push a write or a job into State's queue under its mutex; run() swaps the queue
 * out, gathers neighbouring writes into a batch for commit() and runs each job after the writes
 * ahead of it. Writes the disk refuses wait in `held`, and while it is not empty new writes join
 * its end instead of going to the database. The query methods at the end only build closures that
 * the thread calls later with its Database. close() has to join the thread before State is freed.
 */
#include "store/local_store.hpp"

#include "common/error.hpp"
#include "common/log.hpp"
#include "store/database.hpp"
#include "store/sqlite_statement.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>

namespace veltra::store {

namespace detail {
namespace {

// `error` must not be null, since std::rethrow_exception requires an exception to throw; report()
// tests it before calling here or isRefusal().
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

// Recognises a refusal by the name inside the Error, so a StoreRefused thrown as another type
// counts as an ordinary failure.
bool isRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.name() == "StoreRefused";
    } catch (...) {
        return false;
    }
}

std::string_view operationName(const Write& write) {
    // The names stand in the order of Write's alternatives: a StatusUpdate has index 5 and gives
    // "updateMessageStatus". A surplus name does not compile, but a forgotten one leaves an empty
    // string at the end. Methods that share an alternative share its name, so deleteChatUpTo is
    // logged as "deleteChat".
    static constexpr std::array<std::string_view, std::variant_size_v<Write>> names = {
        "saveMessage",       "deleteMessage",        "deleteChat",          "saveContact",
        "saveMyKey",         "updateMessageStatus",  "setMarkedRead",       "saveTombstone",
        "saveArchiveCursor", "saveContactPublicKey", "saveArchiveBackfill", "saveReadingState"};
    return names[write.index()];
}

}  // namespace
}  // namespace detail

namespace {

struct PendingWrite {
    detail::Write operation;
    std::unique_ptr<detail::WriteCompletion> completion;  // null: log a failure
};

using QueueItem = std::variant<PendingWrite, std::unique_ptr<detail::Job>>;

// A completion hears of success too, as a null error; without one, success passes silently.
// `operation` must still hold its alternative here, because the log line takes its name from it.
void report(PendingWrite& write, std::exception_ptr error) {
    if (write.completion) {
        write.completion->complete(error);
    } else if (error && detail::isRefusal(error)) {
        log::warn("store", std::string(detail::operationName(write.operation)) +
                               " refused: " + detail::errorText(error));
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
// and the others go on; when SQLite had to drop the whole transaction, the
// disk turned a write down, or the commit fails, nothing of it is kept and
// false asks for one-by-one.
bool applyTogether(detail::Database& database, std::vector<PendingWrite>& writes,
                   std::vector<std::exception_ptr>& outcomes) {
    // applyWrites() has called ensureOpen() before this, so the handle belongs to an open
    // connection.
    sqlite3* db = database.handle();
    try {
        // IMMEDIATE asks for the write lock now, so a lock conflict shows before any statement has
        // run and the fallback starts from an unchanged file.
        sqlite::execute(db, "BEGIN IMMEDIATE");
    } catch (...) {
        return false;
    }
    for (std::size_t index = 0; index < writes.size(); ++index) {
        outcomes[index] = applyAlone(database, writes[index].operation);
        if (!outcomes[index]) continue;
        // Autocommit is back on only when SQLite has ended the transaction itself. The earlier
        // writes are then undone although their outcomes say success, so the whole batch has to be
        // applied again.
        if (sqlite3_get_autocommit(db) != 0) return false;
        // Any other error, such as a refusal, stays in `outcomes` and the loop goes on: with three
        // writes of which the second is refused, the first and third still commit.
        if (writeFailureOf(outcomes[index])) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A failed COMMIT can leave the transaction open; the one-by-one writes would then land
        // inside it instead of each committing by itself.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

struct Applied {
    std::optional<WriteFailure> failure;  // the disk's; the writes from there on are held
};

// Reports each write's outcome, except that the first one the disk turns down and every one
// after it move to `held`, in order, to be tried again.
Applied applyWrites(detail::Database& database, std::vector<PendingWrite>& writes,
                    std::deque<PendingWrite>& held) {
    Applied applied;
    // Cuts `writes` down to those before `first`, so that the reporting at the end cannot touch a
    // write that has moved to `held`.
    const auto holdFrom = [&](std::size_t first) {
        for (std::size_t index = first; index < writes.size(); ++index)
            held.push_back(std::move(writes[index]));
        writes.resize(first);
    };
    try {
        database.ensureOpen();
    } catch (...) {
        const auto error = std::current_exception();
        // Only a disk failure makes the writes wait. Any other reason for not opening, such as a
        // failed migration, is reported to every write at once and nothing is held.
        applied.failure = writeFailureOf(error);
        if (applied.failure) {
            holdFrom(0);
            return applied;
        }
        for (auto& write : writes) report(write, error);
        return applied;
    }
    std::vector<std::exception_ptr> outcomes(writes.size());
    // A single write needs no explicit transaction. After a failed applyTogether() nothing of the
    // batch is kept, so the loop starts again from the first write and overwrites the outcomes
    // left behind.
    if (writes.size() == 1 || !applyTogether(database, writes, outcomes)) {
        for (std::size_t index = 0; index < writes.size(); ++index) {
            outcomes[index] = applyAlone(database, writes[index].operation);
            applied.failure = writeFailureOf(outcomes[index]);
            if (applied.failure) {
                // Keeps `outcomes` as long as `writes`. If the disk refuses index 2 of five
                // writes, 0 and 1 are committed and reported, while 2, 3 and 4 move to `held`.
                outcomes.resize(index);
                holdFrom(index);
                break;
            }
        }
    }
    // Reporting waits until here because an outcome is final only after COMMIT; a token completed
    // inside the loop of applyTogether() could announce a write that is rolled back afterwards.
    for (std::size_t index = 0; index < writes.size(); ++index) report(writes[index], outcomes[index]);
    return applied;
}

// How long the disk is left alone after it turned writes down: doubling, bounded.
constexpr auto FIRST_RETRY_DELAY = std::chrono::milliseconds(250);
constexpr auto LAST_RETRY_DELAY = std::chrono::seconds(5);

}  // namespace

// State shared by the callers and the store thread. The mutex guards `queue`, `stopping`,
// `failing` and `writeObserver`; the retry times, like `held`, belong to the store thread and are
// used without a lock.
struct LocalStore::State {
    using Clock = std::chrono::steady_clock;

    State(std::filesystem::path directory, std::vector<Migration> migrations)
        : database(std::move(directory), std::move(migrations)) {}

    // Body of the store thread. Each round takes the whole queue in one swap, so callers can go on
    // pushing while the database works.
    void run() {
        std::vector<PendingWrite> writes;
        for (;;) {
            std::deque<QueueItem> items;
            {
                std::unique_lock lock(mutex);
                const auto ready = [this] { return stopping || !queue.empty(); };
                if (held.empty()) {
                    wake.wait(lock, ready);
                } else {
                    // Wakes at nextRetry even with an empty queue; the round then consists of the
                    // retry alone. An item arriving earlier also wakes it, but does not bring the
                    // retry forward.
                    wake.wait_until(lock, nextRetry, ready);
                }
                // Leaves only once the queue is empty, so items pushed before close() still get a
                // round of their own.
                if (stopping && queue.empty()) break;
                items.swap(queue);
            }
            // Comes before the new items: if the retry empties `held`, this round's writes go
            // straight to the database, otherwise they line up behind the older ones.
            if (!held.empty() && Clock::now() >= nextRetry) retryHeld();
            for (auto& item : items) {
                if (auto* write = std::get_if<PendingWrite>(&item)) {
                    writes.push_back(std::move(*write));
                    continue;
                }
                // A job ends the batch, so that it sees the writes queued before it. Write, write,
                // job, write becomes a transaction of two, the job, then a single write.
                commit(writes);
                runJob(*std::get<std::unique_ptr<detail::Job>>(item));
            }
            commit(writes);
        }
        // One last attempt that ignores nextRetry, since no later round will come.
        if (!held.empty()) retryHeld();
        abandonHeld();
        database.close();
    }

    // Writes queue up behind those the disk turned down, so that they commit in the order
    // they were made.
    void commit(std::vector<PendingWrite>& writes) {
        if (writes.empty()) return;
        if (!held.empty()) {
            for (auto& write : writes) held.push_back(std::move(write));
        } else {
            settle(applyWrites(database, writes, held));
        }
        writes.clear();
    }

    void retryHeld() {
        // Emptied into a batch first because applyWrites() appends whatever is refused again to
        // `held`; the order stays the same.
        std::vector<PendingWrite> batch(std::make_move_iterator(held.begin()),
                                        std::make_move_iterator(held.end()));
        held.clear();
        settle(applyWrites(database, batch, held));
    }

    void settle(const Applied& applied) {
        if (applied.failure) {
            nextRetry = Clock::now() + retryDelay;
            // The pauses run 250, 500, 1000, 2000 and 4000 ms, then stay at 5000, since doubling
            // 4000 gives 8000 and the bound cuts it. The first success that leaves nothing held
            // starts again at 250.
            retryDelay = std::min<Clock::duration>(retryDelay * 2, LAST_RETRY_DELAY);
            setFailure(applied.failure);
        } else if (held.empty()) {
            retryDelay = FIRST_RETRY_DELAY;
            setFailure(std::nullopt);
        }
    }

    // A file that cannot even be opened for a read says the same as a failed write; one that
    // opens with nothing held says the disk is back.
    void runJob(detail::Job& job) {
        try {
            database.ensureOpen();
            // With writes still held, a file that opens proves nothing about writing, so the
            // failure stands until they commit.
            if (held.empty()) setFailure(std::nullopt);
        } catch (...) {
            if (auto failure = writeFailureOf(std::current_exception())) setFailure(failure);
        }
        // Runs even when opening failed, because running the job is what completes its token.
        job.run(database);
    }

    // Completes once what was queued before is written: tries the writes the disk turned down
    // once more and fails with why while any is left.
    void flush() {
        // Runs as a job on the store thread, which is why it may use `held` without the lock. It
        // does not wait for nextRetry, and another refusal lengthens the pause as usual.
        if (!held.empty()) retryHeld();
        if (held.empty()) return;
        const auto failure = currentFailure().value_or(WriteFailure{"", "the local store cannot write"});
        throw Error("StoreError", failure.text, failure.reason);
    }

    // Closing with the disk still refusing: what is held is lost, and said so.
    void abandonHeld() {
        if (held.empty()) return;
        const auto failure = currentFailure().value_or(WriteFailure{"", "the local store cannot write"});
        log::error("store", std::to_string(held.size()) + " write(s) not saved at close: " + failure.text);
        const auto error = std::make_exception_ptr(Error("StoreError", failure.text, failure.reason));
        // Writes without a completion are covered only by the count in the line logged above.
        for (auto& write : held) {
            if (write.completion) write.completion->complete(error);
        }
        held.clear();
    }

    void setFailure(std::optional<WriteFailure> failure) {
        std::function<void(const std::optional<WriteFailure>&)> observer;
        {
            std::lock_guard lock(mutex);
            // Compares only whether there is a failure. While writes keep failing, the first
            // failure's text and reason stay, even if a later attempt fails for another reason.
            if (failing.has_value() == failure.has_value()) return;
            failing = failure;
            // Copied so that it can be called after the lock is released: an observer that calls
            // writeFailure() would otherwise lock the same mutex twice and hang.
            observer = writeObserver;
        }
        if (failure) {
            log::error("store", "writes fail and are kept for later: " + failure->text);
        } else {
            log::info("store", "writes succeed again");
        }
        if (observer) observer(failure);
    }

    std::optional<WriteFailure> currentFailure() {
        std::lock_guard lock(mutex);
        return failing;
    }

    void push(QueueItem item) {
        {
            std::lock_guard lock(mutex);
            // `stopping` is tested under the lock that close() sets it under, so an item is either
            // queued in time for run() to handle it or answered below, never lost between the two.
            if (!stopping) {
                queue.push_back(std::move(item));
                wake.notify_one();
                return;
            }
        }
        // Closing: the thread may already be gone, so this one is answered here.
        const auto error = std::make_exception_ptr(Error("StoreError", "the local store is closed"));
        if (auto* write = std::get_if<PendingWrite>(&item)) {
            report(*write, error);
        } else {
            std::get<std::unique_ptr<detail::Job>>(item)->fail(error);
        }
    }

    detail::Database database;      // store thread only
    std::deque<PendingWrite> held;  // store thread only: turned down by the disk, oldest first
    Clock::time_point nextRetry{};
    Clock::duration retryDelay = FIRST_RETRY_DELAY;
    // Copied from `database`, so it must be declared after it. Callers read this copy from their
    // own threads without touching the store thread's Database.
    std::filesystem::path databasePath{database.file()};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QueueItem> queue;
    bool stopping = false;
    std::optional<WriteFailure> failing;                                    // guarded by mutex
    std::function<void(const std::optional<WriteFailure>&)> writeObserver;  // guarded by mutex
    std::thread thread;
};

LocalStore::LocalStore(std::filesystem::path directory) : LocalStore(std::move(directory), Options{}) {}

LocalStore::LocalStore(std::filesystem::path directory, Options options)
    : state_(std::make_unique<State>(std::move(directory), std::move(options.migrations))) {
    // Started only after State is fully built, since run() uses its members at once. The raw
    // pointer stays valid because the destructor joins the thread before state_ is released.
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

LocalStore::~LocalStore() {
    close();
}

// A second call finds the thread no longer joinable and returns. Not to be called from the store
// thread, for instance by an observer or a visitor, as the thread would have to join itself.
void LocalStore::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    if (state_->thread.joinable()) state_->thread.join();
}

const std::filesystem::path& LocalStore::databasePath() const {
    return state_->databasePath;
}

// Does not report the present state: an observer set while writes are failing first hears of their
// recovery. writeFailure() tells how things stand now.
void LocalStore::onWriteFailure(std::function<void(const std::optional<WriteFailure>&)> observer) {
    std::lock_guard lock(state_->mutex);
    state_->writeObserver = std::move(observer);
}

std::optional<WriteFailure> LocalStore::writeFailure() const {
    return state_->currentFailure();
}

detail::Query<void> LocalStore::flushQuery() {
    // Ignores the Database and works on State, whose raw pointer is enough because the job runs on
    // State's own thread.
    return [state = state_.get()](detail::Database&) { state->flush(); };
}

// After close() this does not throw: push() hands the error to the completion, or logs it on the
// caller's thread.
void LocalStore::queueWrite(detail::Write operation, std::unique_ptr<detail::WriteCompletion> completion) {
    state_->push(PendingWrite{std::move(operation), std::move(completion)});
}

void LocalStore::queueJob(std::unique_ptr<detail::Job> job) {
    state_->push(std::move(job));
}

// Like the other query builders, captures its arguments by value, because the closure runs later
// on the store thread, when the caller's variables may be gone.
detail::Query<std::vector<MessageRow>> LocalStore::recentMessagesQuery(int limit) {
    return [limit](detail::Database& database) { return database.recentMessages(limit); };
}

detail::Query<void> LocalStore::visitRecentMessagesQuery(int limit,
                                                         std::shared_ptr<RecentMessagesVisitor> visitor) {
    // The closure shares ownership of the visitor, keeping it alive until the job is destroyed. A
    // unique_ptr would not do, since std::function needs a copyable closure.
    return [limit, visitor = std::move(visitor)](detail::Database& database) {
        database.visitRecentMessages(limit, *visitor);
    };
}

detail::Query<void> LocalStore::visitOlderMessagesQuery(OlderMessagesQuery query,
                                                        std::shared_ptr<RecentMessagesVisitor> visitor) {
    return [query = std::move(query), visitor = std::move(visitor)](detail::Database& database) {
        database.visitOlderMessages(query, *visitor);
    };
}

detail::Query<std::vector<TombstoneRow>> LocalStore::recentTombstonesQuery(int limit) {
    return [limit](detail::Database& database) { return database.recentTombstones(limit); };
}

detail::Query<std::optional<ArchiveCursor>> LocalStore::archiveCursorQuery(std::string account) {
    return [account = std::move(account)](detail::Database& database) {
        return database.archiveCursor(account);
    };
}

detail::Query<std::optional<std::string>> LocalStore::mediaDataQuery(MessageKey key) {
    return [key = std::move(key)](detail::Database& database) { return database.mediaData(key); };
}

detail::Query<std::optional<ArchiveBackfill>> LocalStore::archiveBackfillQuery(std::string account) {
    return [account = std::move(account)](detail::Database& database) {
        return database.archiveBackfill(account);
    };
}

detail::Query<std::vector<ReadingState>> LocalStore::readingStatesQuery() {
    return [](detail::Database& database) { return database.readingStates(); };
}

detail::Query<std::int64_t> LocalStore::countMessagesQuery() {
    return [](detail::Database& database) { return database.countMessages(); };
}

detail::Query<std::vector<MessageRow>> LocalStore::outboxMessagesQuery(std::string sender) {
    return
        [sender = std::move(sender)](detail::Database& database) { return database.outboxMessages(sender); };
}

detail::Query<std::int64_t> LocalStore::latestTimestampQuery(std::optional<std::string> chatId) {
    return
        [chatId = std::move(chatId)](detail::Database& database) { return database.latestTimestamp(chatId); };
}

detail::Query<std::vector<ContactRow>> LocalStore::contactsQuery() {
    return [](detail::Database& database) { return database.contacts(); };
}

detail::Query<std::vector<ContactKeyRow>> LocalStore::contactKeyHistoryQuery() {
    return [](detail::Database& database) { return database.contactKeyHistory(); };
}

detail::Query<std::optional<KeyRow>> LocalStore::getMyKeyQuery(std::string jid) {
    return [jid = std::move(jid)](detail::Database& database) { return database.getMyKey(jid); };
}

// Queued as a job and not as a Write, so a failure goes to its token at once instead of being held
// and tried again.
detail::Query<void> LocalStore::clearAllQuery() {
    return [](detail::Database& database) { database.clearAll(); };
}

detail::Query<std::vector<SearchHit>> LocalStore::searchMessagesQuery(SearchRequest request) {
    return [request = std::move(request)](detail::Database& database) {
        return database.searchMessages(request);
    };
}

// Each batch is a job of its own, so other queued operations get their turn between two batches;
// `rows` bounds how much one batch takes on.
detail::Query<SearchIndexProgress> LocalStore::indexSearchBatchQuery(int rows) {
    return [rows](detail::Database& database) { return database.indexSearchBatch(rows); };
}

detail::Query<std::vector<MessageRow>> LocalStore::messagesAroundQuery(std::string chatId, std::string id,
                                                                       int count) {
    return [chatId = std::move(chatId), id = std::move(id), count](detail::Database& database) {
        return database.messagesAround(chatId, id, count);
    };
}

}  // namespace veltra::store
