/*
 * Converts one record, the user's chosen status, between its forms: JSON for the settings, the
 * content of a presence stanza, and the fields of the user's own conversation. validatedChoice is
 * the gate for a choice made in the interface. ownPresenceFromJson checks only JSON types, so a
 * stored record can hold empty or unknown ids, and the functions that build announcements allow
 * for that. An empty caption differs from none: it is kept, stored and announced.
 */
#include "client/presence/own_presence.hpp"

#include "client/presence/status_catalogue.hpp"
#include "client/presence/wire_text.hpp"
#include "common/error.hpp"

namespace veltra::presence {

namespace {

constexpr std::string_view ONLINE = "online";
constexpr std::string_view OFFLINE = "offline";

std::optional<std::string> textField(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

nlohmann::json nullable(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

bool hasText(const std::optional<std::string>& value) {
    return value && !value->empty();
}

void checkCaption(const std::optional<std::string>& caption, std::string_view what) {
    // The limit counts bytes, so a UTF-8 caption reaches it with fewer characters when they take
    // more than one byte.
    if (caption && caption->size() > MAX_CAPTION_BYTES) {
        throw Error("PresenceError",
                    std::string(what) + " is longer than " + std::to_string(MAX_CAPTION_BYTES) + " bytes");
    }
}

}  // namespace

nlohmann::json ownPresenceToJson(const OwnPresence& presence) {
    return nlohmann::json{{"standardId", nullable(presence.standardId)},
                          {"xStatus", nullable(presence.xStatus)},
                          {"birthday", presence.birthday},
                          {"xstatusId", nullable(presence.xstatusId)},
                          {"xstatusDesc", nullable(presence.xstatusDesc)}};
}

OwnPresence ownPresenceFromJson(const nlohmann::json& value) {
    OwnPresence presence;
    if (!value.is_object()) return presence;
    presence.standardId = textField(value, "standardId");
    presence.xStatus = textField(value, "xStatus");
    const auto birthday = value.find("birthday");
    // The type test comes first because get<bool> throws on a value of another type.
    presence.birthday = birthday != value.end() && birthday->is_boolean() && birthday->get<bool>();
    presence.xstatusId = textField(value, "xstatusId");
    presence.xstatusDesc = textField(value, "xstatusDesc");
    return presence;
}

bool isWorthAnnouncing(const OwnPresence& presence) {
    // Tests whether the optionals are set, not whether they have text, so an empty caption is
    // worth announcing.
    return presence.standardId || presence.xStatus || presence.xstatusId || presence.birthday;
}

OutboundPresence standardAnnouncementOf(const OwnPresence& presence) {
    OutboundPresence announcement;
    // An id the catalogue lacks gives no row: the announcement then shows online without a fixed
    // text, but still carries the id.
    const StandardStatus* row = presence.standardId ? standardStatusById(*presence.standardId) : nullptr;
    announcement.show = row ? std::string(row->show) : std::string(ONLINE);
    announcement.standardId = presence.standardId;
    if (row && row->statusText) announcement.statusText = std::string(*row->statusText);
    return announcement;
}

OutboundPresence announcementOf(const OwnPresence& presence) {
    OutboundPresence announcement = standardAnnouncementOf(presence);
    // An empty caption is a choice too: it hides the status's fixed text.
    if (presence.xStatus) announcement.statusText = *presence.xStatus;
    // The id is tested for text because a stored record may hold an empty one. With only the
    // balloon set, the part goes out with an empty id and birthday true.
    if (hasText(presence.xstatusId) || presence.birthday || hasText(presence.xstatusDesc)) {
        announcement.xstatus =
            XStatusPart{presence.xstatusId.value_or(""), presence.birthday, presence.xstatusDesc};
    }
    return announcement;
}

OwnPresence withoutXStatus(OwnPresence presence) {
    presence.xStatus.reset();
    presence.birthday = false;
    presence.xstatusId.reset();
    presence.xstatusDesc.reset();
    return presence;
}

messaging::PresenceFields ownConversationFields(const OwnPresence& presence, bool online) {
    messaging::PresenceFields fields;
    fields.online = online;
    // Offline, the chosen status is left out altogether; it stays in the record and shows again
    // with the next online call.
    if (!online) {
        fields.statusType = std::string(OFFLINE);
        return fields;
    }
    fields.statusType = presence.standardId.value_or(std::string(ONLINE));
    fields.standardType = presence.standardId;
    fields.statusText = presence.xStatus;
    fields.xstatusId = presence.xstatusId;
    if (presence.birthday) fields.xstatusBirthday = true;
    fields.xstatusDesc = presence.xstatusDesc;
    return fields;
}

OwnPresence validatedChoice(OwnPresence presence) {
    // Empty ids are cleared first, so they mean none and are not looked up. An empty xStatus is
    // left alone, since it hides the status's fixed text.
    if (presence.standardId && presence.standardId->empty()) presence.standardId.reset();
    if (presence.xstatusId && presence.xstatusId->empty()) presence.xstatusId.reset();
    if (presence.xstatusDesc && presence.xstatusDesc->empty()) presence.xstatusDesc.reset();
    if (presence.standardId && standardStatusById(*presence.standardId) == nullptr) {
        throw Error("PresenceError", "unknown standard status");
    }
    if (presence.xstatusId && xStatusById(*presence.xstatusId) == nullptr) {
        throw Error("PresenceError", "unknown x-status");
    }
    checkCaption(presence.xStatus, "the status text");
    checkCaption(presence.xstatusDesc, "the x-status description");
    return presence;
}

}  // namespace veltra::presence
