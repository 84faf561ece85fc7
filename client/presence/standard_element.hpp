#pragma once
// The service's standard-status element: <standard xmlns="veltra:standard" show="occupied"/>.
// It names the exact standard status, since several of them share one XMPP show value.

#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::presence {

// The element for a standard status id (sent as given; the caller validates it).
xmpp::Element buildStandardElement(std::string_view standardId);

// The standard status id the presence names: the `show` attribute of its first `standard`
// child, only when that is an id of the catalogue. Missing, empty and unknown ids give
// nothing, so the reader falls back to the XMPP show value.
std::optional<std::string> readStandardElement(const xmpp::Element& presence);

}  // namespace veltra::presence
