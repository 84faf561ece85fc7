/*
 * Turns binary OpenPGP data into armored text and back, and splits binary data into packets. armor
 * and dearmor share the label table and the checksum routine, so they agree on both. dearmor works
 * inward from the border lines: it cuts the text into lines, passes over headers, gathers the
 * base64 and compares the checksum. walkPackets takes decoded bytes and records offsets only, so
 * its result has meaning just while the caller keeps that buffer unchanged.
 */
#include "pgp/armor.hpp"

#include "common/base64.hpp"

namespace veltra::pgp::detail {
namespace {

std::string_view labelOf(ArmorType type) {
    switch (type) {
        case ArmorType::publicKey:
            return "PGP PUBLIC KEY BLOCK";
        case ArmorType::privateKey:
            return "PGP PRIVATE KEY BLOCK";
        case ArmorType::message:
            return "PGP MESSAGE";
    }
    return "";
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The views point into the caller's text, which must outlive them. Stripping the blanks and CR at
// each line's end lets CRLF text compare equal to the border lines.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        result.push_back(line);
        // Without this break, end + 1 would wrap to 0 for the last line and the loop would not
        // end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

constexpr std::string_view dashes = "-----";

}  // namespace

std::uint32_t crc24(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xB704CEu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint32_t>(data[i]) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            // Bit 24 is the one just shifted out. The polynomial has that bit set too, so the XOR
            // clears it and the register stays within 24 bits.
            if (crc & 0x1000000u) crc ^= 0x1864CFBu;
        }
    }
    return crc & 0xFFFFFFu;
}

