/*
 * Holds the user's own OpenPGP key and the keys of peers, and encrypts, decrypts and makes escrow
 * blobs with them. Loading, creating and restoring a key share one path: check the key on the
 * crypto executor, unlock it into a new pool of sessions, derive the escrow material, then fill
 * the members and announce the state through setState(). Creating and restoring also write the row
 * to the store before they touch a member. Messages then borrow a session from the pool, while
 * peer keys go through peers_, filled by preloadPeerKeys() and registerPeerKey(). The shared flag
 * closed_ stops new crypto and store work once close() has set it.
 */
#include "client/e2e/key_manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "common/offload.hpp"
#include "common/one_shot.hpp"
#include "common/secrets.hpp"
#include "pgp/escrow.hpp"
#include "pgp/key_protection.hpp"
#include "pgp/key_session.hpp"

namespace veltra::e2e {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "e2e";

// Runs work(index) for every index in [0, count) on the crypto executor, side by side (each
// through offload), and completes when all have returned; the first failure is rethrown.
template <typename Work>
asio::awaitable<void> onEachSideBySide(asio::any_io_executor crypto, std::shared_ptr<const bool> closed,
                                       std::size_t count, Work work) {
    // The executor of the awaiting coroutine. The coroutines spawned below run on it and come back
    // to it after offload, so the counter and the failure are touched there and need no lock.
    auto core = co_await asio::this_coro::executor;
    struct Shared {
        std::size_t left = 0;
        std::exception_ptr failure;
    };
    auto shared = std::make_shared<Shared>();
    shared->left = count;
    auto done = std::make_shared<OneShot>(core);
    for (std::size_t index = 0; index < count; ++index) {
        // Each one on the core; only the work itself leaves it.
        auto one = [crypto, closed, work, index, shared, done]() -> asio::awaitable<void> {
            auto step = [&work, index] { work(index); };
            // A failure is kept rather than thrown on: an exception that left this detached
            // coroutine would skip the countdown below, and the waiter would never wake. With
            // several failures the first to arrive stays.
            try {
                // Checked as each coroutine starts, so a close() in between refuses the rest while
                // work already handed over goes on.
                if (*closed) throw Error("KeyError", "the key manager is closed");
                co_await offload(crypto, step);
            } catch (...) {
                if (!shared->failure) shared->failure = std::current_exception();
            }
            if (--shared->left == 0) done->set();
        };
        asio::co_spawn(core, std::move(one), asio::detached);
    }
    // Waits for all of them even after a failure, because work may refer to locals of the caller,
    // such as the password in unlockedPool(), which must outlive the last thread using them. With
    // a count of 0 nothing would ever set done, so the wait is skipped.
    if (shared->left > 0) co_await done->wait();
    if (shared->failure) std::rethrow_exception(shared->failure);
}

// "a@b" gives "a"; a JID without an "@" is returned whole, and one that starts with "@" gives an
// empty string.
std::string localPartOf(const std::string& bareJid) {
    const auto at = bareJid.find('@');
    return at == std::string::npos ? bareJid : bareJid.substr(0, at);
}

}  // namespace

std::string_view keyStateName(KeyState state) {
    switch (state) {
        case KeyState::disabled:
            return "disabled";
        case KeyState::locked:
            return "locked";
        case KeyState::ready:
            return "ready";
    }
    // Reached only by a value outside the enumerators, for instance one made by a cast.
    return "disabled";
}

// The own key unlocked in one session per crypto thread. An operation takes a free session
// for its duration; with as many sessions as threads none ever waits.
class KeyManager::SessionPool {
public:
    // The sessions start without a key; unlockedPool() unlocks each one before the pool is shared.
    explicit SessionPool(std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
            sessions_.push_back(std::make_unique<pgp::KeySession>());
            free_.push_back(index);
        }
    }

    std::size_t size() const { return sessions_.size(); }
    // Goes past the free list and takes no lock. That holds while the pool is still local to the
    // call that builds it and each index is used by one thread; afterwards sessions must be taken
    // through withSession().
    pgp::KeySession& at(std::size_t index) { return *sessions_[index]; }

    // Blocks the calling thread until a session is free, so it belongs on the crypto executor and
    // not on the core. The result is returned by value, since the session may serve another thread
    // as soon as this returns.
    template <typename Operation>
    auto withSession(Operation&& operation) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            available_.wait(lock, [this] { return !free_.empty(); });
            // The session returned last is taken first: with three fresh sessions the list is 0,
            // 1, 2, so the first caller gets 2 and the next gets 1.
            index = free_.back();
            free_.pop_back();
        }
        // Gives the session back from a destructor so that an operation that throws returns it
        // too; otherwise each failed decryption would shrink the pool until callers waited
        // forever. The lock is let go before the notification, so the woken thread can take it at
        // once.
        struct Release {
            SessionPool& pool;
            std::size_t index;
            ~Release() {
                {
                    std::lock_guard lock(pool.mutex_);
                    pool.free_.push_back(index);
                }
                pool.available_.notify_one();
            }
        } release{*this, index};
        return operation(*sessions_[index]);
    }

