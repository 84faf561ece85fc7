#pragma once
// KeyManager: the user's own key pair and the peers' public keys for one run.
//
// The own secret key is unlocked once (one password derivation) into one pgp::KeySession
// per crypto thread, so signing, encrypting and decrypting never derive again and a page of
// archived messages decrypts on every crypto thread at once. The password itself is wiped
// when the call that needed it returns; only the escrow passphrase derived from it and
// the key's unlocked form for escrows stay (while a recovery code makes escrows). Nothing secret ever reaches
// a log line or an event.
//
// States: "disabled" (no own key), "locked" (a key is stored, but the password does not
// unlock it: it changed elsewhere; the previous password or the escrow unlocks it again), "ready" (unlocked;
// only then can anything be encrypted or decrypted). Replacing the own key happens only after the new one has
// been unlocked, checked and stored.
//
// Peer keys are held by bare JID with their fingerprints (every key seen: peer_key_history.hpp),
// the current one in the contacts table and all of them in the contact key history. Trust on
// first use: a different key for a peer is reported as a change (the caller makes it visible);
// the same fingerprint changes nothing; a key held for another contact, or the user's own, is
// refused.
//
// Threads: the core thread calls every member; OpenPGP work runs on the crypto executor
// through offload(), never on the core thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "client/e2e/peer_key_history.hpp"
#include "common/error.hpp"
#include "common/offload.hpp"
#include "common/secrets.hpp"
#include "pgp/openpgp.hpp"
#include "store/local_store.hpp"

namespace veltra::e2e {

enum class KeyState { disabled, locked, ready };

// "disabled", "locked", "ready".
std::string_view keyStateName(KeyState state);

// How an escrow blob is opened.
enum class EscrowSecret { recoveryCode, password };

struct RestoreRequest {
    std::string bareJid;
    // The account's password now: the restored key is stored locked with it.
    std::string password;
    std::string blob;
    EscrowSecret secret = EscrowSecret::password;
    std::string recoveryCode;  // with EscrowSecret::recoveryCode
    // The password the blob opens with (EscrowSecret::password) and an older blob's key is
    // locked with, when it is not `password`: the previous one, after a change made elsewhere.
    std::optional<std::string> escrowPassword;
    std::optional<std::string> publishedPublicKey;
    // Only this key is taken: the one held, whose stored copy a changed password locked out.
    std::optional<std::string> requiredFingerprint;
};

// A change of the account password, prepared: nothing stored or held has changed yet.
struct PasswordChange {
    std::string secretKey;  // locked with the new password
    WipedString escrowPassphrase;
    WipedString escrowedKey;  // unlocked, for escrows
    std::string recoveryCode;
    bool newRecoveryCode = false;  // the key had none: its escrow needs one
    std::string bridgingBlob;      // opens with the old password, the new one and the code
    std::string finalBlob;         // opens with the new password and the code
};

class KeyManager {
public:
    // `sessions`: how many OpenPGP operations may run at once (the crypto threads).
    KeyManager(boost::asio::any_io_executor crypto, store::LocalStore& store, std::size_t sessions);
    ~KeyManager();
    KeyManager(const KeyManager&) = delete;
    KeyManager& operator=(const KeyManager&) = delete;

    KeyState state() const { return state_; }
    bool ready() const { return state_ == KeyState::ready; }
    const std::string& ownJid() const { return ownJid_; }
    const std::string& fingerprint() const { return fingerprint_; }
    const std::string& publicKey() const { return publicKey_; }
    // Empty after a restore with the password: then no escrow is made from this key.
    const std::string& recoveryCode() const { return recoveryCode_; }
    // Called after every change of state() or of the own key.
    void onChange(std::function<void()> listener) { changed_ = std::move(listener); }
    // No OpenPGP work starts after this (calls that would need it fail); what runs goes on.
    // For shutting down: close, then join the crypto executor, then stop the core.
    void close();
    // Drops the own key from memory (state "disabled"; the stored row stays) and, with
    // `peers`, the held contact keys.
    void unload(bool peers);

    // ---- own key

    // The stored own-key row of the account, if any.
    boost::asio::awaitable<std::optional<store::KeyRow>> storedKey(std::string bareJid);
    // Makes a stored row the own key: "ready" when the password unlocks it, else "locked"
    // (returns false; the store is not touched). Throws when the row holds no readable key.
    boost::asio::awaitable<bool> loadStored(store::KeyRow row, std::string password);
    // A new key pair and recovery code, stored before they are used. Returns the code.
    boost::asio::awaitable<std::string> createKey(std::string bareJid, std::string password);
    // Restores from an escrow blob. Before anything is stored: the blob must open, the key
    // inside must unlock with the password, and `publishedPublicKey` (when given) must have
    // the same fingerprint — else the key's own public half is used. Throws on any failure,
    // leaving the stored row and the held key as they were.
    // A key escrowed without its password lock is stored locked with the password; an older
    // escrow's key must unlock with `escrowPassword` (else the password) and is locked anew.
    // Without a recovery code (a restore with a previous password) a new one is made, since the
    // escrow must open with the password now; it is returned.
    // Errors: "KeyRestoreError" with the condition "wrong-secret", "key-locked", "unusable-key"
    // or "other-key" (not `requiredFingerprint`).
    boost::asio::awaitable<std::optional<std::string>> restore(RestoreRequest request);
    // A fresh escrow blob of the own key (new session key and salts every time). Throws "no
    // secret key to escrow" without one. The key inside carries no password lock: the blob's
    // own encryption protects it, and either of its secrets alone then gives a usable key.
    boost::asio::awaitable<std::string> escrowBlob();

