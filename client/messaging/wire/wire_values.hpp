#pragma once
// Small shared pieces of the messaging wire modules: the bounds applied to values
// read from the network, bounded attribute reads, ASCII trimming and comparison.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

// Stanza ids, origin ids, archive ids and other opaque references: longer values are refused.
inline constexpr std::size_t MAX_ID_BYTES = 256;
// A JID is at most three parts of 1023 bytes plus two separators (RFC 7622).
inline constexpr std::size_t MAX_JID_BYTES = 3071;

// The attribute's value when it is present, not empty and at most maxBytes long.
std::optional<std::string> boundedAttribute(const xmpp::Element& element, std::string_view name,
                                            std::size_t maxBytes);

// Whether the attribute is present with a value longer than maxBytes. Readers whose
// callers fall back on something else for a missing value refuse such an element
// instead of treating it as missing.
bool attributeTooLong(const xmpp::Element& element, std::string_view name, std::size_t maxBytes);

// The text without leading and trailing ASCII white space (space, tab, CR, LF).
std::string_view trimAsciiSpace(std::string_view text) noexcept;

// An empty `message` stanza in the client namespace.
xmpp::Element clientMessage();

}  // namespace veltra::messaging