private:
    std::vector<std::unique_ptr<pgp::KeySession>> sessions_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::size_t> free_;
};

// At least one session is kept: an empty pool would make withSession() wait forever and leave
// restore() no session 0 to read the fingerprint from.
KeyManager::KeyManager(asio::any_io_executor crypto, store::LocalStore& store, std::size_t sessions)
    : crypto_(std::move(crypto)), store_(store), sessionCount_(sessions == 0 ? 1 : sessions) {}

KeyManager::~KeyManager() = default;

// Nothing here turns the flag back. It sits behind a shared pointer so that coroutines holding a
// copy can still read it without going through the manager.
void KeyManager::close() {
    *closed_ = true;
}

void KeyManager::unload(bool peers) {
    // Drops only this reference. An encryptTo() or decrypt() under way holds its own and finishes
    // with the old sessions.
    sessions_.reset();
    ownJid_.clear();
    secretKey_.clear();
    escrowPassphrase_.clear();
    escrowedKey_.clear();
    publicKey_.clear();
    fingerprint_.clear();
    recoveryCode_.clear();
    if (peers) peers_.clear();
    // Comes last, so the listener finds the fields already empty.
    setState(KeyState::disabled);
}

// The listener is called even when the state stays the same, because one ready key can replace
// another. It runs inside this call, so callers fill the members first.
void KeyManager::setState(KeyState state) {
    state_ = state;
    if (changed_) changed_();
}

// Unlocks the key once per session, all in parallel, and hands the pool out only when every
// session is open. If one unlock fails, its error is rethrown and the pool is dropped.
asio::awaitable<std::shared_ptr<KeyManager::SessionPool>> KeyManager::unlockedPool(std::string secretKey,
                                                                                   std::string password) {
    const WipeOnExit wipePassword(password);
    auto pool = std::make_shared<SessionPool>(sessionCount_);
    auto unlockOne = [pool, &secretKey, &password](std::size_t index) {
        pool->at(index).unlock(secretKey, password);
    };
    co_await onEachSideBySide(crypto_, closed_, pool->size(), unlockOne);
    co_return pool;
}

asio::awaitable<std::optional<store::KeyRow>> KeyManager::storedKey(std::string bareJid) {
    co_return co_await openStore().getMyKey(std::move(bareJid));
}

asio::awaitable<bool> KeyManager::loadStored(store::KeyRow row, std::string password) {
    const WipeOnExit wipePassword(password);
    const std::string secretKey = row.private_key_encrypted.value_or("");
    // A missing column and an empty one are treated alike, and the throw comes before any member
    // changes.
    if (secretKey.empty()) throw Error("KeyError", "the stored key row holds no secret key");
    // The public half and the fingerprint come from the secret key itself, without the password,
    // so they are known even for a key that stays locked; the row's own public key is not used.
    // The lambda is a named local because onCrypto() takes it by reference and the frame keeps it
    // alive until the await ends.
    auto derive = [&secretKey] { return pgp::publicKeyOf(secretKey); };
    const pgp::PublicKeyOfSecret derived = co_await onCrypto(derive);

    std::shared_ptr<SessionPool> pool;
    try {
        pool = co_await unlockedPool(secretKey, password);
    } catch (const Error&) {
        // Readable, but this password does not open it: it was changed elsewhere. Report it
        // and change nothing stored.
        log::warn(TAG, "the stored own key does not unlock with the sign-in password");
    }
    ownJid_ = row.jid;
    secretKey_ = secretKey;
    publicKey_ = derived.publicKey;
    fingerprint_ = derived.fingerprint;
    recoveryCode_ = row.backup_code.value_or("");
    // A locked key keeps its JID, fingerprint and recovery code. restore() relies on that: it
    // compares requiredFingerprint with the held fingerprint and carries the held code over.
    if (!pool) {
        escrowPassphrase_.clear();
        escrowedKey_.clear();
        sessions_.reset();
        setState(KeyState::locked);
        co_return false;
    }
    // Both escrow values are made now because the password is not kept past this call. With an
    // empty recovery code both stay empty, and escrowBlob() refuses later.
    escrowPassphrase_ = co_await escrowPassphraseFor(recoveryCode_, password);
    escrowedKey_ = co_await escrowedKeyFor(recoveryCode_, secretKey, password);
    sessions_ = std::move(pool);
    setState(KeyState::ready);
    co_return true;
}

