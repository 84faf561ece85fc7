/*
 * Parses minisign public keys and signatures and checks messages against them with OpenSSL's
 * Ed25519. Text enters through parsePublicKey or parseSignature, which accept a plain file or one
 * wrapped in base64 and return either a value or an error text. Verification goes through
 * MessageVerifier: construct it, pass the message to update() in pieces, then call finish() once.
 * The verify and verifyFile functions are wrappers around that sequence. An error during hashing
 * or buffering is remembered and reported by finish(), and the trusted comment is handed out only
 * after both signatures have passed.
 */
#include "host/update/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "common/base64.hpp"

namespace veltra::host::minisign {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
// The trailing space belongs to the prefix: it is cut off with it, and the global signature covers
// just the text that follows.
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Both blobs start with a two-byte algorithm tag, followed by the key id and then the raw key or
// signature.
constexpr std::size_t KEY_BLOB_SIZE = 2 + KEY_ID_SIZE + PUBLIC_KEY_SIZE;
constexpr std::size_t SIGNATURE_BLOB_SIZE = 2 + KEY_ID_SIZE + SIGNATURE_SIZE;
constexpr std::size_t READ_CHUNK_SIZE = 64 * 1024;

// The views point into the text given to splitLines, which must outlive them. Lines are meaningful
// only while error is empty.
struct Lines {
    std::vector<std::string_view> lines;
    std::string error;
};

// Splits on LF; a CR is tolerated only as part of a CRLF ending, NUL never. Trailing empty
// lines are dropped.
Lines splitLines(std::string_view text) {
    Lines result;
    if (text.find('\0') != std::string_view::npos) {
        result.error = "contains a NUL byte";
        return result;
    }
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Removes one CR at most, so a line ending in two of them still fails the check below.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) {
            result.error = "contains a stray carriage return";
            return result;
        }
        result.lines.push_back(line);
    }
    while (!result.lines.empty() && result.lines.back().empty()) result.lines.pop_back();
    return result;
}

std::string_view trimLineEnd(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The whole file base64-encoded once, as configuration and manifests carry it.
std::optional<std::string> unwrapBase64File(std::string_view text) {
    // A bare key line is valid base64 too, but its bytes do not start with the comment prefix. It
    // therefore yields nullopt here, and parsePublicKey goes on to read it as a key line.
    auto bytes = base64::decode(trimLineEnd(text));
    if (!bytes) return std::nullopt;
    std::string decoded(bytes->begin(), bytes->end());
    if (!startsWith(decoded, UNTRUSTED_PREFIX)) return std::nullopt;
    return decoded;
}

struct EvpKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool ed25519Verify(const PublicKey& key, std::span<const unsigned char> signature,
                   std::span<const unsigned char> message) {
    std::unique_ptr<EVP_PKEY, EvpKeyDeleter> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, EvpContextDeleter> context(EVP_MD_CTX_new());
    if (!publicKey || !context) return false;
    // Ed25519 does its hashing internally, so no digest is named here; naming one makes OpenSSL
    // refuse the setup.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
    // The result can be 0 or negative on failure, so only an exact 1 counts as a match.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

Parsed<PublicKey> keyError(std::string text) {
    return {std::nullopt, "public key: " + std::move(text)};
}
Parsed<Signature> signatureError(std::string text) {
    return {std::nullopt, "signature file: " + std::move(text)};
}

Parsed<PublicKey> parseKeyLine(std::string_view line) {
    const auto blob = base64::decode(line);
    if (!blob) return keyError("the key line is not valid base64");
    if (blob->size() != KEY_BLOB_SIZE) return keyError("the key has the wrong length");
    // The length check above guarantees that both tag bytes exist and that the copies below stay
    // inside the blob.
    if ((*blob)[0] != 'E' || (*blob)[1] != 'd') return keyError("the key is not an Ed25519 key");
    PublicKey key;
    std::copy_n(blob->begin() + 2, KEY_ID_SIZE, key.keyId.begin());
    std::copy_n(blob->begin() + 2 + KEY_ID_SIZE, PUBLIC_KEY_SIZE, key.key.begin());
    return {key, {}};
}

// The comment prefix is not checked here; parsePublicKey calls this only with text that starts
// with it.
Parsed<PublicKey> parseKeyFile(std::string_view text) {
    const auto split = splitLines(text);
    if (!split.error.empty()) return keyError(split.error);
    if (split.lines.size() != 2) return keyError("expected a comment line and a key line");
    if (split.lines[0].size() > MAX_COMMENT_LINE_SIZE) return keyError("the comment line is too long");
    return parseKeyLine(split.lines[1]);
}

Parsed<Signature> parseSignatureFile(std::string_view text) {
    const auto split = splitLines(text);
    if (!split.error.empty()) return signatureError(split.error);
    const auto& lines = split.lines;
    if (lines.empty() || !startsWith(lines[0], UNTRUSTED_PREFIX))
        return signatureError("the first line is not an untrusted comment");
    // The size test comes first, so lines[2] is not read when the file is shorter. The checks run
    // in line order, so the error names the first part that is missing.
    if (lines.size() < 3 || !startsWith(lines[2], TRUSTED_PREFIX))
        return signatureError("the trusted comment line is missing");
    if (lines.size() < 4) return signatureError("the global signature line is missing");
    if (lines.size() > 4) return signatureError("unexpected lines after the global signature");
    if (lines[0].size() > MAX_COMMENT_LINE_SIZE || lines[2].size() > MAX_COMMENT_LINE_SIZE)
        return signatureError("a comment line is too long");

    const auto blob = base64::decode(lines[1]);
    if (!blob) return signatureError("the signature line is not valid base64");
    if (blob->size() != SIGNATURE_BLOB_SIZE) return signatureError("the signature has the wrong length");
    Signature signature;
    // The tag decides what was signed: "ED" means the BLAKE2b-512 hash of the message, "Ed" the
    // message itself. The case of the second letter is the whole difference.
    if ((*blob)[0] == 'E' && (*blob)[1] == 'D') {
        signature.prehashed = true;
    } else if ((*blob)[0] == 'E' && (*blob)[1] == 'd') {
        signature.prehashed = false;
    } else {
        return signatureError("unknown signature algorithm");
    }
    std::copy_n(blob->begin() + 2, KEY_ID_SIZE, signature.keyId.begin());
    std::copy_n(blob->begin() + 2 + KEY_ID_SIZE, SIGNATURE_SIZE, signature.signature.begin());
    signature.trustedComment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));

    const auto global = base64::decode(lines[3]);
    if (!global) return signatureError("the global signature line is not valid base64");
    if (global->size() != SIGNATURE_SIZE) return signatureError("the global signature has the wrong length");
    std::copy_n(global->begin(), SIGNATURE_SIZE, signature.globalSignature.begin());
    return {std::move(signature), {}};
}

