/*
 * Answers lookups in the constant status tables and builds the paths of the icons. Each lookup
 * scans its table from the first row and hands back a pointer or a view into the constant data,
 * which lasts as long as the program. iconKey differs: its result points into the caller's own
 * text.
 */
#include "client/presence/status_catalogue.hpp"

#include <algorithm>

#include "client/presence/status_catalogue_data.hpp"

namespace veltra::presence {

constinit const std::span<const StandardStatus> STANDARD_STATUSES{catalogue_data::STANDARD_ROWS};
constinit const std::span<const XStatus> X_STATUSES{catalogue_data::X_STATUS_ROWS};
constinit const std::string_view DEFAULT_STATUS_LABEL = catalogue_data::DEFAULT_LABEL;
constinit const std::string_view STANDARD_ICON_FOLDER = catalogue_data::STANDARD_FOLDER;
constinit const std::string_view X_STATUS_ICON_FOLDER = catalogue_data::X_STATUS_FOLDER;
constinit const std::string_view OFFLINE_ICON_FILE = catalogue_data::OFFLINE_ICON;
constinit const std::string_view BIRTHDAY_ICON_FILE = catalogue_data::BIRTHDAY_ICON;

namespace {

constexpr std::string_view ONLINE_ICON_KEY = "status_online";

// Returns the address of the first matching row in the table itself, not a copy.
template <typename Row, typename Predicate>
const Row* findRow(std::span<const Row> rows, Predicate matches) {
    const auto found = std::find_if(rows.begin(), rows.end(), matches);
    return found == rows.end() ? nullptr : &*found;
}

}  // namespace

const StandardStatus* standardStatusById(std::string_view id) {
    // Refused before the scan, so a row with an empty id could not match by accident.
    if (id.empty()) return nullptr;
    return findRow(STANDARD_STATUSES, [id](const StandardStatus& row) { return row.id == id; });
}

const StandardStatus* standardStatusByIdOrShow(std::string_view value) {
    if (value.empty()) return nullptr;
    // Both fields are tested row by row, so an earlier row matched by its show value wins over a
    // later one matched by its id.
    return findRow(STANDARD_STATUSES,
                   [value](const StandardStatus& row) { return row.id == value || row.show == value; });
}

std::string_view standardLabelFor(std::string_view value) {
    const StandardStatus* row = standardStatusByIdOrShow(value);
    return row ? row->label : DEFAULT_STATUS_LABEL;
}

const XStatus* xStatusById(std::string_view id) {
    if (id.empty()) return nullptr;
    return findRow(X_STATUSES, [id](const XStatus& row) { return row.id == id; });
}

std::string_view iconKeyForShow(std::string_view value) {
    for (const ShowIcon& entry : catalogue_data::ICON_FOR_SHOW) {
        if (entry.value == value) return entry.iconKey;
    }
    return ONLINE_ICON_KEY;
}

std::string_view iconKey(std::string_view file) {
    constexpr std::string_view extension = ".png";
    // "status_lunch.png" gives "status_lunch"; a name without the ending comes back unchanged.
    if (file.ends_with(extension)) file.remove_suffix(extension.size());
    return file;
}

std::string standardIconPath(std::string_view file) {
    // No separator is inserted, so the folder constant has to end with a slash.
    return std::string(STANDARD_ICON_FOLDER).append(file);
}

std::string xStatusIconPath(std::string_view file) {
    return std::string(X_STATUS_ICON_FOLDER).append(file);
}

std::vector<std::string> allIconPaths() {
    std::vector<std::string> paths;
    // The 2 stands for the offline and birthday icons, which are added outside the loops.
    paths.reserve(STANDARD_STATUSES.size() + X_STATUSES.size() + 2);
    for (const StandardStatus& row : STANDARD_STATUSES) paths.push_back(standardIconPath(row.file));
    paths.push_back(standardIconPath(OFFLINE_ICON_FILE));
    for (const XStatus& row : X_STATUSES) paths.push_back(xStatusIconPath(row.file));
    paths.push_back(xStatusIconPath(BIRTHDAY_ICON_FILE));
    return paths;
}

}  // namespace veltra::presence
