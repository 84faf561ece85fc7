#pragma once
// Lower-case hexadecimal: fingerprints, key ids, checksums and derived
// passphrases are all written this way.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::hex {

// Two lower-case digits per byte. The result is allocated once at its final
// size, so encoding a secret leaves no stray copies behind.
std::string encode(const unsigned char* data, std::size_t size);
inline std::string encode(const std::vector<unsigned char>& bytes) {
    return encode(bytes.data(), bytes.size());
}
inline std::string encode(std::string_view bytes) {
    return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Hex text as some libraries print it (upper case) in lower case; characters
// other than "A" to "F" are kept as they are. Independent of the locale.
std::string lowerCase(std::string_view text);

}  // namespace veltra::hex
