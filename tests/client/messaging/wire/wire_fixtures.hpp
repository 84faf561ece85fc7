#pragma once
// Stanzas for the wire-module tests, written as XML text so that each case reads as it
// would arrive.

#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging::testing {

// A message from a peer holding the given children.
inline xmpp::Element messageWith(std::string_view children) {
    return xmpp::parseElement(
        "<message xmlns='jabber:client' from='peer@localhost/phone' to='me@localhost/desk' id='s1'>" +
        std::string(children) + "</message>");
}

// A string of `count` copies of `c`: values just under and over a bound.
inline std::string repeated(std::size_t count, char c = 'a') {
    return std::string(count, c);
}

}  // namespace veltra::messaging::testing
