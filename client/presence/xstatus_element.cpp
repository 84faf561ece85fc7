/*
 * Translates between the extended-status struct and its XML child element. The writer leaves
 * optional attributes out, and the reader treats the element as untrusted input that it checks and
 * shortens.
 */
#include "client/presence/xstatus_element.hpp"

#include "client/presence/status_catalogue.hpp"
#include "client/presence/wire_text.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::presence {

xmpp::Element buildXStatusElement(const XStatusPart& part) {
    xmpp::Element xstatus("xstatus", std::string(xmpp::ns::xstatus));
    xstatus.setAttribute("id", part.id);
    if (part.birthday) xstatus.setAttribute("birthday", "true");
    if (part.description && !part.description->empty()) xstatus.setAttribute("desc", *part.description);
    return xstatus;
}

std::optional<XStatusReading> readXStatusElement(const xmpp::Element& presence) {
    const xmpp::Element* xstatus = presence.findChild("xstatus", xmpp::ns::xstatus);
    if (xstatus == nullptr) return std::nullopt;
    XStatusReading reading;
    const std::string& id = xstatus->attribute("id");
    // The length test runs first, so an oversized id is not looked up; a rejected id leaves
    // reading.id unset.
    if (id.size() <= MAX_STATUS_ID_BYTES && xStatusById(id) != nullptr) reading.id = id;
    reading.birthday = xstatus->attribute("birthday") == "true";
    if (const std::string* desc = xstatus->findAttribute("desc"); desc != nullptr && !desc->empty()) {
        // With 511 ASCII bytes before a two-byte letter, the result is 511 bytes.
        reading.description = truncateUtf8(*desc, MAX_CAPTION_BYTES);
    }
    return reading;
}

}  // namespace veltra::presence
