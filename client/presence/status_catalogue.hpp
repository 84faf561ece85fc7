#pragma once

// The status catalogue: the fixed vocabulary of standard statuses (each sent as an XMPP show
// value) and extended statuses (x-statuses: a picture with a caption), and where their icons live.
// Pure constant data; the tables are generated from assets/statuses/catalogue.json.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::presence {

struct StandardStatus {
    std::string_view id;     // stored in the own presence and sent in the "veltra:standard" element
    std::string_view label;  // shown to the user
    std::string_view file;   // icon file name; its stem is the icon key
    std::string_view show;   // XMPP show value; "online" means that no show element is sent
    // Sent as the status text when the user has no text of their own, and the text by which a
    // plain status text is recognised as this status.
    std::optional<std::string_view> statusText;
};

struct XStatus {
    std::string_view id;
    std::string_view file;
    std::string_view label;  // caption, also used to recognise a plain status text
};

// One row of the fixed table that maps a raw show or status word onto a standard icon.
struct ShowIcon {
    std::string_view value;
    std::string_view iconKey;
};

// In table order: the order of the pickers and of every reverse lookup (the first match wins).
extern const std::span<const StandardStatus> STANDARD_STATUSES;
extern const std::span<const XStatus> X_STATUSES;

extern const std::string_view DEFAULT_STATUS_LABEL;  // wherever no row applies
extern const std::string_view STANDARD_ICON_FOLDER;  // "/statuses/standard/"
extern const std::string_view X_STATUS_ICON_FOLDER;  // "/statuses/xstatuses/"
extern const std::string_view OFFLINE_ICON_FILE;     // standard folder, no row of its own
extern const std::string_view BIRTHDAY_ICON_FILE;    // x-status folder, no row of its own

// The row with this id; nullptr for an empty or unknown id.
const StandardStatus* standardStatusById(std::string_view id);

// The first row whose id or whose show value equals the value; nullptr when none does.
const StandardStatus* standardStatusByIdOrShow(std::string_view value);

// Label for a standard status id or a show value; DEFAULT_STATUS_LABEL when no row matches.
std::string_view standardLabelFor(std::string_view value);

// The x-status with this id; nullptr for an empty or unknown id.
const XStatus* xStatusById(std::string_view id);

// Icon key of a raw show or status word; "xa" and unknown words give the online icon.
std::string_view iconKeyForShow(std::string_view value);

// The icon key of an icon file name: the name without ".png".
std::string_view iconKey(std::string_view file);

// Asset paths of icons, as served to the page ("/statuses/standard/status_lunch.png").
std::string standardIconPath(std::string_view file);
std::string xStatusIconPath(std::string_view file);

// The asset path of every icon: the standard ones, the offline icon, the x-statuses, the balloon.
std::vector<std::string> allIconPaths();

}  // namespace veltra::presence
