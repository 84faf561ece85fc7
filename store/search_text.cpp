// The pure half of search: query text to FTS5 expression, match ranges to
// segments.

#include "store/search_index.hpp"

#include <algorithm>

namespace veltra::store {
namespace {

// unicode61 splits on ASCII punctuation and spaces; anything else may be part
// of a word.
bool hasWordCharacter(std::string_view text) {
    return std::ranges::any_of(text, [](char character) {
        // Where char is signed, a byte from 0x80 up would be negative and miss the first test
        // without this cast.
        const auto byte = static_cast<unsigned char>(character);
        return byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
               (byte >= 'A' && byte <= 'Z');
    });
}

bool isSpace(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r' ||
           character == '\f' || character == '\v';
}

// Adds one FTS5 string; the space before it makes FTS5 require it as well as the terms already
// there. Text without a word character adds nothing, not even the space.
void appendQuoted(std::string& expression, std::string_view text, bool prefix) {
    if (!hasWordCharacter(text)) return;
    if (!expression.empty()) expression.push_back(' ');
    expression.push_back('"');
    for (const char character : text) {
        expression.push_back(character);
        if (character == '"') expression.push_back('"');
    }
    expression.push_back('"');
    // The star works only outside the quotes. Where the string splits into several tokens, as
    // "foo-bar" does, only the last is matched as a prefix.
    if (prefix) expression.push_back('*');
}

bool isContinuation(char character) {
    return (static_cast<unsigned char>(character) & 0xC0) == 0x80;
}

std::size_t boundaryAtOrAfter(std::string_view text, std::size_t offset) {
    while (offset < text.size() && isContinuation(text[offset])) ++offset;
    return offset;
}

std::size_t boundaryAtOrBefore(std::string_view text, std::size_t offset) {
    while (offset > 0 && offset < text.size() && isContinuation(text[offset])) --offset;
    return offset;
}

constexpr std::size_t CONTEXT_BEFORE_BYTES = 40;
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// Drops empty pieces and joins neighbours of the same kind, so highlightSegments can pass pieces
// without checking them first.
void appendSegment(std::vector<HighlightSegment>& segments, std::string_view text, bool match) {
    if (text.empty()) return;
    if (!segments.empty() && segments.back().match == match) {
        segments.back().text.append(text);
        return;
    }
    segments.push_back({std::string(text), match});
}

}  // namespace

// For example, hel "good bye" ! becomes "hel"* "good bye": the word gets a star, the phrase none,
// and the lone mark is dropped.
std::string matchExpression(std::string_view text) {
    std::string expression;
    std::size_t position = 0;
    while (position < text.size()) {
        if (isSpace(text[position])) {
            ++position;
            continue;
        }
        if (text[position] == '"') {
            const std::size_t close = text.find('"', position + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            appendQuoted(expression, text.substr(position + 1, end - position - 1), false);
            // Past the closing quote; after an unclosed one this is size + 1, which still ends the
            // loop.
            position = end + 1;
            continue;
        }
        std::size_t end = position;
        while (end < text.size() && !isSpace(text[end]) && text[end] != '"') ++end;
        appendQuoted(expression, text.substr(position, end - position), true);
        position = end;
    }
    return expression;
}

std::vector<HighlightSegment> highlightSegments(std::string_view text,
                                                std::span<const std::pair<std::size_t, std::size_t>> ranges,
                                                std::size_t maxBytes) {
    std::vector<std::pair<std::size_t, std::size_t>> sorted;
    for (auto [first, last] : ranges) {
        last = std::min(last, text.size());
        if (first < last) sorted.emplace_back(first, last);
    }
    // The window needs the earliest match in front, and the loop below only moves forward.
    std::ranges::sort(sorted);

    std::size_t windowStart = 0;
    std::size_t windowEnd = text.size();
    if (text.size() > maxBytes) {
        const std::size_t firstMatch = sorted.empty() ? 0 : sorted.front().first;
        const std::size_t context = std::min(CONTEXT_BEFORE_BYTES, maxBytes / 5);
        windowStart = firstMatch > context ? firstMatch - context : 0;
        // Keeps a late match from leaving a short window. With 1000 bytes and a limit of 200, a
        // match at 500 gives 460 to 660; one at 990 would start at 950 and is pulled back to 800.
        windowStart = std::min(windowStart, text.size() - maxBytes);
        windowStart = boundaryAtOrAfter(text, windowStart);
        windowEnd = boundaryAtOrBefore(text, std::min(text.size(), windowStart + maxBytes));
    }

    std::vector<HighlightSegment> segments;
    if (windowStart > 0) appendSegment(segments, ELLIPSIS, false);
    std::size_t position = windowStart;
    for (const auto& [first, last] : sorted) {
        // Clamping to position handles overlaps: after [0, 5), the range [3, 8) adds only 5 to 8.
        // Ranges past the window collapse to nothing at its end. Position never exceeds windowEnd,
        // which std::clamp requires of its bounds.
        const std::size_t start = std::clamp(first, position, windowEnd);
        const std::size_t end = std::clamp(last, start, windowEnd);
        appendSegment(segments, text.substr(position, start - position), false);
        appendSegment(segments, text.substr(start, end - start), true);
        position = end;
    }
    appendSegment(segments, text.substr(position, windowEnd - position), false);
    if (windowEnd < text.size()) appendSegment(segments, ELLIPSIS, false);
    return segments;
}

}  // namespace veltra::store
