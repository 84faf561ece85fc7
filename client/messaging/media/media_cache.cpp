/*
 * Keeps fetched media as files named by a hash of their URL and bounds the total size by removing
 * the least recently used. A file's modification time is its last use: read and write both set it
 * through touch, and evict sorts by it, so the order survives a restart without an index. The
 * folder is listed afresh for each total or eviction. The public operations take mutex_
 * themselves, while pathFor, touch and evict expect the caller to hold it, as locking again would
 * deadlock.
 */
#include "client/messaging/media/media_cache.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/error.hpp"
#include "common/hex.hpp"
#include "common/log.hpp"
#include "common/random.hpp"

namespace veltra::messaging {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TAG = "messaging";
constexpr std::string_view SUFFIX = ".media";
constexpr std::size_t DIGEST_HEX_LENGTH = 64;

std::string sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return hex::encode(digest, length);
}

// Only files this cache wrote: <64 hex digits>.media.
bool isCacheFile(const fs::directory_entry& entry) {
    std::error_code ignored;
    if (!entry.is_regular_file(ignored)) return false;
    const std::string name = entry.path().filename().string();
    // The exact length, 64 digits plus 6 for the suffix, comes first so that the digit check below
    // stays inside the name. Partial files fail here, so they count neither towards the total nor
    // as candidates for eviction.
    if (name.size() != DIGEST_HEX_LENGTH + SUFFIX.size() || !name.ends_with(SUFFIX)) return false;
    return std::all_of(name.begin(), name.begin() + DIGEST_HEX_LENGTH,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct CachedFile {
    fs::path path;
    std::uint64_t size = 0;
    fs::file_time_type used;
};

std::vector<CachedFile> listCacheFiles(const fs::path& folder) {
    std::vector<CachedFile> files;
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and
    // the list holds what was found so far, possibly nothing.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!isCacheFile(*it)) continue;
        std::error_code ignored;
        CachedFile file{it->path(), it->file_size(ignored), it->last_write_time(ignored)};
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace

MediaCache::MediaCache(fs::path folder, std::uint64_t maxTotalBytes)
    : folder_(std::move(folder)), maxTotalBytes_(maxTotalBytes) {
    if (!enabled()) return;
    // Starts from the newest time on disk, so that uses in this run sort after those of earlier
    // runs even if the clock has since been set back.
    for (const CachedFile& file : listCacheFiles(folder_)) lastUse_ = std::max(lastUse_, file.used);
    // What a write cut short by the end of the process left behind.
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->path().filename().string().starts_with("partial-")) fs::remove(it->path(), ignored);
    }
}

fs::path MediaCache::pathFor(std::string_view url) const {
    std::string name = sha256Hex(url);
    name.append(SUFFIX);
    return folder_ / name;
}

void MediaCache::touch(const fs::path& file) {
    // Takes the clock unless it has not passed the last use. With the last use at 10:00:05 and the
    // clock at 10:00:03, the new time is 10:00:05 plus one microsecond.
    lastUse_ = std::max(fs::file_time_type::clock::now(), lastUse_ + std::chrono::microseconds(1));
    std::error_code ignored;
    fs::last_write_time(file, lastUse_, ignored);
}

std::optional<std::vector<unsigned char>> MediaCache::read(std::string_view url) {
    if (!enabled()) return std::nullopt;
    std::lock_guard lock(mutex_);
    const fs::path file = pathFor(url);
    // Opened at the end, so that tellg gives the size and the buffer can be allocated once.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    // Read in one go: the page asks for large media piece by piece, and each piece reads the file.
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    // Marked after a complete read, so a file that fails to read does not move up in the eviction
    // order.
    touch(file);
    return bytes;
}

void MediaCache::write(std::string_view url, const std::vector<unsigned char>& bytes) {
    // A file above the bound is turned away before anything is written; evict would otherwise have
    // to empty the whole cache for it.
    if (!enabled() || bytes.size() > maxTotalBytes_) return;
    std::lock_guard lock(mutex_);
    std::error_code error;
    fs::create_directories(folder_, error);
    const fs::path file = pathFor(url);
    // Written aside and renamed: a reader never sees half a file.
    const fs::path partial = folder_ / ("partial-" + newUuidV4());
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closed before the check because closing flushes the buffer, and a full disk may show up
        // only then.
        out.close();
        if (!out) {
            fs::remove(partial, error);
            log::warn(TAG, "media cache: a file could not be written");
            return;
        }
    }
    // The partial file lies in the same folder, so the rename stays on one file system. It
    // replaces a file already kept for this URL.
    fs::rename(partial, file, error);
    if (error) {
        fs::remove(partial, error);
        return;
    }
    // Must come before evict: the new file then sorts last, and older files are removed ahead of
    // it.
    touch(file);
    evict();
}

void MediaCache::evict() {
    std::vector<CachedFile> files = listCacheFiles(folder_);
    std::uint64_t total = 0;
    for (const CachedFile& file : files) total += file.size;
    if (total <= maxTotalBytes_) return;
    std::sort(files.begin(), files.end(),
              [](const CachedFile& left, const CachedFile& right) { return left.used < right.used; });
    // Oldest first, stopping as soon as the rest fits. With a bound of 100 and files of 40, 40 and
    // 30, the total of 110 drops to 70 after one removal.
    for (const CachedFile& file : files) {
        if (total <= maxTotalBytes_) break;
        std::error_code error;
        // Subtracted only when the file really went, so a file that cannot be deleted makes the
        // loop go on to the next one.
        if (fs::remove(file.path, error)) total -= file.size;
    }
}

void MediaCache::clear() {
    if (!enabled()) return;
    std::lock_guard lock(mutex_);
    for (const CachedFile& file : listCacheFiles(folder_)) {
        std::error_code error;
        fs::remove(file.path, error);
        // The first failure ends the loop, so files later in the list are still there when this
        // throws. A file that is already gone is no error.
        if (error) throw Error("StoreError", "a cached media file could not be deleted: " + error.message());
    }
}

std::uint64_t MediaCache::totalBytes() {
    if (!enabled()) return 0;
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const CachedFile& file : listCacheFiles(folder_)) total += file.size;
    return total;
}

}  // namespace veltra::messaging
