/*
 * Feeds incoming stanzas to the conversation model in arrival order and tells the page what
 * changed. start() hooks into the client; receive() reads a stanza, starts its decryption and
 * queues a job, and process() later applies the result through the router. The queue finishes one
 * job before it begins the next, hydration and the clearing step of a reset included. changed()
 * gathers model changes into one delayed event, which a snapshot sends ahead of itself. stop()
 * acts at once, outside the queue, so coroutines look at stopped_ again after a wait.
 */
#include "client/messaging/service/messaging_service.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include "client/messaging/media/media_cache.hpp"
#include "client/messaging/media/media_transfer.hpp"
#include "client/messaging/model/conversation_json.hpp"
#include "client/messaging/model/hydration.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/offload.hpp"
#include "common/one_shot.hpp"
#include "common/random.hpp"
#include "xmpp/jid.hpp"

namespace veltra::messaging {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "xmpp";

// For synchronous work in places that expect something to await, such as a queue job or the
// history hook.
asio::awaitable<void> nothing() {
    co_return;
}

}  // namespace

// A decryption started when its stanza arrived; the stanza's job waits for it.
struct MessagingService::PendingDecryption {
    explicit PendingDecryption(const asio::any_io_executor& executor) : finished(executor) {}
    OneShot finished;
    // Written before finished is set, so the waiting job finds it complete. Still empty after that
    // means the decryptor threw or returned nothing, and process() then takes the undecryptable
    // path.
    std::optional<xmpp::Element> payload;
};

// ---------------------------------------------------------------- effects of the router

class MessagingService::Effects final : public InboundRouter::Effects {
public:
    explicit Effects(MessagingService& service) : service_(service) {}

    void emit(const std::string& name, const session::EventPayload& payload) override {
        service_.client_->emit(name, payload);
    }
    void send(xmpp::Element stanza) override { service_.send(std::move(stanza)); }
    std::int64_t nowMs() override { return veltra::nowMs(); }
    std::string newId() override { return newUuidV4(); }
    bool conversationOnScreen(const std::string& peer) override {
        return service_.conversationOnScreen(peer);
    }
    void archiveResultApplied(const std::string& archiveId, std::int64_t stampMs) override {
        // Bounded by the page: the page's end clears it.
        if (service_.archivePagesOpen_ > 0) service_.pageStamps_[archiveId] = stampMs;
    }

private:
    // A plain reference is enough: the service owns this object and so outlives it.
    MessagingService& service_;
};

// ---------------------------------------------------------------- construction

MessagingService::MessagingService(std::shared_ptr<session::ChatClient> client, store::LocalStore& store,
                                   MessagingOptions options)
    : client_(std::move(client)),
      store_(store),
      options_(options),
      executor_(client_->executor()),
      persist_(store, executor_),
      model_(persist_),
      effects_(std::make_unique<Effects>(*this)),
      router_(model_, *effects_),
      transfers_(std::make_shared<MediaTransfers>(transferSettingsFor(options, client_->config()))),
      mediaCache_(std::make_shared<MediaCache>(options.mediaCacheFolder, options.mediaCacheBytes)),
      outboxTimer_(executor_),
      deltaTimer_(executor_),
      syncFinished_(executor_, asio::steady_timer::time_point::max()),
      archivePageSize_(std::max<std::size_t>(1, options.archivePageSize)) {}

TransferSettings MessagingService::transferSettingsFor(const MessagingOptions& options,
                                                       const session::ServiceConfig& config) {
    TransferSettings settings = options.transfers;
    // The client's configuration decides the extra CA file, replacing whatever the transfer
    // options held; the other settings pass through as given.
    settings.extraCaFile = config.extraCaFile;
    return settings;
}

