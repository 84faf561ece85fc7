// The archive catch-up of MessagingService.
//
// A new installation (no sync point stored) asks for the archive's last page first, so the
// newest messages show within one round trip; that page sets both the forward sync point (its
// last id) and the walk back (its first id). Every sync then pages forwards from the sync
// point until the archive says it is complete, and afterwards walks backwards until the
// archive's beginning, page after page in the same session, yielding between pages.
//
// Each page's position is written as a job of the serial queue behind that page's results:
// it is queued to the store after their writes (the store's writes are FIFO), so it never
// commits ahead of the messages it covers. A sync point the server no longer knows falls back
// to a start a margin before the newest stored message (what it fetches twice merges).
// ArchiveWalk ends a walk on repeated or out-of-order pages; what was fetched stays.

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include "client/messaging/service/messaging_service.hpp"
#include "client/messaging/wire/message_archive.hpp"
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
    co_await syncArchive(nullptr);
}

asio::awaitable<void> MessagingService::refetchHistory() {
    auto self = shared_from_this();
    refetchPending_ = true;
    co_await syncArchive(nullptr);
}

asio::awaitable<void> MessagingService::syncArchive(std::function<asio::awaitable<void>()> caughtUp) {
    auto self = shared_from_this();
    co_await syncArchiveOnce(std::move(caughtUp));
    // Whole again: the next sync may ask for full pages (what was too large is behind it).
    archivePageSize_ = options_.archivePageSize;
}

void MessagingService::archivePageLost() {
    archivePageSize_ = std::max<std::size_t>(1, archivePageSize_ / 2);
    log::warn(TAG, "the stream closed during an archive page; asking for " +
                       std::to_string(archivePageSize_) + " message(s) a page from now on");
    // Resuming would have the server send the same page again.
    client_->connection().abandonResumption();
}

asio::awaitable<void> MessagingService::syncArchiveOnce(std::function<asio::awaitable<void>()> caughtUp) {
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

    const auto cursor = co_await store_.archiveCursor(account);
    const auto backfill = co_await store_.archiveBackfill(account);
    auto back = std::make_shared<ArchiveWalk>(ArchiveDirection::backwards,
                                              backfill ? backfill->oldest_archive_id : std::nullopt);
    // A sync point without a walk back was written by a build that fetched from the beginning.
    bool backDone = cursor && (!backfill || backfill->complete);

    std::shared_ptr<ArchiveWalk> forward;
    if (cursor) {
        forward = std::make_shared<ArchiveWalk>(
            ArchiveDirection::forwards, cursor->last_archive_id,
            cursor->last_timestamp > 0 ? std::optional<std::int64_t>(cursor->last_timestamp) : std::nullopt);
    } else {
        const WalkLimits newestPage{.pages = 1, .setsSyncPoint = true};
        const WalkOutcome newest = co_await walkArchive(account, back, newestPage);
        if (newest.refused) throw Error("the archive refused its own last page");
        if (!newest.newestId) {  // an empty archive
            if (caughtUp) co_await caughtUp();
            co_return;
        }
        backDone = backDone || newest.done;
        forward =
            std::make_shared<ArchiveWalk>(ArchiveDirection::forwards, newest.newestId, newest.newestStampMs);
    }

    if (std::exchange(refetchPending_, false)) {
        forward = std::make_shared<ArchiveWalk>(ArchiveDirection::forwards, std::nullopt);
    }
    const WalkLimits untilDone{};
    WalkOutcome ahead = co_await walkArchive(account, forward, untilDone);
    if (ahead.refused) {
        // The archive no longer holds the stored point (purged): start over by time.
        log::info(TAG, "archive sync point unknown to the server; syncing by time");
        forward = std::make_shared<ArchiveWalk>(ArchiveDirection::forwards, std::nullopt);
        WalkLimits byTime{};
        byTime.startMs = co_await firstSyncStart();
        ahead = co_await walkArchive(account, forward, byTime);
        if (ahead.refused) throw Error("archive refused the sync point twice");
    }
    if (caughtUp) co_await caughtUp();
    if (backDone || stopped_) co_return;
    const WalkOutcome behind = co_await walkArchive(account, back, untilDone);
    if (behind.refused) {
        log::info(TAG,
                  "archive walk back: the oldest fetched message is gone from the archive; older history "
                  "stays as stored");
        store::ArchiveBackfill done{account, back->position(), true};
        store_.saveArchiveBackfill(std::move(done));
    }
}

