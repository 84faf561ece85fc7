#pragma once
// ConversationModel: every conversation and message the client holds, and
// the only place they change. Pure: no I/O, no clock, no network; it runs on
// the core thread only and is never shared between threads.
//
// Keys are normalised bare JIDs (the caller's Jid type produces them); the
// model compares them as opaque strings.
//
// A message belongs to its author and its conversation. Matching by id or
// origin id looks only at present values inside one conversation, with the
// same author; a merge never changes id, from, to or timestamp. The same id
// in another conversation is another message; in the same conversation, an
// id held by the other author is refused and reported as a collision. Retracted messages stay
// retracted (tombstones), also across restarts once restoreTombstones has
// run, and a retraction that arrives before its message is remembered and
// applied when the message comes.
//
// Store writes go to the PersistSink in the order the changes happen; the
// model never waits for them. Change tracking feeds the page: takeDelta()
// returns what changed since the previous call, snapshot() everything.
//
// Conversations are created only by a message that is kept and by
// ensureConversation (roster, opening a contact, the user's own JID);
// receipts, chat states, read marks, presence and failures never create one.

#include "client/messaging/model/chat_message.hpp"
#include "client/messaging/model/conversation.hpp"
#include "client/messaging/model/persist_sink.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace veltra::messaging {

// Where an applied message comes from. Only live messages (live, carbon,
// ownSend) can be fresh; archive results and hydrated rows are replays.
enum class MessageSource { live, carbon, archive, hydration, ownSend };

struct UpsertResult {
    enum class Outcome {
        added,      // a new message
        merged,     // an existing message changed
        unchanged,  // a duplicate that changed nothing
        refused,    // identity conflict or a retracted message: nothing changed
        retracted,  // its retraction had come first: stored as a tombstone only
    };
    Outcome outcome = Outcome::refused;
    // The message as now held (added, merged, unchanged); null otherwise.
    MessagePtr record;
    // Newly added and live: only a fresh message from a peer may chime,
    // notify or be answered with a receipt.
    bool fresh = false;
    // The conversation the message belongs to; empty when it has none.
    std::string conversation;
    // Refused because its id (or the id it corrects) is the other author's in
    // this conversation: the caller logs it.
    bool idCollision = false;
};

struct DeleteResult {
    std::vector<MessagePtr> removed;  // the messages now retracted
    bool remembered = false;          // none was held: kept to apply when the message arrives
};

// What changed since the previous delta. A page applies it in this order:
// reset, removedConversations, conversations, removedMessages, messages.
struct ConversationDelta {
    std::uint64_t seq = 0;  // previous delta's seq + 1
    bool reset = false;     // everything held before is gone
    // The display order, present only when it changed.
    std::optional<std::vector<std::string>> order;
    std::vector<std::string> removedConversations;
    // Current records of the conversations that changed in any way.
    std::vector<ConversationPtr> conversations;
    // Per conversation: the messages added or changed, in display order.
    std::vector<std::pair<std::string, std::vector<MessagePtr>>> messages;
    // Per conversation: ids of the messages that left it.
    std::vector<std::pair<std::string, std::vector<std::string>>> removedMessages;
    // Unread messages over all conversations after this delta (the badge reads it).
    int unreadTotal = 0;
};

// The stored history of one conversation as hydration reads it, oldest first
// (by timestamp, then storage order). `positions` holds each message's place
// in storage order, the tie-break between rows stored with the same time.
struct StoredHistory {
    std::string conversation;
    std::vector<std::shared_ptr<ChatMessage>> messages;
    std::vector<std::int64_t> positions;
};

struct ConversationSnapshot {
    std::uint64_t seq = 0;                       // the seq of the last delta taken
    std::vector<ConversationPtr> conversations;  // in display order
};

class ConversationModel {
public:
    static constexpr std::size_t TOMBSTONES_PER_CONVERSATION = 1024;
    static constexpr std::size_t PENDING_RETRACTIONS_PER_CONVERSATION = 64;
    static constexpr std::string_view OWN_CONVERSATION_NAME = "Saved messages";

    explicit ConversationModel(PersistSink& sink);
    ConversationModel(const ConversationModel&) = delete;
    ConversationModel& operator=(const ConversationModel&) = delete;

    // The user's own bare JID; may be set from the stored credential before
    // sign-in. Its conversation comes first in the display order.
    void setOwnJid(std::string bareJid);
    const std::string& ownJid() const { return own_; }

    // Creates the conversation when missing; a given name renames it.
    ConversationPtr ensureConversation(const std::string& jid,
                                       std::optional<std::string> name = std::nullopt);

    // Adds or merges one message. The conversation is `to` when `from` is the
    // user, else `from`; hydrated rows carry their conversation in `to`.
    // Hydrated rows keep their stored status and never change a message
    // already held (memory is ahead of the store).
    UpsertResult upsert(ChatMessage message, MessageSource source);

