// The outbox side of MessagingService. The store is the outbox: every own message still
// "sending" there goes out again, in the order it was written and with its ids, after each
// sign-in and each resumed session, until a receipt, a marker or the archive raises it. One
// that finds no session to go out on within the bound becomes "failed" (Retry sends it).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/messaging/service/messaging_service.hpp"
#include "common/log.hpp"

namespace veltra::messaging {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "messaging";

}  // namespace

asio::awaitable<void> MessagingService::syncThenSendOutbox() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    bool sent = false;
    // First the archive's copies raise what already arrived, so that is not sent twice; the
    // outbox goes before the walk back through older history.
    std::function<asio::awaitable<void>()> send = [this, &sent]() -> asio::awaitable<void> {
        sent = true;
        co_await sendOutbox();
    };
    try {
        co_await syncArchive(send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!sent) co_await sendOutbox();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<std::vector<store::MessageRow>> MessagingService::readOutbox() {
    auto self = shared_from_this();
    refreshOwnJid();
    const std::string own = model_.ownJid();
    if (own.empty() || stopped_) co_return std::vector<store::MessageRow>{};
    std::vector<store::MessageRow> rows;
    try {
        rows = co_await store_.outboxMessages(own);
    } catch (const std::exception& error) {
        log::warn(TAG, std::string("the outbox could not be read: ") + error.what());
    }
    // A note to self never leaves the device.
    std::erase_if(rows, [&own](const store::MessageRow& row) { return row.chat_id == own; });
    co_return rows;
}

MessagePtr MessagingService::holdOutboxRow(const store::MessageRow& row) {
    if (MessagePtr held = model_.findMessage(row.chat_id, row.id)) return held;
    // Older than the page hydration loaded: held again so its status can move.
    return model_.upsert(fromRow(row), MessageSource::hydration).record;
}

asio::awaitable<void> MessagingService::holdStoredOutbox() {
    auto self = shared_from_this();
    for (const auto& row : co_await readOutbox()) {
        if (holdOutboxRow(row) != nullptr) awaitSession(row.chat_id, row.id);
    }
}

asio::awaitable<void> MessagingService::sendOutbox() {
    auto self = shared_from_this();
    co_await drain();
    if (!encryptor_ || (sendGuard_ && sendGuard_())) {
        // Nothing can be encrypted now (a locked key): they keep waiting, within the bound.
        log::info(TAG, "outbox: nothing can be encrypted now; unsent messages keep waiting");
        co_return;
    }
    const auto rows = co_await readOutbox();
    std::size_t started = 0;
    for (const auto& row : rows) {
        if (stopped_) co_return;
        const MessagePtr held = holdOutboxRow(row);
        if (held == nullptr || held->status != DeliveryStatus::sending) continue;
        // Resent by the connection itself, or on its way already.
        if (delivering_.contains(row.id) || client_->connection().willResend(row.id)) {
            outboxWaiting_.erase(row.id);
            continue;
        }
        startDelivery(row.chat_id, row.id);
        ++started;
    }
    // Waiting ones the store no longer lists (raised meanwhile) need no bound any more.
    std::erase_if(outboxWaiting_, [this](const auto& entry) {
        const MessagePtr held = model_.findMessage(entry.second.peer, entry.first);
        return held == nullptr || held->status != DeliveryStatus::sending;
    });
    if (started > 0) log::info(TAG, "outbox: sending " + std::to_string(started) + " message(s) again");
}

void MessagingService::awaitSession(const std::string& peer, const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + options_.outboxBound;
    outboxWaiting_.try_emplace(id, OutboxEntry{peer, deadline});
    armOutboxBound();
}

void MessagingService::armOutboxBound() {
    if (outboxWaiting_.empty() || stopped_) return;
    auto earliest = std::chrono::steady_clock::time_point::max();
    for (const auto& [id, entry] : outboxWaiting_) earliest = std::min(earliest, entry.deadline);
    outboxTimer_.expires_at(earliest);
    std::weak_ptr<MessagingService> weak = weak_from_this();
    outboxTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || self->stopped_) return;
        self->failOverdueOutbox();
    });
}

void MessagingService::failOverdueOutbox() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::string>> overdue;
    for (auto it = outboxWaiting_.begin(); it != outboxWaiting_.end();) {
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        if (!delivering_.contains(it->first)) overdue.emplace_back(it->second.peer, it->first);
        it = outboxWaiting_.erase(it);
    }
    for (const auto& [peer, id] : overdue) {
        const MessagePtr held = model_.findMessage(peer, id);
        if (held == nullptr || held->status != DeliveryStatus::sending) continue;
        failMessage(peer, id, "no connection to send it on");
    }
    armOutboxBound();
}

}  // namespace veltra::messaging
