/*
 * Keeps one desktop entry file in step with a setting, so that the session starts the program
 * hidden or leaves it alone. applyAutostart drives it: autostartEntry builds the text, quoting the
 * program's path through desktopExecArgument, and writeAtomically puts it on disk. Before an
 * existing file is replaced or removed, isOurs decides from its content whether it belongs to the
 * program. An empty optional means success from applyAutostart and writeAtomically, but failure
 * from the two functions that build text.
 */
#include "host/app/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace veltra::host {

namespace fs = std::filesystem;

namespace {

// autostartEntry writes this as a whole line and isOurs compares whole lines. If it changes,
// entries already on disk count as foreign and are neither replaced nor removed.
constexpr std::string_view OWN_MARK = "X-Veltra-Autostart=true";

// A file that cannot be opened yields no lines, so it counts as foreign and is left alone.
bool isOurs(const fs::path& file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line == OWN_MARK) return true;
    return false;
}

std::optional<std::string> writeAtomically(const fs::path& file, const std::string& text) {
    const fs::path temporary = file.string() + ".tmp";
    // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link, so the text is
    // not written through it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return "cannot write " + temporary.string() + ": " + std::strerror(errno);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return "cannot write " + temporary.string() + ": " + reason;
        }
        written += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // The flush comes before the rename so that the final name does not come to point at data
    // still missing from the disk. Both names share a folder, which lets the rename replace the
    // old entry in one step.
    if (!synced || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return "cannot write " + file.string() + ": " + reason;
    }
    return std::nullopt;
}

}  // namespace

fs::path autostartFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return fs::path(config) / "autostart";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home) / ".config" / "autostart";
    return {};
}

// For example, /opt/a$b/5% becomes "/opt/a\\$b/5%%", with the outer quotes as part of the result.
std::optional<std::string> desktopExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        // Inside quotes `"`, `` ` ``, `$` and `\` take a backslash; a field code's `%` is doubled.
        // The key's value is itself unescaped once more, hence the doubled backslash.
        if (c == '"' || c == '`' || c == '$')
            quoted.append("\\\\").push_back(c);
        else if (c == '\\')
            quoted.append("\\\\\\\\");
        else if (c == '%')
            quoted.append("%%");
        else
            quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::optional<std::string> autostartEntry(const std::string& executable, const std::string& productName) {
    const auto program = desktopExecArgument(executable);
    if (!program || executable.empty()) return std::nullopt;
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << productName << "\n"
          << "Comment=Starts " << productName << " in the tray when you sign in\n"
          << "Exec=" << *program << " " << START_HIDDEN_OPTION << "\n"
          << "Terminal=false\n"
          << "NoDisplay=true\n"
          << "X-GNOME-Autostart-enabled=true\n"
          << OWN_MARK << "\n";
    return entry.str();
}

std::optional<std::string> applyAutostart(const fs::path& folder, const std::string& appId,
                                          const std::string& productName, const std::string& executable,
                                          bool enabled) {
    if (folder.empty()) return "no configuration folder (HOME is not set)";
    const fs::path file = folder / (appId + ".desktop");
    std::error_code error;
    if (!enabled) {
        if (!fs::exists(file, error) || !isOurs(file)) return std::nullopt;
        // When the file vanished after the check above, remove returns false with no error set,
        // and that counts as success.
        if (!fs::remove(file, error) && error)
            return "cannot remove " + file.string() + ": " + error.message();
        return std::nullopt;
    }
    if (fs::exists(file, error) && !isOurs(file))
        return file.string() + " exists and is not the program's own: it is left as it is";
    const auto entry = autostartEntry(executable, productName);
    if (!entry) return "the program's path cannot be written into an autostart entry";
    fs::create_directories(folder, error);
    if (error) return "cannot create " + folder.string() + ": " + error.message();
    return writeAtomically(file, *entry);
}

}  // namespace veltra::host
