/*
 * Derives the per-user directory from environment variables; it only builds the path and creates
 * nothing on disk.
 */
#include "common/config_directory.hpp"

#include <cstdlib>

namespace veltra {

std::filesystem::path configDirectory(std::string_view appId) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // The null test must come first, since a path cannot be built from a null pointer.
    if (configHome != nullptr && std::filesystem::path(configHome).is_absolute()) {
        return std::filesystem::path(configHome) / appId;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".config" / appId;
    }
    return {};
}

}  // namespace veltra
