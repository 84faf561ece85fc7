// The archive catch-up of MessagingService.
//
// The sync point is the archive id of the last result fully applied, stored per account.
// Paging goes on from it with RSM `after`, so nothing archived while the client was away is
// skipped, whatever the clocks say. The point is written at the end of each page, as a job of
// the serial queue behind that page's results: it is queued to the store after their writes
// (the store's writes are FIFO), so it never commits ahead of the messages it covers. A sync
// without a stored point starts a margin before the newest stored message (what it fetches
// twice merges), or at the archive's beginning when nothing is stored.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "client/messaging/message_archive.hpp"
#include "client/messaging/messaging_service.hpp"
#include "common/log.hpp"
#include "common/random.hpp"

namespace veltra::messaging {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "xmpp";

}  // namespace

asio::awaitable<std::optional<std::int64_t>> MessagingService::firstSyncStart() {
    auto self = shared_from_this();
    const std::int64_t latest = co_await store_.latestTimestamp();
    if (latest <= 0) co_return std::nullopt;
    co_return std::max<std::int64_t>(0, latest - options_.archiveMargin.count());
}

asio::awaitable<void> MessagingService::syncHistory() {
    auto self = shared_from_this();
    while (syncRunning_ && !stopped_) {
        boost::system::error_code ignored;
        co_await syncFinished_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (stopped_) co_return;
    syncRunning_ = true;
    struct Finished {
        MessagingService& service;
        ~Finished() {
            service.syncRunning_ = false;
            service.syncFinished_.cancel();
        }
    } finished{*this};
    // Hydration and everything that arrived before are applied first.
    co_await drain();
    refreshOwnJid();
    const std::string account = model_.ownJid();
    if (account.empty()) throw Error("history sync before sign-in");

    std::optional<std::string> after;
    std::optional<std::int64_t> start;
    auto cursor = co_await store_.archiveCursor(account);
    if (cursor) {
        after = cursor->last_archive_id;
    } else {
        start = co_await firstSyncStart();
    }

    bool fellBack = false;
    for (int page = 0; page < options_.archivePageCap; ++page) {
        if (stopped_) co_return;
        PageOutcome outcome = co_await requestPage(account, start, after);
        if (outcome.cursorRefused) {
            if (fellBack) throw Error("archive refused the sync point twice");
            // The archive no longer holds the stored point (purged): start over by time.
            log::info(TAG, "archive sync point unknown to the server; syncing by time");
            fellBack = true;
            after.reset();
            start = co_await firstSyncStart();
            --page;
            continue;
        }
        const ArchiveFin& fin = *outcome.fin;
        if (!fin.last || fin.last == after) break;  // nothing new, or the server repeats itself
        after = fin.last;
        if (fin.complete) break;
    }
}

asio::awaitable<MessagingService::PageOutcome> MessagingService::requestPage(
    std::string account, std::optional<std::int64_t> start, std::optional<std::string> after) {
    auto self = shared_from_this();
    const std::uint64_t generation = model_.generation();
    ArchiveQuery query;
    query.queryId = std::string(ARCHIVE_QUERY_ID_PREFIX) + newUuidV4();
    query.startMs = start;
    query.pageSize = options_.archivePageSize;
    query.after = after;

    pageStamps_.clear();
    ++archivePagesOpen_;
    PageOutcome outcome;
    std::exception_ptr failure;
    try {
        xmpp::Element child = buildArchiveQuery(query);
        const std::string type = "set";
        std::optional<std::string> ownArchive;  // no addressee
        xmpp::Element reply = co_await client_->sendRawIq(std::move(child), std::move(ownArchive), type);
        outcome.fin = readArchiveFin(reply);
        if (!outcome.fin) {
            log::warn(TAG, "MAM page failed: the reply holds no fin");
            outcome.fin = ArchiveFin{};
        }
    } catch (const xmpp::StanzaError& error) {
        if (after && error.condition() == "item-not-found") {
            outcome.cursorRefused = true;
        } else {
            failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // The page's results arrived before its reply and are queued ahead of this job.
    std::optional<std::string> last = outcome.fin ? outcome.fin->last : std::nullopt;
    std::function<void()> endOfPage = [this, last, account, generation] {
        --archivePagesOpen_;
        if (last && generation == model_.generation() && !stopped_) {
            const auto stamp = pageStamps_.find(*last);
            store_.saveArchiveCursor(account, *last, stamp == pageStamps_.end() ? 0 : stamp->second);
        }
        pageStamps_.clear();
        flushDelta();
    };
    co_await runInQueue(std::move(endOfPage));
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            log::warn(TAG, std::string("MAM page failed: ") + error.what());
        }
        std::rethrow_exception(failure);
    }
    co_return outcome;
}

}  // namespace veltra::messaging
