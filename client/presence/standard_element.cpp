#include "client/presence/standard_element.hpp"

#include "client/presence/status_catalogue.hpp"
#include "client/presence/wire_text.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::presence {

xmpp::Element buildStandardElement(std::string_view standardId) {
    xmpp::Element standard("standard", std::string(xmpp::ns::standard));
    standard.setAttribute("show", std::string(standardId));
    return standard;
}

std::optional<std::string> readStandardElement(const xmpp::Element& presence) {
    const xmpp::Element* standard = presence.findChild("standard", xmpp::ns::standard);
    if (standard == nullptr) return std::nullopt;
    const std::string& id = standard->attribute("show");
    if (id.size() > MAX_STATUS_ID_BYTES || standardStatusById(id) == nullptr) return std::nullopt;
    return id;
}

}  // namespace veltra::presence
