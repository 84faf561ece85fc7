// E2eService: construction, plugging in, peer keys and the envelope both ways. The key
// initialisation and publication are in key_initialisation.cpp.

#include "client/e2e/e2e_service.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/e2e/envelope.hpp"
#include "client/e2e/signcrypt.hpp"
#include "client/messaging/service/messaging_service.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "common/one_shot.hpp"
#include "xmpp/jid.hpp"

namespace veltra::e2e {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "e2e";

// The initialiseKeys hook must return an awaitable even when the service is gone; this one
// finishes without doing anything.
asio::awaitable<void> nothing() {
    co_return;
}

asio::awaitable<std::optional<xmpp::Element>> nothingDecrypted() {
    co_return std::nullopt;
}

// Drops the resource, so that peers are looked up and compared by bare JID. Text that does not
// parse gives nullopt, which callers must treat as no peer.
std::optional<std::string> bareOf(std::string_view jid) {
    auto parsed = xmpp::Jid::parse(jid);
    if (!parsed) return std::nullopt;
    return parsed->bareString();
}

// Used in log lines only, where both kinds of carbon read the same. The return after the switch
// covers values outside the enum.
std::string_view originName(messaging::InboundOrigin origin) {
    switch (origin) {
        case messaging::InboundOrigin::live:
            return "live";
        case messaging::InboundOrigin::carbonSent:
        case messaging::InboundOrigin::carbonReceived:
            return "carbon";
        case messaging::InboundOrigin::archive:
            return "archive";
    }
    return "live";
}

}  // namespace

// A fetch of one peer's key under way; later callers wait for it.
struct E2eService::Flight {
    explicit Flight(const asio::any_io_executor& executor) : finished(executor) {}
    OneShot finished;
};

// The timer initialisationEnded_ expires at the largest time point, so it serves as a signal: a
// wait on it lasts until somebody cancels it, as stop() does.
E2eService::E2eService(std::shared_ptr<session::ChatClient> client, store::LocalStore& store,
                       asio::any_io_executor crypto, E2eOptions options)
    : client_(client),
      store_(store),
      options_(options),
      keys_(std::move(crypto), store, options.cryptoThreads),
      directory_(client),
      initialisationEnded_(client->executor(), asio::steady_timer::time_point::max()) {}

std::shared_ptr<E2eService> E2eService::create(std::shared_ptr<session::ChatClient> client,
                                               store::LocalStore& store, asio::any_io_executor crypto,
                                               E2eOptions options) {
    // The constructor is private, which rules out make_shared. Ownership by a shared_ptr is
    // required, since start() and the coroutines use weak_from_this and shared_from_this.
    return std::shared_ptr<E2eService>(new E2eService(std::move(client), store, std::move(crypto), options));
}

E2eService::~E2eService() {
    stop();
}

// The callbacks installed here hold only weak pointers, so neither the client nor the messaging
// service keeps this service alive. Each one has its own answer for a service that is gone. A
// second call changes nothing.
void E2eService::start(std::shared_ptr<messaging::MessagingService> messaging) {
    if (started_) return;
    started_ = true;
    auto client = client_.lock();
    if (!client) return;
    std::weak_ptr<E2eService> weak = weak_from_this();
    client->hooks().initialiseKeys = [weak](const std::string& bareJid, const std::string& password,
                                            const std::string& recoveryCode) -> asio::awaitable<void> {
        // Not a coroutine itself: the arguments are copied into initialise() right here.
        if (auto self = weak.lock()) return self->initialise(bareJid, password, recoveryCode);
        return nothing();
    };
    if (messaging) {
        messaging_ = messaging;
        messaging->setDecryptor(
            [weak](messaging::InboundStanza stanza) -> asio::awaitable<std::optional<xmpp::Element>> {
                if (auto self = weak.lock()) return self->decryptInbound(std::move(stanza));
                return nothingDecrypted();
            });
        messaging->setEncryptor([weak](std::string peer, std::vector<xmpp::Element> payload, std::string id,
                                       std::string originId) -> asio::awaitable<xmpp::Element> {
            auto self = weak.lock();
            // There is no fallback to plain text: without the service the encryptor throws, so the
            // caller gets no stanza to send.
            if (!self) throw Error("EncryptionError", "encryption has stopped");
            return self->buildEnvelope(std::move(peer), std::move(payload), std::move(id),
                                       std::move(originId));
        });
        // Forgetting the time of the last fetch lifts the cool-down for this peer, so the next
        // fetch can go out at once. The map is keyed by bare JID, so the peer must be given in
        // that form. A fetch already under way is still shared.
        messaging->setRetryKeyRequest([weak](const std::string& peer) {
            if (auto self = weak.lock()) self->lastFetch_.erase(peer);
        });
        messaging->setSendGuard([weak]() -> std::optional<std::string> {
            auto self = weak.lock();
            // Only the locked state blocks sending here, with a sentence for the user. A disabled
            // key passes this guard, and encryption itself then decides.
            if (self && self->keys_.state() == KeyState::locked) {
                return "Your encryption key is locked: sign in again with the password that unlocks it.";
            }
            return std::nullopt;
        });
    }
}

