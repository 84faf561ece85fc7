#pragma once
// Internal: ASCII armor in the one form this module writes (no header lines,
// 64-column lines, LF line ends, checksum line) and a strict reader, plus a
// walker over binary packet framing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pgp/rnp_support.hpp"

namespace veltra::pgp::detail {

enum class ArmorType { publicKey, privateKey, message };

std::string armor(ArmorType type, const Bytes& data);

// Accepts white space around the armor and header lines inside it; refuses
// another armor type, a bad checksum, a malformed body and anything after the
// end line. Failures throw the module's error.
Bytes dearmor(std::string_view text, ArmorType expected);

std::uint32_t crc24(const std::uint8_t* data, std::size_t size);

struct Packet {
    int tag = 0;
    std::size_t start = 0;  // offset of the packet header
    std::size_t end = 0;    // offset just past the packet
    std::size_t bodyStart = 0;
    bool partialBody = false;
};

// Splits `data` into packets; malformed framing or trailing bytes throw.
std::vector<Packet> walkPackets(const Bytes& data);

namespace tags {
constexpr int pkesk = 1;
constexpr int signature = 2;
constexpr int skesk = 3;
constexpr int onePassSignature = 4;
constexpr int secretKey = 5;
constexpr int publicKey = 6;
constexpr int secretSubkey = 7;
constexpr int compressed = 8;
constexpr int literal = 11;
constexpr int trust = 12;
constexpr int userId = 13;
constexpr int publicSubkey = 14;
constexpr int userAttribute = 17;
constexpr int seipd = 18;
}  // namespace tags

}  // namespace veltra::pgp::detail
