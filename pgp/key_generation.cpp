// Key generation. librnp makes the key pairs and the subkey binding; the
// User ID self-certification is made here because librnp cannot record an
// empty preferred-compression list (it substitutes its defaults). The
// certification is a standard v4 signature over the key and User ID, signed
// with the Ed25519 primary key through OpenSSL while the fresh key is still
// unprotected; the key is then imported and protected with the password.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <ctime>

#include "common/hex.hpp"
#include "pgp/operations.hpp"

namespace veltra::pgp {
namespace {

using detail::Bytes;
using detail::check;
using detail::fail;

constexpr std::size_t protectionIterations = 16'777'216;  // coded count 224
// The identifier without its length. In the packet an octet of value 9 stands before it, which
// parsePrimary compares with this array's size.
constexpr std::uint8_t ed25519Oid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01};
constexpr std::uint8_t algorithmEdDsa = 22;
constexpr std::uint8_t hashSha256 = 8;
constexpr std::uint8_t positiveCertification = 0x13;

// Secret bytes wiped on every path out.
struct SecretBytes {
    Bytes bytes;
    SecretBytes() = default;
    explicit SecretBytes(Bytes value) : bytes(std::move(value)) {}
    // Copying is deleted so that a secret cannot be duplicated by accident; functions pass these
    // objects by reference.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { detail::wipe(bytes); }
};

// Reads OpenPGP integers, each a two-byte bit count followed by its bytes, from pos up to end. It
// keeps a reference to data, so the buffer must outlive the reader.
struct MpiReader {
    const Bytes& data;
    std::size_t pos;
    std::size_t end;
    Bytes mpi() {
        if (end - pos < 2) fail("malformed generated key");
        const std::size_t bits = (static_cast<std::size_t>(data[pos]) << 8) | data[pos + 1];
        // Rounds bits up to whole bytes: a curve point starting with 0x40 has 263 bits, and (263 +
        // 7) / 8 gives 33.
        const std::size_t length = (bits + 7) / 8;
        pos += 2;
        if (end - pos < length) fail("malformed generated key");
        Bytes value(data.begin() + static_cast<std::ptrdiff_t>(pos),
                    data.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
        return value;
    }
};

// Writes an integer in the form MpiReader reads. Leading zero bytes are dropped because the bit
// count starts at the highest set bit: 00 05 FF becomes 00 0B 05 FF, 11 bits in two bytes. An
// all-zero value becomes a zero count with no bytes.
void appendMpi(Bytes& out, const std::uint8_t* data, std::size_t size) {
    while (size > 0 && *data == 0) {
        ++data;
        --size;
    }
    std::size_t bits = size * 8;
    if (size > 0) {
        for (std::uint8_t top = data[0]; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) --bits;
    }
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
    out.push_back(static_cast<std::uint8_t>(bits));
    out.insert(out.end(), data, data + size);
}

void appendUint32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendSubpacket(Bytes& out, std::uint8_t type, const Bytes& body) {
    // The stated length includes the type octet, so an empty body is written with length 1.
    out.push_back(static_cast<std::uint8_t>(body.size() + 1));  // always < 192 here
    out.push_back(type);
    out.insert(out.end(), body.begin(), body.end());
}

// Writes a new-format header with the shortest length form, the counterpart of what walkPackets
// reads.
void appendPacket(Bytes& out, int tag, const Bytes& body) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | tag));
    const std::size_t size = body.size();
    if (size < 192) {
        out.push_back(static_cast<std::uint8_t>(size));
    } else if (size < 8384) {
        // Two octets reach up to 8383, where the first becomes 223, the last value before partial
        // lengths. A size of 500 leaves 308 after subtracting 192 and is written as 193, 52.
        out.push_back(static_cast<std::uint8_t>(((size - 192) >> 8) + 192));
        out.push_back(static_cast<std::uint8_t>((size - 192) & 0xFF));
    } else {
        out.push_back(0xFF);
        appendUint32(out, static_cast<std::uint32_t>(size));
    }
    out.insert(out.end(), body.begin(), body.end());
}

struct EdPrimary {
    Bytes publicBody;  // the public-key packet body (also the start of the secret one)
    std::uint32_t created = 0;
    std::array<std::uint8_t, 32> publicPoint{};
};

