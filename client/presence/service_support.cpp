/*
 * Helpers for the presence service: error text for its logs, checking of JIDs from the page, and
 * the refusal of IQs.
 */
#include "client/presence/service_support.hpp"

#include "common/error.hpp"
#include "xmpp/iq_tracker.hpp"
#include "xmpp/jid.hpp"

namespace veltra::presence {

std::string describe(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Error*>(&failure)) {
        std::string text = error->name();
        // The condition is optional: without one the text reads "SearchError: text", with no empty
        // brackets.
        if (!error->condition().empty()) text.append(" (").append(error->condition()).append(")");
        return text.append(": ").append(error->text());
    }
    return failure.what();
}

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