std::shared_ptr<MessagingService> MessagingService::create(std::shared_ptr<session::ChatClient> client,
                                                           store::LocalStore& store,
                                                           MessagingOptions options) {
    // The service has to live in a shared_ptr, because start() and the coroutines take weak or
    // shared pointers to it from within. Nothing is hooked up or loaded until start() is called.
    return std::shared_ptr<MessagingService>(new MessagingService(std::move(client), store, options));
}

MessagingService::~MessagingService() {
    stop();
}

void MessagingService::start() {
    // The service holds the client and the client holds these hooks, so a shared pointer in them
    // would be a cycle that keeps both alive. Each callback locks the weak pointer and does
    // nothing when the service is gone.
    std::weak_ptr<MessagingService> weak = weak_from_this();
    // Messages come with their carbon and archive wrappers intact and in arrival order.
    auto& hooks = client_->hooks();
    hooks.receiveMessage = [weak](const xmpp::Element& stanza) {
        if (auto self = weak.lock()) self->receive(stanza);
    };
    hooks.syncHistory = [weak]() -> asio::awaitable<void> {
        if (auto self = weak.lock()) return self->syncThenSendOutbox();
        return nothing();
    };
    // A hook that is already set stays: this one is only the default.
    if (!hooks.updateOwnConversation) {
        hooks.updateOwnConversation = [weak](bool online) {
            if (auto self = weak.lock()) self->updateOwnConversation(online);
        };
    }
    unsubscribeAcknowledged_ =
        client_->connection().onAcknowledged.subscribe([weak](const xmpp::Element& stanza) {
            if (auto self = weak.lock()) self->acknowledged(stanza);
        });
    unsubscribeResumed_ = client_->connection().onResumed.subscribe([weak] {
        auto self = weak.lock();
        // Nothing waiting means no coroutine is started. The completion handler drops an
        // exception, so a failed attempt does not reach the executor.
        if (!self || self->outboxWaiting_.empty()) return;
        asio::co_spawn(self->executor_, self->sendOutbox(), [](const std::exception_ptr&) {});
    });
    unsubscribeLost_ = client_->connection().onError.subscribe([weak](const Error&) {
        auto self = weak.lock();
        if (!self || self->archivePagesOpen_ == 0) return;
        // An error alone does not end a page. Only when the connection is really down can no
        // answer come, and the open page is then given up.
        if (self->client_->connection().state() != xmpp::ConnectionState::disconnected) return;
        self->archivePageLost();
    });
    // Stanzas that arrive from now on queue behind this job, so they are applied to a model that
    // already holds the stored tombstones and history.
    enqueue([this] { return hydrate(); });
}

void MessagingService::stop() {
    // stop() may be called by the owner and again by the destructor; the second call returns here.
    // The flag is set before anything is cancelled, so a handler woken by the cancelling already
    // sees it.
    if (stopped_) return;
    stopped_ = true;
    client_->hooks().receiveMessage = nullptr;
    if (unsubscribeAcknowledged_) unsubscribeAcknowledged_();
    if (unsubscribeResumed_) unsubscribeResumed_();
    if (unsubscribeLost_) unsubscribeLost_();
    outboxTimer_.cancel();
    for (auto& [peer, composing] : composing_) composing->pause.cancel();
    composing_.clear();
    deltaTimer_.cancel();
    // This timer was built with an expiry that is never reached, so cancelling it is what wakes
    // whoever waits on it.
    syncFinished_.cancel();
    cancelDownloadTurns();
    transfers_->stop();
}

void MessagingService::setOwnJid(const std::string& bareJid) {
    // Stored in bare, normalised form, because senders and addressees are compared with it as
    // plain strings. A text that does not parse throws and leaves the old value in the model.
    auto jid = xmpp::Jid::parse(bareJid);
    if (!jid) throw Error("JIDError", "invalid JID for the own account");
    model_.setOwnJid(jid->bareString());
}

