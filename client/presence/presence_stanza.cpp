#include "client/presence/presence_stanza.hpp"

#include <array>

#include "client/messaging/wire/wire_values.hpp"
#include "client/presence/standard_element.hpp"
#include "client/presence/wire_text.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::presence {

namespace {

// RFC 6121 show values; anything else on the wire counts as none.
constexpr std::array<std::string_view, 4> SHOW_VALUES{"away", "chat", "dnd", "xa"};

constexpr std::string_view ONLINE = "online";
constexpr std::string_view OFFLINE = "offline";

// A missing type means available, but a present one that matches nothing, even an empty one, is
// other. The comparison is case-sensitive.
PresenceKind kindOf(const xmpp::Element& presence) {
    const std::string* type = presence.findAttribute("type");
    if (type == nullptr) return PresenceKind::available;
    if (*type == "unavailable") return PresenceKind::unavailable;
    if (*type == "subscribe") return PresenceKind::subscribe;
    if (*type == "subscribed") return PresenceKind::subscribed;
    if (*type == "unsubscribe") return PresenceKind::unsubscribe;
    if (*type == "unsubscribed") return PresenceKind::unsubscribed;
    return PresenceKind::other;
}

// The text is trimmed before the comparison, so a padded "dnd" still counts, while "DND" does not.
std::optional<std::string> showOf(const xmpp::Element& presence) {
    const std::string_view value = messaging::trimAsciiSpace(presence.childText("show", xmpp::ns::client));
    for (std::string_view known : SHOW_VALUES) {
        if (known == value) return std::string(known);
    }
    return std::nullopt;
}

messaging::PresenceFields availableFields(const xmpp::Element& presence) {
    messaging::PresenceFields fields;
    fields.online = true;
    fields.standardType = readStandardElement(presence);
    // The most exact source wins: with a catalogue id in the standard element and show "dnd", the
    // id is taken; without that id, "dnd"; with neither, "online".
    fields.statusType = fields.standardType.value_or(showOf(presence).value_or(std::string(ONLINE)));
    if (const std::string& text = presence.childText("status", xmpp::ns::client); !text.empty()) {
        // Cut by bytes, since the text comes from the peer and may have any length. It is not
        // trimmed, so a status of spaces alone is kept.
        fields.statusText = truncateUtf8(text, MAX_CAPTION_BYTES);
    }
    const auto xstatus = readXStatusElement(presence);
    fields.xstatusBirthday = xstatus && xstatus->birthday;
    if (xstatus) {
        fields.xstatusId = xstatus->id;
        fields.xstatusDesc = xstatus->description;
    }
    return fields;
}

}  // namespace

xmpp::Element buildPresence(const OutboundPresence& presence) {
    xmpp::Element stanza("presence", std::string(xmpp::ns::client));
    // RFC 6121 has no show value "online"; leaving the child out says the same, and
    // availableFields turns its absence back into "online".
    if (!presence.show.empty() && presence.show != ONLINE) {
        stanza.addChild("show", std::string(xmpp::ns::client)).setText(presence.show);
    }
    if (presence.statusText && !presence.statusText->empty()) {
        stanza.addChild("status", std::string(xmpp::ns::client)).setText(*presence.statusText);
    }
    if (presence.standardId) stanza.addChild(buildStandardElement(*presence.standardId));
    if (presence.xstatus) stanza.addChild(buildXStatusElement(*presence.xstatus));
    return stanza;
}

// `reason` may be null and is written only on failure. A stanza without a usable sender is dropped
// whatever its type.
std::optional<InboundPresence> readPresence(const xmpp::Element& presence, std::string* reason) {
    const std::string* from = presence.findAttribute("from");
    if (from == nullptr || from->empty()) {
        if (reason) *reason = "no sender";
        return std::nullopt;
    }
    std::string why;
    auto sender = xmpp::Jid::parse(*from, &why);
    if (!sender) {
        if (reason) *reason = "bad sender: " + why;
        return std::nullopt;
    }
    InboundPresence read;
    read.from = std::move(*sender);
    read.kind = kindOf(presence);
    // The other kinds leave the fields at their defaults, so a caller must look at the kind before
    // using them.
    if (read.kind == PresenceKind::available) {
        read.fields = availableFields(presence);
    } else if (read.kind == PresenceKind::unavailable) {
        read.fields.statusType = std::string(OFFLINE);
    }
    return read;
}

xmpp::Element buildSubscriptionPresence(std::string_view bareJid, std::string_view type) {
    xmpp::Element stanza("presence", std::string(xmpp::ns::client));
    stanza.setAttribute("to", std::string(bareJid));
    stanza.setAttribute("type", std::string(type));
    return stanza;
}

}  // namespace veltra::presence
