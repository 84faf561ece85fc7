#pragma once
// The user's own presence kept in a small JSON file of the data folder, for runs of the core
// without the interface's settings file (the command-line client). Writes replace the file
// whole, so a crash leaves the old value or the new one.

#include <filesystem>

#include "client/presence/own_presence_storage.hpp"

namespace veltra::core {

inline constexpr const char* OWN_PRESENCE_FILE_NAME = "own-presence.json";

class OwnPresenceFile final : public presence::OwnPresenceStorage {
public:
    explicit OwnPresenceFile(std::filesystem::path file) : file_(std::move(file)) {}

    // Null when the file is missing; a file that does not parse is logged and reads as null,
    // so a damaged file costs the saved status, never the start.
    nlohmann::json load() override;
    // Throws veltra::Error when the file cannot be written.
    void save(const nlohmann::json& value) override;

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace veltra::core