asio::awaitable<std::string> KeyManager::createKey(std::string bareJid, std::string password) {
    const WipeOnExit wipePassword(password);
    struct Fresh {
        pgp::GeneratedKey key;
        std::string recoveryCode;
    };
    auto generate = [&bareJid, &password] {
        return Fresh{pgp::generateKey(bareJid, password), pgp::newRecoveryCode()};
    };
    Fresh fresh = co_await onCrypto(generate);
    // Unlocking the new key right away also proves that the password opens it before anything is
    // stored.
    auto pool = co_await unlockedPool(fresh.key.privateKey, password);
    WipedString passphrase = co_await escrowPassphraseFor(fresh.recoveryCode, password);
    WipedString escrowed = co_await escrowedKeyFor(fresh.recoveryCode, fresh.key.privateKey, password);
    // Takes copies, since the key's strings are moved into the members once the row is saved.
    const store::KeyRow row{bareJid, fresh.key.privateKey, fresh.key.publicKey, fresh.recoveryCode};
    co_await openStore().saveMyKey(row, asio::use_awaitable);

    // From here to the state change nothing is awaited, so other coroutines on the core never see
    // a mix of old and new key. Whatever failed earlier has left the held key as it was.
    ownJid_ = std::move(bareJid);
    secretKey_ = std::move(fresh.key.privateKey);
    escrowPassphrase_ = std::move(passphrase);
    escrowedKey_ = std::move(escrowed);
    publicKey_ = std::move(fresh.key.publicKey);
    fingerprint_ = std::move(fresh.key.fingerprint);
    recoveryCode_ = fresh.recoveryCode;
    sessions_ = std::move(pool);
    setState(KeyState::ready);
    co_return fresh.recoveryCode;
}

