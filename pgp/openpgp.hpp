#pragma once
// The OpenPGP service: key generation, sign+encrypt, decrypt+verify and
// fingerprints over armored keys and base64 ciphertexts. Every call is
// stateless and self-contained (its own librnp context), so calls may run on
// any thread, side by side. Failures throw veltra::Error named "OpenPGPError"
// whose text is "OpenPGP: " followed by the cause; the one exception is
// "recipient key has no encryption subkey".
//
// For repeated use of one's own key, see pgp/key_session.hpp, which keeps the
// key unlocked instead of running the password derivation on every call.

#include <string>

namespace veltra::pgp {

inline constexpr const char* errorName = "OpenPGPError";
inline constexpr const char* noEncryptionSubkeyText = "recipient key has no encryption subkey";

// The key-generation result; the host serializes it as
// {"public_key", "private_key", "fingerprint"} in that order.
struct GeneratedKey {
    std::string publicKey;    // armored public key
    std::string privateKey;   // armored secret key, locked with the password
    std::string fingerprint;  // 40 lower-case hex digits
};

// An Ed25519 primary key (certify, sign) with one Curve25519 encryption
// subkey, no expiry, User ID `userId`, secret parts locked with `password`
// (AES-256, iterated and salted SHA-256 S2K, 16,777,216 octets).
GeneratedKey generateKey(const std::string& userId, const std::string& password);

// Signs `plaintext` with the sender's primary key and encrypts it to the
// recipient's last subkey and the sender's own last subkey. Returns the
// binary message in base64 (one line).
std::string encryptSign(const std::string& recipientPublicKey, const std::string& secretKey,
                        const std::string& secretKeyPassword, const std::string& plaintext);

// How the signature of a decrypted message relates to the sender key given.
enum class SignatureCheck {
    valid,        // a valid signature by the given sender key
    invalid,      // a signature by the given sender key that does not verify
    otherSigner,  // signed, but not by the given sender key (or that key was unreadable)
    none,         // no signature at all
};

struct DecryptedMessage {
    std::string plaintext;
    SignatureCheck signature = SignatureCheck::none;
    std::string signerFingerprint;  // primary-key fingerprint of the signer when librnp knew it
    std::string signerKeyId;        // the issuer key id of that signature (16 lower-case hex digits)
};

// Decrypts a base64 ciphertext (white space around it is ignored) with the
// receiver's secret key. The plaintext does not depend on `senderPublicKey`;
// the signature outcome is reported beside it.
DecryptedMessage decryptVerifyDetailed(const std::string& secretKey, const std::string& secretKeyPassword,
                                       const std::string& ciphertextB64, const std::string& senderPublicKey);

// The host command's form: the plaintext only.
inline std::string decryptVerify(const std::string& secretKey, const std::string& secretKeyPassword,
                                 const std::string& ciphertextB64, const std::string& senderPublicKey) {
    return decryptVerifyDetailed(secretKey, secretKeyPassword, ciphertextB64, senderPublicKey).plaintext;
}

// The primary-key fingerprint of an armored public key whose self-signatures
// and subkey bindings all verify.
std::string fingerprint(const std::string& publicKey);

struct PublicKeyOfSecret {
    std::string publicKey;    // armored
    std::string fingerprint;  // of its primary key
};

// The public half of an armored secret key (no password needed), read back
// like any public key: its self-signatures and subkey bindings must verify.
PublicKeyOfSecret publicKeyOf(const std::string& secretKey);

}  // namespace veltra::pgp
