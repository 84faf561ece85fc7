/*
 * Reads attributes under a byte limit given by the caller, trims text and starts outgoing message
 * stanzas, without keeping any state.
 */
#include "client/messaging/wire/wire_values.hpp"

#include <algorithm>

#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

namespace {

constexpr bool isAsciiSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::optional<std::string> boundedAttribute(const xmpp::Element& element, std::string_view name,
                                            std::size_t maxBytes) {
    const std::string* value = element.findAttribute(name);
    // The limit is inclusive: with MAX_ID_BYTES a 256-byte id is returned, while one of 257 bytes
    // gives nothing, like a missing one. attributeTooLong tells those two cases apart.
    if (value == nullptr || value->empty() || value->size() > maxBytes) return std::nullopt;
    return *value;
}

bool attributeTooLong(const xmpp::Element& element, std::string_view name, std::size_t maxBytes) {
    const std::string* value = element.findAttribute(name);
    return value != nullptr && value->size() > maxBytes;
}

// The result points into the caller's buffer and must not outlive it.
std::string_view trimAsciiSpace(std::string_view text) noexcept {
    while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
    return text;
}

xmpp::Element clientMessage() {
    return xmpp::Element("message", std::string(xmpp::ns::client));
}

}  // namespace veltra::messaging
