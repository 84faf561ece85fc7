/*
 * Turns armored keys and base64 ciphertexts into checked librnp objects, and runs the encrypt and
 * decrypt operations on them. A key block is dearmored, its packet sequence checked, then imported
 * into the caller's FFI object, and the primary key's handle is returned. Self-signatures and
 * subkey bindings are verified through the same handle. For decryption, the ciphertext is decoded,
 * its recipient ids can be compared with one's own, and the decrypting step returns the text
 * together with a verdict on the signatures. Problems surface as exceptions, so owning wrappers,
 * guards and wipes release handles and clear secret buffers on the way out.
 */
#include "pgp/operations.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/hex.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace veltra::pgp::detail {
namespace {

// How far ahead of ours a sender's clock may run. librnp calls a signature made in the future
// expired; one made within this much of now is taken as made now.
constexpr std::int64_t MAX_CLOCK_AHEAD_SECONDS = 24 * 60 * 60;

// The verification status with a signer's clock that runs ahead forgiven (within the limit).
rnp_result_t forgivingClockSkew(rnp_op_verify_signature_t signature, rnp_result_t status) {
    // Only the expired status is reconsidered; every other result, good or bad, is handed back
    // untouched.
    if (status != RNP_ERROR_SIGNATURE_EXPIRED) return status;
    // If the times cannot be read, the status librnp gave stands.
    std::uint32_t created = 0;
    std::uint32_t expires = 0;
    if (rnp_op_verify_signature_get_times(signature, &created, &expires) != RNP_SUCCESS) return status;
    const std::int64_t now = std::time(nullptr);
    // Both sides are widened to signed 64 bits, so a creation time in the past gives a negative
    // number instead of wrapping. With now = 1,000,000, created = 1,000,090 gives ahead = 90,
    // which is forgiven; created = 999,995 gives -5, so that signature stays expired; created =
    // 1,086,401 gives 86,401, one second over the limit, and stays expired too.
    const std::int64_t ahead = static_cast<std::int64_t>(created) - now;
    if (ahead <= 0 || ahead > MAX_CLOCK_AHEAD_SECONDS) return status;
    // A signature that also carries an expiry is judged as if made now.
    if (expires != 0 && now >= static_cast<std::int64_t>(created) + expires) return status;
    log::debug("pgp", "a signature was made " + std::to_string(ahead) +
                          " s in our future: the sender's clock differs from ours");
    return RNP_SUCCESS;
}

// The packet layout a key block may have: the first packet must carry primaryTag, and each later
// one a tag from allowedAfter. Order and repetition among the later packets are not checked here.
struct KeyShape {
    int primaryTag;
    std::set<int> allowedAfter;
};

// Framing checks librnp leaves to us: one key, of the right kind, and no
// bytes after it.
void checkKeyPackets(const Bytes& data, const KeyShape& shape) {
    const auto packets = walkPackets(data);
    if (packets.empty() || packets.front().tag != shape.primaryTag) fail("not a transferable key");
    for (std::size_t i = 1; i < packets.size(); ++i) {
        const int tag = packets[i].tag;
        // Tested before the allowed set so that a second key gets its own message. Tags 6, 13, 2,
        // 14, 2 (public key, User ID, signature, subkey, signature) pass; 6, 13, 2, 6 stops at
        // index 3. Either kind of primary counts, so a public key inside a secret key block is
        // refused as well.
        if (tag == tags::publicKey || tag == tags::secretKey) fail("more than one key in the key block");
        if (!shape.allowedAfter.contains(tag)) fail("unexpected packet in the key block");
    }
    // OpenPGP allows partial body lengths only for data packets, so a key packet framed that way
    // is malformed.
    for (const auto& packet : packets) {
        if (packet.partialBody) fail("malformed packet framing");
    }
}

// Imports the block and finds its primary key by asking librnp which keys the import touched, then
// looking each one up by fingerprint. The handle returned belongs to the caller and refers to
// `ffi`, which must outlive it.
Key importOneKey(const Ffi& ffi, const Bytes& data, std::uint32_t flags) {
    auto input = inputFrom(data);
    RnpString results;
    check(rnp_import_keys(ffi.get(), input.get(), flags, results.out()));
    // With exceptions turned off, the parser reports bad JSON as a discarded value, which the next
    // line turns into this module's own error.
    const auto json = nlohmann::json::parse(results.str(), nullptr, false);
    if (json.is_discarded() || !json.contains("keys") || !json["keys"].is_array()) fail("key import failed");
    Key primary;
    for (const auto& entry : json["keys"]) {
        // Subkeys are listed here next to primaries. Entries without a usable fingerprint, or
        // whose key cannot be located, are passed over; if that leaves no primary, the check after
        // the loop fails.
        if (!entry.contains("fingerprint") || !entry["fingerprint"].is_string()) continue;
        Key key = locateKey(ffi.get(), "fingerprint", entry["fingerprint"].get<std::string>());
        if (!key) continue;
        bool isPrimary = false;
        check(rnp_key_is_primary(key.get(), &isPrimary));
        if (!isPrimary) continue;
        if (primary) fail("more than one key in the key block");
        primary = std::move(key);
    }
    if (!primary) fail("no primary key in the key block");
    return primary;
}

// A signature may name its issuer by key id, by fingerprint, or both, so a match on either is
// enough. The signature's hex is lowered before comparing, so both arguments must already be lower
// case.
bool signedByPrimary(rnp_signature_handle_t signature, const std::string& primaryKeyId,
                     const std::string& primaryFingerprint) {
    RnpString keyId;
    if (rnp_signature_get_keyid(signature, keyId.out()) == RNP_SUCCESS &&
        hex::lowerCase(keyId.str()) == primaryKeyId) {
        return true;
    }
    RnpString fingerprint;
    return rnp_signature_get_key_fprint(signature, fingerprint.out()) == RNP_SUCCESS &&
           hex::lowerCase(fingerprint.str()) == primaryFingerprint;
}

// Every self-made signature in `count`/`at` must verify; returns how many did.
template <typename Owner, typename Count, typename At>
std::size_t checkSelfSignatures(Owner owner, Count countOf, At signatureAt, const std::string& primaryKeyId,
                                const std::string& primaryFingerprint) {
    std::size_t count = 0;
    check(countOf(owner, &count));
    std::size_t valid = 0;
    for (std::size_t i = 0; i < count; ++i) {
        rnp_signature_handle_t raw = nullptr;
        check(signatureAt(owner, i, &raw));
        Signature signature(raw);
        // Certifications made by other people's keys are skipped, neither counted nor able to make
        // the key fail.
        if (!signedByPrimary(signature.get(), primaryKeyId, primaryFingerprint)) continue;
        const rnp_result_t result = rnp_signature_is_valid(signature.get(), 0);
        // One bad self-signature rejects the whole key, even when others on the same object are
        // good. The returned count lets the caller insist on at least one.
        if (result != RNP_SUCCESS) fail(std::string("bad self-signature: ") + rnp_result_to_string(result));
        ++valid;
    }
    return valid;
}

// The characters trimmed around a ciphertext. The range in the default branch covers the
// typographic spaces U+2000 to U+200A; the zero-width space U+200B lies just outside it and stops
// the trimming.
bool isUnicodeSpace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        // The byte order mark is not white space in Unicode, but saved or pasted text can start
        // with it.
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Returns a view into the caller's buffer, so that buffer must outlive the result. Text made only
// of white space comes back empty.
std::string_view trimUnicodeSpace(std::string_view text) {
    // Leading.
    for (;;) {
        char32_t c = 0;
        const std::size_t length = text.empty() ? 0 : utf8::decodeAt(text, 0, c);
        if (length == 0 || !isUnicodeSpace(c)) break;
        text.remove_prefix(length);
    }
    // Trailing: step back over continuation bytes to the lead byte.
    while (!text.empty()) {
        // U+3000 is stored as E3 80 80: from the last byte, start moves back twice to E3, and the
        // decoded length of 3 reaches the end exactly. The bound of four bytes is the longest
        // UTF-8 sequence.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               text.size() - start < 4) {
            --start;
        }
        char32_t c = 0;
        const std::size_t length = utf8::decodeAt(text, start, c);
        // The length test stops on stray continuation bytes. For 41 20 80, start lands on the
        // space at 1 with length 1, and 1 + 1 is not 3, so nothing is removed.
        if (length == 0 || start + length != text.size() || !isUnicodeSpace(c)) break;
        text.remove_suffix(length);
    }
    return text;
}

}  // namespace

