// The message operations of ConversationModel: upsert with its identity and
// merge rules, delivery states, retractions and read marks.

#include "client/messaging/model/conversation_model.hpp"

#include <algorithm>
#include <utility>

#include "common/base64.hpp"

namespace veltra::messaging {
namespace {

// Gates three things in add: the isNew flag, the fresh result and, when false, the use of a
// prepend slot. ownSend passes too, but add also requires the peer as author before it flags a
// message new.
bool isLive(MessageSource source) {
    return source == MessageSource::live || source == MessageSource::carbon ||
           source == MessageSource::ownSend;
}

// Empty ids count as absent: they never match anything.
void dropEmpty(std::optional<std::string>& value) {
    if (value && value->empty()) value.reset();
}

// Copies the media fields as one set, so kind, name, size and source always describe the same
// attachment. mediaData may carry bytes into a merged message until withoutBytes takes them out
// again.
void takeMedia(ChatMessage& target, const ChatMessage& source) {
    target.mediaKind = source.mediaKind;
    target.mediaName = source.mediaName;
    target.mediaMime = source.mediaMime;
    target.mediaDuration = source.mediaDuration;
    target.mediaData = source.mediaData;
    target.mediaInline = source.mediaInline;
    target.mediaSize = source.mediaSize;
    target.mediaUrl = source.mediaUrl;
}

// A bare mediaKind counts as media as well. merge relies on this to fill in an attachment only
// where none is held.
bool hasAnyMedia(const ChatMessage& message) {
    return message.hasMedia() || message.mediaKind.has_value();
}

// The record the model holds, and the row the store gets: inline bytes go only to the row.
struct HeldAndRow {
    MessagePtr held;
    std::optional<std::string> mediaData;
};

// Takes its own copy, because the held record is const from here on and a later change has to
// build a new one. Without bytes, mediaInline and mediaSize stay as they came, so a merge keeps
// what the held message said.
HeldAndRow withoutBytes(ChatMessage message) {
    std::optional<std::string> bytes = std::exchange(message.mediaData, std::nullopt);
    if (bytes) {
        message.mediaInline = true;
        // The size has to be taken here, as the held record no longer has the bytes to measure.
        // Base64 text of 4 characters without padding gives 3.
        message.mediaSize = static_cast<std::int64_t>(base64::decodedSize(*bytes));
    }
    return {std::make_shared<const ChatMessage>(std::move(message)), std::move(bytes)};
}

// The held record has lost its bytes, so they are put back into the row from the split.
store::MessageRow rowOf(const HeldAndRow& message, const std::string& key) {
    store::MessageRow row = toRow(*message.held, key);
    row.media_data = message.mediaData;
    return row;
}

// Strictly greater: a repeated receipt of the same status is no rise and so causes no change,
// delta or store write.
bool rises(DeliveryStatus from, DeliveryStatus to) {
    return statusRank(to) > statusRank(from);
}

// The peer's word that it has the message outranks an earlier failure.
bool risesOnEvidence(DeliveryStatus from, DeliveryStatus to) {
    // From failed, only delivered and read get through; anything else is refused whatever its
    // rank.
    if (from == DeliveryStatus::failed) return to == DeliveryStatus::delivered || to == DeliveryStatus::read;
    return rises(from, to);
}

// Accepts exactly failed to sending, so a resend of a message in any other state changes nothing.
bool isResend(DeliveryStatus from, DeliveryStatus to) {
    return from == DeliveryStatus::failed && to == DeliveryStatus::sending;
}

}  // namespace

// With own_ "me", a message from "me" to "bob" and one from "bob" to "me" both give "bob", and one
// from "me" to "me" gives the own conversation. While own_ is empty, everything but notices and
// hydrated rows is filed under its author.
std::string ConversationModel::conversationKeyOf(const ChatMessage& message, MessageSource source) const {
    if (source == MessageSource::hydration || message.notice) return message.to;
    return !own_.empty() && message.from == own_ ? message.to : message.from;
}

// Callers dereference the result without a check, so a key stored in an index of the entry must
// name a message in its current record. Keys are therefore added and dropped together with the
// messages.
MessagePtr ConversationModel::heldMessage(const Entry& entry, SortKey key) const {
    return entry.record->messages.find(key);
}

// The order of checks matters: malformed input first, then retractions, then duplicates, and only
// then add. Until add runs nothing creates a conversation, so a refused or retracted message
// leaves none behind.
UpsertResult ConversationModel::upsert(ChatMessage message, MessageSource source) {
    dropEmpty(message.originId);
    dropEmpty(message.editOf);
    dropEmpty(message.replyTo);
    UpsertResult result;
    result.conversation = conversationKeyOf(message, source);
    const std::string& key = result.conversation;
    // Returns with the default outcome, refused, before any state is touched.
    if (key.empty() || message.id.empty() || message.deleted) return result;
    if (message.from.empty() != message.notice) return result;  // only a notice has no author

    // Looked up with find, not operator[], so an ordinary message does not leave an empty Traces
    // behind for its conversation.
    const auto traces = traces_.find(key);
    Traces* conversationTraces = traces == traces_.end() ? nullptr : &traces->second;
    if (refusedByTombstone(conversationTraces, message)) return result;
    // The waiting retraction is used up here and a tombstone takes its place, in memory and in the
    // store. Later copies of the message are then stopped by refusedByTombstone.
    if (takePendingRetraction(conversationTraces, message)) {
        addTombstone(key, {message.id, message.originId, message.from});
        sink_.saveTombstone({message.id, key, message.from, message.timestamp,
                             std::string(statusText(message.status)), message.originId});
        result.outcome = UpsertResult::Outcome::retracted;
        return result;
    }
    if (Entry* entry = findEntry(key)) {
        bool conflict = false;
        const MessagePtr same = findSame(*entry, message, conflict);
        if (conflict) {
            result.idCollision = true;
            return result;
        }
        if (same) return merge(*entry, same, message, source);
    }
    // Reached when the conversation is not held or nothing in it matches. add looks the entry up
    // again because it may have to create it.
    return add(key, std::move(message), source);
}

// A tombstone's id refuses a message whoever wrote it, while its origin id counts only for the
// same author. With a tombstone of id s1, origin id o1 and author A, a message by A with id o1 is
// refused, but one by B with id o1 is not.
bool ConversationModel::refusedByTombstone(const Traces* traces, const ChatMessage& message) const {
    if (traces == nullptr) return false;
    const auto retractedOrigin = [&](const std::string& value) {
        // Several tombstones may share an origin id, so the whole range is searched for the
        // author.
        const auto [first, last] = traces->tombstoneOrigins.equal_range(value);
        return std::any_of(first, last, [&](const auto& entry) { return entry.second == message.from; });
    };
    if (traces->tombstoneIds.contains(message.id) || retractedOrigin(message.id)) return true;
    if (message.originId && retractedOrigin(*message.originId)) return true;
    // A correction never brings a retracted message back.
    return message.editOf &&
           (traces->tombstoneIds.contains(*message.editOf) || retractedOrigin(*message.editOf));
}

// A match needs the author as well as the id or origin id, so nobody can retract another's message
// in advance. Erasing the entry also frees its place in the bounded queue.
bool ConversationModel::takePendingRetraction(Traces* traces, const ChatMessage& message) {
    if (traces == nullptr) return false;
    const auto found = std::ranges::find_if(traces->pending, [&](const PendingRetraction& pending) {
        return pending.author == message.from &&
               (pending.target == message.id || (message.originId && pending.target == *message.originId));
    });
    if (found == traces->pending.end()) return false;
    traces->pending.erase(found);
    return true;
}

// A held id decides alone, as the same message or as a conflict. Only when the id is unknown are
// origin ids and corrections tried. Null without conflict means the message is new.
MessagePtr ConversationModel::findSame(const Entry& entry, const ChatMessage& message, bool& conflict) const {
    if (const auto byId = entry.byId.find(message.id); byId != entry.byId.end()) {
        MessagePtr held = heldMessage(entry, byId->second);
        if (held->from != message.from) {
            conflict = true;
            return nullptr;
        }
        return held;
    }
    // Otherwise the earliest message of the same author that shares an
    // origin id or is named by a correction.
    std::optional<SortKey> best;
    // Picks the smallest sort key, so the result does not depend on the order in which the
    // unordered indexes list their entries. Candidates by another author are passed over without
    // raising a conflict.
    const auto consider = [&](SortKey key) {
        if (heldMessage(entry, key)->from == message.from && (!best || key < *best)) best = key;
    };
    const auto considerAll = [&](const std::unordered_multimap<std::string, SortKey>& index,
                                 const std::string& value) {
        if (index.empty()) return;  // the usual case for corrections: spare the hashing
        const auto [first, last] = index.equal_range(value);
        for (auto it = first; it != last; ++it) consider(it->second);
    };
    // byOrigin finds another copy of the same message, and byEditOf finds a correction that came
    // before the message it corrects. If c1 with editOf o1 is held and the message with origin id
    // o1 then arrives, it merges into c1, which keeps its id and its corrected text.
    if (message.originId) {
        considerAll(entry.byOrigin, *message.originId);
        considerAll(entry.byEditOf, *message.originId);
    }
    considerAll(entry.byEditOf, message.id);
    // An incoming correction looks for its target by id and by origin id. A target id held by
    // another author ends the search as a conflict, even if a candidate was already found.
    if (message.editOf) {
        if (const auto named = entry.byId.find(*message.editOf); named != entry.byId.end()) {
            // Correcting another author's message is never allowed.
            if (heldMessage(entry, named->second)->from != message.from) {
                conflict = true;
                return nullptr;
            }
            consider(named->second);
        }
        considerAll(entry.byOrigin, *message.editOf);
    }
    return best ? heldMessage(entry, *best) : nullptr;
}

// Runs only after findSame found no match, so the id is not yet in byId. Arrival and isNew must be
// set before the message is split, since the held record cannot be changed afterwards.
UpsertResult ConversationModel::add(const std::string& key, ChatMessage message, MessageSource source) {
    Entry* entry = findEntry(key);
    if (entry == nullptr) entry = &createEntry(key);
    const bool live = isLive(source);
    // False for notices, which have no author, and for everything in the user's own conversation,
    // so neither is ever counted unread or awaits a read mark.
    const bool received = message.from == key && key != own_;
    // Replays use up the reserved slots in order. With prependNext_ 10 and prependEnd_ 12, two
    // messages get 10 and 11, and a third falls back to the next ordinary arrival.
    if (!live && prependConversation_ == key && prependNext_ < prependEnd_) {
        message.arrival = prependNext_++;
    } else {
        message.arrival = ++nextArrival_;
    }
    // A message in the open conversation is still new when the user is not looking at the window.
    // Replays are never flagged here, whatever their age.
    message.isNew = live && received && !(lookedAt_ && active_ == key);

    // A record nobody else holds yet (no delta or snapshot took it) is changed
    // in place: start-up adds thousands of messages before anyone looks.
    auto record = entry->record.use_count() == 1 ? std::const_pointer_cast<Conversation>(entry->record)
                                                 : std::make_shared<Conversation>(*entry->record);
    // split has to live until the end of the method: stored refers into it, and the store row
    // needs its bytes.
    const HeldAndRow split = withoutBytes(std::move(message));
    const MessagePtr& stored = split.held;
    const SortKey sortKey = sortKeyOf(*stored);
    entry->byId.emplace(stored->id, sortKey);
    if (stored->originId) entry->byOrigin.emplace(*stored->originId, sortKey);
    // An editOf equal to the message's own id or origin id is left out, because byId or byOrigin
    // already finds the message by that value.
    if (stored->editOf && *stored->editOf != stored->id && stored->editOf != stored->originId) {
        entry->byEditOf.emplace(*stored->editOf, sortKey);
    }
    // Live messages are the newest: the end is the right place.
    if (received && !stored->markedRead) entry->unmarked.insert(entry->unmarked.end(), sortKey);
    // The two sets are separate because clearNewMessages empties only flaggedNew and markRead
    // empties only counted. unread and totalUnread_ must rise together, as markRead later
    // subtracts the one from the other.
    if (stored->isNew) {
        entry->flaggedNew.insert(entry->flaggedNew.end(), sortKey);
        entry->counted.insert(entry->counted.end(), sortKey);
        ++record->unread;
        ++totalUnread_;
    }
    replaceMessage(*entry, *record, stored);
    commit(*entry, std::move(record));
    // A hydrated row came from the store and is not written back.
    if (source != MessageSource::hydration) sink_.saveMessage(rowOf(split, key));
    return {UpsertResult::Outcome::added, stored, live, key};
}

UpsertResult ConversationModel::merge(Entry& entry, const MessagePtr& held, const ChatMessage& message,
                                      MessageSource source) {
    // Copied, not referenced: commit swaps entry.record, and the old record with its jid may be
    // gone before the last use below.
    const std::string key = entry.record->jid;
    if (source == MessageSource::hydration) return {UpsertResult::Outcome::unchanged, held, false, key};

    // Starts from the held message and leaves id, author, timestamp and arrival alone, so its sort
    // key and its byId entry stay valid.
    ChatMessage merged = *held;
    if (rises(held->status, message.status)) merged.status = message.status;
    // Text in the clear never stands in for what came encrypted: anybody who knows an id
    // could send it.
    const bool clearOverSealed =
        held->encryption == Encryption::openpgp && message.encryption != Encryption::openpgp;
    // Body, media, ids, encryption and signature state stay as held in this case. The read mark
    // further down is still taken over.
    if (clearOverSealed) {
        // Only the delivery state may rise.
    } else if (message.editOf && !message.undecryptable) {
        // Takes over the text only, so an attachment of the corrected message stays. The first
        // editOf is kept, so a message gets at most one byEditOf entry.
        merged.body = message.body;
        merged.undecryptable = false;
        if (!merged.editOf) merged.editOf = message.editOf;
    } else if (held->undecryptable && !message.undecryptable && !message.editOf) {
        // A readable copy replaces the placeholder; never the other way round.
        merged.body = message.body;
        merged.undecryptable = false;
        // The reply and the media are taken over as a whole, even when absent, so nothing of the
        // placeholder is mixed with the readable copy.
        merged.replyTo = message.replyTo;
        takeMedia(merged, message);
    }
    merged.markedRead = held->markedRead || message.markedRead;
    if (!clearOverSealed) {
        // std::max compares the enumerators' numeric values, so reordering Encryption would change
        // which kind wins.
        merged.encryption = std::max(held->encryption, message.encryption);
        // A verified copy settles it; a placeholder takes what its readable copy says.
        merged.signatureUnverified = held->undecryptable && !merged.undecryptable
                                         ? message.signatureUnverified
                                         : held->signatureUnverified && message.signatureUnverified;
        // From here on only gaps are filled: a held origin id, reply or attachment is not replaced
        // by a later copy's.
        if (!merged.originId) merged.originId = message.originId;
        if (!merged.replyTo) merged.replyTo = message.replyTo;
        if (!hasAnyMedia(merged) && hasAnyMedia(message)) takeMedia(merged, message);
    }
    // Stops before a new record is made, so a plain duplicate reaches neither the page nor the
    // store.
    if (merged == *held) return {UpsertResult::Outcome::unchanged, held, false, key};

    // Puts status and read mark back to the held values; what still differs is content. If only
    // sent became delivered, the copy equals the held message and a status update is enough. This
    // has to happen before merged is moved from.
    ChatMessage sameContent = merged;
    sameContent.status = held->status;
    sameContent.markedRead = held->markedRead;
    const bool contentChanged = !(sameContent == *held);

    const SortKey sortKey = sortKeyOf(*held);
    // Earlier deltas and snapshots may share the current record, so the change goes into a copy.
    auto record = std::make_shared<Conversation>(*entry.record);
    const HeldAndRow split = withoutBytes(std::move(merged));
    const MessagePtr& stored = split.held;
    // A field filled in by this merge must be indexed too, or later copies and corrections naming
    // it would not find the message. Fields that were already present are skipped, as the multimap
    // would keep a second entry.
    if (!held->originId && stored->originId) entry.byOrigin.emplace(*stored->originId, sortKey);
    if (!held->editOf && stored->editOf && *stored->editOf != stored->id &&
        stored->editOf != stored->originId) {
        entry.byEditOf.emplace(*stored->editOf, sortKey);
    }
    // Erasing a key that is not in the set does nothing, so messages that were already marked or
    // are the user's own need no test.
    if (stored->markedRead) entry.unmarked.erase(sortKey);
    replaceMessage(entry, *record, stored);
    commit(entry, std::move(record));

    // The full row carries status and read mark as well, so the narrow updates are needed only
    // when nothing else changed.
    if (contentChanged) {
        sink_.saveMessage(rowOf(split, key));
    } else {
        if (stored->status != held->status) {
            sink_.updateStatus({stored->id, key, stored->from}, statusText(stored->status));
        }
        if (stored->markedRead != held->markedRead) sink_.setMarkedRead(key, stored->from, {stored->id});
    }
    return {UpsertResult::Outcome::merged, stored, false, key};
}

// Common path of receipts, server acknowledgements, failures and resends; `allowed` decides which
// step counts. The id is looked up in byId only, so an origin id does not match. Null means that
// nothing changed and nothing was written.
MessagePtr ConversationModel::setOwnStatus(const std::string& peer, const std::string& id,
                                           DeliveryStatus status,
                                           bool (*allowed)(DeliveryStatus, DeliveryStatus),
                                           std::optional<std::string> failureReason) {
    Entry* entry = findEntry(peer);
    if (entry == nullptr || own_.empty()) return nullptr;
    const auto found = entry->byId.find(id);
    if (found == entry->byId.end()) return nullptr;
    const MessagePtr held = heldMessage(*entry, found->second);
    // The author test keeps a receipt from changing a message the peer wrote.
    if (held->from != own_ || !allowed(held->status, status)) return nullptr;

    auto changed = std::make_shared<ChatMessage>(*held);
    changed->status = status;
    // Set on every change, not only on failure: callers that pass no reason clear the old one, so
    // it does not outlast a resend or a late receipt.
    changed->failureReason = std::move(failureReason);
    MessagePtr stored = std::move(changed);
    auto record = std::make_shared<Conversation>(*entry->record);
    replaceMessage(*entry, *record, stored);
    commit(*entry, std::move(record));
    sink_.updateStatus({stored->id, peer, own_}, statusText(status));
    return stored;
}

MessagePtr ConversationModel::updateStatus(const std::string& peer, const std::string& id,
                                           DeliveryStatus status, const std::string& actor) {
    // The second test matters in the user's own conversation, where actor and peer are both the
    // user and the first test would pass.
    if (actor != peer || actor == own_) return nullptr;
    return setOwnStatus(peer, id, status, risesOnEvidence);
}

// Raises everything in one record copy and one commit, while the store gets one update per
// message.
std::vector<MessagePtr> ConversationModel::markReadUpTo(const std::string& peer, const std::string& id,
                                                        const std::string& actor) {
    std::vector<MessagePtr> changed;
    if (actor != peer || actor == own_ || own_.empty()) return changed;
    Entry* entry = findEntry(peer);
    if (entry == nullptr) return changed;
    const auto found = entry->byId.find(id);
    // A marker that names a message of the peer, or one not held, is no evidence about the user's
    // messages.
    if (found == entry->byId.end() || heldMessage(*entry, found->second)->from != own_) return changed;
    // Only the user's messages still waiting for "read" are visited: the cost follows what changes.
    const auto last = entry->ownUnread.upper_bound(found->second);
    // Copied out first, so the loop does not walk ownUnread while the messages that decide its
    // content are replaced. With the user's messages at 1, 2 (failed), 3 and 5 and the marker on
    // 3, this gives 1 and 3. A failed named message is appended below; its key is greater than all
    // copied ones, so display order holds.
    std::vector<SortKey> keys(entry->ownUnread.begin(), last);
    // The named message itself is evidence even after a failure; earlier failed ones stay.
    if (heldMessage(*entry, found->second)->status == DeliveryStatus::failed) keys.push_back(found->second);
    if (keys.empty()) return changed;
    auto record = std::make_shared<Conversation>(*entry->record);
    for (const SortKey key : keys) {
        // heldMessage reads the entry's current record, which stays complete until the commit
        // after the loop.
        auto raised = std::make_shared<ChatMessage>(*heldMessage(*entry, key));
        raised->status = DeliveryStatus::read;
        MessagePtr stored = std::move(raised);
        replaceMessage(*entry, *record, stored);
        sink_.updateStatus({stored->id, peer, own_}, statusText(DeliveryStatus::read));
        changed.push_back(std::move(stored));
    }
    commit(*entry, std::move(record));
    return changed;
}

// An acknowledgement that would not raise the rank, such as a repeated one, changes nothing.
MessagePtr ConversationModel::markSent(const std::string& peer, const std::string& id) {
    return setOwnStatus(peer, id, DeliveryStatus::sent, rises);
}

// An empty reason is stored as absent, so a present failureReason always has text.
MessagePtr ConversationModel::markFailed(const std::string& peer, const std::string& id, std::string reason) {
    return setOwnStatus(peer, id, DeliveryStatus::failed, rises,
                        reason.empty() ? std::nullopt : std::optional<std::string>(std::move(reason)));
}

MessagePtr ConversationModel::resend(const std::string& peer, const std::string& id) {
    return setOwnStatus(peer, id, DeliveryStatus::sending, isResend);
}

// Ends in one of three ways: held messages removed, the retraction remembered, or both fields left
// at their defaults because an argument was empty or the target is already retracted.
DeleteResult ConversationModel::markDeleted(const std::string& peer, const std::string& target,
                                            const std::string& author) {
    DeleteResult result;
    if (peer.empty() || target.empty() || author.empty()) return result;
    if (Entry* entry = findEntry(peer)) {
        // A set, because a message whose id equals its origin id is found by both lookups and must
        // be removed only once. It also puts the removals in display order.
        std::set<SortKey> keys;
        if (const auto byId = entry->byId.find(target); byId != entry->byId.end()) {
            if (heldMessage(*entry, byId->second)->from == author) keys.insert(byId->second);
        }
        const auto [first, last] = entry->byOrigin.equal_range(target);
        for (auto it = first; it != last; ++it) {
            if (heldMessage(*entry, it->second)->from == author) keys.insert(it->second);
        }
        // The pointers are collected before anything is removed, since removal changes the indexes
        // and the record they were found through.
        for (const SortKey key : keys) result.removed.push_back(heldMessage(*entry, key));
        if (!result.removed.empty()) {
            retractHeld(*entry, result.removed, true);
            return result;
        }
    }
    // May create Traces for a conversation that is not held, but not the conversation itself.
    Traces& traces = traces_[peer];
    ChatMessage probe;
    probe.id = target;
    probe.from = author;
    if (refusedByTombstone(&traces, probe)) return result;  // retracted already
    // A repeated retraction is not queued twice, so repeats cannot push other waiting ones out.
    const bool known = std::ranges::any_of(traces.pending, [&](const PendingRetraction& pending) {
        return pending.target == target && pending.author == author;
    });
    if (!known) {
        traces.pending.push_back({target, author});
        // The 65th entry drops the oldest; a message that one was waiting for would then be added
        // normally.
        if (traces.pending.size() > PENDING_RETRACTIONS_PER_CONVERSATION) traces.pending.pop_front();
    }
    result.remembered = true;
    return result;
}

// Expects messages held in this entry. persist is false for tombstones that came from the store,
// which has them already.
void ConversationModel::retractHeld(Entry& entry, const std::vector<MessagePtr>& messages, bool persist) {
    const std::string key = entry.record->jid;
    auto record = std::make_shared<Conversation>(*entry.record);
    for (const auto& message : messages) {
        removeMessage(entry, *record, message);
        addTombstone(key, {message->id, message->originId, message->from});
        if (persist) {
            sink_.saveTombstone({message->id, key, message->from, message->timestamp,
                                 std::string(statusText(message->status)), message->originId});
        }
    }
    commit(entry, std::move(record));
}

// Works before or after the messages are loaded: tombstones set first make upsert refuse the rows,
// and messages already held are removed here. Beyond the limit, the rows given first are dropped
// first.
void ConversationModel::restoreTombstones(const std::vector<store::TombstoneRow>& rows) {
    for (const auto& row : rows) {
        addTombstone(row.chat_id, {row.id, row.origin_id, row.sender});
        Entry* entry = findEntry(row.chat_id);
        if (entry == nullptr) continue;
        const auto found = entry->byId.find(row.id);
        if (found == entry->byId.end()) continue;
        const MessagePtr held = heldMessage(*entry, found->second);
        // retractHeld adds the tombstone again, which has no effect because its id is already
        // known.
        if (held->from == row.sender) retractHeld(*entry, {held}, false);
    }
}

void ConversationModel::addTombstone(const std::string& key, Tombstone tombstone) {
    Traces& traces = traces_[key];
    // The first tombstone for an id stays. Returning here keeps the queue, the id set and the
    // origin index in step, with one queue entry per id.
    if (!traces.tombstoneIds.insert(tombstone.id).second) return;
    if (tombstone.originId) traces.tombstoneOrigins.emplace(*tombstone.originId, tombstone.author);
    traces.tombstones.push_back(std::move(tombstone));
    if (traces.tombstones.size() <= TOMBSTONES_PER_CONVERSATION) return;
    // A reference into the queue, so pop_front has to come last.
    const Tombstone& oldest = traces.tombstones.front();
    traces.tombstoneIds.erase(oldest.id);
    if (oldest.originId) {
        const auto [first, last] = traces.tombstoneOrigins.equal_range(*oldest.originId);
        // Removes just one entry with this author, since newer tombstones may share the origin id
        // and must keep theirs.
        const auto match =
            std::find_if(first, last, [&](const auto& entry) { return entry.second == oldest.author; });
        if (match != last) traces.tombstoneOrigins.erase(match);
    }
    traces.tombstones.pop_front();
}

std::optional<std::string> ConversationModel::markRead(const std::string& peer) {
    Entry* entry = findEntry(peer);
    // The count can be above zero with nothing left to mark. It is then cleared below, and no
    // marker is returned.
    if (entry == nullptr || (entry->unmarked.empty() && entry->record->unread == 0)) return std::nullopt;
    std::optional<std::string> marker;
    auto record = std::make_shared<Conversation>(*entry->record);
    if (!entry->unmarked.empty()) {
        std::vector<std::string> ids;
        ids.reserve(entry->unmarked.size());
        for (auto key = entry->unmarked.begin(); key != entry->unmarked.end();) {
            const MessagePtr held = heldMessage(*entry, *key);
            // Nobody read what could not be opened: a placeholder waits for its readable copy.
            if (held->undecryptable) {
                ++key;
                continue;
            }
            auto changed = std::make_shared<ChatMessage>(*held);
            changed->markedRead = true;
            ids.push_back(changed->id);
            // The set runs in display order, so the last assignment leaves the id of the newest
            // message marked here.
            marker = changed->id;
            replaceMessage(*entry, *record, std::move(changed));
            // erase returns the next key, so the loop moves on either here or past a placeholder,
            // never both.
            key = entry->unmarked.erase(key);
        }
        // Received messages of a conversation are the peer's own.
        if (!ids.empty()) sink_.setMarkedRead(peer, peer, ids);
    }
    // Must come before the count is zeroed: a total of 7 with 3 unread here becomes 4.
    totalUnread_ -= record->unread;
    record->unread = 0;
    // Placeholders leave the count too but stay in unmarked, so a later call can mark them once a
    // readable copy has merged in.
    entry->counted.clear();
    commit(*entry, std::move(record));
    return marker;
}

// Removes only the new flags; the unread count and the read marks are markRead's part.
void ConversationModel::clearNewMessages(const std::string& peer) {
    Entry* entry = findEntry(peer);
    if (entry == nullptr || entry->flaggedNew.empty()) return;
    auto record = std::make_shared<Conversation>(*entry->record);
    // The loop walks flaggedNew itself, so replaceMessage must not change that set; it is emptied
    // only afterwards.
    for (const SortKey key : entry->flaggedNew) {
        auto changed = std::make_shared<ChatMessage>(*heldMessage(*entry, key));
        changed->isNew = false;
        replaceMessage(*entry, *record, std::move(changed));
    }
    entry->flaggedNew.clear();
    commit(*entry, std::move(record));
}

}  // namespace veltra::messaging