    // ---- password changes (key_password.cpp)

    // The "locked" own key after the password was changed elsewhere: `previousPassword` must
    // unlock it; it is stored locked with `password` and becomes ready. A key without a recovery
    // code gets a new one (returned): its escrow must open with the new password. Throws
    // "KeyError" with the condition "wrong-previous-password".
    boost::asio::awaitable<std::optional<std::string>> relockWithPrevious(std::string previousPassword,
                                                                          std::string password);
    // The ready key locked with `newPassword`, and the escrows for the change. Throws
    // "KeyError" "own key not ready", or with the condition "wrong-password".
    boost::asio::awaitable<PasswordChange> preparePasswordChange(std::string currentPassword,
                                                                 std::string newPassword);
    // Stores and holds a prepared change (the key still unlocked as before).
    boost::asio::awaitable<void> commitPasswordChange(PasswordChange change);
    // A new recovery code and an escrow that opens with it and the password (not with the old
    // code); nothing is stored: commitRecoveryCode() after the escrow is up.
    struct RecoveryCodeChange {
        std::string recoveryCode;
        std::string blob;
    };
    boost::asio::awaitable<RecoveryCodeChange> prepareRecoveryCode(std::string password);
    boost::asio::awaitable<void> commitRecoveryCode(std::string recoveryCode, std::string password);

    // ---- peers

    // The peer's current key (the one to encrypt to).
    std::optional<PeerKey> peerKey(const std::string& bareJid) const;
    // Any key ever held for the peer with this fingerprint, or else this key id.
    std::optional<PeerKey> pastPeerKey(const std::string& bareJid, std::string_view fingerprint,
                                       std::string_view keyId) const;
    // Whether the key (fingerprint, or else key id) is the user's own or held for a contact
    // other than `bareJid`.
    bool belongsToSomeoneElse(const std::string& bareJid, std::string_view fingerprint,
                              std::string_view keyId) const;
    // Holds the keys stored with the contacts and their key history (unreadable ones are
    // skipped with a log line).
    boost::asio::awaitable<void> preloadPeerKeys();
    // Holds a fetched key (trust on first use) and stores it. Throws when the text is no valid
    // public key, or the key is the user's own or held for another contact.
    boost::asio::awaitable<PeerKeyUpdate> registerPeerKey(std::string bareJid, std::string publicKey);
    boost::asio::awaitable<std::string> fingerprintOf(std::string publicKey);

    // ---- messages

    // Signed with the own key, encrypted to the peer's held key and the own key. Throws "no
    // key for <jid>" when none is held, "own key not ready" when not ready.
    boost::asio::awaitable<std::string> encryptTo(std::string peerBareJid, std::string plaintext);
    // Decrypts with the own key and reports the signature against `senderPublicKey`.
    // Throws (OpenPGP errors, "own key not ready").
    boost::asio::awaitable<pgp::DecryptedMessage> decrypt(std::string ciphertext,
                                                          std::string senderPublicKey);

private:
    class SessionPool;

    // The one way work reaches the crypto executor, refused once closed.
    template <typename Work>
    boost::asio::awaitable<std::invoke_result_t<Work&>> onCrypto(Work& work) {
        if (*closed_) throw Error("KeyError", "the key manager is closed");
        co_return co_await offload(crypto_, work);
    }

    // The store, only while open: a coroutine resumed after close() may outlive the store.
    store::LocalStore& openStore() {
        if (*closed_) throw Error("KeyError", "the key manager is closed");
        return store_;
    }

    boost::asio::awaitable<std::shared_ptr<SessionPool>> unlockedPool(std::string secretKey,
                                                                      std::string password);
    void setState(KeyState state);
    boost::asio::awaitable<WipedString> escrowPassphraseFor(const std::string& recoveryCode,
                                                            const std::string& password);
    // The key without its lock, for escrows: only while a recovery code makes them.
    boost::asio::awaitable<WipedString> escrowedKeyFor(const std::string& recoveryCode,
                                                       const std::string& secretKey,
                                                       const std::string& password);
    boost::asio::awaitable<void> saveOwnRow(const std::string& secretKey, const std::string& recoveryCode);

    boost::asio::any_io_executor crypto_;
    store::LocalStore& store_;
    std::size_t sessionCount_;
    std::shared_ptr<SessionPool> sessions_;  // the unlocked own key, when ready
    std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);

    KeyState state_ = KeyState::disabled;
    std::string ownJid_;
    std::string secretKey_;
    WipedString escrowPassphrase_;
    WipedString escrowedKey_;
    std::string publicKey_;
    std::string fingerprint_;
    std::string recoveryCode_;
    PeerKeyHistory peers_;
    std::function<void()> changed_;
};

}  // namespace veltra::e2e
