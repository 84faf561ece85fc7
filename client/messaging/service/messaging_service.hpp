#pragma once
// MessagingService: the messaging core of one ChatClient. It owns the conversation model,
// persists it through the LocalStore, applies incoming message stanzas, loads the stored
// history (hydration) and catches up with the server's archive after every fresh sign-in.
//
// Order. Everything that changes the model goes through one serial queue, so stanzas are
// applied in the order they arrived even when one of them waits (decryption). Hydration is
// the queue's first job, at start and after a reset: nothing live or archived is applied
// before the stored history is in memory.
//
// Events, on the ChatClient's bus (payload JSON; `native` holds the record):
//   "message"        a message applied: the record's JSON plus `fresh` (newly added, live,
//                    from a peer: the only kind that may chime or notify) and `conversation`;
//                    native: MessagePtr
//   "receipt", "read-marker"  {id, from} from a peer
//   "chat-state"     {from, state} from a peer with a conversation
//   "message-status" {id, status, peer} when one of the user's messages got a status: at
//                    creation ("sending", or "delivered" for a note to self) and on every change
//   "message-acknowledged" {id, peer} the server confirmed it holds one of the user's messages
//   "conversations"  the numbered delta (see conversation_json.hpp), at most one per
//                    coalescing window and one at the end of every archive page;
//                    native: shared_ptr<const ConversationDelta>
// snapshot() returns the whole state for a page that (re)starts or sees a gap.
//
// Sending (messaging_service_send.cpp). Text to a peer goes only end-to-end encrypted, through the
// Encryptor; notes to the user's own JID never leave the device. A message is stored as
// "sending" before anything goes out, and the send runs in the background: a refused
// envelope or send makes it "failed" (Retry: resendMessage, which rebuilds the whole payload
// from the stored record under the same ids); the peer's receipt makes it "delivered", its
// read marker "read". Messages to one peer leave in the order they were created. Bad input
// (a JID that does not parse, an empty or too long text, a locked key) fails the call with a
// readable veltra::Error and stores nothing.
//
// Media (messaging_service_media.cpp). A picture, file or voice note to a peer is uploaded to the
// service's HTTP upload component and referred to by its URL inside the encrypted payload;
// when the upload fails it travels inline (base64) if it is small enough (MediaLimits). A file
// too large for both fails the call and nothing is stored. The envelope is built before
// anything is stored (a failure stores nothing); the call completes once the message went
// out. mediaBytes hands a message's bytes over once: inline ones read from the store (the
// held records never carry them), remote ones fetched (one fetch per message at a time) and
// kept in the media cache folder, one download per sender at a time (others wait, bounded);
// mediaBytesFor does the same for a media handle of this run.
//
// Threads: the core thread only (the ChatClient's executor), like ChatClient itself. HTTP and
// the media cache's disk work run on worker threads of their own (MediaTransfers).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/messaging/media/media_cache.hpp"
#include "client/messaging/media/media_messages.hpp"
#include "client/messaging/media/media_transfer.hpp"
#include "client/messaging/model/conversation_model.hpp"
#include "client/messaging/model/store_persist.hpp"
#include "client/messaging/outbound/composing_tracker.hpp"
#include "client/messaging/outbound/send_order.hpp"
#include "client/messaging/service/archive_walk.hpp"
#include "client/messaging/service/inbound_router.hpp"
#include "client/messaging/service/inbound_stanza.hpp"
#include "client/messaging/wire/media_elements.hpp"
#include "client/messaging/wire/message_archive.hpp"
#include "client/session/chat_client.hpp"
#include "store/local_store.hpp"

