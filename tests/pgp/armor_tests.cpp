// Strict reading of armored keys: the checks librnp leaves to this module.

#include <gtest/gtest.h>

#include "pgp/armor.hpp"
#include "pgp/openpgp.hpp"
#include "tests/pgp/test_support.hpp"

namespace veltra::pgp {
namespace {

using detail::ArmorType;
using detail::Bytes;
using testing::alice;
using testing::bob;
using testing::errorOf;

// These tests pin how strictly armored text is read and that a fingerprint comes only from one
// verified public key. Most bad inputs start as good key bytes: publicBytes strips the armor, the
// packets are changed, and detail::armor wraps them again with a fresh checksum. The refusal must
// then come from a check on the packets themselves and not from the armor layer. Only the cases
// about text, block type or checksum are meant to fail earlier.
Bytes publicBytes(const std::string& armored) {
    return detail::dearmor(armored, ArmorType::publicKey);
}

// Flips one byte inside the first packet with `tag`, `offset` bytes into its body.
Bytes tamperPacket(Bytes bytes, int tag, std::size_t offset) {
    for (const auto& packet : detail::walkPackets(bytes)) {
        if (packet.tag == tag) {
            // Flipping the lowest bit keeps every length and offset as it was, so the packets
            // still parse and only their content is wrong. The caller must keep offset inside the
            // body.
            bytes[packet.bodyStart + offset] ^= 0x01;
            return bytes;
        }
    }
    throw std::runtime_error("packet not found");
}

TEST(Armor, WritesOneFormAndReadsItBack) {
    const Bytes data = {0x01, 0x02, 0xFE, 0xFF, 0x00};
    const std::string text = detail::armor(ArmorType::message, data);
    // The padding in AQL+/wA= does not follow a line break, so the search finds the checksum line.
    // It takes five characters: the equals sign and four base64 characters for 24 bits.
    const std::string checksumLine = text.substr(text.find("\n=") + 1, 5);
    EXPECT_EQ(text,
              "-----BEGIN PGP MESSAGE-----\n\nAQL+/wA=\n" + checksumLine + "\n-----END PGP MESSAGE-----\n");
    EXPECT_EQ(detail::dearmor(text, ArmorType::message), data);
    // CRLF line ends, header lines and white space around are accepted.
    std::string crlf = "  \r\n-----BEGIN PGP MESSAGE-----\r\nComment: x\r\n\r\nAQL+/wA=\r\n" + checksumLine +
                       "\r\n-----END PGP MESSAGE-----\r\n\n";
    EXPECT_EQ(detail::dearmor(crlf, ArmorType::message), data);
}

TEST(Armor, Crc24MatchesTheKnownValue) {
    // RFC 4880 CRC-24 of "123456789".
    const std::string check = "123456789";
    EXPECT_EQ(detail::crc24(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x21CF02u);
}

TEST(Armor, FingerprintRefusesWhatIsNotOneVerifiedPublicKey) {
    const std::string& good = alice().key.publicKey;
    const Bytes bytes = publicBytes(good);
    const std::string badChecksum = [&] {
        std::string text = good;
        // Two steps past the match skip the line break and the equals sign, landing on the first
        // checksum character.
        const auto pos = text.find("\n=") + 2;
        text[pos] = text[pos] == 'A' ? 'B' : 'A';
        return text;
    }();
    Bytes twoKeys = bytes;
    const Bytes other = publicBytes(bob().key.publicKey);
    twoKeys.insert(twoKeys.end(), other.begin(), other.end());
    // A packet header has its top bit set, so 0x00 can't begin another packet.
    Bytes trailingByte = bytes;
    trailingByte.push_back(0x00);

    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"plain text", "not a key"},
        {"private key block", alice().key.privateKey},
        {"message block", detail::armor(ArmorType::message, bytes)},
        {"checksum mismatch", badChecksum},
        {"text after the end line", good + "trailing"},
        {"two keys", detail::armor(ArmorType::publicKey, twoKeys)},
        {"trailing byte", detail::armor(ArmorType::publicKey, trailingByte)},
        {"secret packets in a public block",
         detail::armor(ArmorType::publicKey, detail::dearmor(alice().key.privateKey, ArmorType::privateKey))},
        {"tampered User ID",
         detail::armor(ArmorType::publicKey, tamperPacket(bytes, detail::tags::userId, 0))},
        {"tampered certification",
         detail::armor(ArmorType::publicKey, tamperPacket(bytes, detail::tags::signature, 20))},
        {"tampered subkey",
         detail::armor(ArmorType::publicKey, tamperPacket(bytes, detail::tags::publicSubkey, 40))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // rfind with position 0 is a prefix test: 0 means the error starts there.
        EXPECT_EQ(errorOf([&] { fingerprint(c.text); }).rfind("OpenPGP: ", 0), 0u);
    }
}

TEST(Armor, AcceptsLibrnpArmor) {
    // librnp's own armor: CRLF line ends and 76-column lines.
    const std::string fingerprintText = fingerprint(testing::publicKeyWithoutSubkey());
    EXPECT_EQ(fingerprintText.size(), 40u);
}

}  // namespace
}  // namespace veltra::pgp