// Splits the unprotected secret primary packet into its public body and seed.
EdPrimary parsePrimary(const Bytes& data, const detail::Packet& packet, SecretBytes& seed) {
    const std::size_t start = packet.bodyStart;
    const std::size_t end = packet.end;
    // The first 6 bytes are version, four bytes of creation time and algorithm; then come the
    // identifier's length and the identifier. Checking the full 16 bytes first keeps the fixed
    // reads below inside the packet.
    if (end - start < 6 + 1 + sizeof ed25519Oid || data[start] != 4 || data[start + 5] != algorithmEdDsa) {
        fail("unexpected generated key format");
    }
    EdPrimary primary;
    primary.created = (static_cast<std::uint32_t>(data[start + 1]) << 24) |
                      (static_cast<std::uint32_t>(data[start + 2]) << 16) |
                      (static_cast<std::uint32_t>(data[start + 3]) << 8) | data[start + 4];
    std::size_t pos = start + 6;
    if (data[pos] != sizeof ed25519Oid ||
        !std::equal(ed25519Oid, ed25519Oid + sizeof ed25519Oid, &data[pos + 1])) {
        fail("unexpected generated key curve");
    }
    pos += 1 + sizeof ed25519Oid;
    MpiReader reader{data, pos, end};
    const Bytes point = reader.mpi();
    // The point is 32 bytes behind a 0x40 prefix that marks the native encoding. The prefix stays
    // in publicBody, which is hashed as it stands, but is left out of publicPoint, which is
    // compared with OpenSSL's raw key.
    if (point.size() != 33 || point[0] != 0x40) fail("unexpected generated key point");
    std::copy(point.begin() + 1, point.end(), primary.publicPoint.begin());
    // The public body ends where the point ends. The fingerprint and the certification hash both
    // cover exactly these bytes, so one byte more or less would change the key's identity.
    primary.publicBody.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
                              data.begin() + static_cast<std::ptrdiff_t>(reader.pos));
    // This octet says how the secret part is protected. Zero means in the clear; with any other
    // value the bytes after it would not be a plain integer.
    if (reader.pos >= end || data[reader.pos] != 0) fail("generated key is unexpectedly protected");
    ++reader.pos;
    seed.bytes = reader.mpi();
    if (seed.bytes.size() > 32) fail("unexpected generated key secret");
    // The integer form drops leading zero bytes, while OpenSSL needs all 32. A seed stored in 31
    // bytes gets one zero put back in front.
    seed.bytes.insert(seed.bytes.begin(), 32 - seed.bytes.size(), 0);
    return primary;
}

// SHA-1 over 0x99, a two-byte length and the public body. For the keys made here the body is 6 +
// 10 + 2 + 33 = 51 bytes, so the frame starts 99 00 33. generateKey uses the result to find the
// imported key, and the certification names its issuer with it.
std::array<std::uint8_t, 20> v4Fingerprint(const Bytes& publicBody) {
    Bytes framed{0x99, static_cast<std::uint8_t>(publicBody.size() >> 8),
                 static_cast<std::uint8_t>(publicBody.size())};
    framed.insert(framed.end(), publicBody.begin(), publicBody.end());
    std::array<std::uint8_t, 20> digest{};
    SHA1(framed.data(), framed.size(), digest.data());
    return digest;
}

std::array<std::uint8_t, 64> ed25519Sign(const SecretBytes& seed,
                                         const std::array<std::uint8_t, 32>& expectedPublic,
                                         const std::uint8_t* message, std::size_t size) {
    EVP_PKEY* key =
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.bytes.data(), seed.bytes.size());
    if (key == nullptr) fail("Ed25519 key setup failed");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::array<std::uint8_t, 64> signature{};
    std::array<std::uint8_t, 32> derivedPublic{};
    std::size_t publicSize = derivedPublic.size();
    std::size_t signatureSize = signature.size();
    // The public key derived from the seed must equal the one in the packet, which catches a seed
    // that was read or padded wrongly before it signs anything. The digest argument is null
    // because Ed25519 does its own hashing. The result is kept in ok so that both OpenSSL objects
    // are freed before fail throws.
    const bool ok =
        context != nullptr && EVP_PKEY_get_raw_public_key(key, derivedPublic.data(), &publicSize) == 1 &&
        publicSize == 32 && derivedPublic == expectedPublic &&
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestSign(context, signature.data(), &signatureSize, message, size) == 1 && signatureSize == 64;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    if (!ok) fail("Ed25519 signing failed");
    return signature;
}

