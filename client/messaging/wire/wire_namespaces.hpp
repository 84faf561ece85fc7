#pragma once
// Namespaces the messaging wire modules need beyond the client core's table
// (client/session/namespaces.hpp), by short key.

#include <string_view>

namespace veltra::messaging {

struct WireNamespaces {
    static constexpr std::string_view dataForms = "jabber:x:data";  // the archive query's form
    static constexpr std::string_view hints = "urn:xmpp:hints";     // `store` on retractions
};

}  // namespace veltra::messaging
