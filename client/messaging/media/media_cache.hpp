#pragma once
// MediaCache: fetched media kept on disk in a folder the caller gives, one file per URL,
// named by the URL's SHA-256 (nothing from the network reaches a path). The folder's total
// stays within a bound: after every write the least recently used files go first. A file
// larger than the whole bound is not kept. Safe to use from several threads; slow (disk): call
// it off the core thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::messaging {

class MediaCache {
public:
    // An empty folder disables the cache: reads find nothing, writes keep nothing.
    MediaCache(std::filesystem::path folder, std::uint64_t maxTotalBytes);

    bool enabled() const { return !folder_.empty(); }
    // The bytes kept for that URL (now the most recently used), or nullopt.
    std::optional<std::vector<unsigned char>> read(std::string_view url);
    // Keeps the bytes for that URL, then evicts down to the bound. Failures (disk full, no
    // folder) only mean nothing is kept.
    void write(std::string_view url, const std::vector<unsigned char>& bytes);
    // What the folder's cache files take now.
    std::uint64_t totalBytes();
    // Forgets everything kept (the local data is being wiped). Throws veltra::Error when a
    // file could not be removed.
    void clear();

private:
    std::filesystem::path pathFor(std::string_view url) const;
    void touch(const std::filesystem::path& file);
    void evict();

    std::filesystem::path folder_;
    std::uint64_t maxTotalBytes_;
    std::mutex mutex_;
    // Every use gets a later time than the one before, so the order holds even where the
    // clock does not move between two uses.
    std::filesystem::file_time_type lastUse_{};
};

}  // namespace veltra::messaging
