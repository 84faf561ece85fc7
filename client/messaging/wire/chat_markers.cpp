/*
 * Reads and writes the same `displayed` child in the markers namespace. Reading holds its id to
 * the shared length bound and gives nullopt otherwise; building writes `to` and the id as passed,
 * without checking either.
 */
#include "client/messaging/wire/chat_markers.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

std::optional<std::string> displayedMarkerId(const xmpp::Element& message) {
    const xmpp::Element* displayed = message.findChild("displayed", xmpp::ns::markers);
    if (displayed == nullptr) return std::nullopt;
    return boundedAttribute(*displayed, "id", MAX_ID_BYTES);
}

xmpp::Element buildDisplayedMarker(std::string_view to, std::string_view displayedId) {
    xmpp::Element message = clientMessage();
    message.setAttribute("to", std::string(to));
    message.addChild("displayed", std::string(xmpp::ns::markers))
        .setAttribute("id", std::string(displayedId));
    return message;
}

}  // namespace veltra::messaging