// The framing is checked before librnp sees the data, and the signatures after the import, because
// verifying them needs the key handles.
Key readPublicKey(const Ffi& ffi, std::string_view armored) {
    const Bytes data = dearmor(armored, ArmorType::publicKey);
    checkKeyPackets(data,
                    {tags::publicKey,
                     {tags::signature, tags::userId, tags::userAttribute, tags::publicSubkey, tags::trust}});
    Key primary = importOneKey(ffi, data, RNP_LOAD_SAVE_PUBLIC_KEYS);
    verifySelfSignatures(primary.get());
    return primary;
}

// The dearmored bytes hold the secret packets, so both the normal return and the catch block wipe
// them.
Key readSecretKey(const Ffi& ffi, std::string_view armored) {
    Bytes data = dearmor(armored, ArmorType::privateKey);
    try {
        checkKeyPackets(data, {tags::secretKey,
                               {tags::signature, tags::userId, tags::userAttribute, tags::secretSubkey,
                                tags::publicSubkey, tags::trust}});
        Key primary = importOneKey(ffi, data, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS);
        // A block can have the right framing and still yield a primary key without secret
        // material, so librnp is asked directly.
        bool haveSecret = false;
        check(rnp_key_have_secret(primary.get(), &haveSecret));
        if (!haveSecret) fail("no secret key material");
        wipe(data);
        return primary;
    } catch (...) {
        wipe(data);
        throw;
    }
}