    // The peer's receipt or read marker for one of the user's messages:
    // raises its status by rank, and a "failed" one too (the peer has it). Ignored unless `actor` (who sent
    // the receipt) is the peer — the user's own devices change nothing. Returns the changed record or null.
    MessagePtr updateStatus(const std::string& peer, const std::string& id, DeliveryStatus status,
                            const std::string& actor);
    // The peer's read marker naming one of the user's messages: that message and every
    // earlier one of the user in the conversation still below "read" become "read"; earlier
    // failed ones stay failed (the named one, read, does not). Ignored unless `actor` is the peer. Returns
    // the changed records in display order.
    std::vector<MessagePtr> markReadUpTo(const std::string& peer, const std::string& id,
                                         const std::string& actor);
    // The server acknowledged one of the user's messages: "sending" becomes "sent".
    MessagePtr markSent(const std::string& peer, const std::string& id);
    // Sending one of the user's messages failed, for `reason` (shown beside Retry).
    MessagePtr markFailed(const std::string& peer, const std::string& id, std::string reason = {});
    // A failed message of the user goes back to sending.
    MessagePtr resend(const std::string& peer, const std::string& id);

    // A retraction by `author` naming an id or origin id: removes that
    // author's matching messages and keeps tombstones; when none is held,
    // remembers it (bounded per conversation, oldest dropped).
    DeleteResult markDeleted(const std::string& peer, const std::string& target, const std::string& author);
    // Tombstones read back from the store at start-up.
    void restoreTombstones(const std::vector<store::TombstoneRow>& rows);

    // Hydration in bulk: the result equals upserting every message of every
    // staged history with MessageSource::hydration, all conversations
    // together in (timestamp, position) order, but each conversation is
    // indexed and ordered once. stageHistory builds a conversation aside
    // (invisible until commitHistory), so the store can read the next one
    // meanwhile; commitHistory puts them all in place. reset() drops what is
    // staged.
    void stageHistory(StoredHistory history);
    void commitHistory();

    // Clears the unread count and read-marks the received messages. Returns
    // the id to send a read marker for (the last received message not yet
    // marked), or nothing.
    std::optional<std::string> markRead(const std::string& peer);
    void clearNewMessages(const std::string& peer);
    // The unread counts and first new messages stored before a restart, after commitHistory:
    // the held received messages from the first new one on (by id, else by its time) that
    // carry no read mark are new again, and the count is the stored one (never fewer than
    // the messages flagged). Conversations not held are passed over. Writes nothing.
    // Every later change of a count or of the first new message goes to the sink.
    void restoreReading(const std::vector<store::ReadingState>& states);
    // Lets go of all but the newest `keep` messages of a conversation: memory only, the store
    // keeps them (scroll-back reads them again). The unread count stays. Returns whether
    // anything went.
    bool trimToNewest(const std::string& jid, std::size_t keep);
    // Until endPrepend, up to `count` archived or hydrated messages added to the conversation
    // sort before everything held that has the same time, in the order they are added: older
    // history read back (scroll-back) keeps its place above what is on screen.
    void beginPrepend(const std::string& jid, std::size_t count);
    void endPrepend() { prependConversation_.reset(); }

    // The conversation open in the window, or none.
    void setActive(std::optional<std::string> jid);
    const std::optional<std::string>& active() const { return active_; }
    // Whether the user looks at the window (shown and focused): only then does a message arriving
    // in the open conversation count as seen rather than new.
    void setLookedAt(bool lookedAt) { lookedAt_ = lookedAt; }

    // Existing conversations only. A presence also ends typing.
    bool updatePresence(const std::string& jid, const PresenceFields& presence);
    // A chat state; ignored unless `actor` is the peer.
    bool setTyping(const std::string& peer, bool typing, const std::string& actor);

    // Forgets the conversation and its messages and deletes its store rows.
    bool removeConversation(const std::string& jid);
    // A deletion that happened at `upToMs`: the conversation's messages up to then go, in
    // memory and in the store; later ones stay. With none left the conversation goes too.
    // Returns whether a held message went.
    bool removeConversationUpTo(const std::string& jid, std::int64_t upToMs);
    // Forgets everything and starts a new generation; an operation that
    // awaited across a reset compares generation() and drops its result.
    // Queue the store's clearAll in the same step, with no wait between.
    void reset();
    std::uint64_t generation() const { return generation_; }

    ConversationPtr conversation(const std::string& jid) const;
    MessagePtr findMessage(const std::string& peer, const std::string& id) const;
    std::vector<std::string> order() const;
    std::size_t conversationCount() const { return entries_.size(); }
    int totalUnread() const { return totalUnread_; }

    // What changed since the previous call, numbered; nothing when nothing did.
    std::optional<ConversationDelta> takeDelta();
    ConversationSnapshot snapshot() const;
    std::uint64_t seq() const { return seq_; }

private:
    struct OrderKey {
        int group = 2;                 // 0 own conversation, 1 with messages, 2 without
        std::int64_t lastMessage = 0;  // newest first
        std::uint64_t created = 0;     // then in creation order
        bool operator<(const OrderKey& other) const;
    };

