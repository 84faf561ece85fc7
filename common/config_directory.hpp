#pragma once
// Where an application keeps its per-user files (the database, settings.json).

#include <filesystem>
#include <string_view>

namespace veltra {

// "$XDG_CONFIG_HOME/<appId>", or "$HOME/.config/<appId>" when that variable
// is unset, empty or not absolute. Empty when neither can be determined (HOME
// unset or relative too); callers must not fall back to the working directory
// (LocalStore fails every operation with a readable error instead).
std::filesystem::path configDirectory(std::string_view appId);

}  // namespace veltra
