// The conversation operations of ConversationModel (creation, presence,
// typing, removal, reset), the display order and the change tracking.

#include "client/messaging/model/conversation_model.hpp"

#include <algorithm>
#include <tuple>

namespace veltra::messaging {

// Keeps the conversations, their display order and the list of changes a client has yet to fetch.
// A change copies the conversation's record, alters the copy and passes it to commit, which puts
// it in place, saves the reading state if it differs, notes the header and updates the order.
// takeDelta turns the collected notes into one numbered delta and clears them, while snapshot
// gives the whole state under the last number. entries_ and order_ must hold the same JIDs, and
// totalUnread_ must match the sum of the records' unread counts.
bool ConversationModel::OrderKey::operator<(const OrderKey& other) const {
    // Newest last message first: compare the other way round.
    return std::tie(group, other.lastMessage, created) < std::tie(other.group, lastMessage, other.created);
}

ConversationModel::ConversationModel(PersistSink& sink) : sink_(sink) {}

std::string ConversationModel::defaultName(const std::string& jid) const {
    if (!own_.empty() && jid == own_) return std::string(OWN_CONVERSATION_NAME);
    const auto at = jid.find('@');
    // With the '@' at index 4 the name is the first four characters. A JID without one, or
    // starting with one, is used whole, so the name does not end up empty.
    return at == std::string::npos || at == 0 ? jid : jid.substr(0, at);
}

ConversationModel::Entry* ConversationModel::findEntry(const std::string& jid) {
    const auto found = entries_.find(jid);
    return found == entries_.end() ? nullptr : &found->second;
}

const ConversationModel::Entry* ConversationModel::findEntry(const std::string& jid) const {
    const auto found = entries_.find(jid);
    return found == entries_.end() ? nullptr : &found->second;
}

ConversationModel::Entry& ConversationModel::createEntry(const std::string& jid) {
    // Callers make sure the JID has no entry yet: a second call would replace the record and leave
    // the old key behind in order_.
    Entry& entry = entries_[jid];
    entry.created = ++nextCreated_;
    auto record = std::make_shared<Conversation>();
    record->jid = jid;
    record->name = defaultName(jid);
    entry.record = std::move(record);
    // Group 0 is the user's own conversation, 1 those with messages and 2 those without. A new
    // entry has no messages yet, so it starts in 0 or 2.
    entry.orderKey = {jid == own_ ? 0 : 2, 0, entry.created};
    order_.emplace(entry.orderKey, jid);
    orderChanged_ = true;
    noteHeader(jid);
    return entry;
}

void ConversationModel::setOwnJid(std::string bareJid) {
    if (bareJid == own_) return;
    // own_ changes before the loop, so defaultName and refreshOrder judge both conversations by
    // the new JID: the former own one leaves group 0 and the new one enters it.
    const std::string previous = std::exchange(own_, std::move(bareJid));
    for (const std::string* jid : {&previous, static_cast<const std::string*>(&own_)}) {
        Entry* entry = findEntry(*jid);
        if (entry == nullptr) continue;
        if (*jid == own_) {
            // Rows hydrated before the JID was known are the user's, not received.
            entry->unmarked.clear();
        }
        if (entry->defaultName) {
            auto record = std::make_shared<Conversation>(*entry->record);
            record->name = defaultName(*jid);
            commit(*entry, std::move(record));
        } else {
            refreshOrder(*jid, *entry);
        }
    }
}

ConversationPtr ConversationModel::ensureConversation(const std::string& jid,
                                                      std::optional<std::string> name) {
    if (jid.empty()) return nullptr;
    if (name && name->empty()) name.reset();
    Entry* entry = findEntry(jid);
    if (entry == nullptr) {
        entry = &createEntry(jid);
        if (!name) return entry->record;
    } else if (!name || *name == entry->record->name) {
        // A name equal to the present one changes nothing, not even the defaultName flag, so a
        // default name stays one that setOwnJid may replace.
        return entry->record;
    }
    entry->defaultName = false;
    auto record = std::make_shared<Conversation>(*entry->record);
    record->name = std::move(*name);
    commit(*entry, std::move(record));
    return entry->record;
}

void ConversationModel::setActive(std::optional<std::string> jid) {
    active_ = std::move(jid);
}

bool ConversationModel::updatePresence(const std::string& jid, const PresenceFields& presence) {
    Entry* entry = findEntry(jid);
    // New presence also ends typing, so an unchanged presence still counts as a change while the
    // typing flag is set.
    if (entry == nullptr || (entry->record->presence == presence && !entry->record->typing)) return false;
    auto record = std::make_shared<Conversation>(*entry->record);
    record->presence = presence;
    record->typing = false;
    commit(*entry, std::move(record));
    return true;
}

bool ConversationModel::setTyping(const std::string& peer, bool typing, const std::string& actor) {
    // Typing is taken from the peer alone, and not when the peer is the user. An unknown peer does
    // not create a conversation.
    if (actor != peer || actor == own_) return false;
    Entry* entry = findEntry(peer);
    if (entry == nullptr || entry->record->typing == typing) return false;
    auto record = std::make_shared<Conversation>(*entry->record);
    record->typing = typing;
    commit(*entry, std::move(record));
    return true;
}

void ConversationModel::forget(const std::string& jid) {
    const auto found = entries_.find(jid);
    if (found == entries_.end()) return;
    // The unread count and the order key are read from the entry, so both steps come before it is
    // erased. jid is used after that, so it must not refer to a string the entry owns.
    totalUnread_ -= found->second.record->unread;
    order_.erase(found->second.orderKey);
    entries_.erase(found);
    orderChanged_ = true;
    changedMessages_.erase(jid);
    // Pending changes are dropped, leaving the removal to report. If the conversation is created
    // again before the next takeDelta, that delta lists it both as removed and as changed.
    if (changedHeaderSet_.erase(jid) != 0) std::erase(changedHeaders_, jid);
    removedConversations_.push_back(jid);
    if (active_ == jid) active_.reset();
}

bool ConversationModel::removeConversation(const std::string& jid) {
    if (findEntry(jid) == nullptr) return false;
    forget(jid);
    sink_.deleteChat(jid);
    return true;
}

bool ConversationModel::removeConversationUpTo(const std::string& jid, std::int64_t upToMs) {
    // Rows the model does not hold may be stored all the same.
    sink_.deleteChatUpTo(jid, upToMs);
    Entry* entry = findEntry(jid);
    if (entry == nullptr) return false;
    std::vector<MessagePtr> older;
    for (const auto& message : entry->record->messages) {
        // The limit is inclusive: with messages at 100, 200 and 300, a limit of 200 removes two,
        // and a limit of 300 removes all and forgets the conversation.
        if (message->timestamp <= upToMs) older.push_back(message);
    }
    if (older.size() == entry->record->messages.size()) {
        forget(jid);
        // The entry is gone, so commit can no longer save its reading state; the cleared one is
        // written here.
        sink_.saveReadingState({jid, 0, std::nullopt, std::nullopt});
        return !older.empty();
    }
    if (older.empty()) return false;
    auto record = std::make_shared<Conversation>(*entry->record);
    for (const auto& message : older) removeMessage(*entry, *record, message);
    commit(*entry, std::move(record));
    return true;
}

void ConversationModel::reset() {
    entries_.clear();
    traces_.clear();
    order_.clear();
    active_.reset();
    totalUnread_ = 0;
    // seq_ is left alone, so delta numbers keep rising across a reset. The next takeDelta reports
    // the reset with an unread total of 0 and, if nothing was added since, an empty order.
    ++generation_;
    resetPending_ = true;
    orderChanged_ = true;
    changedHeaders_.clear();
    changedHeaderSet_.clear();
    changedMessages_.clear();
    removedConversations_.clear();
    // Histories staged before the reset must not be put in place by a later commitHistory.
    staged_.clear();
}

ConversationPtr ConversationModel::conversation(const std::string& jid) const {
    const Entry* entry = findEntry(jid);
    return entry == nullptr ? nullptr : entry->record;
}

MessagePtr ConversationModel::findMessage(const std::string& peer, const std::string& id) const {
    const Entry* entry = findEntry(peer);
    if (entry == nullptr) return nullptr;
    const auto found = entry->byId.find(id);
    return found == entry->byId.end() ? nullptr : heldMessage(*entry, found->second);
}

std::vector<std::string> ConversationModel::order() const {
    std::vector<std::string> keys;
    keys.reserve(order_.size());
    for (const auto& [key, jid] : order_) keys.push_back(jid);
    return keys;
}

void ConversationModel::commit(Entry& entry, std::shared_ptr<Conversation> record) {
    // The record goes in first, because the three steps below read it from the entry. Records
    // handed out earlier stay as they were, which is why callers change a copy and never the held
    // one.
    entry.record = std::move(record);
    persistReading(entry);
    noteHeader(entry.record->jid);
    refreshOrder(entry.record->jid, entry);
}

void ConversationModel::persistReading(Entry& entry) {
    const int unread = entry.record->unread;
    const std::optional<SortKey> firstNew =
        entry.flaggedNew.empty() ? std::nullopt : std::optional<SortKey>(*entry.flaggedNew.begin());
    // Compared with what was last saved, so a commit that changes just a name or the typing flag
    // writes nothing. trimToNewest and restoreReading set the persisted fields beforehand to keep
    // commit from writing.
    if (unread == entry.persistedUnread && firstNew == entry.persistedFirstNew) return;
    entry.persistedUnread = unread;
    entry.persistedFirstNew = firstNew;
    store::ReadingState state{entry.record->jid, unread, std::nullopt, std::nullopt};
    if (firstNew) {
        if (const MessagePtr first = heldMessage(entry, *firstNew)) {
            state.first_new_id = first->id;
            state.first_new_timestamp = first->timestamp;
        }
    }
    sink_.saveReadingState(state);
}

void ConversationModel::replaceMessage(Entry& entry, Conversation& record, MessagePtr message) {
    noteMessage(entry.record->jid, message);
    // ownUnread holds the user's messages to others whose status is below read. A message that
    // reaches read is taken out here, and its new version then goes into the record.
    const bool awaitingRead = !own_.empty() && message->from == own_ && entry.record->jid != own_ &&
                              statusRank(message->status) < statusRank(DeliveryStatus::read);
    if (awaitingRead) {
        entry.ownUnread.insert(sortKeyOf(*message));
    } else {
        entry.ownUnread.erase(sortKeyOf(*message));
    }
    record.messages.insert(std::move(message));
}

void ConversationModel::unindex(Entry& entry, const ChatMessage& message) {
    const SortKey key = sortKeyOf(message);
    const auto eraseKey = [key](std::unordered_multimap<std::string, SortKey>& index,
                                const std::string& value) {
        // Several messages may share an origin or edit id, so just the pair with this message's
        // key is erased and the others remain findable.
        const auto [first, last] = index.equal_range(value);
        const auto match = std::find_if(first, last, [key](const auto& item) { return item.second == key; });
        if (match != last) index.erase(match);
    };
    // The id may lead to another message by now; its index entry is then left in place.
    if (const auto byId = entry.byId.find(message.id); byId != entry.byId.end() && byId->second == key) {
        entry.byId.erase(byId);
    }
    if (message.originId) eraseKey(entry.byOrigin, *message.originId);
    if (message.editOf) eraseKey(entry.byEditOf, *message.editOf);
    entry.unmarked.erase(key);
    entry.ownUnread.erase(key);
    entry.flaggedNew.erase(key);
}

void ConversationModel::removeMessage(Entry& entry, Conversation& record, const MessagePtr& message) {
    const SortKey key = sortKeyOf(*message);
    unindex(entry, *message);
    // Only a message still counted lowers the unread numbers, and the record and the total go down
    // together. The caller must commit the record afterwards.
    if (entry.counted.erase(key) != 0) {
        --record.unread;
        --totalUnread_;
    }
    record.messages.remove(key);
    noteRemoved(record.jid, message->id, key);
}

void ConversationModel::refreshOrder(const std::string& jid, Entry& entry) {
    const auto& messages = entry.record->messages;
    OrderKey key{2, 0, entry.created};
    if (!own_.empty() && jid == own_) {
        key.group = 0;
    } else if (!messages.empty()) {
        key.group = 1;
        key.lastMessage = messages.back()->timestamp;
    }
    // Neither key sorts before the other, so they are equal and the conversation stays put.
    if (!(key < entry.orderKey) && !(entry.orderKey < key)) return;

    // Only a move between different neighbours changes the order the page sees.
    const auto neighbours = [this](std::map<OrderKey, std::string>::iterator at) {
        // An empty string stands for no neighbour at that end.
        const std::string* before = at == order_.begin() ? nullptr : &std::prev(at)->second;
        const std::string* after = std::next(at) == order_.end() ? nullptr : &std::next(at)->second;
        return std::pair(before ? *before : std::string(), after ? *after : std::string());
    };
    const auto old = order_.find(entry.orderKey);
    // Taken before the erase, which invalidates the iterator. With last messages A 3000, B 2000
    // and C 1000, moving B to 2500 leaves it between A and C, so the order counts as unchanged;
    // moving C to 3500 puts it ahead of A and sets the flag.
    const auto oldNeighbours = neighbours(old);
    order_.erase(old);
    const auto inserted = order_.emplace(key, jid).first;
    entry.orderKey = key;
    if (neighbours(inserted) != oldNeighbours) orderChanged_ = true;
}

void ConversationModel::noteMessage(const std::string& jid, const MessagePtr& message) {
    changedMessages_[jid].messages[sortKeyOf(*message)] = message;
}

void ConversationModel::noteRemoved(const std::string& jid, const std::string& id, SortKey key) {
    auto& changes = changedMessages_[jid];
    // A message added and removed between two deltas is thus reported by its removed id alone.
    changes.messages.erase(key);
    changes.removedIds.push_back(id);
}

void ConversationModel::noteHeader(const std::string& jid) {
    // The set keeps a JID from being listed twice; the vector keeps the order of first change.
    if (changedHeaderSet_.insert(jid).second) changedHeaders_.push_back(jid);
}

std::optional<ConversationDelta> ConversationModel::takeDelta() {
    // With nothing to report, no sequence number is used up.
    if (!resetPending_ && !orderChanged_ && changedHeaders_.empty() && removedConversations_.empty()) {
        return std::nullopt;
    }
    ConversationDelta delta;
    delta.seq = ++seq_;
    delta.reset = std::exchange(resetPending_, false);
    delta.unreadTotal = totalUnread_;
    if (std::exchange(orderChanged_, false)) delta.order = order();
    delta.removedConversations = std::move(removedConversations_);
    removedConversations_.clear();
    // Every message change also changed its conversation's record.
    for (const auto& jid : changedHeaders_) {
        const Entry* entry = findEntry(jid);
        if (entry == nullptr) continue;
        delta.conversations.push_back(entry->record);
        const auto changes = changedMessages_.find(jid);
        if (changes == changedMessages_.end()) continue;
        // After a bulk commit the full held list is sent, which covers single changes noted as
        // well; otherwise just the noted messages go out.
        if (changes->second.allMessages && !entry->record->messages.empty()) {
            const auto& held = entry->record->messages;
            delta.messages.emplace_back(jid, std::vector<MessagePtr>(held.begin(), held.end()));
        } else if (!changes->second.allMessages && !changes->second.messages.empty()) {
            std::vector<MessagePtr> messages;
            messages.reserve(changes->second.messages.size());
            for (const auto& [key, message] : changes->second.messages) messages.push_back(message);
            delta.messages.emplace_back(jid, std::move(messages));
        }
        if (!changes->second.removedIds.empty()) {
            delta.removedMessages.emplace_back(jid, std::move(changes->second.removedIds));
        }
    }
    changedHeaders_.clear();
    changedHeaderSet_.clear();
    changedMessages_.clear();
    return delta;
}

ConversationSnapshot ConversationModel::snapshot() const {
    ConversationSnapshot snapshot;
    // The number of the last delta taken, not a new one. Changes still waiting are already in
    // these records and come again with the next delta.
    snapshot.seq = seq_;
    snapshot.conversations.reserve(order_.size());
    // The lookup is not checked for null: it relies on each JID in order_ having an entry.
    for (const auto& [key, jid] : order_) snapshot.conversations.push_back(findEntry(jid)->record);
    return snapshot;
}

}  // namespace veltra::messaging