// The User ID certification with exactly the wanted preferences.
Bytes userIdCertification(const EdPrimary& primary, const SecretBytes& seed, const std::string& userId) {
    const auto fingerprint = v4Fingerprint(primary.publicBody);
    Bytes hashed;
    {
        // The leading 4 is the key version, followed by the 20 fingerprint bytes.
        Bytes issuer{4};
        issuer.insert(issuer.end(), fingerprint.begin(), fingerprint.end());
        appendSubpacket(hashed, 33, issuer);  // issuer fingerprint
        Bytes created;
        // Reuses the key's own creation time, so the certification is never dated before the key.
        appendUint32(created, primary.created);
        appendSubpacket(hashed, 2, created);        // creation time
        appendSubpacket(hashed, 27, {0x03});        // key flags: certify, sign
        appendSubpacket(hashed, 11, {9});           // preferred symmetric: AES-256
        appendSubpacket(hashed, 21, {hashSha256});  // preferred hash: SHA-256
        // The empty list is still written, as length 1 and type 22. Leaving the subpacket out
        // would state no preference instead of an empty one.
        appendSubpacket(hashed, 22, {});            // preferred compression: none listed
        appendSubpacket(hashed, 30, {0x01});        // features: modification detection
        appendSubpacket(hashed, 25, {1});           // primary User ID
    }
    // These bytes go into both the hash and the packet, so they are built once. The eight hashed
    // subpackets take 46 bytes, which makes the length octets 00 2E and the whole prefix 52 bytes.
    Bytes prefix{4,
                 positiveCertification,
                 algorithmEdDsa,
                 hashSha256,
                 static_cast<std::uint8_t>(hashed.size() >> 8),
                 static_cast<std::uint8_t>(hashed.size())};
    prefix.insert(prefix.end(), hashed.begin(), hashed.end());

    // A verifier rebuilds this input byte for byte, so the order is fixed: framed key, 0xB4 with
    // the four-byte User ID length and the User ID, the signature prefix, then a trailer with the
    // prefix length.
    Bytes toHash{0x99, static_cast<std::uint8_t>(primary.publicBody.size() >> 8),
                 static_cast<std::uint8_t>(primary.publicBody.size())};
    toHash.insert(toHash.end(), primary.publicBody.begin(), primary.publicBody.end());
    toHash.push_back(0xB4);
    appendUint32(toHash, static_cast<std::uint32_t>(userId.size()));
    toHash.insert(toHash.end(), userId.begin(), userId.end());
    toHash.insert(toHash.end(), prefix.begin(), prefix.end());
    toHash.push_back(4);
    toHash.push_back(0xFF);
    appendUint32(toHash, static_cast<std::uint32_t>(prefix.size()));
    std::array<std::uint8_t, 32> digest{};
    SHA256(toHash.data(), toHash.size(), digest.data());

    // The signed message is the 32-byte SHA-256 digest, not the data it was made from.
    const auto signature = ed25519Sign(seed, primary.publicPoint, digest.data(), digest.size());

    Bytes body = prefix;
    Bytes unhashed;
    // The key id is the last 8 bytes of the fingerprint. It lies outside the hashed part, so the
    // signature does not cover it.
    appendSubpacket(unhashed, 16, Bytes(fingerprint.end() - 8, fingerprint.end()));  // issuer key id
    body.push_back(static_cast<std::uint8_t>(unhashed.size() >> 8));
    body.push_back(static_cast<std::uint8_t>(unhashed.size()));
    body.insert(body.end(), unhashed.begin(), unhashed.end());
    // The first two digest bytes let a reader discard a mismatch before doing the signature
    // arithmetic.
    body.push_back(digest[0]);
    body.push_back(digest[1]);
    // The 64 signature bytes are two 32-byte halves, stored as separate integers. Either may come
    // out shorter when it starts with zero bytes.
    appendMpi(body, signature.data(), 32);
    appendMpi(body, signature.data() + 32, 32);
    Bytes packet;
    appendPacket(packet, detail::tags::signature, body);
    return packet;
}

// Makes the signing primary and then the encryption subkey in the same ffi. The handle goes to the
// caller's primary, which is also what the subkey is bound to.
void generatePair(const detail::Ffi& ffi, const std::string& userId, detail::Key& primary) {
    rnp_op_generate_t op = nullptr;
    check(rnp_op_generate_create(&op, ffi.get(), RNP_ALGNAME_EDDSA));
    struct Guard {
        // A reference, so the guard follows op through both operations.
        rnp_op_generate_t& op;
        ~Guard() {
            if (op != nullptr) rnp_op_generate_destroy(op);
        }
    } guard{op};
    check(rnp_op_generate_set_userid(op, userId.c_str()));
    check(rnp_op_generate_clear_usage(op));
    check(rnp_op_generate_add_usage(op, "sign"));
    check(rnp_op_generate_add_usage(op, "certify"));
    check(rnp_op_generate_set_expiration(op, 0));
    check(rnp_op_generate_set_hash(op, RNP_ALGNAME_SHA256));
    check(rnp_op_generate_execute(op));
    rnp_key_handle_t raw = nullptr;
    check(rnp_op_generate_get_key(op, &raw));
    primary.reset(raw);
    rnp_op_generate_destroy(op);
    // Cleared before the second create: if that call failed and left op untouched, the guard would
    // otherwise destroy the first operation twice.
    op = nullptr;

    check(rnp_op_generate_subkey_create(&op, ffi.get(), primary.get(), RNP_ALGNAME_ECDH));
    check(rnp_op_generate_set_curve(op, "Curve25519"));
    check(rnp_op_generate_clear_usage(op));
    check(rnp_op_generate_add_usage(op, "encrypt"));
    check(rnp_op_generate_set_expiration(op, 0));
    check(rnp_op_generate_set_hash(op, RNP_ALGNAME_SHA256));
    check(rnp_op_generate_execute(op));
}

}  // namespace

