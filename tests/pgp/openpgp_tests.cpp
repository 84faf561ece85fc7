// The stateless OpenPGP operations: key profile, message profile, errors.

#include <gtest/gtest.h>

#include <regex>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "pgp/openpgp.hpp"
#include "tests/pgp/test_support.hpp"

namespace veltra::pgp {
namespace {

using detail::ArmorType;
using testing::alice;
using testing::bob;
using testing::errorOf;
using testing::tagsOf;

bool hasOpenPgpPrefix(const std::string& text) {
    return text.rfind("OpenPGP: ", 0) == 0;
}

const nlohmann::json* subpacket(const nlohmann::json& signature, int type) {
    for (const auto& entry : signature["subpackets"]) {
        if (entry["type"] == type) return &entry;
    }
    return nullptr;
}

TEST(GenerateKey, PublicKeyHasTheProfile) {
    const auto& generated = alice().key;
    const auto packets = testing::dumpArmored(generated.publicKey, ArmorType::publicKey);
    ASSERT_EQ(tagsOf(packets), (std::vector<int>{6, 13, 2, 14, 2}));

    const auto& primary = packets[0];
    EXPECT_EQ(primary["version"], 4);
    EXPECT_EQ(primary["algorithm"], 22);
    EXPECT_EQ(primary["material"]["curve"], "Ed25519");
    EXPECT_EQ(packets[1]["userid"], alice().userId);

    const auto& certification = packets[2];
    EXPECT_EQ(certification["version"], 4);
    EXPECT_EQ(certification["type"], 0x13);
    EXPECT_EQ(certification["hash algorithm"], 8);
    ASSERT_NE(subpacket(certification, 27), nullptr);
    EXPECT_EQ((*subpacket(certification, 27))["flags"], 0x03);
    ASSERT_NE(subpacket(certification, 11), nullptr);
    EXPECT_EQ((*subpacket(certification, 11))["algorithms"], nlohmann::json::array({9}));
    ASSERT_NE(subpacket(certification, 21), nullptr);
    EXPECT_EQ((*subpacket(certification, 21))["algorithms"], nlohmann::json::array({8}));
    ASSERT_NE(subpacket(certification, 22), nullptr);
    EXPECT_EQ((*subpacket(certification, 22))["algorithms"], nlohmann::json::array());
    EXPECT_EQ(subpacket(certification, 34), nullptr) << "no AEAD preferences";
    EXPECT_EQ(subpacket(certification, 9), nullptr) << "no key expiry";
    ASSERT_NE(subpacket(certification, 25), nullptr) << "primary User ID";

    const auto& subkey = packets[3];
    EXPECT_EQ(subkey["version"], 4);
    EXPECT_EQ(subkey["algorithm"], 18);
    EXPECT_EQ(subkey["material"]["curve"], "Curve25519");
    EXPECT_EQ(subkey["creation time"], primary["creation time"]);
    const auto& binding = packets[4];
    EXPECT_EQ(binding["type"], 0x18);
    ASSERT_NE(subpacket(binding, 27), nullptr);
    EXPECT_EQ((*subpacket(binding, 27))["flags"], 0x0C);
    EXPECT_EQ(subpacket(binding, 9), nullptr) << "no key expiry";

    EXPECT_TRUE(std::regex_match(generated.fingerprint, std::regex("[0-9a-f]{40}")));
    EXPECT_EQ(fingerprint(generated.publicKey), generated.fingerprint);
    EXPECT_EQ(generated.fingerprint.substr(24), primary["keyid"].get<std::string>());
    EXPECT_EQ(generated.publicKey.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n", 0), 0u);
    EXPECT_NE(generated.publicKey.find("\n-----END PGP PUBLIC KEY BLOCK-----\n"), std::string::npos);
}

TEST(GenerateKey, SecretKeyIsProtectedWithItsOwnSaltPerKey) {
    const auto& generated = alice().key;
    EXPECT_EQ(generated.privateKey.rfind("-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n", 0), 0u);
    const auto packets = testing::dumpArmored(generated.privateKey, ArmorType::privateKey);
    ASSERT_EQ(tagsOf(packets), (std::vector<int>{5, 13, 2, 7, 2}));
    std::vector<std::string> salts;
    for (const int index : {0, 3}) {
        const auto& material = packets[index]["material"];
        EXPECT_EQ(material["s2k usage"], 254);
        EXPECT_EQ(material["symmetric algorithm"], 9);
        EXPECT_EQ(material["s2k"]["specifier"], 3);
        EXPECT_EQ(material["s2k"]["hash algorithm"], 8);
        EXPECT_EQ(material["s2k"]["iterations"], 16777216);
        salts.push_back(material["s2k"]["salt"]);
    }
    EXPECT_NE(salts[0], salts[1]);
    // Two keys from the same inputs differ.
    EXPECT_NE(generated.fingerprint, generateKey(alice().userId, alice().password).fingerprint);
}

TEST(GenerateKey, UserIdIsKeptExactly) {
    const std::string userId = "  Ünïcødé <x@y> ";
    const auto generated = generateKey(userId, "");
    const auto packets = testing::dumpArmored(generated.publicKey, ArmorType::publicKey);
    EXPECT_EQ(packets[1]["userid"], userId);
    // An empty password still protects and still works.
    EXPECT_EQ(
        decryptVerify(generated.privateKey, "",
                      encryptSign(generated.publicKey, generated.privateKey, "", "x"), generated.publicKey),
        "x");
}

TEST(EncryptSign, MessageHasTheProfile) {
    const std::string ciphertext =
        encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password, "hi");
    EXPECT_EQ(ciphertext.find_first_of("\r\n "), std::string::npos);
    const auto packets = testing::dumpBase64(ciphertext);
    ASSERT_EQ(tagsOf(packets), (std::vector<int>{1, 1, 18}));
    EXPECT_EQ(packets[0]["version"], 3);
    EXPECT_EQ(packets[0]["keyid"], testing::subkeyId(bob().key.publicKey));
    EXPECT_EQ(packets[1]["version"], 3);
    EXPECT_EQ(packets[1]["keyid"], testing::subkeyId(alice().key.publicKey));
    const auto bytes = *base64::decode(ciphertext);
    EXPECT_EQ(testing::lastPacketVersion(detail::Bytes(bytes.begin(), bytes.end())), 1) << "SEIPD version 1";
    // Fresh session key each time.
    EXPECT_NE(ciphertext, encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password, "hi"));
}

TEST(DecryptVerify, RecipientAndSenderBothDecrypt) {
    const std::string text = "Привет, <b>&\"мир\"</b> 👋";
    const std::string ciphertext =
        encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password, text);
    const auto forBob =
        decryptVerifyDetailed(bob().key.privateKey, bob().password, ciphertext, alice().key.publicKey);
    EXPECT_EQ(forBob.plaintext, text);
    EXPECT_EQ(forBob.signature, SignatureCheck::valid);
    EXPECT_EQ(forBob.signerFingerprint, alice().key.fingerprint);
    const auto forAlice =
        decryptVerifyDetailed(alice().key.privateKey, alice().password, ciphertext, alice().key.publicKey);
    EXPECT_EQ(forAlice.plaintext, text);
    EXPECT_EQ(forAlice.signature, SignatureCheck::valid);
}

