#pragma once
// The user's own status: the record remembered in the settings ("veltra.ownPresence"), the
// presence that announces it, and how the user's own conversation shows it. Pure.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/messaging/model/conversation.hpp"
#include "client/presence/presence_stanza.hpp"

namespace veltra::presence {

struct OwnPresence {
    std::optional<std::string> standardId;  // a standard status id
    std::optional<std::string> xStatus;     // the user's own caption text
    bool birthday = false;                  // the balloon
    std::optional<std::string> xstatusId;   // an x-status id
    std::optional<std::string> xstatusDesc;

    bool operator==(const OwnPresence&) const = default;
};

// The stored form: a JSON object with exactly the five keys, nulls included.
nlohmann::json ownPresenceToJson(const OwnPresence& presence);

// Reads a stored value field by field: a text field that is no JSON string is null, the
// balloon is on only for JSON true; anything but an object (null, a damaged value) is the
// empty record.
OwnPresence ownPresenceFromJson(const nlohmann::json& value);

// Whether a saved record is announced at sign-in: a standard id, a caption, an x-status id
// or the balloon (a description alone is not).
bool isWorthAnnouncing(const OwnPresence& presence);

// The presence that announces the record.
OutboundPresence announcementOf(const OwnPresence& presence);
// The standard status alone, with its fixed text and no x-status.
OutboundPresence standardAnnouncementOf(const OwnPresence& presence);

// The record without its x-status: standard id kept, the rest cleared.
OwnPresence withoutXStatus(OwnPresence presence);

// The user's own conversation while signed in (`online`) or not.
messaging::PresenceFields ownConversationFields(const OwnPresence& presence, bool online);

// A record chosen in the interface: throws veltra::Error ("PresenceError") with a readable
// text for an id the catalogue does not know or a caption longer than MAX_CAPTION_BYTES.
// Empty ids count as none.
OwnPresence validatedChoice(OwnPresence presence);

}  // namespace veltra::presence
