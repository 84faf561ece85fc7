/*
 * Checks single arguments from the page before the client commands use them, giving back a usable
 * value or throwing.
 */
#include "host/bridge/client_arguments.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "common/error.hpp"
#include "xmpp/jid.hpp"

namespace veltra::host {

std::string bareJidArgument(const Json& arguments, const char* name) {
    const std::string text = arguments.at(name).get<std::string>();
    std::string reason;
    auto jid = xmpp::Jid::parse(text, &reason);
    if (!jid) throw Error("JIDError", std::string(name) + " is not a valid JID: " + reason);
    return jid->bareString();
}

std::optional<std::string> optionalText(const Json& arguments, const char* name) {
    // at() demands the key, so the page passes null to leave the text out; an empty string counts
    // as a given text.
    const Json& value = arguments.at(name);
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

std::string messageIdArgument(const Json& arguments, const char* name) {
    std::string id = arguments.at(name).get<std::string>();
    // Counted in bytes, not characters; exactly MAX_ID_BYTES still passes.
    if (id.empty() || id.size() > messaging::MAX_ID_BYTES)
        throw Error("ArgumentError", std::string(name) + " is not a message id");
    return id;
}

}  // namespace veltra::host
