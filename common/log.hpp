#pragma once
// Diagnostic lines. Every line starts with the bracketed tag of its area
// ("[xmpp] ...", "[store] ..."); errors go to standard error, the rest to
// standard output. Never pass a secret to these functions.

#include <functional>
#include <string>
#include <string_view>

namespace veltra::log {

enum class Level { debug, info, warn, error };

void write(Level level, std::string_view tag, std::string_view text);

inline void debug(std::string_view tag, std::string_view text) {
    write(Level::debug, tag, text);
}
inline void info(std::string_view tag, std::string_view text) {
    write(Level::info, tag, text);
}
inline void warn(std::string_view tag, std::string_view text) {
    write(Level::warn, tag, text);
}
inline void error(std::string_view tag, std::string_view text) {
    write(Level::error, tag, text);
}

// Formats one line: "[tag] text", or just text when the tag is empty.
std::string formatLine(std::string_view tag, std::string_view text);

// Replaces where lines go (tests capture them); an empty sink restores the
// default. The sink receives already formatted lines.
using Sink = std::function<void(Level, const std::string& line)>;
void setSink(Sink sink);

// Lines below this level are dropped (default: info; VELTRA_LOG=debug lowers it).
void setMinimumLevel(Level level);

}  // namespace veltra::log