namespace veltra::messaging {

struct MessagingOptions {
    std::chrono::milliseconds coalesceWindow{16};
    // While the archive syncs, its pages reach the page at most this often (each page end
    // otherwise announced itself: the page's work per archived message dominated).
    std::chrono::milliseconds syncDeltaInterval{250};
    // The first archive sync (no stored sync point) starts this far before the newest stored
    // message; what it fetches twice merges.
    std::chrono::milliseconds archiveMargin{std::chrono::minutes(5)};
    std::size_t archivePageSize = ARCHIVE_PAGE_SIZE;
    // Also what a conversation not on screen keeps in memory.
    int hydrationPerConversation = 50;
    int scrollBackPage = 50;
    int hydrationTombstones = 4096;
    // Where fetched media is kept; empty: nowhere (every request fetches again).
    std::filesystem::path mediaCacheFolder{};
    std::uint64_t mediaCacheBytes = 256 * 1024 * 1024;
    std::uint64_t maxDownloadBytes = MAX_DOWNLOAD_BYTES;
    // Deadlines and pools of media transfers (the CA file is the service's).
    TransferSettings transfers{};
    // Downloads of one sender's media run one at a time; this many more may wait.
    std::size_t queuedDownloadsPerSender = 16;
    // How long an own message may wait for a session to go out on before it is "failed".
    std::chrono::milliseconds outboxBound{std::chrono::minutes(5)};
};

class MessagingService : public std::enable_shared_from_this<MessagingService> {
public:
    // Decrypts an encrypted stanza: returns its payload rebuilt as a message stanza (the outer
    // message's from, to, id and origin-id with the decrypted children), or nullopt when it
    // cannot be decrypted or is refused (then a live message shows the placeholder and an
    // archived one is dropped). Decryption starts when the stanza arrives, so several run side
    // by side; the results are applied in arrival order, each in its stanza's place.
    using Decryptor = std::function<boost::asio::awaitable<std::optional<xmpp::Element>>(InboundStanza)>;

    // Builds the encrypted message stanza for the peer around the payload, with that stanza
    // id and origin id; throws when it cannot (after fetching the peer's key once).
    using Encryptor = std::function<boost::asio::awaitable<xmpp::Element>(
        std::string peerBareJid, std::vector<xmpp::Element> payload, std::string stanzaId,
        std::string originId)>;
    // Why nothing can be encrypted now (for example: the key is locked), as a sentence for the
    // user; nullopt when sending may go ahead.
    using SendGuard = std::function<std::optional<std::string>()>;

    // The store must outlive the service.
    static std::shared_ptr<MessagingService> create(std::shared_ptr<session::ChatClient> client,
                                                    store::LocalStore& store, MessagingOptions options = {});
    ~MessagingService();
    MessagingService(const MessagingService&) = delete;
    MessagingService& operator=(const MessagingService&) = delete;

    // Plugs into the client (stanzas, history sync, the own conversation) and queues the
    // hydration. Call once.
    void start();
    // Leaves the client and drops what is queued; queued store writes still commit.
    void stop();

    // The user's bare JID before sign-in (from the stored credential), for hydration.
    void setOwnJid(const std::string& bareJid);

    // The one entry point for message stanzas, as they came from the connection (carbon and
    // archive wrappers intact), or rebuilt around a decrypted payload (`encrypted`).
    void receive(xmpp::Element stanza, bool encrypted = false);
    void setDecryptor(Decryptor decryptor) { decryptor_ = std::move(decryptor); }
    void setEncryptor(Encryptor encryptor) { encryptor_ = std::move(encryptor); }
    void setSendGuard(SendGuard guard) { sendGuard_ = std::move(guard); }
    // Asked before the user's own Retry of a failed message: the peer's key may be asked for
    // again at once, without waiting out a cool-down.
    using RetryKeyRequest = std::function<void(const std::string& peer)>;
    void setRetryKeyRequest(RetryKeyRequest request) { retryKeyRequest_ = std::move(request); }

    // ---- sending (the awaitables throw veltra::Error with a readable text)

    // Stores the message and starts its delivery; returns its id once stored.
    boost::asio::awaitable<std::string> sendMessage(std::string peer, std::string body);
    // Like sendMessage, answering the message `repliedId` of that conversation.
    boost::asio::awaitable<std::string> sendReply(std::string peer, std::string body, std::string repliedId);
    // Corrects one of the user's own messages; completes once the correction went out (and at
    // once for a note to self). A refused send changes nothing.
    boost::asio::awaitable<void> sendEdit(std::string peer, std::string messageId, std::string newBody);
    // Withdraws one of the user's own messages. A refused send leaves the message in place.
    boost::asio::awaitable<void> sendRetract(std::string peer, std::string messageId);
    // Sends a failed message again, same ids, same payload.
    boost::asio::awaitable<void> resendMessage(std::string peer, std::string messageId);
    // Asks the server to delete the conversation for both sides; completes on its result and
    // then removes it here. Throws on a refusal (and keeps the conversation).
    boost::asio::awaitable<void> deleteConversation(std::string peer);
    // The user typed in the composer of that conversation.
    void noteComposing(const std::string& peer);
    // Marks the conversation read now and sends the read marker when something was unread
    // (what setActiveConversation does on its own while the window is focused).
    boost::asio::awaitable<void> markRead(std::string peer);

    // ---- media (the awaitables throw veltra::Error with a readable text)

