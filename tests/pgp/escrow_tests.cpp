// Escrow blobs, recovery codes and the passphrase derivation.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/ascii.hpp"
#include "pgp/escrow.hpp"
#include "tests/pgp/test_support.hpp"

namespace veltra::pgp {
namespace {

using detail::ArmorType;
using detail::Bytes;
using testing::alice;
using testing::errorOf;
using testing::tagsOf;

// Covers wrapping a secret text so that either a recovery code or the account password can open it
// again. escrowSecret writes one key packet per secret, the password's first, followed by the
// encrypted data; unlockEscrowed takes a passphrase as it stands, while unlockEscrowedWithPassword
// matches a password that goes through deriveEscrowPassphrase. The tests share one set of blobs
// that is built on first use. Failures are compared as text through errorOf, which gives "<no
// error>" when nothing is thrown.
const std::string password = "account password ✓";

// The order of the fields matters: members are initialized as declared, and withCode needs code to
// be filled already.
struct Blobs {
    std::string code = newRecoveryCode();
    std::string withCode = escrowSecret(alice().key.privateKey, code, password);
    std::string withoutCode = escrowSecret(alice().key.privateKey, "", password);
};

// A function-local static, so the blobs are made once per process and the costly key derivation is
// not repeated in each test. Tests get a const reference and must copy a blob before altering it.
const Blobs& blobs() {
    static const Blobs made;
    return made;
}

// The blob with one of its packets removed, re-armored.
std::string withoutPacket(const std::string& blob, std::size_t index) {
    const Bytes bytes = detail::dearmor(blob, ArmorType::message);
    // Each packet gives its start and end as offsets into bytes. Copying everything before start
    // and everything from end on drops exactly one packet; at() throws if the index is out of
    // range.
    const auto packets = detail::walkPackets(bytes);
    Bytes kept(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(packets.at(index).start));
    kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(packets.at(index).end), bytes.end());
    return detail::armor(ArmorType::message, kept);
}

TEST(RecoveryCode, TwentyFourCharactersOfTheAlphabet) {
    std::set<std::string> seen;
    std::set<char> characters;
    for (int i = 0; i < 500; ++i) {
        const std::string code = newRecoveryCode();
        // The ranges hold 8 + 5 + 11 + 8 = 32 characters and leave out I, O, 0 and 1. That is 5
        // bits per character, or 120 bits for a code of 24.
        ASSERT_TRUE(std::regex_match(code, std::regex("[A-HJ-NP-Z2-9]{24}"))) << code;
        characters.insert(code.begin(), code.end());
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 500u);
    // 500 codes of 24 give 12,000 characters, about 375 for each of the 32, so a missing one means
    // a biased generator rather than bad luck.
    EXPECT_EQ(characters.size(), 32u) << "every character of the alphabet turns up";
}

TEST(EscrowPassphrase, KnownAnswerAndStable) {
    // PBKDF2-HMAC-SHA-256, salt "msgvault-keywrap-salt-v7", 200,000 iterations.
    EXPECT_EQ(deriveEscrowPassphrase("correct horse ✓"),
              "1ebcf9e6af6676696d6b21b99eefa956fa32b5ad8a179ee605100d8b37b94e99");
    // An empty password is derived like any other, not refused at this step.
    EXPECT_EQ(deriveEscrowPassphrase(""), "015e52f62a08c6fc6c2b068d4efff943648383b7bcfe9e6026badda412c339f5");
    EXPECT_EQ(deriveEscrowPassphrase(password), deriveEscrowPassphrase(password));
}

TEST(Escrow, BlobHasTheProfile) {
    const std::string& blob = blobs().withCode;
    EXPECT_EQ(blob.rfind("-----BEGIN PGP MESSAGE-----\n\n", 0), 0u);
    EXPECT_NE(blob.find("\n-----END PGP MESSAGE-----\n"), std::string::npos);
    const auto packets = testing::dumpArmored(blob, ArmorType::message);
    // In OpenPGP, tag 3 is a session key encrypted with a passphrase and tag 18 is the encrypted
    // data. Two of the former mean two independent ways in.
    ASSERT_EQ(tagsOf(packets), (std::vector<int>{3, 3, 18}));
    for (const int index : {0, 1}) {
        const auto& packet = packets[index];
        EXPECT_EQ(packet["version"], 4);
        EXPECT_EQ(packet["algorithm"], 9);
        EXPECT_EQ(packet["s2k"]["specifier"], 3);
        EXPECT_EQ(packet["s2k"]["hash algorithm"], 8);
        // OpenPGP counts the bytes hashed here, not rounds: 16777216 is 2 to the power 24.
        EXPECT_EQ(packet["s2k"]["iterations"], 16777216);
        EXPECT_TRUE(packet.contains("encrypted key")) << "the session key travels in the packet";
    }
    // Each packet has its own salt, so the two derivations share no work.
    EXPECT_NE(packets[0]["s2k"]["salt"], packets[1]["s2k"]["salt"]);
    EXPECT_EQ(testing::lastPacketVersion(detail::dearmor(blob, ArmorType::message)), 1) << "SEIPD version 1";
}

TEST(Escrow, OpensWithCodeAndPasswordOnly) {
    const auto& made = blobs();
    EXPECT_EQ(unlockEscrowed(made.withCode, made.code), alice().key.privateKey);
    EXPECT_EQ(unlockEscrowedWithPassword(made.withCode, password), alice().key.privateKey);
    // The password packet is opened by the derived passphrase, so passing that value as a code
    // works too. The bare password does not, as the table below shows.
    EXPECT_EQ(unlockEscrowed(made.withCode, deriveEscrowPassphrase(password)), alice().key.privateKey);

    const std::string otherCase = ascii::lowered(made.code);
    // isPassword selects which unlock function gets the secret. The NUL entry would open the blob
    // if the code were cut off at the first zero byte.
    const struct {
        const char* name;
        std::string secret;
        bool isPassword;
    } wrong[] = {
        {"other code", newRecoveryCode(), false},
        {"code in lower case", otherCase, false},
        {"empty code", "", false},
        {"code with a NUL and more after it", made.code + std::string(1, '\0') + "X", false},
        {"password as code", password, false},
        {"other password", "account password", true},
        {"empty password", "", true},
        {"code as password", made.code, true},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.name);
        const std::string error = errorOf([&] {
            c.isPassword ? unlockEscrowedWithPassword(made.withCode, c.secret)
                         : unlockEscrowed(made.withCode, c.secret);
        });
        // The prefix check also catches a secret that wrongly opens the blob, since "<no error>"
        // does not start with it.
        EXPECT_EQ(error.rfind("OpenPGP: ", 0), 0u) << error;
    }
}

