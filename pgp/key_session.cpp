#include "pgp/key_session.hpp"

#include <mutex>
#include <unordered_map>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/base64.hpp"
#include "common/error.hpp"
#include "pgp/operations.hpp"

namespace veltra::pgp {
namespace {

// Peer keys read once per session; the map is dropped when it grows past this.
constexpr std::size_t peerCacheLimit = 256;

// librnp allocates and zeroes large stream buffers for every message. With glibc's default
// trim threshold the freed memory goes back to the system after each message and comes
// back with page faults at the next: two thirds of a decryption's time. Keeping up to this
// much free heap makes a session's messages about three times cheaper.
constexpr int HEAP_TRIM_THRESHOLD_BYTES = 16 * 1024 * 1024;

void keepFreedHeapForMessages() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, HEAP_TRIM_THRESHOLD_BYTES); });
#endif
}

struct PeerKey {
    std::string primaryFingerprint;
    std::string lastSubkeyFingerprint;  // empty: the key has no subkey
};

}  // namespace

struct KeySession::State {
    detail::Ffi ffi;
    detail::Key primary;
    std::vector<detail::Key> unlocked;
    std::vector<std::string> ownSubkeyIds;
    detail::Key senderSubkey;
    std::string fingerprint;
    std::unordered_map<std::string, PeerKey> peers;

    ~State() {
        for (auto& key : unlocked) rnp_key_lock(key.get());
    }

    // Reads a peer's armored key strictly in a scratch context (so a bad key
    // never mixes into the session's keys), then adds it to the session.
    const PeerKey& peer(const std::string& armored) {
        if (auto found = peers.find(armored); found != peers.end()) return found->second;
        PeerKey key;
        {
            detail::Ffi scratch;
            detail::Key primaryKey = detail::readPublicKey(scratch, armored);
            key.primaryFingerprint = detail::fingerprintOf(primaryKey.get());
            if (detail::Key last = detail::lastSubkey(primaryKey.get())) {
                key.lastSubkeyFingerprint = detail::fingerprintOf(last.get());
            }
        }
        const detail::Bytes data = detail::dearmor(armored, detail::ArmorType::publicKey);
        auto input = detail::inputFrom(data);
        detail::check(rnp_import_keys(ffi.get(), input.get(), RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr));
        if (peers.size() >= peerCacheLimit) peers.clear();
        return peers.emplace(armored, std::move(key)).first->second;
    }
};

KeySession::KeySession() {
    keepFreedHeapForMessages();
}

KeySession::~KeySession() {
    reset();
}

void KeySession::unlock(const std::string& secretKey, const std::string& password) {
    std::lock_guard lock(mutex_);
    state_.reset();
    auto state = std::make_unique<State>();
    state->primary = detail::readSecretKey(state->ffi, secretKey);
    detail::check(rnp_key_unlock(state->primary.get(), detail::passphraseText(password)));
    state->unlocked.push_back(
        detail::locateKey(state->ffi.get(), "fingerprint", detail::fingerprintOf(state->primary.get())));
    const std::size_t count = detail::subkeyCount(state->primary.get());
    for (std::size_t i = 0; i < count; ++i) {
        detail::Key subkey = detail::subkeyAt(state->primary.get(), i);
        bool haveSecret = false;
        detail::check(rnp_key_have_secret(subkey.get(), &haveSecret));
        if (!haveSecret) continue;
        detail::check(rnp_key_unlock(subkey.get(), detail::passphraseText(password)));
        state->ownSubkeyIds.push_back(detail::keyIdOf(subkey.get()));
        state->unlocked.push_back(std::move(subkey));
    }
    state->senderSubkey = detail::lastSubkey(state->primary.get());
    state->fingerprint = detail::fingerprintOf(state->primary.get());
    state_ = std::move(state);
}

void KeySession::reset() {
    std::lock_guard lock(mutex_);
    state_.reset();
}

bool KeySession::isUnlocked() const {
    std::lock_guard lock(mutex_);
    return state_ != nullptr;
}

std::string KeySession::fingerprint() const {
    std::lock_guard lock(mutex_);
    return state_ ? state_->fingerprint : std::string();
}

std::string KeySession::encryptSign(const std::string& recipientPublicKey, const std::string& plaintext) {
    std::lock_guard lock(mutex_);
    if (!state_) detail::fail("no unlocked key");
    const PeerKey& recipient = state_->peer(recipientPublicKey);
    if (recipient.lastSubkeyFingerprint.empty()) throw Error(errorName, noEncryptionSubkeyText);
    detail::Key recipientSubkey =
        detail::locateKey(state_->ffi.get(), "fingerprint", recipient.lastSubkeyFingerprint);
    if (!recipientSubkey) detail::fail("recipient key not found");
    const detail::Bytes message =
        detail::encryptSignWith(state_->ffi.get(), state_->primary.get(), recipientSubkey.get(),
                                state_->senderSubkey.get(), plaintext);
    return base64::encode(message.data(), message.size());
}

DecryptedMessage KeySession::decryptVerify(const std::string& ciphertextB64,
                                           const std::string& senderPublicKey) {
    std::lock_guard lock(mutex_);
    if (!state_) detail::fail("no unlocked key");
    const detail::Bytes message = detail::decodeCiphertext(ciphertextB64);
    detail::requireAddressedTo(detail::recipientKeyIds(message), state_->ownSubkeyIds);
    std::string senderFingerprint;
    try {
        senderFingerprint = state_->peer(senderPublicKey).primaryFingerprint;
    } catch (const Error&) {
        // The sender key only informs the signature report.
    }
    return detail::decryptVerifyWith(state_->ffi.get(), message, senderFingerprint);
}

}  // namespace veltra::pgp
