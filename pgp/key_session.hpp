#pragma once
// The own key kept unlocked for a session: the key manager unlocks its secret
// key once (one password derivation) and then signs+encrypts and
// decrypts+verifies without deriving again. The messages are exactly those
// of the stateless calls in pgp/openpgp.hpp.
//
// The unlocked key lives only in this object's own librnp context; reset()
// and the destructor lock it (wiping the secret material) and release it.
// Calls on one session are serialised by the session; separate sessions and
// the stateless calls run side by side freely.
//
// The first session raises glibc's heap trim threshold for the process (see
// key_session.cpp): message buffers are then reused instead of being handed
// back to the system after every message.

#include <memory>
#include <mutex>
#include <string>

#include "pgp/openpgp.hpp"

namespace veltra::pgp {

class KeySession {
public:
    KeySession();
    KeySession(const KeySession&) = delete;
    KeySession& operator=(const KeySession&) = delete;
    ~KeySession();

    // Reads the armored secret key and unlocks it with `password`, replacing
    // any key held before. On failure the session holds no key.
    void unlock(const std::string& secretKey, const std::string& password);

    // Locks, wipes and releases the key; the session is empty afterwards.
    void reset();

    bool isUnlocked() const;
    // Fingerprint of the held key's primary key; empty when none is held.
    std::string fingerprint() const;

    // As pgp::encryptSign with the held key as sender. Throws "OpenPGP: no
    // unlocked key" when none is held.
    std::string encryptSign(const std::string& recipientPublicKey, const std::string& plaintext);

    // As pgp::decryptVerifyDetailed with the held key as receiver.
    DecryptedMessage decryptVerify(const std::string& ciphertextB64, const std::string& senderPublicKey);

private:
    struct State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace veltra::pgp