// The comment field stays empty on failure, so a caller cannot pick up a trusted comment that was
// not authenticated.
Verification failed(std::string text) {
    return {false, {}, std::move(text)};
}

std::string legacyTooLargeText() {
    std::string text = "the message is too large for a legacy (non-prehashed) signature: at most ";
    text.append(std::to_string(MAX_LEGACY_MESSAGE_SIZE / (1024 * 1024))).append(" MiB");
    return text;
}

}  // namespace

// Present only for prehashed signatures; legacy ones collect the message in legacyMessage_
// instead.
struct MessageVerifier::HashState {
    std::unique_ptr<EVP_MD_CTX, EvpContextDeleter> context{EVP_MD_CTX_new()};
};

// Tries a key file, then a base64-wrapped key file, then a single key line. The first, looser
// limit bounds the decoding work; the exact limit is applied once the form is known.
Parsed<PublicKey> parsePublicKey(std::string_view text) {
    if (text.size() > MAX_KEY_FILE_SIZE * 2) return keyError("too large");
    if (startsWith(text, UNTRUSTED_PREFIX)) {
        if (text.size() > MAX_KEY_FILE_SIZE) return keyError("too large");
        return parseKeyFile(text);
    }
    if (const auto file = unwrapBase64File(text)) {
        if (file->size() > MAX_KEY_FILE_SIZE) return keyError("too large");
        return parseKeyFile(*file);
    }
    const auto line = trimLineEnd(text);
    if (line.empty()) return keyError("empty");
    // Line ends at the tail are already trimmed, so a break found here means several lines in
    // neither known file form.
    if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos ||
        line.find('\0') != std::string_view::npos)
        return keyError("neither a key file nor a key line");
    return parseKeyLine(line);
}

// There is no single-line form as there is for keys, because a signature also needs its trusted
// comment and global signature.
Parsed<Signature> parseSignature(std::string_view text) {
    // Base64 grows the file by a third; anything past that is oversized in either form.
    if (text.size() > MAX_SIGNATURE_FILE_SIZE * 4 / 3 + 4) return signatureError("too large");
    if (startsWith(text, UNTRUSTED_PREFIX)) {
        if (text.size() > MAX_SIGNATURE_FILE_SIZE) return signatureError("too large");
        return parseSignatureFile(text);
    }
    if (const auto file = unwrapBase64File(text)) {
        if (file->size() > MAX_SIGNATURE_FILE_SIZE) return signatureError("too large");
        return parseSignatureFile(*file);
    }
    return signatureError("neither a signature file nor a base64-encoded one");
}

std::string keyIdText(const KeyId& keyId) {
    std::string text;
    char digits[3];
    // The id is stored with its lowest byte first and printed highest first: bytes 01 02 up to 08
    // become 0807060504030201.
    for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) {
        std::snprintf(digits, sizeof digits, "%02X", *byte);
        text.append(digits);
    }
    return text;
}