std::string armor(ArmorType type, const Bytes& data) {
    const std::string label(labelOf(type));
    const std::string body = base64::encode(data.data(), data.size());
    const std::uint32_t crc = crc24(data.data(), data.size());
    const unsigned char crcBytes[3] = {static_cast<unsigned char>(crc >> 16),
                                       static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    std::string text;
    // Room for the body, one line feed per 64 characters, and the borders and checksum line, which
    // take 81 characters with the longest labels.
    text.reserve(body.size() + body.size() / 64 + 100);
    text += "-----BEGIN " + label + "-----\n\n";
    // append stops at the end of the body, so the last line may be short: 100 data bytes give 136
    // characters, split 64, 64 and 8.
    for (std::size_t i = 0; i < body.size(); i += 64) {
        text.append(body, i, 64);
        text += '\n';
    }
    // Three bytes encode to four characters without padding, hence the five-character line that
    // dearmor looks for.
    text += '=' + base64::encode(crcBytes, 3) + '\n';
    text += "-----END " + label + "-----\n";
    return text;
}

Bytes dearmor(std::string_view text, ArmorType expected) {
    const std::string_view label = labelOf(expected);
    const std::vector<std::string_view> all = lines(trim(text));
    if (all.size() < 2) fail("malformed armor");
    const std::string_view first = all.front();
    // 11 characters open the line and 5 close it. The minimum of 16 keeps the two from overlapping
    // and the subtraction below from wrapping.
    if (first.substr(0, 11) != "-----BEGIN " || first.size() < 16 ||
        first.substr(first.size() - 5) != dashes) {
        fail("malformed armor");
    }
    const std::string_view foundLabel = first.substr(11, first.size() - 16);
    if (foundLabel != label) fail("armor is not a " + std::string(label.substr(4)));
    const std::string endLine = "-----END " + std::string(label) + "-----";
    if (all.back() != endLine) fail("malformed armor: missing or wrong end line");

    // The first and last lines are the borders, so the loops below run from 1 and stop before
    // all.size() - 1.
    std::size_t index = 1;
    // Optional header lines, ended by an empty line.
    if (index < all.size() - 1 && all[index].find(": ") != std::string_view::npos) {
        while (index < all.size() - 1 && !all[index].empty()) {
            if (all[index].find(": ") == std::string_view::npos) fail("malformed armor header");
            ++index;
        }
    }
    // One empty line is passed over, and a body that starts right after the border is taken too. A
    // second empty line fails in the loop below.
    if (index < all.size() - 1 && all[index].empty()) ++index;

    std::string body;
    std::string_view checksum;
    for (; index < all.size() - 1; ++index) {
        const std::string_view line = all[index];
        if (!line.empty() && line.front() == '=' && line.size() == 5) {
            checksum = line.substr(1);
            if (index + 1 != all.size() - 1) fail("malformed armor: data after the checksum");
            break;
        }
        if (line.empty()) fail("malformed armor: empty line in the body");
        body.append(line);
    }
    auto decoded = base64::decode(body);
    if (!decoded || decoded->empty()) fail("malformed armor: bad base64 body");
    Bytes data(decoded->begin(), decoded->end());
    // The checksum line is optional. When present, it must match the decoded data, not the text.
    if (!checksum.empty()) {
        auto crcBytes = base64::decode(checksum);
        if (!crcBytes || crcBytes->size() != 3) fail("malformed armor checksum");
        const std::uint32_t stated = (static_cast<std::uint32_t>((*crcBytes)[0]) << 16) |
                                     (static_cast<std::uint32_t>((*crcBytes)[1]) << 8) | (*crcBytes)[2];
        if (stated != crc24(data.data(), data.size())) fail("armor checksum mismatch");
    }
    return data;
}

std::vector<Packet> walkPackets(const Bytes& data) {
    std::vector<Packet> packets;
    std::size_t pos = 0;
    const std::size_t size = data.size();
    auto need = [&](std::size_t count) {
        // pos never passes size, so this subtraction cannot wrap, whereas pos + count could for a
        // huge stated length.
        if (size - pos < count) fail("malformed packet framing");
    };
    while (pos < size) {
        Packet packet;
        packet.start = pos;
        const std::uint8_t header = data[pos++];
        if ((header & 0x80) == 0) fail("malformed packet framing");
        if (header & 0x40) {
            packet.tag = header & 0x3f;
            // New format: one or more length chunks (partial lengths chain).
            bool first = true;
            for (;;) {
                need(1);
                const std::uint8_t octet = data[pos++];
                std::size_t length = 0;
                bool partial = false;
                if (octet < 192) {
                    length = octet;
                } else if (octet < 224) {
                    need(1);
                    // Two octets cover 192 to 8383: 193 followed by 44 gives 256 + 44 + 192 = 492.
                    length = ((static_cast<std::size_t>(octet) - 192) << 8) + data[pos++] + 192;
                } else if (octet == 255) {
                    need(4);
                    length = (static_cast<std::size_t>(data[pos]) << 24) |
                             (static_cast<std::size_t>(data[pos + 1]) << 16) |
                             (static_cast<std::size_t>(data[pos + 2]) << 8) | data[pos + 3];
                    pos += 4;
                } else {
                    // The low five bits are a power of two: 236 gives 1 << 12 = 4096 bytes, with
                    // another length to follow.
                    length = static_cast<std::size_t>(1) << (octet & 0x1f);
                    partial = true;
                }
                // Only the first chunk sets the body start. With partial lengths, the range up to
                // end therefore also holds the later length octets.
                if (first) packet.bodyStart = pos;
                first = false;
                need(length);
                pos += length;
                if (!partial) break;
                packet.partialBody = true;
            }
        } else {
            // The old format packs tag and length size into one byte: 0x99 gives tag 6 and type 1,
            // a two-byte length.
            packet.tag = (header >> 2) & 0x0f;
            const int lengthType = header & 0x03;
            if (lengthType == 3) fail("malformed packet framing: indeterminate length");
            const std::size_t lengthBytes = static_cast<std::size_t>(1) << lengthType;
            need(lengthBytes);
            std::size_t length = 0;
            for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | data[pos++];
            packet.bodyStart = pos;
            need(length);
            pos += length;
        }
        packet.end = pos;
        packets.push_back(packet);
    }
    return packets;
}

}  // namespace veltra::pgp::detail