// The output's own buffer is wiped once copied. The returned bytes belong to the caller, who must
// wipe them when `flags` asked for the secret key.
Bytes exportKey(rnp_key_handle_t key, std::uint32_t flags) {
    auto output = memoryOutput();
    check(rnp_key_export(key, output.get(), flags | RNP_KEY_EXPORT_SUBKEYS));
    Bytes bytes = outputBytes(output.get());
    wipeOutput(output.get());
    return bytes;
}

void verifySelfSignatures(rnp_key_handle_t primary) {
    const std::string keyId = keyIdOf(primary);
    const std::string primaryFingerprint = fingerprintOf(primary);
    // Direct-key self-signatures, if any.
    checkSelfSignatures(primary, rnp_key_get_signature_count, rnp_key_get_signature_at, keyId,
                        primaryFingerprint);
    // The count of direct-key signatures is ignored because a key may have none. User IDs are
    // stricter: there must be at least one, and each needs a self-certification.
    std::size_t uidCount = 0;
    check(rnp_key_get_uid_count(primary, &uidCount));
    if (uidCount == 0) fail("key has no User ID");
    for (std::size_t i = 0; i < uidCount; ++i) {
        rnp_uid_handle_t raw = nullptr;
        check(rnp_key_get_uid_handle_at(primary, i, &raw));
        Uid uid(raw);
        if (checkSelfSignatures(uid.get(), rnp_uid_get_signature_count, rnp_uid_get_signature_at, keyId,
                                primaryFingerprint) == 0) {
            fail("User ID without self-certification");
        }
    }
    // A key without subkeys passes; each subkey that is present must be bound by the primary.
    const std::size_t subkeys = subkeyCount(primary);
    for (std::size_t i = 0; i < subkeys; ++i) {
        Key subkey = subkeyAt(primary, i);
        if (checkSelfSignatures(subkey.get(), rnp_key_get_signature_count, rnp_key_get_signature_at, keyId,
                                primaryFingerprint) == 0) {
            fail("subkey without binding signature");
        }
    }
}

Key lastSubkey(rnp_key_handle_t primary) {
    const std::size_t count = subkeyCount(primary);
    // Returning early also keeps count - 1 from wrapping round at zero. With three subkeys the
    // result is index 2; callers must test for null.
    if (count == 0) return Key();
    return subkeyAt(primary, count - 1);
}