GeneratedKey generateKey(const std::string& userId, const std::string& password) {
    if (userId.size() > 4096) fail("User ID too long");
    detail::passphraseText(password);
    SecretBytes unprotected;
    {
        detail::Ffi ffi;
        detail::Key primary;
        generatePair(ffi, userId, primary);
        unprotected.bytes = detail::exportKey(primary.get(), RNP_KEY_EXPORT_SECRET);
    }

    // Expected layout: secret key, User ID, certification, secret subkey, binding.
    const auto packets = detail::walkPackets(unprotected.bytes);
    if (packets.size() != 5 || packets[0].tag != detail::tags::secretKey ||
        packets[1].tag != detail::tags::userId || packets[2].tag != detail::tags::signature ||
        packets[3].tag != detail::tags::secretSubkey || packets[4].tag != detail::tags::signature) {
        fail("unexpected generated key layout");
    }
    SecretBytes seed;
    const EdPrimary primaryPacket = parsePrimary(unprotected.bytes, packets[0], seed);
    const Bytes certification = userIdCertification(primaryPacket, seed, userId);

    SecretBytes assembled;
    // Copies a packet with its header, using offsets into unprotected.bytes, which must therefore
    // stay unchanged until the last append.
    const auto append = [&](const detail::Packet& packet) {
        assembled.bytes.insert(assembled.bytes.end(),
                               unprotected.bytes.begin() + static_cast<std::ptrdiff_t>(packet.start),
                               unprotected.bytes.begin() + static_cast<std::ptrdiff_t>(packet.end));
    };
    append(packets[0]);
    append(packets[1]);
    // Takes the place of packets[2], librnp's own certification. It has to follow the User ID
    // directly, since a signature applies to the packet before it.
    assembled.bytes.insert(assembled.bytes.end(), certification.begin(), certification.end());
    append(packets[3]);
    append(packets[4]);

    detail::Ffi ffi;
    detail::Key primary;
    {
        auto input = detail::inputFrom(assembled.bytes);
        check(rnp_import_keys(ffi.get(), input.get(), RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS,
                              nullptr));
    }
    const auto fingerprint = v4Fingerprint(primaryPacket.publicBody);
    const std::string fingerprintHex = hex::encode(fingerprint.data(), fingerprint.size());
    // The fingerprint was computed here from the packet bytes, so finding the key under it shows
    // that librnp read the same public key.
    primary = detail::locateKey(ffi.get(), "fingerprint", fingerprintHex);
    if (!primary || detail::subkeyCount(primary.get()) != 1) fail("generated key did not import");
    detail::Key subkey = detail::subkeyAt(primary.get(), 0);
    // Protection is set per key: protecting just the primary would leave the subkey's secret in
    // the clear. This must come before the private key export below.
    for (rnp_key_handle_t key : {primary.get(), subkey.get()}) {
        check(rnp_key_protect(key, detail::passphraseText(password), RNP_ALGNAME_AES_256, "CFB",
                              RNP_ALGNAME_SHA256, protectionIterations));
    }

    GeneratedKey result;
    result.privateKey =
        detail::armor(detail::ArmorType::privateKey, detail::exportKey(primary.get(), RNP_KEY_EXPORT_SECRET));
    result.publicKey =
        detail::armor(detail::ArmorType::publicKey, detail::exportKey(primary.get(), RNP_KEY_EXPORT_PUBLIC));
    result.fingerprint = detail::fingerprintOf(primary.get());
    if (result.fingerprint != fingerprintHex) fail("generated key fingerprint mismatch");

    // Our own certification must verify like any other before the key leaves.
    detail::Ffi checkFfi;
    detail::readPublicKey(checkFfi, result.publicKey);
    return result;
}

}  // namespace veltra::pgp
