/*
 * Turns a message reference into a URI and back without keeping a table of issued handles. The two
 * parts are joined with a newline, hex-encoded and followed by a shortened MAC; resolving
 * recomputes the MAC over the decoded bytes before it splits them. A URI resolves only under the
 * key that made it, so both directions need the same key, which the single instance in
 * runMediaHandles gives them.
 */
#include "client/messaging/model/media_handles.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "common/error.hpp"
#include "common/hex.hpp"
#include "common/random.hpp"

namespace veltra::messaging {
namespace {

constexpr std::size_t KEY_BYTES = 32;
// 128 bits of the HMAC-SHA256: far beyond guessing within one run.
constexpr std::size_t MAC_HEX_LENGTH = 32;
// A JID of 3071 bytes and an id of 1 KiB, hex-encoded, with room to spare.
constexpr std::size_t MAX_URI_LENGTH = 16 * 1024;

bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> decodeHex(std::string_view text) {
    // Upper case is refused too, so a byte string has just one accepted spelling. Empty text
    // decodes to an empty string.
    if (text.size() % 2 != 0 || !isLowerHex(text)) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t at = 0; at < text.size(); at += 2) {
        bytes.push_back(static_cast<char>(digit(text[at]) * 16 + digit(text[at + 1])));
    }
    return bytes;
}

std::string prefix() {
    std::string text(MEDIA_SCHEME);
    text.push_back(':');
    return text;
}

}  // namespace

MediaHandles::MediaHandles() : MediaHandles(secureRandomBytes(KEY_BYTES)) {}

MediaHandles::MediaHandles(std::vector<unsigned char> key) : key_(std::move(key)) {
    if (key_.empty()) throw Error("ArgumentError", "a media handle key must not be empty");
}

std::string MediaHandles::macOf(std::string_view reference) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(reference.data()), reference.size(), digest, &length);
    // The 32-byte digest makes 64 hex digits, of which the first 32 are kept.
    return hex::encode(digest, length).substr(0, MAC_HEX_LENGTH);
}

std::string MediaHandles::uriFor(const MediaHandleTarget& reference) const {
    std::string joined = reference.conversation;
    // resolve splits at the first newline, so the conversation must not contain one; the id may.
    joined.push_back('\n');
    joined.append(reference.messageId);
    std::string uri = prefix();
    uri.append(hex::encode(joined)).push_back('.');
    uri.append(macOf(joined));
    return uri;
}

std::optional<MediaHandleTarget> MediaHandles::resolve(std::string_view uri) const {
    const std::string scheme = prefix();
    if (uri.size() > MAX_URI_LENGTH || !uri.starts_with(scheme)) return std::nullopt;
    const std::string_view handle = uri.substr(scheme.size());
    const std::size_t dot = handle.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view mac = handle.substr(dot + 1);
    // The length check also keeps the comparison below, which reads MAC_HEX_LENGTH bytes, inside
    // the URI.
    if (mac.size() != MAC_HEX_LENGTH || !isLowerHex(mac)) return std::nullopt;
    const std::optional<std::string> joined = decodeHex(handle.substr(0, dot));
    if (!joined) return std::nullopt;
    const std::string expected = macOf(*joined);
    // The time taken does not depend on where the first difference lies, so it does not tell how
    // much of a MAC matched.
    if (CRYPTO_memcmp(expected.data(), mac.data(), MAC_HEX_LENGTH) != 0) return std::nullopt;
    const std::size_t newline = joined->find('\n');
    // uriFor signs an empty conversation or id as well, so a matching MAC does not rule them out.
    if (newline == std::string::npos || newline == 0 || newline + 1 == joined->size()) return std::nullopt;
    return MediaHandleTarget{joined->substr(0, newline), joined->substr(newline + 1)};
}

const MediaHandles& runMediaHandles() {
    // Built on the first call, which also draws the key; concurrent first calls wait for that one
    // object.
    static const MediaHandles handles;
    return handles;
}

}  // namespace veltra::messaging