// The input reads `plaintext` in place, so the view must stay valid for the whole call. The signer
// must be unlocked beforehand, as no password is handled here.
Bytes encryptSignWith(rnp_ffi_t ffi, rnp_key_handle_t signer, rnp_key_handle_t recipientSubkey,
                      rnp_key_handle_t senderSubkey, std::string_view plaintext) {
    auto input = inputFrom(plaintext);
    auto output = memoryOutput();
    rnp_op_encrypt_t op = nullptr;
    check(rnp_op_encrypt_create(&op, ffi, input.get(), output.get()));
    // Declared after input and output, so it is destroyed first: the operation goes while the
    // streams it refers to still exist.
    struct OpGuard {
        rnp_op_encrypt_t op;
        ~OpGuard() { rnp_op_encrypt_destroy(op); }
    } guard{op};
    check(rnp_op_encrypt_add_recipient(op, recipientSubkey));
    // Without a sender subkey, the message is encrypted to the recipient alone and the sender
    // cannot read it back.
    if (senderSubkey != nullptr) check(rnp_op_encrypt_add_recipient(op, senderSubkey));
    check(rnp_op_encrypt_add_signature(op, signer, nullptr));
    check(rnp_op_encrypt_set_hash(op, RNP_ALGNAME_SHA256));
    // This runs the operation, so recipients, signer and hash must all be set by now.
    executeWithMessageProfile(op);
    return outputBytes(output.get());
}

Bytes decodeCiphertext(std::string_view text) {
    auto decoded = base64::decode(trimUnicodeSpace(text));
    if (!decoded) fail("invalid base64 ciphertext");
    if (decoded->empty()) fail("empty ciphertext");
    return Bytes(decoded->begin(), decoded->end());
}

std::vector<std::string> recipientKeyIds(const Bytes& message) {
    std::vector<std::string> ids;
    for (const auto& packet : walkPackets(message)) {
        if (packet.tag != tags::pkesk) continue;
        // A version 3 packet body starts with the version byte and the 8-byte key id, hence the
        // minimum of 9. With bodyStart = 2, byte 2 must be 3 and bytes 3 to 10 are the id. Packets
        // of another shape are left out, not refused.
        if (packet.partialBody || packet.end - packet.bodyStart < 9 || message[packet.bodyStart] != 3)
            continue;
        ids.push_back(hex::encode(message.data() + packet.bodyStart + 1, 8));
    }
    return ids;
}

// Ids are compared as text, so ownKeyIds must be lower-case hex of the same 16 digits.
void requireAddressedTo(const std::vector<std::string>& recipients,
                        const std::vector<std::string>& ownKeyIds) {
    for (const auto& id : recipients) {
        // A hidden recipient could be anyone, so the message is let through and the decryption
        // itself gives the answer.
        if (id == hiddenRecipient) return;
        if (std::find(ownKeyIds.begin(), ownKeyIds.end(), id) != ownKeyIds.end()) return;
    }
    // Also reached when `recipients` is empty. The separate error kind lets callers tell this case
    // from other failures.
    throw Error(ErrorKind::notEncryptedToOwnKey, "OpenPGPError",
                "OpenPGP: missing key: the message is not encrypted to this key");
}

namespace {

// The key id a signature names as its issuer, whether or not its key is known here.
std::string issuerKeyId(rnp_op_verify_signature_t signature) {
    rnp_signature_handle_t raw = nullptr;
    // The id is only reported, so a failure to read it gives an empty string instead of failing
    // the decryption.
    if (rnp_op_verify_signature_get_handle(signature, &raw) != RNP_SUCCESS || raw == nullptr) return {};
    Signature handle(raw);
    RnpString keyId;
    if (rnp_signature_get_keyid(handle.get(), keyId.out()) != RNP_SUCCESS) return {};
    return hex::lowerCase(keyId.str());
}

}  // namespace