asio::awaitable<std::optional<std::string>> KeyManager::restore(RestoreRequest request) {
    const WipeOnExit wipePassword(request.password);
    const std::string& password = request.password;
    // Falls back to the current password. Later steps compare the two: a difference means that the
    // blob, or the key inside it, still depends on a previous password.
    const std::string escrowPassword = request.escrowPassword.value_or(password);
    struct Opened {
        std::string secretKey;  // as escrowed
        bool locked = true;
        pgp::PublicKeyOfSecret derived;
    };
    // Opens the blob and inspects the key in one trip to the crypto executor. The inner try keeps
    // two failures apart: a blob that does not open, and one that opens but holds no readable key.
    auto open = [&] {
        Opened opened;
        opened.secretKey = request.secret == EscrowSecret::recoveryCode
                               ? pgp::unlockEscrowed(request.blob, request.recoveryCode)
                               : pgp::unlockEscrowedWithPassword(request.blob, escrowPassword);
        try {
            opened.derived = pgp::publicKeyOf(opened.secretKey);
            opened.locked = pgp::isPasswordProtected(opened.secretKey);
        } catch (const Error&) {
            throw Error("KeyRestoreError", "the escrow holds no usable key", "unusable-key");
        }
        return opened;
    };
    Opened opened;
    try {
        opened = co_await onCrypto(open);
    } catch (const Error& error) {
        // The name tells the cases apart: the "unusable-key" error from the lambda passes
        // unchanged, and other errors become "wrong-secret".
        if (error.name() == "KeyRestoreError") throw;
        throw Error("KeyRestoreError", "the escrow does not open with this secret", "wrong-secret");
    }
    const WipeOnExit wipeOpened(opened.secretKey);
    if (request.requiredFingerprint && *request.requiredFingerprint != opened.derived.fingerprint) {
        throw Error("KeyRestoreError", "the escrow holds another key", "other-key");
    }

    // An escrow of this build holds the key unlocked; an older one holds it locked with the
    // password of its time, which must be this one (or the previous one given).
    std::string secretKey;
    std::string unlocked;
    const WipeOnExit wipeUnlocked(unlocked);
    // Brings the key to one form, locked with the current password. An unlocked key is simply
    // locked. A key locked with "old" while the password is "new" is relocked from "old" to "new",
    // then opened with "new" to get the plain form. A key already under the current password is
    // taken as it is, and unlocked stays empty, which is made up for further down.
    auto lock = [&] {
        if (!opened.locked) {
            unlocked = opened.secretKey;
            secretKey = pgp::relockSecretKey(opened.secretKey, {}, password);
        } else if (escrowPassword != password) {
            secretKey = pgp::relockSecretKey(opened.secretKey, escrowPassword, password);
            unlocked = pgp::unlockedSecretKey(secretKey, password);
        } else {
            secretKey = opened.secretKey;
        }
    };
    std::shared_ptr<SessionPool> pool;
    try {
        co_await onCrypto(lock);
        pool = co_await unlockedPool(secretKey, password);
    } catch (const Error&) {
        throw Error("KeyRestoreError", "the restored key does not unlock with the sign-in password",
                    "key-locked");
    }
    // Compares the key as the session holds it with the one read from the escrow, so a relock that
    // yielded a different key is caught before the row is saved.
    if (pool->at(0).fingerprint() != opened.derived.fingerprint) {
        throw Error("KeyRestoreError", "the restored key's fingerprint does not match", "unusable-key");
    }
    if (request.publishedPublicKey && !request.publishedPublicKey->empty()) {
        std::string published = std::move(*request.publishedPublicKey);
        auto fingerprintOfPublished = [&published] { return pgp::fingerprint(published); };
        std::string publishedFingerprint;
        // An unreadable published key leaves the fingerprint empty, which counts as a mismatch.
        // Either way the restore goes on, with a warning and the public half derived from the
        // secret key.
        try {
            publishedFingerprint = co_await onCrypto(fingerprintOfPublished);
        } catch (const Error&) {
        }
        if (publishedFingerprint != opened.derived.fingerprint) {
            log::warn(TAG,
                      "the published public key does not belong to the escrowed key; using the key's own");
        }
    }

    // The code this key's escrows open with: the one typed, else the one held for this very key.
    std::string storedCode =
        request.secret == EscrowSecret::recoveryCode ? request.recoveryCode : std::string();
    // The required fingerprint was already matched against the opened key, so equality with the
    // held one means the held code belongs to this same key.
    if (storedCode.empty() && request.requiredFingerprint && *request.requiredFingerprint == fingerprint_) {
        storedCode = recoveryCode_;
    }
    // Set only when a code is made here, so the caller can tell a new code from one already known.
    // A restore by password with no previous password and no held code makes none: the stored code
    // stays empty and no escrow can be made from the key.
    std::optional<std::string> madeCode;
    if (storedCode.empty() && escrowPassword != password) {
        // The escrow on the server opens with the old password only; its successor needs a code.
        auto make = [] { return pgp::newRecoveryCode(); };
        madeCode = co_await onCrypto(make);
        storedCode = *madeCode;
    }
    WipedString passphrase = co_await escrowPassphraseFor(storedCode, password);
    WipedString escrowed = storedCode.empty() ? WipedString() : WipedString(unlocked);
    // Covers a key that came locked with the current password: a code exists, but the plain form
    // has not been produced yet.
    if (!storedCode.empty() && escrowed.empty())
        escrowed = co_await escrowedKeyFor(storedCode, secretKey, password);
    const store::KeyRow row{request.bareJid, secretKey, opened.derived.publicKey, storedCode};
    // The last step that can refuse the restore before the held key is replaced.
    co_await openStore().saveMyKey(row, asio::use_awaitable);

    ownJid_ = std::move(request.bareJid);
    secretKey_ = std::move(secretKey);
    escrowPassphrase_ = std::move(passphrase);
    escrowedKey_ = std::move(escrowed);
    publicKey_ = std::move(opened.derived.publicKey);
    fingerprint_ = std::move(opened.derived.fingerprint);
    recoveryCode_ = storedCode;
    sessions_ = std::move(pool);
    setState(KeyState::ready);
    co_return madeCode;
}

