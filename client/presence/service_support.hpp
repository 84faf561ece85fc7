#pragma once
// Small pieces the presence service's files share.

#include <exception>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "xmpp/xml.hpp"

namespace veltra::presence {

inline constexpr std::string_view PRESENCE_TAG = "presence";

// The bare JID of a JID the interface gave; throws veltra::Error ("JIDError") when it does
// not parse.
std::string bareJidFromPage(std::string_view jid);

// The refusal of an IQ request this client does not honour.
xmpp::Element refusalOf(const xmpp::Element& request);

}  // namespace veltra::presence
