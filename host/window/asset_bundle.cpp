/*
 * Looks up embedded files by path with a binary search over a table sorted once at construction,
 * and unpacks an entry on request, keeping no unpacked copy.
 */
#include "host/window/asset_bundle.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "common/error.hpp"

namespace veltra::host {

AssetBundle::AssetBundle(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {
    std::sort(entries_.begin(), entries_.end(),
              [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; });
}

const AssetEntry* AssetBundle::find(std::string_view path) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    // lower_bound gives the first path not less than the wanted one, which may be a different
    // path. The returned pointer is into the table and lasts only as long as it does.
    if (it == entries_.end() || it->path != path) return nullptr;
    return &*it;
}

std::string AssetBundle::decompress(const AssetEntry& entry) {
    std::string out(entry.originalSize, '\0');
    std::size_t size = out.size();
    // size goes in as the room available and comes back as the bytes written, so both too much and
    // too little data are caught.
    auto result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size,
                                          reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.originalSize) {
        throw Error("AssetError", "corrupt embedded asset: " + std::string(entry.path));
    }
    return out;
}

}  // namespace veltra::host