    // An image or file (kind Image or File) to the peer; returns the new message's id once
    // it went out (a note to self: once stored).
    boost::asio::awaitable<std::string> sendMedia(std::string peer, MediaKind kind, MediaFile file);
    // A recording of `durationSeconds` (finite, not negative) to the peer; like sendMedia.
    boost::asio::awaitable<std::string> sendVoiceMessage(std::string peer, MediaBuffer recording,
                                                         std::string mime, double durationSeconds);
    // Uploads the bytes under `name` (absent: "media-" + UUID + extension); returns the
    // download URL.
    boost::asio::awaitable<std::string> uploadMedia(std::shared_ptr<const MediaBuffer> bytes,
                                                    std::string mime, std::optional<std::string> name);
    // What can be sent now: the upload service's maximum (asked once per connection) and the
    // inline cap. Never throws: an unreachable service shows in `uploadProblem`.
    boost::asio::awaitable<MediaLimits> mediaLimits();
    // The bytes of the media of one message of that conversation, with its validated type.
    boost::asio::awaitable<MediaBytes> mediaBytes(std::string peer, std::string messageId);
    // Throws InputError "No such media." for a handle this run did not hand out.
    boost::asio::awaitable<MediaBytes> mediaBytesFor(std::string handleUri);

    // A notice of the client in the conversation with `peer` (for example: the peer's key
    // changed): a row of that conversation without an author (`notice`), under a fresh
    // "notice-" id, never fresh.
    void addNotice(const std::string& peer, std::string text);

    // After a sign-in: the archive catch-up, then every own message still "sending" in the store
    // goes out again in its order, with its ids (the archive's copies have raised what
    // arrived). Rethrows the sync's failure after sending.
    boost::asio::awaitable<void> syncThenSendOutbox();
    // Sends the outbox again (what the connection does not resend itself).
    boost::asio::awaitable<void> sendOutbox();

    // Catches up with the archive: a new installation takes the newest page first; every sync
    // then pages forwards to the archive's end and walks back to its beginning, in the same
    // session. Runs after every fresh sign-in; a call while a sync runs waits for it to end,
    // then syncs from where it left off.
    boost::asio::awaitable<void> syncHistory();
    // A sync that pages forwards from the archive's beginning (what is held merges): after the
    // own key came back later than the sign-in, what it could not open then comes in now.
    boost::asio::awaitable<void> refetchHistory();
    struct OlderMessages {
        int added = 0;           // messages now held that were not before
        bool beginning = false;  // nothing older exists, here or on the server
    };
    // Brings the page before the oldest held message of the conversation into memory (and to
    // the page with the next delta): from the store, then from the server's archive. Throws a
    // readable veltra::Error when the archive cannot be asked or fails; nothing changes then.
    boost::asio::awaitable<OlderMessages> loadOlderMessages(std::string peer);

    // Completes once everything queued before it has been applied.
    boost::asio::awaitable<void> drain();
    // Forgets all local data (memory and store), then hydrates the empty store anew. Throws
    // when the store could not be cleared (what is stored then shows again).
    boost::asio::awaitable<void> reset();

    // What the user sees: read markers go out only for the active conversation while the
    // window is visible and focused. Throws veltra::Error for a JID that does not parse.
    void setWindowState(bool visible, bool focused);
    void setActiveConversation(const std::optional<std::string>& jid);

    // The whole state as the page needs it, with the seq of the last delta; with `newestOnly`
    // each conversation carries only its newest message.
    nlohmann::json snapshot(bool newestOnly = false);
    // Every held message of one conversation (an empty list for none), after the pending delta.
    nlohmann::json conversationMessages(const std::string& jid);
    // Brings a stored message and up to REVEAL_ROWS messages on each side of it into the
    // conversation (as stored history: nothing is sent or rewritten), so that it can be shown
    // in place. False when the store holds no such live message there.
    static constexpr int REVEAL_ROWS = 50;
    // The media cache on disk: its size, and emptying it (media is fetched again when shown).
    boost::asio::awaitable<std::uint64_t> mediaCacheBytes();
    boost::asio::awaitable<void> clearMediaCache();
    boost::asio::awaitable<bool> revealMessage(std::string jid, std::string messageId);
    // Emits the pending "conversations" delta now.
    void flushDelta();
    // Announces changes made to the model outside the queue (presence, roster): the next
    // coalesced delta carries them.
    void changed();

    ConversationModel& model() { return model_; }
    const ConversationModel& model() const { return model_; }
    bool hydrated() const { return hydrated_; }

private:
    class Effects;
    struct PendingDecryption;
    using Job = std::function<boost::asio::awaitable<void>()>;

