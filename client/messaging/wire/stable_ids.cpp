/*
 * Reads and writes the ids that identify a message beyond its own `id` attribute, accepting an
 * archive-assigned id only from the one JID the caller names.
 */
#include "client/messaging/wire/stable_ids.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "common/ascii.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

std::optional<std::string> readOriginId(const xmpp::Element& message) {
    const xmpp::Element* origin = message.findChild("origin-id", xmpp::ns::sid);
    if (origin == nullptr) return std::nullopt;
    return boundedAttribute(*origin, "id", MAX_ID_BYTES);
}

std::optional<std::string> readStanzaIdBy(const xmpp::Element& message, std::string_view byBareJid) {
    // An empty JID would otherwise match a `stanza-id` whose `by` is empty.
    if (byBareJid.empty()) return std::nullopt;
    const xmpp::Element* claim = nullptr;
    for (const xmpp::Element* stanzaId : message.findChildren("stanza-id", xmpp::ns::sid)) {
        if (!ascii::equalsIgnoringCase(stanzaId->attribute("by"), byBareJid)) continue;
        // A second claim voids both, even if the two carry the same id. Ids are checked only after
        // the loop, so a claim with an unusable id still counts as one.
        if (claim != nullptr) return std::nullopt;
        claim = stanzaId;
    }
    if (claim == nullptr) return std::nullopt;
    return boundedAttribute(*claim, "id", MAX_ID_BYTES);
}

xmpp::Element buildOriginId(std::string_view id) {
    xmpp::Element origin("origin-id", std::string(xmpp::ns::sid));
    origin.setAttribute("id", std::string(id));
    return origin;
}

}  // namespace veltra::messaging