asio::awaitable<std::string> KeyManager::escrowBlob() {
    if (secretKey_.empty() || state_ != KeyState::ready) throw Error("KeyError", "no secret key to escrow");
    // These are empty when the key has no recovery code, as after a plain restore by password.
    if (escrowPassphrase_.empty() || escrowedKey_.empty()) {
        throw Error("KeyError", "no escrow passphrase for this key");
    }
    auto escrow = [this] {
        return pgp::escrowSecretWithPassphrase(escrowedKey_.get(), recoveryCode_, escrowPassphrase_.get());
    };
    co_return co_await onCrypto(escrow);
}

// The code decides only whether a passphrase is derived; its text does not enter the derivation,
// which uses the password alone. The arguments are references, so the caller must keep them alive
// until the await ends.
asio::awaitable<WipedString> KeyManager::escrowPassphraseFor(const std::string& recoveryCode,
                                                             const std::string& password) {
    // Without a recovery code no escrow is ever made from this key.
    if (recoveryCode.empty()) co_return WipedString();
    auto derive = [&password] { return WipedString(pgp::deriveEscrowPassphrase(password)); };
    co_return co_await onCrypto(derive);
}

asio::awaitable<WipedString> KeyManager::escrowedKeyFor(const std::string& recoveryCode,
                                                        const std::string& secretKey,
                                                        const std::string& password) {
    // Follows the same rule as the passphrase, so the two are either both filled or both empty.
    if (recoveryCode.empty()) co_return WipedString();
    auto unlock = [&secretKey, &password] {
        return WipedString(pgp::unlockedSecretKey(secretKey, password));
    };
    co_return co_await onCrypto(unlock);
}

// Takes the JID and the public key from the members, so it suits a new lock or a new code for the
// held key, not another key. The members stay as they are; updating them is up to the caller.
asio::awaitable<void> KeyManager::saveOwnRow(const std::string& secretKey, const std::string& recoveryCode) {
    const store::KeyRow row{ownJid_, secretKey, publicKey_, recoveryCode};
    co_await openStore().saveMyKey(row, asio::use_awaitable);
}

// Returns a copy, which stays valid when the held keys change later.
std::optional<PeerKey> KeyManager::peerKey(const std::string& bareJid) const {
    if (const PeerKey* key = peers_.current(bareJid)) return *key;
    return std::nullopt;
}

std::optional<PeerKey> KeyManager::pastPeerKey(const std::string& bareJid, std::string_view fingerprint,
                                               std::string_view keyId) const {
    if (const PeerKey* key = peers_.find(bareJid, fingerprint, keyId)) return *key;
    return std::nullopt;
}

bool KeyManager::belongsToSomeoneElse(const std::string& bareJid, std::string_view fingerprint,
                                      std::string_view keyId) const {
    // With neither a fingerprint nor a key id there is nothing to compare, so no owner is claimed.
    if (fingerprint.empty() && keyId.empty()) return false;
    // The key id counts only when no fingerprint is given. Without an own key the first test
    // fails, so an empty held fingerprint is never compared.
    const bool own = !fingerprint_.empty() &&
                     (fingerprint.empty() ? keyIdNames(fingerprint_, keyId) : fingerprint == fingerprint_);
    // The own key under the user's own JID is no conflict; the same key offered for another JID
    // is.
    if (own && bareJid != ownJid_) return true;
    const auto holder = peers_.holderOf(fingerprint, keyId);
    return holder && *holder != bareJid;
}