void MessagingService::refreshOwnJid() {
    const std::string& bound = client_->connection().jid();
    // Called often, so the full bound address is remembered and parsed only when it changes.
    // Before a resource is bound there is nothing to take over, and the model keeps the JID it
    // has.
    if (bound.empty() || bound == boundJid_) return;
    boundJid_ = bound;
    if (auto jid = xmpp::Jid::parse(bound)) model_.setOwnJid(jid->bareString());
}

// ---------------------------------------------------------------- the serial queue

void MessagingService::enqueue(Job job) {
    queue_.push_back(std::move(job));
    // At most one runQueue() is active; a job added while it runs is picked up by its loop.
    // Starting a second one would let two jobs overlap at their waits and break the arrival order.
    if (queueRunning_) return;
    queueRunning_ = true;
    asio::co_spawn(executor_, runQueue(), asio::detached);
}

asio::awaitable<void> MessagingService::runQueue() {
    // Jobs capture a bare this, so the running queue keeps the service alive until it is empty.
    auto self = shared_from_this();
    // Jobs run to the end even after stop(): the waiters of drain() and of archive pages
    // must come back; stanza processing itself checks stopped_.
    while (!queue_.empty()) {
        // Taken out of the queue before it runs: the job may suspend, and others may be appended
        // meanwhile.
        Job job = std::move(queue_.front());
        queue_.pop_front();
        try {
            co_await job();
        } catch (const std::exception& error) {
            // A failing job costs only itself; the loop goes on with the next one.
            log::warn(TAG, "message processing failed: " + describe(error));
        }
    }
    // There is no suspension between the last empty check and this line, so a job cannot be queued
    // in the gap and left without a runner.
    queueRunning_ = false;
}

asio::awaitable<void> MessagingService::drain() {
    auto self = shared_from_this();
    std::function<void()> nothingMore = [] {};  // named: GCC 12 destroys temporaries in co_await twice
    // An empty job at the tail: when it has run, everything queued before it has finished. Jobs
    // added after this call are not waited for.
    co_await runInQueue(std::move(nothingMore));
}

asio::awaitable<void> MessagingService::runInQueue(std::function<void()> work) {
    auto self = shared_from_this();
    // Shared between the queued job and this frame, as either may let go of it first. The work
    // must return normally, because the wait ends only at the set() that follows it.
    auto ran = std::make_shared<OneShot>(executor_);
    enqueue([work = std::move(work), ran] {
        work();
        ran->set();
        return nothing();
    });
    co_await ran->wait();
}

// encrypted means the stanza is already the decrypted content of an encrypted message, so it is
// not sent to decryption again and the router hears of its origin.
void MessagingService::receive(xmpp::Element stanza, bool encrypted) {
    if (stopped_) return;
    // Read once, on arrival: the decryption starts from this reading and the queued job applies it.
    refreshOwnJid();
    std::string reason;
    auto read = readInboundStanza(stanza, model_.ownJid(), &reason);
    if (!read) {
        log::debug(TAG, "message ignored: " + reason);
        return;
    }
    // Decryptions overlap while the results are still applied in order. If A and B arrive and B is
    // opened first, B's job still waits behind A's. This has to come before the reading is moved
    // into the job below.
    std::shared_ptr<PendingDecryption> pending =
        encrypted || !read->encryptedPayload ? nullptr : startDecryption(*read);
    enqueue([this, read = std::move(*read), encrypted, pending]() mutable {
        return process(std::move(read), encrypted, std::move(pending));
    });
}

std::shared_ptr<MessagingService::PendingDecryption> MessagingService::startDecryption(
    const InboundStanza& sealed) {
    if (!decryptor_) return nullptr;
    auto pending = std::make_shared<PendingDecryption>(executor_);
    // The coroutine owns its copies of the decryptor, the stanza and the result holder, so it does
    // not depend on the service or on the queued job staying alive.
    auto decrypt = [decryptor = decryptor_, sealed, pending]() mutable -> asio::awaitable<void> {
        try {
            pending->payload = co_await decryptor(std::move(sealed));
        } catch (const std::exception& error) {
            log::warn(TAG, "decryption failed: " + describe(error));
        }
        // Reached after a caught failure as well; without it the stanza's job would wait for good
        // and hold up the queue behind it.
        pending->finished.set();
    };
    asio::co_spawn(executor_, std::move(decrypt), asio::detached);
    return pending;
}

