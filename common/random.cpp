/*
 * Draws bytes from OpenSSL's generator and shapes sixteen of them into UUIDs; a failed draw
 * throws.
 */
#include "common/random.hpp"

#include <openssl/rand.h>

#include <array>
#include <climits>

#include "common/error.hpp"
#include "common/hex.hpp"

namespace veltra {

std::vector<unsigned char> secureRandomBytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // RAND_bytes takes an int, so larger counts are refused before the cast; a count of 0 skips
    // the call.
    if (count > static_cast<std::size_t>(INT_MAX) ||
        (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)) {
        throw Error("random source failed");
    }
    return bytes;
}

std::string newUuidV4() {
    auto bytes = secureRandomBytes(16);
    // Sets the version (4) and variant bits, leaving the rest random: 0xff becomes 0x4f in byte 6
    // and 0xbf in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    const std::string digits = hex::encode(bytes);
    return digits.substr(0, 8) + '-' + digits.substr(8, 4) + '-' + digits.substr(12, 4) + '-' +
           digits.substr(16, 4) + '-' + digits.substr(20);
}

}  // namespace veltra