asio::awaitable<MessagingService::WalkOutcome> MessagingService::walkArchive(
    std::string account, std::shared_ptr<ArchiveWalk> walk, WalkLimits limits) {
    auto self = shared_from_this();
    WalkOutcome outcome;
    for (int page = 0; limits.pages == 0 || page < limits.pages; ++page) {
        if (stopped_) co_return outcome;
        if (page > 0) co_await asio::post(executor_, asio::use_awaitable);  // live work goes first
        ArchiveQuery query = walk->nextQuery();
        if (!walk->position()) query.startMs = limits.startMs;
        auto verdict = std::make_shared<ArchivePageVerdict>();
        auto newest = std::make_shared<WalkOutcome>();
        PageEnd atEnd = [this, walk, account, verdict, newest, limits](
                            const ArchiveFin& fin, std::optional<std::int64_t> firstStamp,
                            std::optional<std::int64_t> lastStamp) {
            *verdict = walk->judge(fin, firstStamp, lastStamp);
            if (!verdict->problem.empty()) {
                log::warn(TAG, "archive sync ends early: " + verdict->problem);
            }
            if (limits.setsSyncPoint && fin.last) {
                store_.saveArchiveCursor(account, *fin.last, lastStamp.value_or(0));
                newest->newestId = fin.last;
                newest->newestStampMs = lastStamp;
            }
            if (walk->direction() == ArchiveDirection::forwards) {
                if (verdict->advance)
                    store_.saveArchiveCursor(account, *verdict->edge, lastStamp.value_or(0));
            } else if (verdict->advance || (verdict->done && verdict->problem.empty())) {
                store::ArchiveBackfill state{account, walk->position(), verdict->done};
                store_.saveArchiveBackfill(std::move(state));
            }
        };
        const PageOutcome result = co_await requestPage(std::move(query), std::move(atEnd));
        if (result.cursorRefused) {
            outcome.refused = true;
            co_return outcome;
        }
        outcome.newestId = newest->newestId ? newest->newestId : outcome.newestId;
        outcome.newestStampMs = newest->newestId ? newest->newestStampMs : outcome.newestStampMs;
        if (verdict->done) {
            outcome.done = verdict->problem.empty();
            co_return outcome;
        }
    }
    co_return outcome;
}

asio::awaitable<MessagingService::PageOutcome> MessagingService::requestPage(ArchiveQuery query,
                                                                             PageEnd atEnd) {
    auto self = shared_from_this();
    const std::uint64_t generation = model_.generation();
    query.queryId = std::string(ARCHIVE_QUERY_ID_PREFIX) + newUuidV4();
    query.pageSize = archivePageSize_;
    const bool byId = (query.before && !query.before->empty()) || (!query.before && query.after);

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
        if (byId && error.condition() == "item-not-found") {
            outcome.cursorRefused = true;
        } else {
            failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // The page's results arrived before its reply and are queued ahead of this job.
    std::optional<ArchiveFin> fin = outcome.fin;
    std::function<void()> endOfPage = [this, fin, generation, atEnd = std::move(atEnd)] {
        --archivePagesOpen_;
        if (fin && generation == model_.generation() && !stopped_) {
            const auto stampOf = [this](const std::optional<std::string>& id) -> std::optional<std::int64_t> {
                if (!id) return std::nullopt;
                const auto stamp = pageStamps_.find(*id);
                if (stamp == pageStamps_.end()) return std::nullopt;
                return stamp->second;
            };
            atEnd(*fin, stampOf(fin->first), stampOf(fin->last));
        }
        pageStamps_.clear();
        boundMemoryOfAll();
        pageEnded();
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

void MessagingService::pageEnded() {
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - lastPageDelta_;
    if (archivePagesOpen_ == 0 && since >= options_.syncDeltaInterval) {
        lastPageDelta_ = now;
        flushDelta();
        return;
    }
    // Later: at the next page's end, or once the sync rests (the timer's flush).
    if (deltaArmed_ || stopped_) return;
    deltaArmed_ = true;
    deltaTimer_.expires_after(options_.syncDeltaInterval -
                              std::chrono::duration_cast<std::chrono::milliseconds>(since));
    std::weak_ptr<MessagingService> weak = weak_from_this();
    deltaTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self) return;
        self->deltaArmed_ = false;
        if (ec || self->stopped_ || self->archivePagesOpen_ > 0) return;
        self->lastPageDelta_ = std::chrono::steady_clock::now();
        self->flushDelta();
    });
}

}  // namespace veltra::messaging