void MessagingService::addNotice(const std::string& peer, std::string text) {
    if (stopped_) return;
    // Done as a queued job, so the notice lands after the stanzas received before it. The own JID
    // is looked up when the job runs, and without one no notice is added.
    std::function<void()> add = [this, peer, text = std::move(text)] {
        refreshOwnJid();
        if (model_.ownJid().empty()) return;
        ChatMessage notice;
        notice.id = "notice-" + newUuidV4();
        notice.notice = true;  // the client's words, not the peer's: no author
        notice.to = peer;
        notice.encryption = Encryption::plain;
        notice.body = text;
        notice.timestamp = effects_->nowMs();
        // Not live: a notice neither chimes nor counts as unread.
        const UpsertResult result = model_.upsert(std::move(notice), MessageSource::archive);
        // The upsert may yield no record, and then there is no message to announce.
        if (result.record != nullptr) {
            client_->emit("message", messageEventPayload(result.record, false, result.conversation));
        }
        changed();
    };
    enqueue([add = std::move(add)] {
        add();
        return nothing();
    });
}

// Applies one stanza, opening it first when it is sealed. pending is the decryption begun on
// arrival; it is null for a plain stanza, and also when no decryptor was set at that time.
asio::awaitable<void> MessagingService::process(InboundStanza arrived, bool encrypted,
                                                std::shared_ptr<PendingDecryption> pending) {
    auto self = shared_from_this();
    if (stopped_) co_return;
    std::optional<InboundStanza> read = std::move(arrived);
    if (read->encryptedPayload && !encrypted) {
        if (!decryptor_) {
            log::debug(TAG, "encrypted message dropped: no decryption");
            co_return;
        }
        const std::uint64_t generation = model_.generation();
        std::optional<xmpp::Element> payload;
        if (pending) {
            co_await pending->finished.wait();
            payload = std::move(pending->payload);
        } else {
            // The decryptor was set only after the stanza arrived, so the opening happens here. It
            // gets a copy, because read is still needed for the placeholder and for the fields
            // carried over below.
            InboundStanza sealed = *read;
            payload = co_await decryptor_(std::move(sealed));
        }
        // A reset while decrypting: the stanza belonged to the state that is gone.
        if (stopped_ || generation != model_.generation()) co_return;
        if (!payload) {
            router_.applyUndecryptable(*read);
            changed();
            co_return;
        }
        std::string reason;
        auto opened = readInboundStanza(*payload, model_.ownJid(), &reason);
        if (!opened) {
            log::debug(TAG, "decrypted message ignored: " + reason);
            co_return;
        }
        // The payload is read as a stanza of its own and knows nothing of its wrapper. Without
        // these lines a message replayed from the archive would count as live, and could be
        // announced as new and answered with a receipt.
        opened->origin = read->origin;
        opened->archiveId = read->archiveId;
        opened->queryId = read->queryId;
        opened->archiveStampMs = read->archiveStampMs;
        opened->delayed = read->delayed;
        // The id inside the payload wins; the outer one fills in only when the payload has none.
        if (!opened->id) opened->id = read->id;
        opened->encryptedPayload = false;
        // Cleared so that the router sees readable content; a stanza still flagged as encrypted
        // changes nothing there.
        opened->encryptedMessage.reset();
        opened->signatureUnverified =
            payload->findChild(UNVERIFIED_SIGNATURE_ELEMENT, UNVERIFIED_SIGNATURE_NS) != nullptr;
        read = std::move(opened);
        encrypted = true;
    }
    router_.apply(*read, encrypted);
    boundMemory(read->peer(model_.ownJid()));
    changed();
}

