/*
 * Handles the `replace` child that ties a correction to the message it corrects. Reading looks for
 * it inside a message, while building returns the bare element, which the caller must add to the
 * payload itself.
 */
#include "client/messaging/wire/corrections.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

std::optional<std::string> readCorrectionTarget(const xmpp::Element& message) {
    const xmpp::Element* replace = message.findChild("replace", xmpp::ns::replace);
    if (replace == nullptr) return std::nullopt;
    return boundedAttribute(*replace, "id", MAX_ID_BYTES);
}

xmpp::Element buildCorrection(std::string_view correctedId) {
    xmpp::Element replace("replace", std::string(xmpp::ns::replace));
    replace.setAttribute("id", std::string(correctedId));
    return replace;
}

}  // namespace veltra::messaging
