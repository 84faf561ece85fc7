/*
 * Turns a suggested name into a plain file name, picks a free path for it in a folder, and writes
 * bytes so that the target appears complete or not at all. It also picks the folder a save dialog
 * opens in.
 */
#include "host/window/save_location.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/error.hpp"
#include "common/random.hpp"
#include "common/utf8.hpp"

namespace veltra::host {

namespace fs = std::filesystem;

namespace {

// Counted in UTF-8 bytes, not characters. Names get longer later on, by a number in choose and by
// the temporary file's affixes in writeFileAtomically.
constexpr std::size_t MAX_NAME_BYTES = 200;

bool unwantedInName(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
    // Bidirectional embeddings, overrides and isolates would make "txt.exe" read as "exe.txt".
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F)
        return true;
    return c == U'/' || c == U'\\';
}

}  // namespace

// Filters the name one code point at a time, then trims it. The result is never empty: "..." has
// nothing left after trimming and becomes "file".
std::string cleanSaveName(std::string_view name) {
    // The last component only: a peer's "../../.bashrc" is just ".bashrc", then "bashrc".
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    std::string clean;
    for (std::size_t at = 0; at < name.size();) {
        char32_t c = 0;
        const std::size_t length = utf8::decodeAt(name, at, c);
        // A length of zero means no valid character starts here; one byte is skipped and decoding
        // resumes at the next.
        if (length == 0) {
            ++at;
            continue;
        }
        at += length;
        if (unwantedInName(c)) continue;
        std::string encoded;
        utf8::append(c, encoded);
        // Stops before a character that would not fit whole, so none is cut in half: at 199 bytes
        // a two-byte character ends the name.
        if (clean.size() + encoded.size() > MAX_NAME_BYTES) break;
        clean += encoded;
    }
    const auto first = clean.find_first_not_of(". ");
    clean = first == std::string::npos ? std::string() : clean.substr(first);
    while (!clean.empty() && clean.back() == ' ') clean.pop_back();
    return clean.empty() ? std::string("file") : clean;
}

// Calls `chosen` before returning. If "report.pdf" exists, "report (2).pdf" is tried, then "report
// (3).pdf"; the number goes before the last extension only, so "a.tar.gz" gives "a.tar (2).gz".
void FolderSaveLocation::choose(const std::string& suggestedName,
                                std::function<void(std::optional<fs::path>)> chosen) {
    const fs::path name = fs::path(cleanSaveName(suggestedName));
    fs::path candidate = folder_ / name;
    std::error_code error;
    for (int number = 2; fs::exists(candidate, error) && number < 1000; ++number) {
        candidate = folder_ / fs::path(name.stem()
                                           .string()
                                           .append(" (")
                                           .append(std::to_string(number))
                                           .append(")")
                                           .append(name.extension().string()));
    }
    chosen(candidate);
}

void writeFileAtomically(const fs::path& path, std::span<const unsigned char> bytes) {
    const auto failed = [&path](const std::string& why) {
        return Error(
            "SaveError",
            std::string("Could not save ").append(path.filename().string()).append(": ").append(why));
    };
    // The temporary file sits in the target's own folder because rename cannot move a file across
    // file systems.
    const fs::path temporary =
        path.parent_path() /
        std::string(".").append(path.filename().string()).append(".").append(newUuidV4()).append(".part");
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) throw failed(std::strerror(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        // A signal that interrupts the write before any byte went out is no failure; the same
        // piece is tried again.
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) {
            // The reason is copied before the cleanup calls, which may change errno.
            const std::string why = step < 0 ? std::strerror(errno) : "nothing written";
            ::close(descriptor);
            ::unlink(temporary.c_str());
            throw failed(why);
        }
        written += static_cast<std::size_t>(step);
    }
    // Flushed before the rename, so the final name is not given to data the system failed to
    // store. The error is kept aside because close may overwrite errno.
    const bool synced = ::fsync(descriptor) == 0;
    const int syncError = errno;
    const bool closed = ::close(descriptor) == 0;
    if (!synced || !closed) {
        const std::string why = std::strerror(synced ? errno : syncError);
        ::unlink(temporary.c_str());
        throw failed(why);
    }
    // Replaces an existing file at the path in one step; readers see the old content or the new,
    // never a mix.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw failed(why);
    }
}

fs::path saveDialogStartFolder(const std::optional<fs::path>& downloads, const fs::path& home) {
    std::error_code error;
    // The error code overload reports an unreadable or missing folder as false instead of
    // throwing, and the home folder is used.
    if (downloads && !downloads->empty() && fs::is_directory(*downloads, error)) return *downloads;
    return home;
}

}  // namespace veltra::host