    MessagingService(std::shared_ptr<session::ChatClient> client, store::LocalStore& store,
                     MessagingOptions options);
    static TransferSettings transferSettingsFor(const MessagingOptions& options,
                                                const session::ServiceConfig& config);

    void enqueue(Job job);
    boost::asio::awaitable<void> runQueue();
    // Runs `work` as a job of the queue and completes once it has run.
    boost::asio::awaitable<void> runInQueue(std::function<void()> work);
    boost::asio::awaitable<void> process(InboundStanza read, bool encrypted,
                                         std::shared_ptr<PendingDecryption> pending);
    std::shared_ptr<PendingDecryption> startDecryption(const InboundStanza& sealed);
    boost::asio::awaitable<void> hydrate();
    void refreshOwnJid();
    void send(xmpp::Element stanza);
    bool conversationOnScreen(const std::string& peer) const;
    void updateOwnConversation(bool online);

    // One finished envelope waiting for its turn to go out (SendOrder).
    struct Outgoing {
        std::string messageId;                // a message's id; empty for a correction
        std::optional<xmpp::Element> stanza;  // nullopt: the envelope could not be built
        std::string failure;                  // then: why
        // Told whether the stanza went out (null: it did); a message is marked instead.
        std::function<void(std::exception_ptr)> done;
    };
    struct Composing {
        explicit Composing(const boost::asio::any_io_executor& executor) : pause(executor) {}
        ComposingTracker tracker;
        boost::asio::steady_timer pause;
    };

    // The peer's normalised bare JID; throws a readable error for one that does not parse.
    static std::string peerKey(const std::string& peer, const char* what);
    const std::string& ownForSending();
    void checkCanEncrypt() const;
    boost::asio::awaitable<std::string> sendNew(std::string peer, std::string body,
                                                std::optional<std::string> replyTo);
    void startDelivery(const std::string& peer, const std::string& id);
    boost::asio::awaitable<void> deliver(std::string peer, std::string id, std::uint64_t ticket);
    void dispatch(const std::string& peer, std::vector<Outgoing> due);
    void failMessage(const std::string& peer, const std::string& id, const std::string& why);
    void emitStatus(const MessagePtr& record, const std::string& peer);
    void sendChatState(const std::string& peer, ChatState state);
    void composingSent(const std::string& peer);
    void armPause(const std::string& peer);
    void acknowledged(const xmpp::Element& stanza);

    // The outbox (messaging_service_outbox.cpp).
    struct OutboxEntry {
        std::string peer;
        std::chrono::steady_clock::time_point deadline;
    };
    boost::asio::awaitable<std::vector<store::MessageRow>> readOutbox();
    MessagePtr holdOutboxRow(const store::MessageRow& row);
    // What earlier runs left unsent waits for a session from now on, within the bound.
    boost::asio::awaitable<void> holdStoredOutbox();
    void awaitSession(const std::string& peer, const std::string& id);
    void armOutboxBound();
    void failOverdueOutbox();

    struct MediaFetch;
    struct UploadServiceInfo {
        std::string fetchedFor;  // the connection's JID it was asked on
        MediaLimits limits;
    };
    // Stores and sends a media message to a peer; `record` has everything but its source.
    boost::asio::awaitable<std::string> sendMediaMessage(std::string key, ChatMessage record,
                                                         std::shared_ptr<const MediaBuffer> bytes,
                                                         std::optional<std::string> uploadName,
                                                         bool quietFallback);
    boost::asio::awaitable<std::string> storeNoteToSelf(std::string key, ChatMessage record);
    // Hands the stanza to the send order and waits until it went out; throws when refused.
    boost::asio::awaitable<void> sendInTurn(std::string key, std::uint64_t ticket, xmpp::Element stanza);
    boost::asio::awaitable<std::shared_ptr<const MediaBuffer>> fetchMedia(std::string fetchKey,
                                                                          std::string url,
                                                                          std::string sender);
    // Waits for the sender's turn to download (one at a time each); throws when too many wait.
    struct SenderDownloads;
    boost::asio::awaitable<void> awaitDownloadTurn(const std::string& sender);
    void endDownloadTurn(const std::string& sender);
    void cancelDownloadTurns();

