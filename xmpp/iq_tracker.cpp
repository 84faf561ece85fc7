/*
 * Holds the stateless rules for IQ replies: reading an error reply, deciding whether a sender may
 * answer a request, and building the default answer to an unclaimed request. The tracker template
 * calls the sender check before it releases a waiter, so a reply from the wrong party leaves the
 * request pending.
 */
#include "xmpp/iq_tracker.hpp"

#include "xmpp/namespaces.hpp"

namespace veltra::xmpp {

StanzaError stanzaErrorOf(const Element& iq) {
    const auto* error = iq.findChild("error", ns::client);
    if (error == nullptr)
        return StanzaError("undefined-condition", "error reply without an error element", "");
    std::string condition = "undefined-condition";
    // The condition is the name of the first child in the stanza error namespace other than
    // "text"; application-specific children in other namespaces are passed over.
    for (const auto& child : error->children()) {
        if (child.ns() == ns::stanzaErrors && child.name() != "text") {
            condition = child.name();
            break;
        }
    }
    return StanzaError(condition, error->childText("text", ns::stanzaErrors), error->attribute("type"));
}

bool isExpectedReplySender(std::string_view to, std::string_view from, const Jid& ownJid, const Jid& domain) {
    // An empty Jid equals no parsed one, so before binding only the domain counts as own.
    const auto isOwn = [&](const Jid& jid) { return jid == ownJid || jid == ownJid.bare(); };
    if (from.empty()) {
        if (to.empty()) return true;
        auto addressee = Jid::parse(to);
        return addressee && isOwn(*addressee);
    }
    auto sender = Jid::parse(from);
    if (!sender) return false;
    // The domain may answer only requests without an addressee; a request sent to a full JID needs
    // exactly that JID back, not its bare form.
    if (to.empty()) return isOwn(*sender) || *sender == domain;
    auto addressee = Jid::parse(to);
    return addressee && *sender == *addressee;
}

Element answerUnhandledIq(const Element& request) {
    Element reply("iq", std::string(ns::client));
    reply.setAttribute("id", request.attribute("id"));
    // Without a sender the reply carries no "to" either, which addresses the user's own account.
    if (!request.attribute("from").empty()) reply.setAttribute("to", request.attribute("from"));
    const auto count = request.children().size();
    if (count == 1 && request.attribute("type") == "get" && request.children().front().is("ping", ns::ping)) {
        reply.setAttribute("type", "result");
        return reply;
    }
    reply.setAttribute("type", "error");
    auto& error = reply.addChild("error", std::string(ns::client));
    error.setAttribute("type", count == 1 ? "cancel" : "modify");
    error.addChild(count == 1 ? "service-unavailable" : "bad-request", std::string(ns::stanzaErrors));
    return reply;
}

}  // namespace veltra::xmpp