// ---------------------------------------------------------------- hydration

asio::awaitable<void> MessagingService::hydrate() {
    auto self = shared_from_this();
    const std::uint64_t generation = model_.generation();
    // Asked again after the waits below: stop() or a model reset may have happened meanwhile, and
    // old rows must not enter the new state.
    const auto current = [this, generation] { return !stopped_ && generation == model_.generation(); };
    std::vector<store::ReadingState> reading;
    try {
        const int tombstoneLimit = options_.hydrationTombstones;
        auto tombstones = co_await store_.recentTombstones(tombstoneLimit);
        if (!current()) co_return;
        model_.restoreTombstones(tombstones);
        // Each conversation is loaded while the store reads the next. Weak: the store thread
        // drops its copy, and must never be the one to end the service.
        std::function<void(StoredHistory)> stage = [weak = weak_from_this(), current](StoredHistory history) {
            if (auto alive = weak.lock(); alive && current()) alive->model_.stageHistory(std::move(history));
        };
        co_await readStoredHistory(store_, options_.hydrationPerConversation, executor_, std::move(stage));
        reading = co_await store_.readingStates();
    } catch (const std::exception& error) {
        // Not fatal: the steps below still run with what was loaded. If only the reading states
        // fail, the histories are committed and restoreReading() gets an empty list.
        log::warn(TAG, "hydration failed: " + describe(error));
    }
    if (!current()) co_return;
    model_.commitHistory();
    model_.restoreReading(reading);
    hydrated_ = true;
    flushDelta();
    // Started on its own rather than awaited, so the jobs behind hydration need not wait for the
    // stored outbox.
    asio::co_spawn(executor_, holdStoredOutbox(), [](const std::exception_ptr&) {});
}

asio::awaitable<void> MessagingService::reset() {
    auto self = shared_from_this();
    // Holds the first failure. It is shared because the store reports its outcome through a
    // handler that runs after the clearing step has returned.
    auto failure = std::make_shared<std::exception_ptr>();
    std::function<void()> forget = [this, failure] {
        model_.reset();
        hydrated_ = false;
        pageStamps_.clear();
        // Queued in the same step as the model's reset: no write of the old state slips in
        // between, and the hydration below reads after it.
        store_.clearAll(
            asio::bind_executor(executor_, [failure](std::exception_ptr error) { *failure = error; }));
        flushDelta();
    };
    co_await runInQueue(std::move(forget));
    enqueue([this] { return hydrate(); });
    // Waits for the hydration queued just above, so the caller gets back a service that has read
    // the cleared store.
    co_await drain();
    // Downloaded media goes with the rest of the local data.
    auto clearCache = [cache = mediaCache_] { cache->clear(); };
    try {
        co_await offload(transfers_->cacheWorkers(), clearCache);
    } catch (...) {
        // A store failure noted earlier is kept and the cache failure dropped, since one error is
        // reported.
        if (!*failure) *failure = std::current_exception();
    }
    // The hydration read after the clearing, so its outcome is in by now.
    if (*failure) {
        try {
            std::rethrow_exception(*failure);
        } catch (const std::exception& error) {
            log::warn(TAG, "clearing the store failed: " + describe(error));
            throw Error("StoreError", "the local data could not be deleted: " + describe(error));
        }
    }
}

// ---------------------------------------------------------------- what the user sees

bool MessagingService::conversationOnScreen(const std::string& peer) const {
    // With no active conversation the comparison is false for every peer, so nothing counts as on
    // screen.
    return visible_ && focused_ && model_.active() == peer;
}

void MessagingService::setWindowState(bool visible, bool focused) {
    visible_ = visible;
    focused_ = focused;
    // The model is told before markRead() runs, so both work from the same window state. Coming
    // back to a focused window marks the open conversation read; a window that is visible but not
    // focused does not.
    model_.setLookedAt(visible && focused);
    if (const auto& active = model_.active(); active && conversationOnScreen(*active)) {
        router_.markRead(*active);
        changed();
    }
}

