/*
 * Carries out the stateless OpenPGP calls by building a fresh librnp context, reading the armored
 * keys into it and passing live handles to the shared detail functions. Encryption unlocks only
 * the sender's primary key, which signs; decryption unlocks only the subkeys that the message
 * names. Fingerprinting and extracting the public half work without a password. Context, handles
 * and lock guard are locals, and their order matters: the guard comes after the handles so that it
 * locks them while they still exist.
 */
#include "pgp/openpgp.hpp"

#include <algorithm>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "pgp/operations.hpp"

namespace veltra::pgp {
namespace {

// Locks every key of a context before it is destroyed, so unlocked secret
// material is wiped at once.
struct LockOnExit {
    // Borrowed handles: the Key objects that own them must be declared before the guard.
    std::vector<rnp_key_handle_t> keys;
    ~LockOnExit() {
        for (auto* key : keys) rnp_key_lock(key);
    }
};

// Skips subkeys that came with only their public half, since they have nothing to unlock. The
// primary key is not part of the result.
std::vector<detail::Key> secretSubkeys(rnp_key_handle_t primary) {
    std::vector<detail::Key> result;
    const std::size_t count = detail::subkeyCount(primary);
    for (std::size_t i = 0; i < count; ++i) {
        detail::Key subkey = detail::subkeyAt(primary, i);
        bool haveSecret = false;
        detail::check(rnp_key_have_secret(subkey.get(), &haveSecret));
        if (haveSecret) result.push_back(std::move(subkey));
    }
    return result;
}

}  // namespace

std::string encryptSign(const std::string& recipientPublicKey, const std::string& secretKey,
                        const std::string& secretKeyPassword, const std::string& plaintext) {
    detail::Ffi ffi;
    detail::Key recipient = detail::readPublicKey(ffi, recipientPublicKey);
    detail::Key recipientSubkey = detail::lastSubkey(recipient.get());
    detail::Key sender = detail::readSecretKey(ffi, secretKey);
    // Tested only after the secret key is read, so an unreadable secret key is reported ahead of a
    // missing recipient subkey.
    if (!recipientSubkey) throw Error(errorName, noEncryptionSubkeyText);
    detail::Key senderSubkey = detail::lastSubkey(sender.get());
    LockOnExit lock{{sender.get()}};
    detail::check(rnp_key_unlock(sender.get(), detail::passphraseText(secretKeyPassword)));
    const detail::Bytes message = detail::encryptSignWith(ffi.get(), sender.get(), recipientSubkey.get(),
                                                          senderSubkey.get(), plaintext);
    return base64::encode(message.data(), message.size());
}

DecryptedMessage decryptVerifyDetailed(const std::string& secretKey, const std::string& secretKeyPassword,
                                       const std::string& ciphertextB64, const std::string& senderPublicKey) {
    detail::Ffi ffi;
    detail::Key receiver = detail::readSecretKey(ffi, secretKey);
    const detail::Bytes message = detail::decodeCiphertext(ciphertextB64);
    const auto recipients = detail::recipientKeyIds(message);

    // Unlock only the keys the message is addressed to: one derivation.
    auto subkeys = secretSubkeys(receiver.get());
    std::vector<std::string> ownIds;
    for (const auto& subkey : subkeys) ownIds.push_back(detail::keyIdOf(subkey.get()));
    // Runs before any unlocking, so a message for somebody else fails without costing a password
    // derivation.
    detail::requireAddressedTo(recipients, ownIds);
    LockOnExit lock;
    for (std::size_t i = 0; i < subkeys.size(); ++i) {
        // A hidden recipient could be any subkey, so one such entry unlocks them all; otherwise
        // ownIds[i], the ID of subkeys[i], must be listed.
        const bool addressed =
            std::find(recipients.begin(), recipients.end(), ownIds[i]) != recipients.end() ||
            std::find(recipients.begin(), recipients.end(), detail::hiddenRecipient) != recipients.end();
        if (!addressed) continue;
        detail::check(rnp_key_unlock(subkeys[i].get(), detail::passphraseText(secretKeyPassword)));
        lock.keys.push_back(subkeys[i].get());
    }

    std::string senderFingerprint;
    try {
        detail::Ffi scratch;
        // Trial read: readPublicKey imports before it verifies signatures, so a bad key must fail
        // here, outside the context that decrypts.
        detail::readPublicKey(scratch, senderPublicKey);
        senderFingerprint = detail::fingerprintOf(detail::readPublicKey(ffi, senderPublicKey).get());
    } catch (const Error&) {
        // The sender key only informs the signature report.
    }
    return detail::decryptVerifyWith(ffi.get(), message, senderFingerprint);
}

std::string fingerprint(const std::string& publicKey) {
    detail::Ffi ffi;
    return detail::fingerprintOf(detail::readPublicKey(ffi, publicKey).get());
}

PublicKeyOfSecret publicKeyOf(const std::string& secretKey) {
    detail::Ffi ffi;
    detail::Key primary = detail::readSecretKey(ffi, secretKey);
    PublicKeyOfSecret result;
    result.publicKey =
        detail::armor(detail::ArmorType::publicKey, detail::exportKey(primary.get(), RNP_KEY_EXPORT_PUBLIC));
    // Reads the exported armor back in a new context, which applies the full public-key checks to
    // it.
    result.fingerprint = fingerprint(result.publicKey);
    if (result.fingerprint != detail::fingerprintOf(primary.get())) detail::fail("public key does not match");
    return result;
}

}  // namespace veltra::pgp
