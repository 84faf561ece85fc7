// Scrolling back through a conversation (MessagingService::loadOlderMessages) and the bound on
// what stays in memory.
//
// A page comes from the store first (keyset paging back from the oldest held message); once
// the store has nothing older, from the server's archive: the page before the oldest held
// message's time, for that peer only, whose results are stored as they arrive, so the next
// scroll-back finds them in the store. An archive page that says `complete` marks the
// conversation's beginning.
//
// Memory: a conversation not on screen keeps its newest page (hydrationPerConversation); one
// on screen keeps what the user scrolled back to. Trimming touches memory only.

#include <boost/asio/use_awaitable.hpp>

#include "client/messaging/model/hydration.hpp"
#include "client/messaging/service/messaging_service.hpp"
#include "common/log.hpp"

namespace veltra::messaging {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "xmpp";

}  // namespace

asio::awaitable<MessagingService::OlderMessages> MessagingService::loadOlderMessages(std::string peer) {
    auto self = shared_from_this();
    const std::string key = peerKey(peer, "the conversation");
    co_await drain();  // what arrived before is applied first
    if (stopped_) throw Error("the messaging core is stopped");
    const ConversationPtr conversation = model_.conversation(key);
    MessagePtr oldest;
    if (conversation && !conversation->messages.empty()) oldest = *conversation->messages.begin();
    const std::size_t before = conversation ? conversation->messages.size() : 0;

    if (oldest) {
        std::vector<std::shared_ptr<ChatMessage>> rows;
        std::function<void(StoredHistory)> collect = [&rows](StoredHistory history) {
            rows = std::move(history.messages);
        };
        store::OlderMessagesQuery query{key, oldest->timestamp, oldest->id, options_.scrollBackPage};
        co_await readOlderHistory(store_, std::move(query), executor_, std::move(collect));
        if (!rows.empty()) {
            std::function<void()> add = [this, &rows, &key] {
                model_.beginPrepend(key, rows.size());
                for (const auto& row : rows) {
                    ChatMessage message = *row;
                    message.to = key;  // hydrated rows carry their conversation
                    model_.upsert(std::move(message), MessageSource::hydration);
                }
                model_.endPrepend();
                flushDelta();
            };
            co_await runInQueue(std::move(add));
            const std::size_t now = model_.conversation(key) ? model_.conversation(key)->messages.size() : 0;
            heldDepth_[key] = std::max(heldDepth_[key], now);
            co_return OlderMessages{static_cast<int>(now > before ? now - before : 0), false};
        }
    }
    if (historyBegins_.contains(key)) co_return OlderMessages{0, true};
    if (client_->connection().state() != xmpp::ConnectionState::online) {
        throw Error("NetworkError", "older messages come from the server, which cannot be reached now");
    }
    ArchiveQuery query;
    query.with = key;
    // The archive's times may be coarser than ours: the first page ends at the oldest held
    // message's time (what it brings twice merges), later ones go on before the last page.
    if (const auto position = scrollBackPositions_.find(key); position != scrollBackPositions_.end()) {
        query.before = position->second;
    } else {
        query.before = "";
        if (oldest) query.endMs = oldest->timestamp;
    }
    auto complete = std::make_shared<bool>(false);
    PageEnd atEnd = [this, complete, key](const ArchiveFin& fin, std::optional<std::int64_t>,
                                          std::optional<std::int64_t>) {
        model_.endPrepend();
        *complete = fin.complete || !fin.first;
        if (fin.first) scrollBackPositions_[key] = *fin.first;
    };
    // Opened as a job of the queue: results of earlier pages are not taken for this one.
    std::function<void()> open = [this, key, page = options_.scrollBackPage] {
        model_.beginPrepend(key, static_cast<std::size_t>(page));
    };
    co_await runInQueue(std::move(open));
    bool refused = false;
    try {
        const PageOutcome outcome = co_await requestPage(std::move(query), std::move(atEnd));
        refused = outcome.cursorRefused;
    } catch (const std::exception& error) {
        model_.endPrepend();
        throw Error("ArchiveError", std::string("older messages could not be fetched: ") + error.what());
    }
    model_.endPrepend();
    flushDelta();  // what the user asked for goes at once, whatever the sync's pace
    // The archive no longer knows where scroll-back stood: the next page starts by time.
    if (refused) scrollBackPositions_.erase(key);
    if (*complete) historyBegins_.insert(key);
    const ConversationPtr after = model_.conversation(key);
    const std::size_t now = after ? after->messages.size() : 0;
    heldDepth_[key] = std::max(heldDepth_[key], now);
    co_return OlderMessages{static_cast<int>(now > before ? now - before : 0), *complete};
}

std::size_t MessagingService::keptMessages(const std::string& jid) const {
    const auto depth = heldDepth_.find(jid);
    const auto page = static_cast<std::size_t>(std::max(options_.hydrationPerConversation, 1));
    return depth == heldDepth_.end() ? page : std::max(page, depth->second);
}

void MessagingService::boundMemory(const std::string& jid) {
    if (jid.empty() || model_.active() == jid) return;
    const std::size_t keep = keptMessages(jid);
    const ConversationPtr conversation = model_.conversation(jid);
    // Some slack, so that trimming happens once per page of new messages, not per message.
    if (!conversation || conversation->messages.size() <= keep + keep / 2) return;
    model_.trimToNewest(jid, keep);
}

void MessagingService::boundMemoryOfAll() {
    for (const std::string& jid : model_.order()) boundMemory(jid);
}

void MessagingService::leftConversation(const std::string& jid) {
    heldDepth_.erase(jid);
    const auto page = static_cast<std::size_t>(std::max(options_.hydrationPerConversation, 1));
    if (model_.trimToNewest(jid, page)) log::debug(TAG, "conversation left: back to its newest page");
}

}  // namespace veltra::messaging
