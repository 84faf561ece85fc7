#pragma once
// Standard base64 (RFC 4648, with padding). Bytes cross the command channel
// and XMPP payloads in this form.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::base64 {

std::string encode(const unsigned char* data, std::size_t size);
inline std::string encode(const std::vector<unsigned char>& bytes) {
    return encode(bytes.data(), bytes.size());
}
inline std::string encode(std::string_view bytes) {
    return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Strict decoding: any character outside the alphabet (white space included),
// a wrong length or misplaced padding gives nullopt.
std::optional<std::vector<unsigned char>> decode(std::string_view text);

// The number of bytes well-formed `text` decodes to, without decoding it.
std::size_t decodedSize(std::string_view text);

}  // namespace veltra::base64
