/*
 * Decodes, encodes and validates UTF-8 one code point at a time. isValid() advances by the length
 * decodeAt() returns, where 0 means malformed or cut-off input or the end of the text. append()
 * makes no such checks, so its caller must supply a valid code point.
 */
#include "common/utf8.hpp"

namespace veltra::utf8 {

std::size_t decodeAt(std::string_view text, std::size_t pos, char32_t& out) noexcept {
    if (pos >= text.size()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    // The lead byte's high bits give the sequence length; a stray continuation byte (0x80 to 0xBF)
    // or 0xF8 and above gives 0.
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    if (length == 0 || length > text.size() - pos) return 0;
    // The mask keeps the lead byte's payload bits, 0x0F for length 3. E2 82 AC thus grows from 0x2
    // to 0x82 to 0x20AC.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(pos + i) & 0x3F);
    }
    // The smallest value that needs each length; anything lower is an overlong form, such as C0 80
    // for 0. Surrogates are refused too, and `out` stays untouched on failure.
    static constexpr char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

void append(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For example, 0xE9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isValid(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII runs are the common case.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = decodeAt(text, pos, c);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

}  // namespace veltra::utf8
