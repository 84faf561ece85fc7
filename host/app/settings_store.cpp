/*
 * Holds the settings as one JSON object in memory and mirrors it to a file. The constructor loads
 * the file; afterwards get and snapshot return copies from memory, and set rewrites the whole file
 * through writeFile before memory changes. One mutex covers the object and the disk write, so
 * concurrent set calls neither lose changes nor share the temporary file.
 */
#include "host/app/settings_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/error.hpp"
#include "common/log.hpp"

namespace veltra::host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TAG = "settings";

[[noreturn]] void fail(const std::string& what) {
    throw Error("SettingsError", "cannot write settings: " + what + ": " + std::strerror(errno));
}

}  // namespace

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    // The false argument turns off exceptions: malformed text gives a discarded value. Valid JSON
    // that is not an object, such as [1], is treated the same way.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        settings_ = std::move(parsed);
        return;
    }
    std::error_code ec;
    // Moves the unreadable file aside, for example settings.json to settings.json.corrupt, so that
    // the next set does not overwrite it. This is best effort, as ec is not examined.
    fs::rename(file_, fs::path(file_).concat(".corrupt"), ec);
    log::warn(TAG, "settings file unreadable, starting with defaults: " + file_.string());
}

// At least one character must follow the prefix, so "veltra." alone fails; with 128 characters in
// total, up to 121 may follow.
bool SettingsStore::isValidKey(std::string_view key) {
    constexpr std::string_view prefix = "veltra.";
    if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix || key.size() > 128)
        return false;
    for (char c : key.substr(prefix.size())) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

nlohmann::json SettingsStore::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = settings_.find(key);
    return it == settings_.end() ? nlohmann::json(nullptr) : *it;
}

nlohmann::json SettingsStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

// A null value removes the key, which matches get returning null for a missing one. The change is
// made on a copy: if writeFile throws, memory still agrees with the old file.
void SettingsStore::set(std::string_view key, const nlohmann::json& value) {
    std::lock_guard lock(mutex_);
    nlohmann::json next = settings_;
    if (value.is_null()) {
        next.erase(std::string(key));
    } else {
        next[std::string(key)] = value;
    }
    writeFile(next);
    settings_ = std::move(next);
}

void SettingsStore::writeFile(const nlohmann::json& settings) const {
    const fs::path folder = file_.parent_path();
    std::error_code ec;
    // An error here is not reported on its own; without the folder, the open below fails and
    // throws.
    if (!folder.empty()) fs::create_directories(folder, ec);
    const std::string text = settings.dump(2) + "\n";
    const fs::path temporary = fs::path(file_).concat(".tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail(temporary.string());
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            fail(temporary.string());
        }
        // A write may take only part of the text, so the next round continues after the bytes
        // already accepted.
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        fail(temporary.string());
    }
    ::close(fd);
    if (::rename(temporary.c_str(), file_.c_str()) != 0) fail(file_.string());
    // The rename itself is durable only once the folder is flushed.
    int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

}  // namespace veltra::host
