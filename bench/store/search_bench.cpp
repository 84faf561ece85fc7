// Full-text search: a query over 100,000 messages in 200 conversations, and
// what keeping the index costs each stored message (the same writes with and
// without the index's migration).

#include "store/local_store.hpp"
#include "tests/store/store_test_support.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/use_future.hpp>

#include <array>
#include <cmath>
#include <random>
#include <string>

namespace {

using veltra::store::LocalStore;
using veltra::store::MessageRow;
using veltra::store::testing::TemporaryDirectory;

constexpr long MESSAGES = 100000;
constexpr int CONVERSATIONS = 200;
constexpr int VOCABULARY = 6000;

// Words of 3 to 9 letters; a few fixed ones at known ranks of the Zipf curve.
std::string word(int rank) {
    static constexpr std::array<const char*, 6> KNOWN = {"the",      "hello",   "meeting",
                                                         "tomorrow", "invoice", "zeppelin"};
    // Matched to KNOWN by position: "the" is rank 0 and the likeliest word, while "zeppelin" at
    // rank 5900 is rare.
    static constexpr std::array<int, 6> KNOWN_RANKS = {0, 20, 150, 40, 1200, 5900};
    for (std::size_t index = 0; index < KNOWN.size(); ++index)
        if (KNOWN_RANKS[index] == rank) return KNOWN[index];
    std::string text;
    // The letters depend on the rank alone, and unsigned overflow wraps, so every run builds the
    // same vocabulary. Rank 1 gives four letters starting with 'd', rank 7 gives three.
    unsigned value = static_cast<unsigned>(rank) * 2654435761u;
    const int length = 3 + rank % 7;
    for (int letter = 0; letter < length; ++letter) {
        text.push_back(static_cast<char>('a' + value % 26));
        value = value * 1103515245u + 12345u;
    }
    return text;
}

// Draws message texts from the vocabulary. The fixed seed makes each new object repeat the same
// sequence, so runs compare equal texts.
class Bodies {
public:
    Bodies() {
        std::vector<double> weights(VOCABULARY);
        for (int rank = 0; rank < VOCABULARY; ++rank)
            weights[static_cast<std::size_t>(rank)] = 1.0 / (rank + 1);
        // The weights need not add up to 1, since the distribution scales them: "the" has weight 1
        // and "hello", at rank 20, has 1/21, so "the" comes up about 21 times as often.
        ranks_ = std::discrete_distribution<int>(weights.begin(), weights.end());
        for (int rank = 0; rank < VOCABULARY; ++rank) words_.push_back(word(rank));
    }
    std::string next() {
        std::string body;
        const int count = 6 + static_cast<int>(random_() % 12);
        for (int index = 0; index < count; ++index) {
            if (!body.empty()) body.push_back(' ');
            body.append(words_[static_cast<std::size_t>(ranks_(random_))]);
        }
        return body;
    }

private:
    std::mt19937 random_{7};
    std::discrete_distribution<int> ranks_;
    std::vector<std::string> words_;
};

// The ids, the conversation and the time follow from number: 207 goes to contact7, as 207 % 200 is
// 7, and later numbers get later timestamps. The large offsets keep the last group of both ids at
// 12 digits.
MessageRow message(long number, Bodies& bodies) {
    MessageRow row;
    row.id = std::string("0b6f1c2e-6a51-4c3e-9d4b-").append(std::to_string(100000000000 + number));
    row.chat_id = std::string("contact").append(std::to_string(number % CONVERSATIONS)) + "@example.org";
    row.sender = row.chat_id;
    row.body = bodies.next();
    row.timestamp = 1700000000000 + number * 1000;
    row.status = "delivered";
    row.origin_id = std::string("5d2a7f0e-3b9c-4e8a-8f61-").append(std::to_string(200000000000 + number));
    return row;
}

struct Filled {
    TemporaryDirectory directory;
    // Declared after directory, so it is destroyed first and the store is gone before its folder
    // object.
    std::unique_ptr<LocalStore> store;
    Filled() {
        store = std::make_unique<LocalStore>(directory.path());
        Bodies bodies;
        for (long number = 0; number < MESSAGES; ++number) store->saveMessage(message(number, bodies));
        store->flush(boost::asio::use_future).get();
    }
};

Filled& filled() {
    // Filled on the first call, ahead of the timed loop, and shared by every SearchQuery run, so
    // the 100,000 writes happen once.
    static Filled instance;
    return instance;
}

// Picked by position through the first benchmark argument, so ArgsProduct below has to list every
// index.
const std::array<const char*, 7> QUERIES = {"the",  // in most messages
                                            "hello", "meeting tomorrow", "\"meeting tomorrow\"",
                                            "invo",  "zeppelin",         "hel the"};

void SearchQuery(benchmark::State& state) {
    auto& store = *filled().store;
    veltra::store::SearchRequest request;
    request.text = QUERIES[static_cast<std::size_t>(state.range(0))];
    request.limit = 50;
    if (state.range(1) != 0) request.chat_id = "contact7@example.org";
    std::size_t found = 0;
    for (auto _ : state) {
        auto hits = store.searchMessages(request, boost::asio::use_future).get();
        found = hits.size();
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(request.text + (request.chat_id ? " (one conversation)" : ""));
    state.counters["hits"] = static_cast<double>(found);
}
// Wall time, because the benchmark thread mostly waits on the future.
BENCHMARK(SearchQuery)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Per message: the writes of 10,000 messages until committed, with the
// index (arg 1) or with the schema before it (arg 0).
void SaveMessagesWithIndex(benchmark::State& state) {
    const bool indexed = state.range(0) != 0;
    const long count = 10000;
    long round = 0;
    Bodies bodies;
    for (auto _ : state) {
        state.PauseTiming();
        TemporaryDirectory directory;
        {
            LocalStore::Options options;
            if (!indexed) {
                // Found by its description, so that text has to keep starting with these words for
                // arg 0 to run without the index.
                std::erase_if(options.migrations, [](const veltra::store::Migration& migration) {
                    return migration.description.starts_with("full-text index");
                });
            }
            LocalStore store(directory.path(), options);
            // The answer shows that the store is open and working before the clock starts.
            store.latestTimestamp(std::nullopt, boost::asio::use_future).get();
            std::vector<MessageRow> rows;
            rows.reserve(static_cast<std::size_t>(count));
            // Rows are built ahead so that making text is not timed; round moves the numbers on,
            // the third round starting at 20000.
            for (long number = 0; number < count; ++number)
                rows.push_back(message(round * count + number, bodies));
            state.ResumeTiming();

            for (auto& row : rows) store.saveMessage(std::move(row));
            store.flush(boost::asio::use_future).get();

            // Stops the clock before the block closes the store.
            state.PauseTiming();
        }
        ++round;
        state.ResumeTiming();
    }
    state.SetLabel(indexed ? "with the search index" : "without the search index");
    state.SetItemsProcessed(state.iterations() * count);
}
// Process CPU time takes in the store's work on other threads, which the benchmark thread only
// waits for.
BENCHMARK(SaveMessagesWithIndex)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
