#pragma once
// The service's extended-status element:
//   <xstatus xmlns="veltra:xstatus" id="status_020" birthday="true" desc="..."/>
// `id` is always written (empty when no picture is chosen); `birthday` only when the balloon
// is on; `desc` only when there is a description.

#include <optional>
#include <string>

#include "xmpp/xml.hpp"

namespace veltra::presence {

struct XStatusPart {
    std::string id;  // empty: no picture
    bool birthday = false;
    std::optional<std::string> description;

    bool operator==(const XStatusPart&) const = default;
};

xmpp::Element buildXStatusElement(const XStatusPart& part);

// What a contact's presence says through the element. Only catalogue ids are kept (an
// unknown id leaves the picture to be found from the status text); the balloon is on only
// for "true" exactly; a description is cut to MAX_CAPTION_BYTES and dropped when empty.
struct XStatusReading {
    std::optional<std::string> id;
    bool birthday = false;
    std::optional<std::string> description;

    bool operator==(const XStatusReading&) const = default;
};

// Nothing when the presence has no `xstatus` child.
std::optional<XStatusReading> readXStatusElement(const xmpp::Element& presence);

}  // namespace veltra::presence
