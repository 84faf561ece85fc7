// Write throughput of saveMessage (queued until committed) and the cost of
// loading the recent history at start-up.

#include "store/local_store.hpp"
#include "tests/store/store_test_support.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <string>

namespace {

using veltra::store::LocalStore;
using veltra::store::MessageRow;

using veltra::store::testing::TemporaryDirectory;

// A typical text message: a UUID id and origin id and a short body.
MessageRow message(long number, int conversations) {
    MessageRow row;
    row.id = std::string("0b6f1c2e-6a51-4c3e-9d4b-").append(std::to_string(100000000000 + number));
    row.chat_id = std::string("contact").append(std::to_string(number % conversations)) + "@example.org";
    row.sender = row.chat_id;
    row.body = std::string("A message of ordinary length, about as long as most chat lines are. #")
                   .append(std::to_string(number));
    // Rows are one second apart in the order of their numbers, so a higher number is a newer
    // message, also within one conversation.
    row.timestamp = 1700000000000 + number * 1000;
    row.status = "delivered";
    row.origin_id = std::string("5d2a7f0e-3b9c-4e8a-8f61-").append(std::to_string(200000000000 + number));
    return row;
}

// Times one batch of `range(0)` messages from the first saveMessage until flush reports back.
// Preparing the rows and closing the store happen while the clock is paused.
void SaveMessagesUntilCommitted(benchmark::State& state) {
    const long count = state.range(0);
    long round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TemporaryDirectory directory;
        {
            LocalStore store(directory.path());
            // Waiting for the answer to this query, while the clock is paused, keeps the cost of
            // opening out of the figure.
            store.latestTimestamp(std::nullopt, boost::asio::use_future).get();  // opened and migrated
            std::vector<MessageRow> rows;
            rows.reserve(static_cast<std::size_t>(count));
            // Numbers continue from round to round: with a count of 10000, round 2 uses 20000 to
            // 29999.
            for (long number = 0; number < count; ++number)
                rows.push_back(message(round * count + number, 50));
            state.ResumeTiming();

            for (auto& row : rows) store.saveMessage(std::move(row));
            // saveMessage only queues, so without this wait the loop would time the queueing and
            // not the commits.
            store.flush(boost::asio::use_future).get();

            // Paused before the block ends, because leaving it destroys the store and closing is
            // not part of the figure.
            state.PauseTiming();
        }
        ++round;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
// The writes may run on another thread, so CPU time is taken for the whole process and wall-clock
// time drives the iteration count and the rate.
BENCHMARK(SaveMessagesUntilCommitted)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void RecentMessages(benchmark::State& state) {
    // Declared before the store so that it is destroyed after it: the folder outlives the open
    // database.
    TemporaryDirectory directory;
    LocalStore store(directory.path());
    const long rows = state.range(0);
    const int conversations = static_cast<int>(state.range(1));
    for (long number = 0; number < rows; ++number) store.saveMessage(message(number, conversations));
    // Without this wait the first iterations could compete with writes that are still queued.
    store.flush(boost::asio::use_future).get();

    std::size_t loaded = 0;
    for (auto _ : state) {
        auto result = store.recentMessages(50, boost::asio::use_future).get();
        loaded = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = static_cast<double>(loaded);
}
// 100000 rows over 200 conversations give each one 500 messages, ten times the 50 asked for.
BENCHMARK(RecentMessages)
    ->Args({100000, 200})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// For comparison: the same result through a window function over chat_id,
// which has to number every stored row.
void RecentMessagesByWindowFunction(benchmark::State& state) {
    TemporaryDirectory directory;
    {
        // The block ends the store's life before SQLite opens the same file directly below.
        LocalStore store(directory.path());
        const long rows = state.range(0);
        const int conversations = static_cast<int>(state.range(1));
        for (long number = 0; number < rows; ++number) store.saveMessage(message(number, conversations));
    }
    sqlite3* db = nullptr;
    sqlite3_open((directory.path() / "veltra.db").c_str(), &db);
    sqlite3_stmt* select = nullptr;
    // Prepared once, outside the timed loop. The inner query numbers each chat's rows from the
    // newest, the outer one keeps the first 50 and sorts them oldest first.
    sqlite3_prepare_v2(
        db,
        "SELECT id, chat_id, sender, body, timestamp, status, reply_to, edit_of, marked_read, "
        "media_mime, media_duration, media_data, media_url, media_kind, media_name, origin_id, deleted "
        "FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY chat_id ORDER BY timestamp DESC) AS position "
        "FROM messages WHERE deleted = 0) WHERE position <= 50 ORDER BY timestamp ASC",
        -1, &select, nullptr);
    long loaded = 0;
    for (auto _ : state) {
        loaded = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            // Column 3 is the body; handing it to DoNotOptimize keeps the read from being removed.
            benchmark::DoNotOptimize(sqlite3_column_text(select, 3));
            ++loaded;
        }
        // Puts the statement back to its start; the next iteration can then step through the whole
        // result again.
        sqlite3_reset(select);
    }
    // With 200 conversations of 500 rows this should read 200 * 50 = 10000, a quick check that the
    // query did the expected work.
    state.counters["rows"] = static_cast<double>(loaded);
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(RecentMessagesByWindowFunction)
    ->Args({100000, 200})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