asio::awaitable<void> KeyManager::preloadPeerKeys() {
    // The history goes in before the contacts, so that the lookup further down can tell a current
    // key already recorded from one that is new to the history.
    const std::vector<store::ContactKeyRow> history = co_await openStore().contactKeyHistory();
    for (const auto& row : history) {
        if (!peers_.load(row.jid, PeerKey{row.public_key, row.fingerprint, row.first_seen, row.last_seen})) {
            log::warn(TAG, "a stored contact key is held for another contact and was skipped");
        }
    }
    const std::vector<store::ContactRow> rows = co_await openStore().contacts();
    std::vector<std::pair<std::string, PeerKey>> keys;
    for (const auto& row : rows) {
        if (row.jid.empty() || !row.public_key || row.public_key->empty()) continue;
        keys.push_back({row.jid, PeerKey{*row.public_key, {}}});
    }
    // All fingerprints are computed in one trip to the crypto executor. Each key has its own try,
    // so one unreadable key does not lose the others; an empty fingerprint marks it for the loop
    // below.
    auto fingerprints = [&keys] {
        for (auto& [jid, key] : keys) {
            try {
                key.fingerprint = pgp::fingerprint(key.publicKey);
            } catch (const Error&) {
                key.fingerprint.clear();
            }
        }
    };
    co_await onCrypto(fingerprints);
    const std::int64_t now = nowMs();
    for (auto& [jid, key] : keys) {
        if (key.fingerprint.empty()) {
            log::warn(TAG, "a stored contact key is unreadable and was skipped");
            continue;
        }
        // The contact's current key; a database of an older build has no history yet.
        const bool known = peers_.find(jid, key.fingerprint, {}) != nullptr;
        // A known key takes over the dates from its history entry, because load() is given a
        // complete key. A new one gets the same moment for both dates, and that moment is also
        // what is saved below.
        if (known) {
            const PeerKey* held = peers_.find(jid, key.fingerprint, {});
            key.firstSeen = held->firstSeen;
            key.lastSeen = held->lastSeen;
        } else {
            key.firstSeen = key.lastSeen = now;
        }
        if (!peers_.load(jid, key)) {
            log::warn(TAG, "a stored contact key is held for another contact and was skipped");
            continue;
        }
        // Reached only by keys that were accepted, so an unreadable or refused key does not enter
        // the stored history.
        if (!known) openStore().saveContactKey(jid, localPartOf(jid), key.publicKey, key.fingerprint, now);
    }
}

asio::awaitable<std::string> KeyManager::fingerprintOf(std::string publicKey) {
    auto compute = [&publicKey] { return pgp::fingerprint(publicKey); };
    co_return co_await onCrypto(compute);
}

asio::awaitable<PeerKeyUpdate> KeyManager::registerPeerKey(std::string bareJid, std::string publicKey) {
    // Computed first because it also validates the text: an unreadable key throws here, before
    // anything is held or stored.
    const std::string fingerprint = co_await fingerprintOf(publicKey);
    // Checked after the await above and not before it. From here to the end nothing is awaited, so
    // no other coroutine on the core can register the same key for another contact between the
    // check and the record.
    if (belongsToSomeoneElse(bareJid, fingerprint, {})) {
        throw Error("KeyError", "the published key belongs to someone else");
    }
    const std::int64_t now = nowMs();
    // The same key again (perhaps with new signatures or subkeys) keeps the newer text quietly.
    const PeerKeyUpdate update = peers_.record(bareJid, PeerKey{publicKey, fingerprint}, now);
    openStore().saveContactKey(bareJid, localPartOf(bareJid), std::move(publicKey), fingerprint, now);
    co_return update;
}

asio::awaitable<std::string> KeyManager::encryptTo(std::string peerBareJid, std::string plaintext) {
    if (state_ != KeyState::ready || !sessions_) throw Error("KeyError", "own key not ready");
    const PeerKey* held = peers_.current(peerBareJid);
    if (held == nullptr) throw Error("KeyError", "no key for " + peerBareJid);
    // The pool and the key text are copied before the await. While the crypto thread works,
    // unload() or a restore may replace sessions_, and registerPeerKey() may change the entry that
    // held points to.
    std::shared_ptr<SessionPool> pool = sessions_;
    std::string recipient = held->publicKey;
    auto encrypt = [&pool, &recipient, &plaintext] {
        return pool->withSession(
            [&](pgp::KeySession& session) { return session.encryptSign(recipient, plaintext); });
    };
    co_return co_await onCrypto(encrypt);
}

// The sender's key is passed in, not looked up, so the caller can check an older message against a
// key from pastPeerKey(). As in encryptTo(), the copied pool keeps the sessions alive until the
// work is done.
asio::awaitable<pgp::DecryptedMessage> KeyManager::decrypt(std::string ciphertext,
                                                           std::string senderPublicKey) {
    if (state_ != KeyState::ready || !sessions_) throw Error("KeyError", "own key not ready");
    std::shared_ptr<SessionPool> pool = sessions_;
    auto open = [&pool, &ciphertext, &senderPublicKey] {
        return pool->withSession(
            [&](pgp::KeySession& session) { return session.decryptVerify(ciphertext, senderPublicKey); });
    };
    co_return co_await onCrypto(open);
}

}  // namespace veltra::e2e
