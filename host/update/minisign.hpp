#pragma once
// Checking a downloaded update package against the release key: minisign public keys and
// signature files (Ed25519; "ED" signs the BLAKE2b-512 of the message, legacy "Ed" the message
// itself). Parsing and checking are pure; bad input gives an error value, never an exception.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::host::minisign {

inline constexpr std::size_t KEY_ID_SIZE = 8;
inline constexpr std::size_t PUBLIC_KEY_SIZE = 32;
inline constexpr std::size_t SIGNATURE_SIZE = 64;
// A signature file is four short lines; anything larger is not one.
inline constexpr std::size_t MAX_SIGNATURE_FILE_SIZE = 4096;
inline constexpr std::size_t MAX_KEY_FILE_SIZE = 4096;
inline constexpr std::size_t MAX_COMMENT_LINE_SIZE = 1024;
// Legacy signatures cover the raw message, so it has to be held whole in memory.
inline constexpr std::uint64_t MAX_LEGACY_MESSAGE_SIZE = 64ull * 1024 * 1024;

using KeyId = std::array<unsigned char, KEY_ID_SIZE>;

struct PublicKey {
    KeyId keyId{};
    std::array<unsigned char, PUBLIC_KEY_SIZE> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for legacy "Ed"
    KeyId keyId{};
    std::array<unsigned char, SIGNATURE_SIZE> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<unsigned char, SIGNATURE_SIZE> globalSignature{};
};

// Either a value or a readable error text.
template <class Value>
struct Parsed {
    std::optional<Value> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

struct Verification {
    bool valid = false;
    std::string trustedComment;  // set when valid
    std::string error;           // set when not
    explicit operator bool() const { return valid; }
};

// Accepts the key file's text (comment line + key line), that whole file base64-encoded once,
// or the key line alone.
Parsed<PublicKey> parsePublicKey(std::string_view text);

// Accepts the signature file's text or that whole file base64-encoded once.
Parsed<Signature> parseSignature(std::string_view text);

// Key hex as the key's owner sees it (the id is stored little-endian).
std::string keyIdText(const KeyId& keyId);

Verification verify(const PublicKey& key, const Signature& signature, std::span<const unsigned char> message);

// Parses both texts, then verifies.
Verification verify(std::string_view publicKeyText, std::string_view signatureText,
                    std::span<const unsigned char> message);

// Verification of a message fed in pieces: prehashed signatures keep only the hash state;
// legacy ones collect the message and refuse it beyond MAX_LEGACY_MESSAGE_SIZE.
class MessageVerifier {
public:
    MessageVerifier(PublicKey key, Signature signature);
    ~MessageVerifier();
    MessageVerifier(const MessageVerifier&) = delete;
    MessageVerifier& operator=(const MessageVerifier&) = delete;

    void update(std::span<const unsigned char> piece);
    Verification finish();

private:
    struct HashState;
    PublicKey key_;
    Signature signature_;
    std::unique_ptr<HashState> hash_;
    std::vector<unsigned char> legacyMessage_;
    std::string error_;
};

// Reads the file at `path` in chunks through a MessageVerifier; read failures are error values.
Verification verifyFile(const PublicKey& key, const Signature& signature, const std::filesystem::path& path);

}  // namespace veltra::host::minisign
