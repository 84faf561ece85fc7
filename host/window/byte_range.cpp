/*
 * Answers a Range header with the whole body, one inclusive span, or a refusal. The header loses
 * its unit, is split at the first dash, and both halves go through a strict decimal parser; text
 * that does not parse falls back to the whole body. A partial answer keeps first <= last < size.
 */
#include "host/window/byte_range.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace veltra::host {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // from_chars stops at the first foreign character, so the end check is what rejects "12x". A
    // sign or a value past 64 bits yields nothing too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

ByteRangeAnswer answerByteRange(std::optional<std::string_view> header, std::uint64_t size) {
    const ByteRangeAnswer whole;
    // An empty body has no last byte: size - 1 further down would wrap around.
    if (!header || size == 0) return whole;
    std::string_view value = trimmed(*header);
    constexpr std::string_view UNIT = "bytes=";
    if (!value.starts_with(UNIT)) return whole;
    value = trimmed(value.substr(UNIT.size()));
    if (value.find(',') != std::string_view::npos) return whole;
    const std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view from = trimmed(value.substr(0, dash));
    const std::string_view to = trimmed(value.substr(dash + 1));

    ByteRangeAnswer answer;
    answer.kind = ByteRangeAnswer::Kind::partial;
    if (from.empty()) {
        const auto suffix = number(to);
        if (!suffix) return whole;
        if (*suffix == 0) return {ByteRangeAnswer::Kind::unsatisfiable, 0, 0};
        // With size 1000, "-200" gives 800 to 999, and "-5000" is clamped to 0 to 999.
        answer.first = *suffix >= size ? 0 : size - *suffix;
        answer.last = size - 1;
        return answer;
    }
    const auto first = number(from);
    if (!first) return whole;
    std::uint64_t last = size - 1;
    if (!to.empty()) {
        const auto given = number(to);
        if (!given || *given < *first) return whole;
        // With size 1000, "900-2000" ends at 999.
        last = std::min(*given, size - 1);
    }
    if (*first >= size) return {ByteRangeAnswer::Kind::unsatisfiable, 0, 0};
    answer.first = *first;
    answer.last = last;
    return answer;
}

}  // namespace veltra::host
