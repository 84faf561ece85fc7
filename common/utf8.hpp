#pragma once
// Strict UTF-8: the one decoder every module uses to check text that arrives
// as bytes (decrypted messages, escrowed data, JIDs).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::utf8 {

// Decodes the character starting at `pos`; returns its length in bytes and
// stores the code point in `out`, or returns 0 when the bytes there are not
// one well-formed character (truncated or stray continuation bytes, overlong
// forms, surrogates, values past U+10FFFF).
std::size_t decodeAt(std::string_view text, std::size_t pos, char32_t& out) noexcept;

// True when the whole text is well-formed UTF-8.
bool isValid(std::string_view text) noexcept;
inline bool isValid(const std::vector<unsigned char>& bytes) noexcept {
    return isValid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Appends the encoding of a code point (at most U+10FFFF, not a surrogate).
void append(char32_t c, std::string& out);

}  // namespace veltra::utf8
