#include "client/presence/roster_items.hpp"

#include "client/presence/wire_text.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::presence {

namespace {

constexpr std::string_view SUBSCRIPTIONS[] = {"none", "to", "from", "both", "remove"};

// Unknown or missing values become "none", so such an item does not count as asked for by the user
// unless `ask` says so.
std::string subscriptionOf(const xmpp::Element& item) {
    const std::string& value = item.attribute("subscription");
    for (std::string_view known : SUBSCRIPTIONS) {
        if (value == known) return value;
    }
    return "none";
}

}  // namespace

xmpp::Element buildRosterQuery() {
    return xmpp::Element("query", std::string(xmpp::ns::roster));
}

std::optional<RosterReading> readRosterItems(const xmpp::Element& iq) {
    const xmpp::Element* query = iq.findChild("query", xmpp::ns::roster);
    if (query == nullptr) return std::nullopt;
    RosterReading reading;
    for (const xmpp::Element* item : query->findChildren("item", xmpp::ns::roster)) {
        std::string reason;
        const auto jid = xmpp::Jid::parse(item->attribute("jid"), &reason);
        if (!jid || !jid->isBare()) {
            reading.skipped.push_back(jid ? std::string("a JID with a resource") : reason);
            continue;
        }
        RosterItem read;
        read.jid = jid->bareString();
        if (const std::string& name = item->attribute("name"); !name.empty()) {
            read.name = truncateUtf8(name, MAX_NAME_BYTES);
        }
        read.subscription = subscriptionOf(*item);
        read.askSubscribe = item->attribute("ask") == "subscribe";
        reading.items.push_back(std::move(read));
    }
    return reading;
}

bool isFromOwnAccount(const xmpp::Element& iq, const xmpp::Jid& ownBareJid) {
    const std::string* from = iq.findAttribute("from");
    // By RFC 6121 a stanza from the server without a sender speaks for the user's own account.
    // With a sender given, an empty ownBareJid matches nothing.
    if (from == nullptr) return true;
    const auto sender = xmpp::Jid::parse(*from);
    return sender && !ownBareJid.empty() && *sender == ownBareJid;
}

xmpp::Element rosterPushResult(const xmpp::Element& push) {
    xmpp::Element result("iq", std::string(xmpp::ns::client));
    result.setAttribute("type", "result");
    // The id ties the result to the push; `to` is set only when the push named a sender.
    result.setAttribute("id", push.attribute("id"));
    if (const std::string* from = push.findAttribute("from")) result.setAttribute("to", *from);
    return result;
}

// "ann@host" gives "ann"; "host" stays whole.
std::string localPartName(std::string_view bareJid) {
    const auto at = bareJid.find('@');
    return std::string(at == std::string_view::npos ? bareJid : bareJid.substr(0, at));
}

}  // namespace veltra::presence