MessageVerifier::MessageVerifier(PublicKey key, Signature signature)
    : key_(key), signature_(std::move(signature)) {
    if (signature_.prehashed) {
        hash_ = std::make_unique<HashState>();
        // A constructor failure is kept in error_ rather than thrown; update() then ignores its
        // input and finish() returns the text.
        if (!hash_->context || EVP_DigestInit_ex(hash_->context.get(), EVP_blake2b512(), nullptr) != 1)
            error_ = "the BLAKE2b-512 hash is not available";
    }
}

// Defaulted here because destroying hash_ needs the full definition of HashState.
MessageVerifier::~MessageVerifier() = default;

// Pieces may have any size but must arrive in message order. After an error, further pieces are
// ignored, so callers can keep feeding without checking.
void MessageVerifier::update(std::span<const unsigned char> piece) {
    if (!error_.empty() || piece.empty()) return;
    if (signature_.prehashed) {
        if (EVP_DigestUpdate(hash_->context.get(), piece.data(), piece.size()) != 1)
            error_ = "hashing the message failed";
        return;
    }
    // Ed25519 needs the whole message at once, so a legacy message is buffered up to this limit. A
    // message of exactly the limit is still accepted.
    if (legacyMessage_.size() + piece.size() > MAX_LEGACY_MESSAGE_SIZE) {
        error_ = legacyTooLargeText();
        legacyMessage_ = {};
        return;
    }
    legacyMessage_.insert(legacyMessage_.end(), piece.begin(), piece.end());
}

Verification MessageVerifier::finish() {
    if (!error_.empty()) return failed(error_);
    // Compared first to give a clearer message than a plain mismatch. Equal ids prove nothing by
    // themselves; the signature checks below decide.
    if (signature_.keyId != key_.keyId) {
        std::string text = "the signature was made with another key (key id ";
        text.append(keyIdText(signature_.keyId)).append(", expected ").append(keyIdText(key_.keyId));
        text.append(")");
        return failed(text);
    }
    bool valid = false;
    if (signature_.prehashed) {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int digestSize = 0;
        // Finalising ends the hash, so neither update() nor finish() may be called afterwards.
        if (EVP_DigestFinal_ex(hash_->context.get(), digest.data(), &digestSize) != 1)
            return failed("hashing the message failed");
        // The prehashed form verifies the digest bytes, trimmed to the size actually written, as
        // if they were the message.
        valid = ed25519Verify(key_, signature_.signature, std::span(digest.data(), digestSize));
    } else {
        valid = ed25519Verify(key_, signature_.signature, legacyMessage_);
    }
    if (!valid) return failed("the signature does not match the message");

    // The global signature covers the 64 raw signature bytes followed by the comment text, which
    // ties the comment to this signature. A comment moved over from another signature fails here.
    std::vector<unsigned char> signedComment(signature_.signature.begin(), signature_.signature.end());
    signedComment.insert(signedComment.end(), signature_.trustedComment.begin(),
                         signature_.trustedComment.end());
    if (!ed25519Verify(key_, signature_.globalSignature, signedComment))
        return failed("the trusted comment is not authentic");
    return {true, signature_.trustedComment, {}};
}

Verification verify(const PublicKey& key, const Signature& signature,
                    std::span<const unsigned char> message) {
    MessageVerifier verifier(key, signature);
    verifier.update(message);
    return verifier.finish();
}

Verification verify(std::string_view publicKeyText, std::string_view signatureText,
                    std::span<const unsigned char> message) {
    // The key is parsed first, so when both texts are bad the key's error is the one reported.
    const auto key = parsePublicKey(publicKeyText);
    if (!key) return failed(key.error);
    const auto signature = parseSignature(signatureText);
    if (!signature) return failed(signature.error);
    return verify(*key.value, *signature.value, message);
}

Verification verifyFile(const PublicKey& key, const Signature& signature, const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return failed("cannot open " + path.string());
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(path, sizeError);
    // Spares reading a file that is bound to be refused. If the size cannot be read, update()
    // still enforces the limit.
    if (!signature.prehashed && !sizeError && size > MAX_LEGACY_MESSAGE_SIZE)
        return failed(legacyTooLargeText());
    MessageVerifier verifier(key, signature);
    std::vector<unsigned char> chunk(READ_CHUNK_SIZE);
    while (file) {
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        // The last read usually comes up short and puts the stream in a failed state, yet its
        // bytes count. A file of 150 KiB arrives as 64, 64 and 22 KiB.
        const auto count = static_cast<std::size_t>(file.gcount());
        if (count > 0) verifier.update(std::span(chunk.data(), count));
    }
    // Reaching the end also stops the loop, so bad() is what tells a real read error from a normal
    // end. Without it a truncated read would be reported as a signature mismatch.
    if (file.bad()) return failed("reading " + path.string() + " failed");
    return verifier.finish();
}

}  // namespace veltra::host::minisign
