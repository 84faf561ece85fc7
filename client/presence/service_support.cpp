#include "client/presence/service_support.hpp"

#include "common/error.hpp"
#include "xmpp/iq_tracker.hpp"
#include "xmpp/jid.hpp"

namespace veltra::presence {

// A full JID is accepted and loses its resource; the parser's reason goes into the error text.
std::string bareJidFromPage(std::string_view jid) {
    std::string reason;
    const auto parsed = xmpp::Jid::parse(jid, &reason);
    if (!parsed) throw Error("JIDError", "invalid JID: " + reason);
    return parsed->bareString();
}

xmpp::Element refusalOf(const xmpp::Element& request) {
    return xmpp::answerUnhandledIq(request);
}

}  // namespace veltra::presence
