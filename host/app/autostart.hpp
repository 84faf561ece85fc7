#pragma once
// "Start with the session": an XDG autostart entry, `<app id>.desktop` in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart), that starts the program hidden in the tray.
// The entry is the program's own (it carries X-Veltra-Autostart=true): turning the setting off
// removes only such a file, never one the user put there under that name.
//
// No GTK. Threads: any (the caller serialises).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::host {

inline constexpr const char* AUTOSTART_SETTING_KEY = "veltra.startWithSession";
inline constexpr const char* START_HIDDEN_OPTION = "--start-hidden";

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart; empty without either.
std::filesystem::path autostartFolder();

// One argument of an Exec line as the desktop entry format quotes it. Nothing for a text that no
// Exec line can carry (a line break, a control character).
std::optional<std::string> desktopExecArgument(std::string_view argument);

// The entry's text; nothing when the program's path cannot be written into an Exec line.
std::optional<std::string> autostartEntry(const std::string& executable, const std::string& productName);

// Writes (atomically) or removes the entry; the readable reason when that failed.
std::optional<std::string> applyAutostart(const std::filesystem::path& folder, const std::string& appId,
                                          const std::string& productName, const std::string& executable,
                                          bool enabled);

}  // namespace veltra::host
