#pragma once
// The interface settings ("veltra.theme", "veltra.ownPresence", ...): one JSON object
// in settings.json. Every write replaces the file atomically (temp file, fsync, rename),
// so a crash leaves either the old or the new settings, never a torn file.
// Free of GTK so that the client core can read it too.

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/config_directory.hpp"

namespace veltra::host {

class SettingsStore {
public:
    // Reads the file if present. An unreadable or malformed file is kept aside as
    // settings.json.corrupt and the store starts empty, so no write silently drops it.
    explicit SettingsStore(std::filesystem::path file);

    // The value of a key, or null.
    nlohmann::json get(std::string_view key) const;
    // Stores a value (null removes the key); throws veltra::Error when the file cannot be written,
    // in which case the settings in memory stay as they were.
    void set(std::string_view key, const nlohmann::json& value);
    // A copy of the whole object.
    nlohmann::json snapshot() const;

    const std::filesystem::path& file() const { return file_; }

    // "veltra." followed by letters, digits, "_", "-" or ".".
    static bool isValidKey(std::string_view key);

private:
    void writeFile(const nlohmann::json& settings) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json settings_ = nlohmann::json::object();
};

// configDirectory(appId): the folder of the database and settings.json.
using veltra::configDirectory;

}  // namespace veltra::host