void MessagingService::setActiveConversation(const std::optional<std::string>& jid) {
    std::optional<std::string> key;
    if (jid) {
        // Parsed before the model is touched, so a bad address throws and the previous
        // conversation stays active.
        auto parsed = xmpp::Jid::parse(*jid);
        if (!parsed) throw Error("JIDError", "invalid JID for the active conversation");
        key = parsed->bareString();
    }
    const std::optional<std::string> previous = model_.active();
    model_.setActive(key);
    // Selecting the conversation that is already active is not leaving it: going from A to B
    // leaves A, from A to A leaves nothing, and passing no JID closes A.
    if (previous && previous != key) leftConversation(*previous);
    // Must follow setActive(), as conversationOnScreen() compares with the model's active
    // conversation.
    if (key && conversationOnScreen(*key)) router_.markRead(*key);
    changed();
}

void MessagingService::updateOwnConversation(bool online) {
    refreshOwnJid();
    const std::string own = model_.ownJid();
    if (own.empty()) return;
    // The conversation with oneself has to exist before its presence is set; that presence follows
    // this client's own connection.
    model_.ensureConversation(own);
    PresenceFields presence;
    presence.online = online;
    presence.statusType = online ? "online" : "offline";
    model_.updatePresence(own, presence);
    changed();
}

// ---------------------------------------------------------------- events

void MessagingService::changed() {
    // An archive page announces itself once, at its end.
    if (deltaArmed_ || archivePagesOpen_ > 0 || stopped_) return;
    // The window runs from the first change and later ones do not extend it. With a window of 50
    // ms, changes at 0, 20 and 40 ms leave together at 50 ms, so a steady stream cannot hold the
    // event back.
    deltaArmed_ = true;
    deltaTimer_.expires_after(options_.coalesceWindow);
    std::weak_ptr<MessagingService> weak = weak_from_this();
    deltaTimer_.async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared ahead of the early return; otherwise changed() would take the timer as still
        // running and never arm it again.
        self->deltaArmed_ = false;
        if (ec || self->stopped_ || self->archivePagesOpen_ > 0) return;
        self->flushDelta();
    });
}

void MessagingService::flushDelta() {
    // Takes the gathered changes out of the model, so each is sent once; with none there is no
    // event.
    auto delta = model_.takeDelta();
    if (!delta) return;
    // One delta is shared by the event and by the closure that renders it as JSON, so it lives as
    // long as either needs it.
    auto record = std::make_shared<const ConversationDelta>(std::move(*delta));
    auto render = [record] { return deltaJson(*record); };
    client_->emit("conversations", session::EventPayload::rendered(std::move(render), record));
}

nlohmann::json MessagingService::snapshot(bool newestOnly) {
    // Pending changes go out first. Sent later, they would reach the page after a snapshot that
    // already contains them.
    flushDelta();
    return snapshotJson(model_.snapshot(), newestOnly);
}

nlohmann::json MessagingService::conversationMessages(const std::string& jid) {
    auto parsed = xmpp::Jid::parse(jid);
    if (!parsed) throw Error("JIDError", "invalid JID for a conversation");
    // Changes still waiting for the coalesced delta reach the page first, so nothing it gets
    // here is older than what it already holds.
    flushDelta();
    ConversationPtr conversation = model_.conversation(parsed->bareString());
    // An unknown conversation gives an empty list, while an address that does not parse is an
    // error.
    return conversation ? messageListJson(*conversation) : nlohmann::json::array();
}

void MessagingService::send(xmpp::Element stanza) {
    try {
        client_->connection().send(std::move(stanza));
    } catch (const std::exception& error) {
        // The caller is not told: a receipt or marker that cannot be written is dropped with a
        // debug line, and the router goes on with the stanza it is applying.
        log::debug(TAG, "not sent: " + describe(error));
    }
}

}  // namespace veltra::messaging
