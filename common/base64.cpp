/*
 * Converts bytes to base64 text and back, four characters for every three bytes. Both directions
 * rest on one alphabet: encoding indexes it directly, decoding looks characters up in a reverse
 * table built from it at compile time. Decoding gives up at the first bad character, so a caller
 * gets the whole result or nothing.
 */
#include "common/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace veltra::base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, or to -1 outside the alphabet. '=' stays -1, so padding in
// an earlier group is rejected like any bad character.
constexpr std::array<int8_t, 256> makeReverse() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr auto reverse = makeReverse();

}  // namespace

std::string encode(const unsigned char* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    // Not written as i < size - 2, which would wrap around for inputs under two bytes.
    for (; i + 2 < size; i += 3) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (i + 1 == size) {
        // One byte left: 0x4D becomes 0x4D0000, whose top two 6-bit groups are 19 and 16, giving
        // "TQ==".
        const uint32_t n = uint32_t{data[i]} << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == size) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::size_t decodedSize(std::string_view text) {
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    // The min keeps the unsigned subtraction from wrapping: a lone "=" counts as padding but forms
    // no full group, so the result is 0.
    return text.size() / 4 * 3 - std::min(padding, text.size() / 4 * 3);
}

std::optional<std::vector<unsigned char>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            const bool inPadding = i + 4 == text.size() && j >= 4 - padding;
            if (inPadding) {
                if (c != '=') return std::nullopt;
                // Zero bits take the place of padding, so the real bits still line up with the
                // shifts below.
                n <<= 6;
                continue;
            }
            const int8_t value = reverse[static_cast<unsigned char>(c)];
            if (value < 0) return std::nullopt;
            n = (n << 6) | static_cast<uint32_t>(value);
        }
        out.push_back(static_cast<unsigned char>(n >> 16));
        if (!(i + 4 == text.size() && padding == 2)) out.push_back(static_cast<unsigned char>(n >> 8));
        if (!(i + 4 == text.size() && padding >= 1)) out.push_back(static_cast<unsigned char>(n));
    }
    return out;
}

}  // namespace veltra::base64