// Runs from the destructor as well, so it must not call shared_from_this. The flag is set before
// the waiters are woken, because waitForKeys checks it to leave its loop.
void E2eService::stop() {
    if (stopped_) return;
    stopped_ = true;
    keys_.close();
    // Only a started service clears the hook; one that was never plugged in leaves the client's
    // hook alone.
    if (auto client = client_.lock(); client && started_) client->hooks().initialiseKeys = nullptr;
    if (auto messaging = messaging_.lock()) {
        messaging->setDecryptor(nullptr);
        messaging->setEncryptor(nullptr);
        messaging->setSendGuard(nullptr);
        messaging->setRetryKeyRequest(nullptr);
    }
    // A cancelled wait resumes later through the executor, not inside cancel(). Each waiting
    // coroutine holds its own pointer to its timer, so emptying the list does not destroy one
    // still in use.
    for (auto& waiter : keyWaiters_) waiter->cancel();
    keyWaiters_.clear();
    initialisationEnded_.cancel();
}

void E2eService::emit(const std::string& name, nlohmann::json payload) {
    // Events raised after the client has gone are dropped.
    if (auto client = client_.lock()) client->emit(name, session::EventPayload(std::move(payload)));
}

void E2eService::emitKeyState() {
    emit("key-state", {{"state", keyStateName(keys_.state())}, {"fingerprint", keys_.fingerprint()}});
}

// ---------------------------------------------------------------- peer keys

asio::awaitable<void> E2eService::ensurePeerKey(std::string jid) {
    // Keeps the service alive across the suspension: fetchPeerKey uses members after its awaits
    // and takes no reference of its own.
    auto self = shared_from_this();
    auto bare = bareOf(jid);
    if (!bare) co_return;
    co_await fetchPeerKey(std::move(*bare), false);
}

asio::awaitable<void> E2eService::refreshPeerKey(std::string jid) {
    auto self = shared_from_this();
    auto bare = bareOf(jid);
    if (!bare) co_return;
    co_await fetchPeerKey(std::move(*bare), true);
}