TEST(Escrow, FirstPacketIsThePasswordSecondTheCode) {
    const auto& made = blobs();
    // Removing index 1 turns tags 3, 3, 18 into 3, 18, and the blob must still open with the
    // secret whose packet is left.
    const std::string passwordOnly = withoutPacket(made.withCode, 1);
    EXPECT_EQ(unlockEscrowedWithPassword(passwordOnly, password), alice().key.privateKey);
    EXPECT_NE(errorOf([&] { unlockEscrowed(passwordOnly, made.code); }), "<no error>");
    const std::string codeOnly = withoutPacket(made.withCode, 0);
    EXPECT_EQ(unlockEscrowed(codeOnly, made.code), alice().key.privateKey);
}

TEST(Escrow, EmptyCodeGivesOnePasswordPacket) {
    const auto& made = blobs();
    const auto packets = testing::dumpArmored(made.withoutCode, ArmorType::message);
    ASSERT_EQ(tagsOf(packets), (std::vector<int>{3, 18}));
    EXPECT_TRUE(packets[0].contains("encrypted key"));
    EXPECT_EQ(unlockEscrowedWithPassword(made.withoutCode, password), alice().key.privateKey);
    // With no code packet in the blob, an empty code must fail rather than count as "no code
    // needed".
    EXPECT_NE(errorOf([&] { unlockEscrowed(made.withoutCode, ""); }), "<no error>");
}

TEST(Escrow, SameInputsGiveDifferentBlobsThatOpenAlike) {
    const auto& made = blobs();
    const std::string again = escrowSecret(alice().key.privateKey, made.code, password);
    // Fresh random values go into each blob, so equal inputs cannot be recognized by comparing
    // blobs.
    EXPECT_NE(again, made.withCode);
    EXPECT_EQ(unlockEscrowed(again, made.code), unlockEscrowed(made.withCode, made.code));
}

TEST(Escrow, DamagedBlobsFail) {
    const auto& made = blobs();
    Bytes bytes = detail::dearmor(made.withCode, ArmorType::message);
    // Flips one bit near the end of the encrypted data. The blob is armored again afterwards, so
    // the armor is well formed and the failure has to come from opening the data.
    bytes[bytes.size() - 5] ^= 0x01;
    const struct {
        const char* name;
        std::string blob;
    } cases[] = {
        {"tampered data", detail::armor(ArmorType::message, bytes)},
        {"key block armor", alice().key.publicKey},
        {"not armor", "hello"},
        {"truncated", made.withCode.substr(0, made.withCode.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { unlockEscrowed(c.blob, made.code); }).rfind("OpenPGP: ", 0), 0u);
    }
}

TEST(Escrow, HoldsAnyTextByteForByte) {
    // The CRLF, the lone LF at the end and the multi-byte character would each change if the text
    // were normalized on the way.
    const std::string text = "not a key\r\nbut kept exactly ✓\n";
    EXPECT_EQ(unlockEscrowed(escrowSecret(text, "CODE", password), "CODE"), text);
}

}  // namespace
}  // namespace veltra::pgp
