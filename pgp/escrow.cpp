/*
 * Seals a secret key's text in a passphrase-encrypted OpenPGP message and opens it again. The
 * three sealing functions funnel into escrowSecretWithPassphrases, which has librnp encrypt the
 * text, checks the packet layout and armors the result. Both unlocking functions end in openBlob,
 * one with the caller's text as it is, the other after deriving a passphrase from the password.
 * Sealing and opening with a password must therefore share the same derivation. Each call builds
 * its own librnp context, so nothing is kept between calls.
 */
#include "pgp/escrow.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "common/hex.hpp"
#include "common/random.hpp"
#include "common/utf8.hpp"
#include "pgp/operations.hpp"

namespace veltra::pgp {
namespace {

using detail::Bytes;
using detail::check;
using detail::fail;

// Fixed by the escrow format: every client derives the same passphrase.
constexpr std::string_view escrowSalt = "msgvault-keywrap-salt-v7";
// Part of the derivation, like the salt: with another count the same password gives another
// passphrase, and existing blobs no longer open with it.
constexpr int escrowIterations = 200'000;
// The number of octets hashed, not of passes. OpenPGP codes it in one byte: 224 is 0xE0, so (16 +
// 0) << (14 + 6) = 16,777,216.
constexpr std::size_t s2kIterations = 16'777'216;  // coded count 224

struct PassphraseContext {
    const std::string* passphrase;
    int requests = 0;
};

// Hands out the passphrase once; librnp would otherwise ask again after a
// wrong one and run the slow derivation again for nothing.
bool providePassphrase(rnp_ffi_t, void* context, rnp_key_handle_t, const char*, char buffer[],
                       std::size_t bufferSize) {
    auto* state = static_cast<PassphraseContext*>(context);
    // The counter lives in the context, so each openBlob call starts afresh with one attempt.
    if (state->requests++ > 0) return false;
    const std::string& passphrase = *state->passphrase;
    // The terminating zero needs room too: a 64-digit passphrase takes 65 bytes. One that does not
    // fit is refused rather than cut short.
    if (passphrase.size() + 1 > bufferSize) return false;
    std::memcpy(buffer, passphrase.c_str(), passphrase.size() + 1);
    return true;
}

std::string openBlob(const std::string& escrowedBlob, const std::string& passphrase) {
    const Bytes message = detail::dearmor(escrowedBlob, detail::ArmorType::message);
    // The packet list is not used; the walk is there to throw on malformed framing or trailing
    // bytes before librnp sees the message.
    detail::walkPackets(message);
    detail::passphraseText(passphrase);
    detail::Ffi ffi;
    PassphraseContext context{&passphrase};
    check(rnp_ffi_set_pass_provider(ffi.get(), providePassphrase, &context));

    auto input = detail::inputFrom(message);
    auto output = detail::memoryOutput();
    rnp_op_verify_t op = nullptr;
    check(rnp_op_verify_create(&op, ffi.get(), input.get(), output.get()));
    // Declared after `output`, so it is destroyed first: the decrypted text is wiped while the
    // output still exists, also when a check below throws.
    struct OpGuard {
        rnp_op_verify_t op;
        rnp_output_t output;
        ~OpGuard() {
            rnp_op_verify_destroy(op);
            detail::wipeOutput(output);
        }
    } guard{op, output.get()};
    check(rnp_op_verify_set_flags(op, RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT));
    check(rnp_op_verify_execute(op));
    detail::RnpString mode;
    bool integrityValid = false;
    check(rnp_op_verify_get_protection_info(op, mode.out(), nullptr, &integrityValid));
    // Decrypted text is handed on only if its integrity protection was present and held.
    if (!integrityValid) fail("escrow blob is not integrity protected");
    rnp_symenc_handle_t used = nullptr;
    check(rnp_op_verify_get_used_symenc(op, &used));
    // A message opened in some other way than with a passphrase leaves this null and is refused.
    if (used == nullptr) fail("escrow blob was not opened with a passphrase");

    Bytes text = detail::outputBytes(output.get());
    if (!utf8::isValid(text)) {
        // The guard wipes librnp's output, not this copy, so both ways out of here wipe it
        // themselves.
        detail::wipe(text);
        fail("escrowed data is not valid UTF-8");
    }
    std::string result(text.begin(), text.end());
    detail::wipe(text);
    return result;
}

}  // namespace

std::string newRecoveryCode() {
    auto bytes = secureRandomBytes(recoveryCodeLength);
    std::string code;
    code.reserve(recoveryCodeLength);
    // 256 is a multiple of 32, so each character stands for exactly 8 byte values and none is
    // favoured; byte 33 gives index 1, "B". 24 characters of 5 bits make 120 random bits. An
    // alphabet of another length would break this.
    for (unsigned char byte : bytes) code += recoveryCodeAlphabet[byte % 32];
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return code;
}

std::string deriveEscrowPassphrase(const std::string& password) {
    std::array<unsigned char, 32> key{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(escrowSalt.data()),
                          static_cast<int>(escrowSalt.size()), escrowIterations, EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1) {
        fail("passphrase derivation failed");
    }
    std::string text = hex::encode(key.data(), key.size());
    // The raw key is wiped once its hex form exists; OPENSSL_cleanse is not optimised away as a
    // plain memset might be.
    OPENSSL_cleanse(key.data(), key.size());
    return text;
}

std::string escrowSecret(const std::string& secretKey, const std::string& recoveryCode,
                         const std::string& password) {
    const detail::SecretText passphrase(deriveEscrowPassphrase(password));
    return escrowSecretWithPassphrase(secretKey, recoveryCode, passphrase.get());
}

std::string escrowSecretWithPassphrase(const std::string& secretKey, const std::string& recoveryCode,
                                       const std::string& escrowPassphrase) {
    return escrowSecretWithPassphrases(secretKey, recoveryCode, {escrowPassphrase});
}

std::string escrowSecretWithPassphrases(const std::string& secretKey, const std::string& recoveryCode,
                                        const std::vector<std::string>& escrowPassphrases) {
    if (escrowPassphrases.empty()) fail("an escrow needs a passphrase");
    // librnp writes a lone passphrase packet without an encrypted session key
    // (the derived key becomes the message key). With a second passphrase it
    // encrypts one session key under each; for a lone passphrase that second
    // packet belongs to a throwaway passphrase and is dropped below.
    const bool withCode = !recoveryCode.empty();
    // True only for one passphrase and no recovery code. Any other accepted input already gives
    // two or more passphrase packets.
    const bool lone = escrowPassphrases.size() == 1 && !withCode;
    const detail::SecretText throwaway(lone ? newUuidV4() + newUuidV4() : std::string());

    detail::Ffi ffi;
    auto input = detail::inputFrom(secretKey);
    auto output = detail::memoryOutput();
    rnp_op_encrypt_t op = nullptr;
    check(rnp_op_encrypt_create(&op, ffi.get(), input.get(), output.get()));
    struct OpGuard {
        rnp_op_encrypt_t op;
        ~OpGuard() { rnp_op_encrypt_destroy(op); }
    } guard{op};
    // Packets are expected in the order the passphrases are added, which puts the real one before
    // the throwaway when `lone` is set.
    for (const auto& passphrase : escrowPassphrases) {
        check(rnp_op_encrypt_add_password(op, detail::passphraseText(passphrase), RNP_ALGNAME_SHA256,
                                          s2kIterations, RNP_ALGNAME_AES_256));
    }
    if (withCode) {
        check(rnp_op_encrypt_add_password(op, detail::passphraseText(recoveryCode), RNP_ALGNAME_SHA256,
                                          s2kIterations, RNP_ALGNAME_AES_256));
    } else if (lone) {
        // Dropped from the output, so the cheapest count serves.
        check(rnp_op_encrypt_add_password(op, throwaway.c_str(), RNP_ALGNAME_SHA256, 1024,
                                          RNP_ALGNAME_AES_256));
    }
    detail::executeWithMessageProfile(op);
    const Bytes message = detail::outputBytes(output.get());

    // One passphrase with a code gives 1 + 1 = 2, a lone one also 2 with its throwaway, and two
    // without a code 2 + 0 = 2. The encrypted data adds one more packet.
    const std::size_t sessionKeys = escrowPassphrases.size() + (withCode || lone ? 1 : 0);
    const auto packets = detail::walkPackets(message);
    if (packets.size() != sessionKeys + 1 || packets.back().tag != detail::tags::seipd) {
        fail("unexpected escrow message layout");
    }
    // The fixed part is 13 bytes: version and cipher (2), S2K type (1), hash (1), salt (8), count
    // (1). Only a longer body carries an encrypted session key, without which the lone packet
    // could not open the data once its neighbour is gone.
    for (std::size_t i = 0; i < sessionKeys; ++i) {
        // Version 4 with an encrypted session key after the S2K specifier.
        if (packets[i].tag != detail::tags::skesk || message[packets[i].bodyStart] != 4 ||
            packets[i].end - packets[i].bodyStart <= 2 + 1 + 1 + 8 + 1) {
            fail("unexpected escrow session key packet");
        }
    }
    if (!lone) return detail::armor(detail::ArmorType::message, message);
    // Packet 0 is the real passphrase, 1 the throwaway, 2 the data. Joining the bytes before
    // packet 1 to those from packet 2 on drops the throwaway; the session key in packet 0 still
    // opens the data.
    Bytes kept(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(packets[1].start));
    kept.insert(kept.end(), message.begin() + static_cast<std::ptrdiff_t>(packets[2].start), message.end());
    return detail::armor(detail::ArmorType::message, kept);
}

// No derivation here: the code must be passed exactly as it was when sealing.
std::string unlockEscrowed(const std::string& escrowedBlob, const std::string& recoveryCode) {
    return openBlob(escrowedBlob, recoveryCode);
}

std::string unlockEscrowedWithPassword(const std::string& escrowedBlob, const std::string& password) {
    const detail::SecretText passphrase(deriveEscrowPassphrase(password));
    return openBlob(escrowedBlob, passphrase.get());
}

}  // namespace veltra::pgp
