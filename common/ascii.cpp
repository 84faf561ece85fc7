/*
 * Compares and converts text character by character through `lower`, without regard to case.
 */
#include "common/ascii.hpp"

#include <algorithm>

namespace veltra::ascii {

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

bool equalsIgnoringCase(std::string_view left, std::string_view right) noexcept {
    // Texts of different length are never equal.
    return std::ranges::equal(left, right, [](char a, char b) { return lower(a) == lower(b); });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerCasePrefix) {
    if (text.size() < lowerCasePrefix.size()) return false;
    for (std::size_t i = 0; i < lowerCasePrefix.size(); ++i) {
        if (lower(text[i]) != lowerCasePrefix[i]) return false;
    }
    return true;
}

}  // namespace veltra::ascii
