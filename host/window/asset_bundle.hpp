#pragma once
// Files compiled into the program, each stored brotli-compressed.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::host {

struct AssetEntry {
    std::string_view path;  // relative to the bundle root, "/" separated, no leading slash
    std::span<const unsigned char> compressed;
    std::size_t originalSize = 0;
};

class AssetBundle {
public:
    AssetBundle() = default;
    explicit AssetBundle(std::vector<AssetEntry> entries);

    const AssetEntry* find(std::string_view path) const;
    const std::vector<AssetEntry>& entries() const { return entries_; }

    // The original bytes of an entry (throws veltra::Error when the data is corrupt).
    static std::string decompress(const AssetEntry& entry);

private:
    std::vector<AssetEntry> entries_;  // sorted by path
};

// Generated at build time from the interface's build output and from assets/logo.
const AssetBundle& uiBundle();
const AssetBundle& hostResources();
// The unread badge pictures, badge-0.png … badge-99.png.
const AssetBundle& badgeImages();

}  // namespace veltra::host
