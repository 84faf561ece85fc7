/*
 * Fills the search index batch by batch on the client's executor, answers queries over it and
 * turns hits and progress into JSON. Each background batch updates progress_ and complete_ before
 * the event goes out, so a listener reading the service sees the same numbers. stopped_ is looked
 * at between batches only.
 */
#include "client/search/search_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "common/error.hpp"
#include "common/log.hpp"

namespace veltra::search {

using boost::asio::awaitable;

namespace {
constexpr std::string_view LOG_TAG = "search";
}

std::shared_ptr<SearchService> SearchService::create(std::shared_ptr<session::ChatClient> client,
                                                     store::LocalStore& store, SearchOptions options) {
    return std::shared_ptr<SearchService>(new SearchService(std::move(client), store, options));
}

SearchService::SearchService(std::shared_ptr<session::ChatClient> client, store::LocalStore& store,
                             SearchOptions options)
    : client_(std::move(client)), store_(store), options_(options) {}

void SearchService::start() {
    // started_ is not set back anywhere, so one object spawns the background indexing at most
    // once.
    if (started_) return;
    started_ = true;
    boost::asio::co_spawn(client_->executor(), indexInBackground(), boost::asio::detached);
}

void SearchService::stop() {
    // Interrupts nothing: a batch already running finishes in the store, and the background loop
    // then leaves without recording or emitting its progress.
    stopped_ = true;
}

awaitable<void> SearchService::indexInBackground() {
    // Keeps the service alive while the coroutine is suspended, since the detached spawn holds no
    // reference to it.
    const auto self = shared_from_this();
    try {
        for (;;) {
            // A batchRows of 0 or less becomes 1, so a batch is not asked for zero rows.
            const auto progress = co_await store_.indexSearchBatch(std::max(1, options_.batchRows));
            if (stopped_) co_return;
            progress_ = progress;
            complete_ = progress.complete();
            client_->emit("search-index", progressJson(progress_, complete_));
            if (complete_) co_return;
            // Lets the core's other work run between batches.
            co_await boost::asio::post(client_->executor(), boost::asio::use_awaitable);
        }
    } catch (const std::exception& error) {
        // The searches still answer over what is indexed; the next start tries again.
        if (!stopped_)
            log::error(LOG_TAG, std::string("indexing the stored history failed: ") + error.what());
    }
}

// Drives the remaining batches itself instead of waiting for a signal from the background loop. It
// emits no events, and a store failure reaches the caller.
awaitable<void> SearchService::indexed() {
    while (!complete_ && !stopped_) {
        const auto progress = co_await store_.indexSearchBatch(std::max(1, options_.batchRows));
        progress_ = progress;
        complete_ = progress.complete();
    }
}

awaitable<std::vector<store::SearchHit>> SearchService::search(std::string text,
                                                               std::optional<std::string> conversation,
                                                               int limit) {
    // Counts bytes, not characters: 501 two-byte letters make 1002 bytes and are refused.
    if (text.size() > MAX_QUERY_BYTES) {
        throw Error("the search text is longer than " + std::to_string(MAX_QUERY_BYTES) + " bytes");
    }
    // The limit is clamped, so 0 becomes 1 and 900 becomes 500.
    store::SearchRequest request{std::move(text), std::move(conversation),
                                 std::clamp(limit, 1, MAX_RESULT_LIMIT)};
    co_return co_await store_.searchMessages(std::move(request));
}

nlohmann::json hitJson(const store::SearchHit& hit) {
    auto segments = nlohmann::json::array();
    for (const auto& segment : hit.segments)
        segments.push_back({{"text", segment.text}, {"match", segment.match}});
    // Any field other than "media_name" is reported as "body".
    return {{"id", hit.id},
            {"conversation", hit.chat_id},
            {"from", hit.sender},
            {"timestamp", hit.timestamp},
            {"field", hit.field == "media_name" ? "mediaName" : "body"},
            {"segments", std::move(segments)}};
}

nlohmann::json hitsJson(const std::vector<store::SearchHit>& hits) {
    // Starts as an explicit array, so no hits give [] and not null.
    auto list = nlohmann::json::array();
    for (const auto& hit : hits) list.push_back(hitJson(hit));
    return list;
}

nlohmann::json progressJson(const store::SearchIndexProgress& progress, bool complete) {
    return {{"indexed", progress.indexed}, {"total", progress.total}, {"complete", complete}};
}

}  // namespace veltra::search