    struct Entry {
        ConversationPtr record;
        std::uint64_t created = 0;
        OrderKey orderKey;
        bool defaultName = true;
        std::unordered_map<std::string, SortKey> byId;
        std::unordered_multimap<std::string, SortKey> byOrigin;
        // Only corrections whose editOf names neither their id nor origin id.
        std::unordered_multimap<std::string, SortKey> byEditOf;
        std::set<SortKey> unmarked;  // received, without the read mark
        std::set<SortKey> counted;   // counted in unread
        std::set<SortKey> flaggedNew;
        std::set<SortKey> ownUnread;  // the user's messages below "read" and not failed
        // The reading state last handed to the sink (or restored).
        int persistedUnread = 0;
        std::optional<SortKey> persistedFirstNew;
    };

    struct Tombstone {
        std::string id;
        std::optional<std::string> originId;
        std::string author;
    };
    struct PendingRetraction {
        std::string target;
        std::string author;
    };
    // Kept per conversation key, also for conversations not (yet) held.
    struct Traces {
        std::deque<Tombstone> tombstones;
        std::unordered_set<std::string> tombstoneIds;
        std::unordered_multimap<std::string, std::string> tombstoneOrigins;  // origin id → author
        std::deque<PendingRetraction> pending;
    };

    struct PendingChanges {
        std::map<SortKey, MessagePtr> messages;
        std::vector<std::string> removedIds;
        bool allMessages = false;  // every held message, as after hydration
    };

    // A conversation loaded aside by stageHistory.
    struct StagedHistory {
        std::string key;
        Entry entry;
        SortKey first;               // of the first message kept
        std::int64_t firstPosition;  // its storage position
        // Upserted one by one at commit: the model already held messages or
        // retractions of this conversation.
        std::vector<ChatMessage> oneByOne;
    };

    std::string conversationKeyOf(const ChatMessage& message, MessageSource source) const;
    std::string defaultName(const std::string& jid) const;
    Entry& createEntry(const std::string& jid);
    Entry* findEntry(const std::string& jid);
    const Entry* findEntry(const std::string& jid) const;
    MessagePtr heldMessage(const Entry& entry, SortKey key) const;

    // Identity: refuses (true) a message that a tombstone or another author
    // or conversation already owns.
    bool refusedByTombstone(const Traces* traces, const ChatMessage& message) const;
    bool takePendingRetraction(Traces* traces, const ChatMessage& message);
    // The held message this one merges with; `conflict` when its id belongs
    // to another author.
    MessagePtr findSame(const Entry& entry, const ChatMessage& message, bool& conflict) const;

    UpsertResult add(const std::string& key, ChatMessage message, MessageSource source);
    UpsertResult merge(Entry& entry, const MessagePtr& held, const ChatMessage& message,
                       MessageSource source);

    // Swaps in a changed conversation record and records the change.
    void commit(Entry& entry, std::shared_ptr<Conversation> record);
    void persistReading(Entry& entry);
    void replaceMessage(Entry& entry, Conversation& record, MessagePtr message);
    // Drops the conversation from memory and the display order; the store is the caller's.
    void forget(const std::string& jid);
    void unindex(Entry& entry, const ChatMessage& message);
    void removeMessage(Entry& entry, Conversation& record, const MessagePtr& message);
    void addTombstone(const std::string& key, Tombstone tombstone);
    void retractHeld(Entry& entry, const std::vector<MessagePtr>& messages, bool persist);
    MessagePtr setOwnStatus(const std::string& peer, const std::string& id, DeliveryStatus status,
                            bool (*allowed)(DeliveryStatus from, DeliveryStatus to),
                            std::optional<std::string> failureReason = std::nullopt);

    void refreshOrder(const std::string& jid, Entry& entry);
    void noteMessage(const std::string& jid, const MessagePtr& message);
    void noteRemoved(const std::string& jid, const std::string& id, SortKey key);
    void noteHeader(const std::string& jid);

    PersistSink& sink_;
    std::string own_;
    std::optional<std::string> active_;
    bool lookedAt_ = true;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, Traces> traces_;
    std::map<OrderKey, std::string> order_;
    // Arrivals grow from the middle of the range (still exact in the page's numbers); history
    // inserted above what is held takes blocks below it (beginPrepend).
    static constexpr std::uint64_t FIRST_ARRIVAL = std::uint64_t{1} << 50;
    std::uint64_t nextArrival_ = FIRST_ARRIVAL;
    std::uint64_t prependFloor_ = FIRST_ARRIVAL;
    std::optional<std::string> prependConversation_;
    std::uint64_t prependNext_ = 0;
    std::uint64_t prependEnd_ = 0;
    std::uint64_t nextCreated_ = 0;
    std::uint64_t generation_ = 0;
    int totalUnread_ = 0;

    std::uint64_t seq_ = 0;
    bool resetPending_ = false;
    bool orderChanged_ = false;
    std::vector<std::string> changedHeaders_;
    std::unordered_set<std::string> changedHeaderSet_;
    std::unordered_map<std::string, PendingChanges> changedMessages_;
    std::vector<std::string> removedConversations_;
    std::vector<StagedHistory> staged_;
};

}  // namespace veltra::messaging