// Decrypts first, then judges protection, signatures and text encoding, in that order. A bad or
// missing signature only changes the verdict; missing encryption, missing integrity protection or
// text that is not UTF-8 throws.
DecryptedMessage decryptVerifyWith(rnp_ffi_t ffi, const Bytes& message,
                                   const std::string& senderFingerprint) {
    auto input = inputFrom(message);
    auto output = memoryOutput();
    rnp_op_verify_t op = nullptr;
    check(rnp_op_verify_create(&op, ffi, input.get(), output.get()));
    // The destructor runs on every exit, before `output` itself is freed, so the plaintext in
    // librnp's buffer is wiped even when a later check throws.
    struct OpGuard {
        rnp_op_verify_t op;
        rnp_output_t output;
        ~OpGuard() {
            rnp_op_verify_destroy(op);
            wipeOutput(output);
        }
    } guard{op, output.get()};
    // The plaintext must not depend on the sender key; signatures are
    // reported, not enforced.
    check(rnp_op_verify_set_flags(op, RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT));
    check(rnp_op_verify_execute(op));

    RnpString mode;
    bool integrityValid = false;
    check(rnp_op_verify_get_protection_info(op, mode.out(), nullptr, &integrityValid));
    // The verify operation also accepts messages that are merely signed; this keeps one from
    // passing as a decrypted message.
    if (mode.str() == "none") fail("message is not encrypted");
    if (!integrityValid) fail("message is not integrity protected");

    DecryptedMessage result;
    std::size_t signatureCount = 0;
    check(rnp_op_verify_get_signature_count(op, &signatureCount));
    bool sawOther = false;
    for (std::size_t i = 0; i < signatureCount; ++i) {
        rnp_op_verify_signature_t signature = nullptr;
        check(rnp_op_verify_get_signature_at(op, i, &signature));
        const rnp_result_t status =
            forgivingClockSkew(signature, rnp_op_verify_signature_get_status(signature));
        rnp_key_handle_t rawKey = nullptr;
        std::string signerPrimary;
        // A signer whose key is not in `ffi` leaves signerPrimary empty. One who signed with a
        // subkey is traced to its primary, because senderFingerprint names a primary key.
        if (rnp_op_verify_signature_get_key(signature, &rawKey) == RNP_SUCCESS && rawKey != nullptr) {
            Key key(rawKey);
            bool isPrimary = true;
            check(rnp_key_is_primary(key.get(), &isPrimary));
            if (isPrimary) {
                signerPrimary = fingerprintOf(key.get());
            } else {
                RnpString primaryFingerprint;
                if (rnp_key_get_primary_fprint(key.get(), primaryFingerprint.out()) == RNP_SUCCESS) {
                    signerPrimary = hex::lowerCase(primaryFingerprint.str());
                }
            }
        }
        const std::string issuer = issuerKeyId(signature);
        // The first test matters when no sender key was given: an unknown signer is empty too, and
        // the two would otherwise compare equal.
        if (!senderFingerprint.empty() && signerPrimary == senderFingerprint) {
            result.signerFingerprint = signerPrimary;
            result.signerKeyId = issuer;
            result.signature = status == RNP_SUCCESS ? SignatureCheck::valid : SignatureCheck::invalid;
            // A failing signature by the sender is final: valid followed by invalid ends as
            // invalid. After a valid one the loop goes on, so that a later failure can still be
            // found.
            if (status != RNP_SUCCESS) break;
        } else {
            // Another signer's details are kept only while the fields are empty, so they never
            // replace the sender's; the branch above overwrites them if the sender's signature
            // comes later.
            sawOther = true;
            if (result.signerFingerprint.empty()) result.signerFingerprint = signerPrimary;
            if (result.signerKeyId.empty()) result.signerKeyId = issuer;
        }
    }
    // `none` survives only when the loop met no signature at all.
    if (result.signature == SignatureCheck::none && sawOther) result.signature = SignatureCheck::otherSigner;

    Bytes plaintext = outputBytes(output.get());
    // The result is handed on as text, so other bytes are refused, and the copy is wiped before
    // the throw.
    if (!utf8::isValid(plaintext)) {
        wipe(plaintext);
        fail("decrypted data is not valid UTF-8");
    }
    result.plaintext.assign(plaintext.begin(), plaintext.end());
    wipe(plaintext);
    return result;
}

}  // namespace veltra::pgp::detail