// Everything up to the directory request runs without suspending, except for callers that join a
// running fetch. Two callers on the core thread therefore cannot both start one for the same peer.
// With `refresh` only the check for a held key is skipped.
asio::awaitable<void> E2eService::fetchPeerKey(std::string bareJid, bool refresh) {
    if (stopped_ || bareJid == keys_.ownJid()) co_return;
    if (!refresh && keys_.peerKey(bareJid)) co_return;
    if (auto running = flights_.find(bareJid); running != flights_.end()) {
        // A copy of the pointer, because the map entry is erased when the fetch ends, while this
        // caller may still be waiting on the flight.
        std::shared_ptr<Flight> flight = running->second;
        co_await flight->finished.wait();
        co_return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The cool-down counts from the start of the last request, whatever its outcome. With 30
    // seconds and a request at second 100, a call at 129 returns without fetching and one at 130
    // goes out.
    if (auto last = lastFetch_.find(bareJid);
        last != lastFetch_.end() && now - last->second < options_.peerKeyCooldown) {
        co_return;
    }
    auto client = client_.lock();
    if (!client) co_return;
    auto flight = std::make_shared<Flight>(client->executor());
    flights_[bareJid] = flight;
    lastFetch_[bareJid] = now;
    ++peerKeyFetches_;

    std::optional<PeerKeyUpdate> update;
    const FetchedNode fetched = co_await directory_.fetch(bareJid, PUBLIC_KEYS_NODE);
    if (fetched.state == FetchedNode::State::held) {
        // A malformed key must not end the coroutine here: the flight still has to be finished
        // below, or those waiting for it would not wake.
        try {
            update = co_await keys_.registerPeerKey(bareJid, fetched.text);
        } catch (const std::exception&) {
            log::warn(TAG, "a contact's published key is not a valid public key");
        }
    } else if (fetched.state == FetchedNode::State::failed) {
        log::debug(TAG, "contact key fetch failed: " + fetched.error);
    }
    // Erased before it is set, so a later caller does not join a finished flight. Waiters are
    // released before the change is announced, once the key is registered.
    flights_.erase(bareJid);
    flight->finished.set();

    // Only the replacement of a held key is announced; a first key for a peer raises neither event
    // nor notice.
    if (update && update->change == PeerKeyUpdate::Change::replaced) {
        log::warn(TAG, "a contact's key changed");
        emit("peer-key-changed", {{"jid", bareJid},
                                  {"oldFingerprint", update->oldFingerprint},
                                  {"newFingerprint", update->newFingerprint}});
        if (auto messaging = messaging_.lock()) {
            messaging->addNotice(bareJid, "The encryption key of " + bareJid +
                                              " changed. Old fingerprint: " + update->oldFingerprint +
                                              ". New fingerprint: " + update->newFingerprint +
                                              ". Verify it with them.");
        }
    }
}

// ---------------------------------------------------------------- sending

asio::awaitable<xmpp::Element> E2eService::buildEnvelope(std::string peerJid,
                                                         std::vector<xmpp::Element> content, std::string id,
                                                         std::string originId) {
    auto self = shared_from_this();
    auto peer = bareOf(peerJid);
    if (!peer) throw Error("JIDError", "invalid JID for the recipient");
    // Built once, so the second attempt encrypts the same content with the same time.
    const std::string payload = buildSigncrypt(*peer, nowSeconds(), content);
    std::string ciphertext;
    // The retry needs this flag because co_await is not allowed inside a catch handler.
    bool encrypted = false;
    try {
        ciphertext = co_await keys_.encryptTo(*peer, payload);
        encrypted = true;
    } catch (const std::exception&) {
        // Fetch the key once (below), then try once more.
    }
    if (!encrypted) {
        // This returns without an error even when no key was obtained, so the second encryptTo
        // decides the outcome and its exception goes to the caller.
        co_await ensurePeerKey(*peer);
        ciphertext = co_await keys_.encryptTo(*peer, payload);
    }
    // The qualified name is needed, since the member function of the same name hides the free one.
    // Without an origin id the message id serves as both.
    co_return e2e::buildEnvelope(*peer, id, originId.empty() ? id : originId, ciphertext);
}

// ---------------------------------------------------------------- receiving

asio::awaitable<void> E2eService::waitForKeys() {
    // No waiting when the key is ready, when a run has ended and no other is active, or after
    // stop(). Before the first run has ended the message does wait, even if that run has not
    // begun.
    if (keys_.ready() || (settledOnce_ && !initialising_) || stopped_) co_return;
    auto client = client_.lock();
    if (!client) co_return;
    const auto deadline = std::chrono::steady_clock::now() + options_.keyWait;
    auto waiter = std::make_shared<asio::steady_timer>(client->executor(), deadline);
    keyWaiters_.push_back(waiter);
    // Released before the wait, so that a waiting message does not hold the client for up to
    // keyWait.
    client.reset();
    // Cancellation and expiry look the same here because the error is ignored, so each wake-up
    // checks the conditions again. A wake-up without a reason to leave waits on, towards the same
    // deadline.
    while (!keys_.ready() && !(settledOnce_ && !initialising_) && !stopped_ &&
           std::chrono::steady_clock::now() < deadline) {
        boost::system::error_code ignored;
        co_await waiter->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::erase(keyWaiters_, waiter);
}

asio::awaitable<std::optional<xmpp::Element>> E2eService::decryptInbound(messaging::InboundStanza stanza) {
    auto self = shared_from_this();
    const std::string_view origin = originName(stanza.origin);
    // Logs the origin and the reason, never content. It does not leave the coroutine, so each use
    // needs its own co_return.
    const auto refuse = [&](std::string_view reason) {
        log::warn(TAG, std::string("undecryptable ").append(origin).append(" message: ").append(reason));
    };
    if (!stanza.encryptedMessage) co_return std::nullopt;
    const xmpp::Element& message = *stanza.encryptedMessage;
    const auto ciphertext = envelopeCiphertext(message);
    if (!ciphertext) {
        refuse("empty envelope");
        co_return std::nullopt;
    }
    co_await waitForKeys();
    if (!keys_.ready()) {
        refuse("own key not ready");
        co_return std::nullopt;
    }

    const std::string own = keys_.ownJid();
    // When Alice writes to Bob, the copy on her other device has Alice as sender and Bob as
    // addressee, so the payload must name Bob. Bob's answer must name Alice.
    const bool fromSelf = stanza.sender == own;
    // The party the payload must name: the user, or for the user's own copies the addressee.
    const std::string expectedTo = fromSelf ? stanza.addressee : own;
    if (expectedTo.empty()) {
        refuse("own copy without addressee");
        co_return std::nullopt;
    }
    if (!fromSelf && !keys_.peerKey(stanza.sender)) co_await ensurePeerKey(stanza.sender);
    const auto senderKey = [&]() -> std::optional<PeerKey> {
        if (fromSelf) return PeerKey{keys_.publicKey(), keys_.fingerprint()};
        return keys_.peerKey(stanza.sender);
    };
    // Looked up after the fetch, which reports no failure; whether a key is held now is the only
    // sign that it worked.
    std::optional<PeerKey> signer = senderKey();
    if (!signer) {
        refuse("no key for the sender");
        co_return std::nullopt;
    }

    std::optional<pgp::DecryptedMessage> opened;
    ErrorKind failure = ErrorKind::unspecified;
    try {
        opened = co_await keys_.decrypt(*ciphertext, signer->publicKey);
    } catch (const std::exception& error) {
        // Only the kind of the error is kept, to choose the reason logged below; the message is
        // refused either way.
        failure = kindOf(error);
    }
    if (!opened) {
        // Not encrypted to this key: no key of the sender would change that.
        refuse(failure == ErrorKind::notEncryptedToOwnKey ? "not encrypted to the own key"
                                                          : "decryption failed");
        co_return std::nullopt;
    }
    bool unverified = false;
    if (!fromSelf) {
        const bool history = stanza.origin == messaging::InboundOrigin::archive;
        // `opened` goes by reference and may come back replaced or empty. This coroutine stays
        // suspended until the verdict is there, so the reference remains valid.
        const SignatureVerdict verdict = co_await judgeSignature(stanza.sender, *ciphertext, history, opened);
        if (verdict == SignatureVerdict::refused) {
            refuse("not signed by the sender's key");
            co_return std::nullopt;
        }
        unverified = verdict == SignatureVerdict::unverified;
        if (unverified)
            log::info(TAG, "a message signed by a key never held for its sender is kept unverified");
    } else if (opened->signature != pgp::SignatureCheck::valid) {
        // For the user's own copies only the current own key counts; no older key is tried and
        // nothing is fetched.
        refuse("not signed by the user's key");
        co_return std::nullopt;
    }

    std::string reason;
    auto payload = readSigncrypt(opened->plaintext, &reason);
    if (!payload) {
        refuse(reason);
        co_return std::nullopt;
    }
    // Ties the signed content to its recipient: a payload signed for somebody else and encrypted
    // again to this user is refused. A `to` that does not parse gives nullopt, which never equals
    // the expected party.
    if (bareOf(payload->to) != expectedTo) {
        refuse("payload addressed to another party");
        co_return std::nullopt;
    }
    if (!payload->sendTimeSeconds) {
        refuse("payload time unreadable");
        co_return std::nullopt;
    }
    xmpp::Element rebuilt = rebuildDecrypted(message, *payload);
    // The verdict travels as a marker element inside the rebuilt message, since the return value
    // has no other place for it.
    if (unverified) {
        rebuilt.addChild(xmpp::Element(std::string(messaging::UNVERIFIED_SIGNATURE_ELEMENT),
                                       std::string(messaging::UNVERIFIED_SIGNATURE_NS)));
    }
    co_return rebuilt;
}

// Tries up to two further keys: first one already held for the sender that matches the named
// signer, then, after a fetch, whatever the lookup finds. If the current key is B and the message
// was signed with the older A, the first lookup finds A and decrypting again can give a valid
// signature.
asio::awaitable<E2eService::SignatureVerdict> E2eService::judgeSignature(
    std::string sender, std::string ciphertext, bool history, std::optional<pgp::DecryptedMessage>& opened) {
    using pgp::SignatureCheck;
    // Opened with the sender's current key; an older one of theirs may have made the signature.
    const auto againWith = [&](const PeerKey& key) -> asio::awaitable<void> {
        try {
            opened = co_await keys_.decrypt(ciphertext, key.publicKey);
        } catch (const std::exception&) {
            // Clearing the result turns a failed second attempt into a refusal, instead of judging
            // by the earlier one.
            opened.reset();
        }
    };
    const auto past = [&]() -> std::optional<PeerKey> {
        // Another key can help only when the signature names a different signer; an invalid or
        // absent one ends the search.
        if (!opened || opened->signature != SignatureCheck::otherSigner) return std::nullopt;
        return keys_.pastPeerKey(sender, opened->signerFingerprint, opened->signerKeyId);
    };
    if (auto older = past()) co_await againWith(*older);
    // A signer known to be somebody else is not worth a request, so the fetch is skipped and the
    // verdict below refuses.
    if (opened && opened->signature == SignatureCheck::otherSigner &&
        !keys_.belongsToSomeoneElse(sender, opened->signerFingerprint, opened->signerKeyId)) {
        // Perhaps the sender has a new key: fetch it (within the cool-down) and check again.
        co_await refreshPeerKey(sender);
        if (auto newer = past()) co_await againWith(*newer);
    }
    if (!opened) co_return SignatureVerdict::refused;
    switch (opened->signature) {
        case SignatureCheck::valid:
            co_return SignatureVerdict::verified;
        case SignatureCheck::otherSigner:
            // A key known to be someone else's stays refused; in the archive, one never seen is
            // the user's history all the same (the server vouches for the sender): kept, marked.
            // A live message has just had the sender's current key fetched: refused.
            if (!history) co_return SignatureVerdict::refused;
            // With neither key id nor fingerprint, nothing shows whose key it was, so the check
            // for another owner could not work.
            if (opened->signerKeyId.empty() && opened->signerFingerprint.empty())
                co_return SignatureVerdict::refused;
            // Asked again because this point is also reached when the same check above prevented
            // the fetch, and the fetch may have changed which keys are held.
            if (keys_.belongsToSomeoneElse(sender, opened->signerFingerprint, opened->signerKeyId)) {
                co_return SignatureVerdict::refused;
            }
            co_return SignatureVerdict::unverified;
        case SignatureCheck::invalid:
        case SignatureCheck::none:
            co_return SignatureVerdict::refused;
    }
    co_return SignatureVerdict::refused;
}

}  // namespace veltra::e2e
