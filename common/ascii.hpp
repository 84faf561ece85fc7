#pragma once
// ASCII-only case folding for protocol text (URL schemes, host names, MIME types), where
// locale-aware folding would be wrong.

#include <string>
#include <string_view>

namespace veltra::ascii {

constexpr char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text);

bool equalsIgnoringCase(std::string_view left, std::string_view right) noexcept;

// `prefix` is given in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view lowerCasePrefix);

}  // namespace veltra::ascii
