// Hydration in bulk for ConversationModel: stored conversations are built
// aside, one at a time, and put in place together.

#include "client/messaging/model/conversation_model.hpp"

#include <algorithm>
#include <tuple>

namespace veltra::messaging {
namespace {

// Fills and prunes the conversation model in bulk. stageHistory checks stored rows and builds an
// Entry with its indexes in staged_, apart from the live entries_; commitHistory then sorts the
// staged items and moves them in, or hands the rows to upsert where they must be merged.
// restoreReading skips states of conversations the model does not hold, so hydrated ones have to
// be committed first. trimToNewest drops the oldest messages from memory, and beginPrepend
// reserves a block of numbers below those reserved before.
void dropEmpty(std::optional<std::string>& value) {
    // An empty id becomes an absent one, so the tests of the optional further down suffice and no
    // index gets an empty key.
    if (value && value->empty()) value.reset();
}

}  // namespace

void ConversationModel::stageHistory(StoredHistory history) {
    const std::string& key = history.conversation;
    if (key.empty() || history.messages.empty()) return;
    const auto position = [&](std::size_t index) {
        return index < history.positions.size() ? history.positions[index] : std::int64_t{0};
    };
    StagedHistory staged{key, {}, {}, 0, {}};
    const auto traces = traces_.find(key);
    const Traces* conversationTraces = traces == traces_.end() ? nullptr : &traces->second;
    const Entry* existing = findEntry(key);
    if ((existing != nullptr && !existing->record->messages.empty()) ||
        (conversationTraces != nullptr && !conversationTraces->pending.empty())) {
        // Merges and remembered retractions take the general path.
        staged.first = {history.messages.front()->timestamp, 0};
        // The front row gives the place in commitHistory's sort, although upsert has yet to decide
        // whether that row is kept.
        staged.firstPosition = position(0);
        staged.oneByOne.reserve(history.messages.size());
        for (auto& message : history.messages) staged.oneByOne.push_back(std::move(*message));
        staged_.push_back(std::move(staged));
        return;
    }

    Entry& entry = staged.entry;
    auto record = std::make_shared<Conversation>();
    record->jid = key;
    // Both pointers lead to the same Conversation: the loop inserts through the mutable one and
    // the entry sees the rows.
    entry.record = record;
    entry.byId.reserve(history.messages.size());
    bool kept = false;
    for (std::size_t index = 0; index < history.messages.size(); ++index) {
        ChatMessage& message = *history.messages[index];
        dropEmpty(message.originId);
        dropEmpty(message.editOf);
        dropEmpty(message.replyTo);
        // The refusals of upsert; a message that merges with one kept before
        // would change nothing, as a hydrated row never does.
        if (message.to != key || message.id.empty() || message.deleted) continue;
        // Equal flags pass: an author and no notice (false, false), or a notice without an author
        // (true, true).
        if (message.from.empty() != message.notice) continue;  // only a notice has no author
        if (refusedByTombstone(conversationTraces, message)) continue;
        bool conflict = false;
        if (findSame(entry, message, conflict) || conflict) continue;

        // Refused rows use up no arrival number. It has to be set before sortKeyOf reads the
        // message, since the indexes and the record must agree on the key.
        message.arrival = ++nextArrival_;
        message.isNew = false;
        MessagePtr stored = std::move(history.messages[index]);
        const SortKey sortKey = sortKeyOf(*stored);
        entry.byId.emplace(stored->id, sortKey);
        if (stored->originId) entry.byOrigin.emplace(*stored->originId, sortKey);
        // An edit that names the message's own id or origin id is already found through the other
        // two indexes. With no originId the last comparison holds, so the edit is indexed.
        if (stored->editOf && *stored->editOf != stored->id && stored->editOf != stored->originId) {
            entry.byEditOf.emplace(*stored->editOf, sortKey);
        }
        const bool received = stored->from == key && key != own_;
        if (received && !stored->markedRead) entry.unmarked.insert(entry.unmarked.end(), sortKey);
        record->messages.insert(std::move(stored));
        // The first kept row counts, not row 0: if rows 0 and 1 are refused and row 2 is kept, the
        // conversation sorts by row 2's key and position.
        if (!kept) {
            staged.first = sortKey;
            staged.firstPosition = position(index);
            kept = true;
        }
    }
    if (kept) staged_.push_back(std::move(staged));
}

void ConversationModel::commitHistory() {
    auto staged = std::exchange(staged_, {});
    // Conversations come into being in the order of their first message, as
    // when every message is upserted in storage order.
    std::ranges::sort(staged, [](const StagedHistory& left, const StagedHistory& right) {
        return std::tie(left.first.timestamp, left.firstPosition) <
               std::tie(right.first.timestamp, right.firstPosition);
    });
    for (auto& item : staged) {
        const std::string& key = item.key;
        Entry* existing = findEntry(key);
        if (item.oneByOne.empty() && existing != nullptr && !existing->record->messages.empty()) {
            // Messages came in while this one was staged.
            for (const auto& message : item.entry.record->messages) item.oneByOne.push_back(*message);
        }
        if (!item.oneByOne.empty()) {
            for (auto& message : item.oneByOne) upsert(std::move(message), MessageSource::hydration);
            continue;
        }
        Entry& source = item.entry;
        // The user's own messages are not received ones, also when the JID
        // became known while this conversation was staged.
        if (!own_.empty() && key == own_) source.unmarked.clear();
        // As replaceMessage keeps it: the user's messages a read marker may still raise.
        if (!own_.empty() && key != own_) {
            for (const auto& message : source.record->messages) {
                if (message->from == own_ && statusRank(message->status) < statusRank(DeliveryStatus::read)) {
                    source.ownUnread.insert(source.ownUnread.end(), sortKeyOf(*message));
                }
            }
        }
        // An entry found here holds no messages, or the rows would have gone through upsert. It
        // keeps its name, presence, creation number and unread count; the messages and their
        // indexes are put in.
        if (existing != nullptr) {
            auto record = std::make_shared<Conversation>(*existing->record);
            record->messages = source.record->messages;
            existing->byId = std::move(source.byId);
            existing->byOrigin = std::move(source.byOrigin);
            existing->byEditOf = std::move(source.byEditOf);
            existing->unmarked = std::move(source.unmarked);
            existing->ownUnread = std::move(source.ownUnread);
            commit(*existing, std::move(record));
        } else {
            Entry& entry = entries_.emplace(key, std::move(source)).first->second;
            entry.created = ++nextCreated_;
            // The name is set now because defaultName depends on own_, which may have changed
            // since staging.
            std::const_pointer_cast<Conversation>(entry.record)->name = defaultName(key);
            entry.orderKey = {key == own_ ? 0 : 2, 0, entry.created};
            // refreshOrder looks up the entry's current key in order_, so the provisional one must
            // be there first; the call below then moves the conversation to the place its last
            // message gives it.
            order_.emplace(entry.orderKey, key);
            orderChanged_ = true;
            noteHeader(key);
            refreshOrder(key, entry);
        }
        changedMessages_[key].allMessages = true;
    }
}

void ConversationModel::beginPrepend(const std::string& jid, std::size_t count) {
    // Reserves the range from prependNext_ up to, but not including, prependEnd_. With the floor
    // at 1000, a count of 50 gives 950 to 999 and a later count of 30 gives 920 to 949. With the
    // floor at 21, a count of 50 is cut to 20, so the floor stops at 1. The floor must be at least
    // 1 on entry, or the unsigned subtraction wraps.
    const std::uint64_t size = std::min<std::uint64_t>(count, prependFloor_ - 1);
    prependFloor_ -= size;
    prependConversation_ = jid;
    prependNext_ = prependFloor_;
    prependEnd_ = prependFloor_ + size;
}

bool ConversationModel::trimToNewest(const std::string& jid, std::size_t keep) {
    Entry* entry = findEntry(jid);
    if (entry == nullptr || entry->record->messages.size() <= keep) return false;
    auto record = std::make_shared<Conversation>(*entry->record);
    // Collected before anything is removed, because the loop reads the size and walks the list
    // that removal changes. With 500 messages and keep at 200, the first 300 are taken.
    std::vector<MessagePtr> oldest;
    oldest.reserve(record->messages.size() - keep);
    for (const auto& message : record->messages) {
        if (oldest.size() == record->messages.size() - keep) break;
        oldest.push_back(message);
    }
    for (const auto& message : oldest) {
        const SortKey key = sortKeyOf(*message);
        // unindex, not removeMessage: the unread count and the counted keys stay, since trimmed
        // messages have not been read.
        unindex(*entry, *message);
        record->messages.remove(key);
        noteRemoved(jid, message->id, key);
    }
    // The stored divider stays where it was: only memory changed.
    entry->persistedFirstNew =
        entry->flaggedNew.empty() ? std::nullopt : std::optional<SortKey>(*entry->flaggedNew.begin());
    commit(*entry, std::move(record));
    return true;
}

void ConversationModel::restoreReading(const std::vector<store::ReadingState>& states) {
    for (const store::ReadingState& state : states) {
        Entry* entry = findEntry(state.chat_id);
        if (entry == nullptr || state.chat_id == own_) continue;
        std::optional<SortKey> from;
        if (state.first_new_id) {
            if (const auto held = entry->byId.find(*state.first_new_id); held != entry->byId.end()) {
                from = held->second;
            } else if (state.first_new_timestamp) {
                // The first new message is not held, so its timestamp marks the border instead;
                // the 0 lets messages of that same timestamp fall on the new side.
                from = SortKey{*state.first_new_timestamp, 0};
            }
        }
        auto record = std::make_shared<Conversation>(*entry->record);
        if (from) {
            // Gathered first, since replaceMessage inserts into the list being walked.
            std::vector<MessagePtr> flagged;
            for (const auto& message : record->messages) {
                if (sortKeyOf(*message) < *from || message->from != state.chat_id || message->markedRead)
                    continue;
                if (message->isNew) continue;
                flagged.push_back(message);
            }
            for (const auto& message : flagged) {
                auto changed = std::make_shared<ChatMessage>(*message);
                changed->isNew = true;
                const SortKey key = sortKeyOf(*changed);
                entry->flaggedNew.insert(key);
                entry->counted.insert(key);
                replaceMessage(*entry, *record, std::move(changed));
            }
        }
        // The stored count may include messages not held: 7 stored and 3 counted gives 7, while 2
        // stored and 3 counted gives 3. The total moves by the difference to the record's old
        // count.
        const int unread = std::max(state.unread, static_cast<int>(entry->counted.size()));
        totalUnread_ += unread - record->unread;
        record->unread = unread;
        // What the store holds already: nothing to write back.
        entry->persistedUnread = unread;
        entry->persistedFirstNew =
            entry->flaggedNew.empty() ? std::nullopt : std::optional<SortKey>(*entry->flaggedNew.begin());
        commit(*entry, std::move(record));
    }
}

}  // namespace veltra::messaging
