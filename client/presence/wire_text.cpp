/*
 * Cuts text to a byte limit by stepping over whole characters.
 */
#include "client/presence/wire_text.hpp"

#include "common/utf8.hpp"

namespace veltra::presence {

std::string truncateUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t end = 0;
    while (end < text.size()) {
        char32_t ignored = 0;
        const std::size_t length = utf8::decodeAt(text, end, ignored);
        if (length == 0) return std::string(text.substr(0, maxBytes));  // not UTF-8: bytes it is
        // For "aé" and a limit of 2, end is 1 and the next length 2; 3 exceeds 2, so "a" remains.
        if (end + length > maxBytes) break;
        end += length;
    }
    return std::string(text.substr(0, end));
}

}  // namespace veltra::presence