TEST(DecryptVerify, PlaintextDoesNotDependOnTheSenderKey) {
    const std::string ciphertext =
        encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password, "same");
    const struct {
        const char* name;
        std::string senderKey;
        SignatureCheck expected;
    } cases[] = {
        {"sender's key", alice().key.publicKey, SignatureCheck::valid},
        {"receiver's own key", bob().key.publicKey, SignatureCheck::otherSigner},
        {"empty", "", SignatureCheck::otherSigner},
        {"garbage", "garbage", SignatureCheck::otherSigner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            decryptVerifyDetailed(bob().key.privateKey, bob().password, ciphertext, c.senderKey);
        EXPECT_EQ(result.plaintext, "same");
        EXPECT_EQ(result.signature, c.expected);
    }
}

TEST(DecryptVerify, EmptyPlaintextRoundTrips) {
    const std::string ciphertext =
        encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password, "");
    EXPECT_EQ(decryptVerify(bob().key.privateKey, bob().password, ciphertext, alice().key.publicKey), "");
}

TEST(DecryptVerify, WhiteSpaceAroundIsAcceptedInsideIsNot) {
    const std::string ciphertext =
        encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password, "ws");
    for (const std::string& around :
         {std::string(" \t\r\n"), std::string("\n"), std::string("\xC2\xA0\xE2\x80\x83")}) {
        EXPECT_EQ(decryptVerify(bob().key.privateKey, bob().password, around + ciphertext + around,
                                alice().key.publicKey),
                  "ws");
    }
    std::string broken = ciphertext;
    // Spliced by appending: GCC 12 -O3 reports a false -Wrestrict for string::insert here.
    broken = broken.substr(0, broken.size() / 2).append("\n").append(broken.substr(broken.size() / 2));
    EXPECT_TRUE(hasOpenPgpPrefix(errorOf(
        [&] { decryptVerify(bob().key.privateKey, bob().password, broken, alice().key.publicKey); })));
}