    struct PageOutcome {
        std::optional<ArchiveFin> fin;
        bool cursorRefused = false;  // the server no longer knows the id the page starts at
    };
    // Runs in the queue behind a page's results: its fin with the archive times of its first
    // and last results (absent when not applied).
    using PageEnd =
        std::function<void(const ArchiveFin&, std::optional<std::int64_t>, std::optional<std::int64_t>)>;
    struct WalkLimits {
        int pages = 0;                          // 0: until the walk is done
        bool setsSyncPoint = false;             // the page's last id becomes the forward sync point
        std::optional<std::int64_t> startMs{};  // for a walk that starts nowhere
    };
    struct WalkOutcome {
        bool done = false;                      // reached the end in its direction, without a problem
        bool refused = false;                   // the archive no longer knows the walk's position
        std::optional<std::string> newestId{};  // with setsSyncPoint: the sync point written
        std::optional<std::int64_t> newestStampMs{};
    };
    // syncHistory, running `caughtUp` (when given) once the forward sync reached the archive's
    // end, before the walk back.
    boost::asio::awaitable<void> syncArchive(std::function<boost::asio::awaitable<void>()> caughtUp);
    boost::asio::awaitable<void> syncArchiveOnce(std::function<boost::asio::awaitable<void>()> caughtUp);
    // The stream was lost while a page was on its way: most likely the page was more than the
    // server would send at once. Later pages are half as long, on a fresh session.
    void archivePageLost();
    boost::asio::awaitable<WalkOutcome> walkArchive(std::string account, std::shared_ptr<ArchiveWalk> walk,
                                                    WalkLimits limits);
    boost::asio::awaitable<PageOutcome> requestPage(ArchiveQuery query, PageEnd atEnd);
    boost::asio::awaitable<std::optional<std::int64_t>> firstSyncStart();
    std::size_t keptMessages(const std::string& jid) const;
    void boundMemory(const std::string& jid);
    void boundMemoryOfAll();
    // An archive page ended: its delta goes now, or within syncDeltaInterval of the last one.
    void pageEnded();
    void leftConversation(const std::string& jid);

    std::shared_ptr<session::ChatClient> client_;
    store::LocalStore& store_;
    MessagingOptions options_;
    boost::asio::any_io_executor executor_;
    StorePersist persist_;
    ConversationModel model_;
    std::unique_ptr<Effects> effects_;
    InboundRouter router_;
    Decryptor decryptor_;
    Encryptor encryptor_;
    SendGuard sendGuard_;
    RetryKeyRequest retryKeyRequest_;
    SendOrder<Outgoing> sendOrder_;
    std::map<std::string, std::unique_ptr<Composing>> composing_;
    std::shared_ptr<MediaTransfers> transfers_;
    std::shared_ptr<MediaCache> mediaCache_;
    std::optional<UploadServiceInfo> uploadInfo_;
    std::map<std::string, std::shared_ptr<MediaFetch>> mediaFetches_;  // peer + "\n" + message id
    std::map<std::string, std::shared_ptr<SenderDownloads>> senderDownloads_;
    std::function<void()> unsubscribeAcknowledged_;
    std::function<void()> unsubscribeResumed_;
    std::function<void()> unsubscribeLost_;
    std::set<std::string> delivering_;                  // ids between startDelivery and the send
    std::set<std::string> awaitingAck_;                 // ids written, not yet acknowledged by the server
    std::map<std::string, OutboxEntry> outboxWaiting_;  // id → refused, waiting for a session
    boost::asio::steady_timer outboxTimer_;

    std::deque<Job> queue_;
    bool queueRunning_ = false;
    bool stopped_ = false;
    bool hydrated_ = false;

    std::string boundJid_;  // the connection's JID the own bare JID was taken from
    bool visible_ = false;
    bool focused_ = false;

    boost::asio::steady_timer deltaTimer_;
    bool deltaArmed_ = false;
    int archivePagesOpen_ = 0;  // while a page is on its way, its results wait for its end
    std::chrono::steady_clock::time_point lastPageDelta_{};

    bool refetchPending_ = false;                             // the next sync starts at the beginning
    bool syncRunning_ = false;                                // one sync at a time: a later one waits for it
    boost::asio::steady_timer syncFinished_;                  // cancelled when a sync ends
    std::map<std::string, std::int64_t> pageStamps_;          // archive id → stamp, for the page open
    std::set<std::string> historyBegins_;                     // conversations whose archive is exhausted
    std::map<std::string, std::string> scrollBackPositions_;  // the first archive id scroll-back fetched
    std::map<std::string, std::size_t> heldDepth_;            // what scroll-back brought in, per conversation
    std::size_t archivePageSize_ = ARCHIVE_PAGE_SIZE;         // halved after a page the stream broke on
};

}  // namespace veltra::messaging
