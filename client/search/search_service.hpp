#pragma once
// SearchService: the user's full-text search over the local history. The
// index lives in the local database only; nothing about a search is ever
// sent to the server.
//
// start() indexes, in the background and in batches, the messages stored
// before the index existed (a database from an older build); after each
// batch it emits "search-index" {indexed, total, complete}. Searches work
// meanwhile over what is indexed so far. Everything runs on the core thread.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/session/chat_client.hpp"
#include "store/local_store.hpp"

namespace veltra::search {

struct SearchOptions {
    int batchRows = 2000;  // rows indexed per store operation: writes wait at most one batch
};

inline constexpr int DEFAULT_RESULT_LIMIT = 50;
inline constexpr int MAX_RESULT_LIMIT = 500;
inline constexpr std::size_t MAX_QUERY_BYTES = 1000;

class SearchService : public std::enable_shared_from_this<SearchService> {
public:
    static std::shared_ptr<SearchService> create(std::shared_ptr<session::ChatClient> client,
                                                 store::LocalStore& store, SearchOptions options = {});

    void start();
    void stop();

    // Newest first. `conversation` is a normalised bare JID or absent (every
    // conversation); a limit outside 1…MAX_RESULT_LIMIT is brought inside.
    // A text longer than MAX_QUERY_BYTES fails with a readable error.
    boost::asio::awaitable<std::vector<store::SearchHit>> search(std::string text,
                                                                 std::optional<std::string> conversation,
                                                                 int limit = DEFAULT_RESULT_LIMIT);
    // The latest progress of the background indexing (complete once it ended).
    const store::SearchIndexProgress& progress() const noexcept { return progress_; }
    bool complete() const noexcept { return complete_; }
    // Completes when the background indexing has ended (at once when it has).
    boost::asio::awaitable<void> indexed();

private:
    SearchService(std::shared_ptr<session::ChatClient> client, store::LocalStore& store,
                  SearchOptions options);
    boost::asio::awaitable<void> indexInBackground();

    std::shared_ptr<session::ChatClient> client_;
    store::LocalStore& store_;
    SearchOptions options_;
    store::SearchIndexProgress progress_{};
    bool started_ = false;
    bool stopped_ = false;
    bool complete_ = false;
};

// {id, conversation, from, timestamp, field, segments: [{text, match}]}
nlohmann::json hitJson(const store::SearchHit& hit);
nlohmann::json hitsJson(const std::vector<store::SearchHit>& hits);
// {indexed, total, complete}
nlohmann::json progressJson(const store::SearchIndexProgress& progress, bool complete);

}  // namespace veltra::search