TEST(DecryptVerify, FailuresCarryThePrefixAndNoResult) {
    const std::string toBob =
        encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password, "secret");
    const std::string toAliceOnly =
        encryptSign(alice().key.publicKey, alice().key.privateKey, alice().password, "for alice");
    std::string tampered = [&] {
        auto bytes = *base64::decode(toBob);
        bytes[bytes.size() - 10] ^= 0x01;
        return base64::encode(bytes);
    }();
    const std::string notUtf8 = encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password,
                                            std::string("\xFF\xFE", 2));
    std::string noPadding = toBob;
    if (noPadding.back() == '=') {
        noPadding.erase(noPadding.find_last_not_of('=') + 1);
    } else {
        noPadding += "==";
    }

    const struct {
        const char* name;
        std::string secretKey;
        std::string password;
        std::string ciphertext;
        const char* mustContain;
    } cases[] = {
        {"wrong password", bob().key.privateKey, "wrong", toBob, ""},
        {"other receiver", bob().key.privateKey, bob().password, toAliceOnly, "missing key"},
        {"tampered", bob().key.privateKey, bob().password, tampered, ""},
        {"not UTF-8", bob().key.privateKey, bob().password, notUtf8, "UTF-8"},
        {"not base64", bob().key.privateKey, bob().password, "@@@@", ""},
        {"bad padding", bob().key.privateKey, bob().password, noPadding, ""},
        {"empty", bob().key.privateKey, bob().password, "", ""},
        {"public key as secret key", bob().key.publicKey, bob().password, toBob, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error =
            errorOf([&] { decryptVerify(c.secretKey, c.password, c.ciphertext, alice().key.publicKey); });
        EXPECT_TRUE(hasOpenPgpPrefix(error)) << error;
        EXPECT_NE(error.find(c.mustContain), std::string::npos) << error;
    }
}

TEST(EncryptSign, Failures) {
    EXPECT_EQ(errorOf([] {
                  encryptSign(testing::publicKeyWithoutSubkey(), alice().key.privateKey, alice().password,
                              "x");
              }),
              "recipient key has no encryption subkey");
    const std::string wrongPassword =
        errorOf([] { encryptSign(bob().key.publicKey, alice().key.privateKey, "not alice's", "x"); });
    EXPECT_TRUE(hasOpenPgpPrefix(wrongPassword)) << wrongPassword;
    EXPECT_TRUE(hasOpenPgpPrefix(
        errorOf([] { encryptSign("junk", alice().key.privateKey, alice().password, "x"); })));
    EXPECT_TRUE(hasOpenPgpPrefix(
        errorOf([] { encryptSign(bob().key.publicKey, bob().key.publicKey, bob().password, "x"); })));
    // librnp takes C strings: a password with a NUL would silently lose its tail.
    const std::string withNul = alice().password + std::string(1, '\0') + "tail";
    EXPECT_EQ(errorOf([&] { encryptSign(bob().key.publicKey, alice().key.privateKey, withNul, "x"); }),
              "OpenPGP: password contains a NUL character");
    EXPECT_EQ(errorOf([&] { generateKey("nul@example.org", withNul); }),
              "OpenPGP: password contains a NUL character");
    try {
        encryptSign(bob().key.publicKey, alice().key.privateKey, "not alice's", "x");
    } catch (const Error& error) {
        EXPECT_EQ(error.name(), "OpenPGPError");
    }
}

TEST(PublicKeyOf, GivesThePublishedHalfOfASecretKey) {
    for (const auto* key : {&alice(), &bob()}) {
        SCOPED_TRACE(key->userId);
        const PublicKeyOfSecret derived = publicKeyOf(key->key.privateKey);
        EXPECT_EQ(derived.publicKey, key->key.publicKey);
        EXPECT_EQ(derived.fingerprint, key->key.fingerprint);
        EXPECT_EQ(derived.publicKey.find("PRIVATE"), std::string::npos);
    }
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"public key", alice().key.publicKey},
        {"junk", "junk"},
        {"empty", ""},
        {"escrow-like message", "-----BEGIN PGP MESSAGE-----\n\n-----END PGP MESSAGE-----\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(hasOpenPgpPrefix(errorOf([&] { publicKeyOf(c.text); })));
    }
}

}  // namespace
}  // namespace veltra::pgp
