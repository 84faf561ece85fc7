// Interoperability with GnuPG, an implementation written elsewhere: it
// decrypts and verifies our messages and accepts our keys; we decrypt what it
// signs and encrypts to our keys.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/base64.hpp"
#include "pgp/openpgp.hpp"
#include "tests/pgp/gnupg_home.hpp"
#include "tests/pgp/test_support.hpp"

namespace veltra::pgp {
namespace {

namespace fs = std::filesystem;
using testing::alice;
using testing::bob;

using test::GnuPg;
using test::readFile;
using test::writeFile;

// Runs the real gpg program against this client's keys and messages, in both directions. Each test
// makes its own GnuPg home, writes keys and messages into it as files, runs gpg on them and reads
// back the output, the status lines or the listing. Keys have to be imported before a message that
// needs them is handled. Messages are base64 text on the client's side and raw bytes on gpg's, so
// each crossing encodes or decodes.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The shell reports a nonzero status when it cannot find the program, so a missing gpg and a
// failing one both give false.
bool gpgAvailable() {
    return std::system("gpg --version >/dev/null 2>&1") == 0;
}

class GnuPgInterop : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests below can assume that gpg
    // works.
    void SetUp() override {
        if (!gpgAvailable()) GTEST_SKIP() << "gpg (Debian package gnupg) is not installed";
    }
};

TEST_F(GnuPgInterop, GnuPgAcceptsOurKeyAndItsSelfSignatures) {
    GnuPg gpg;
    writeFile(gpg.file("alice.asc"), alice().key.publicKey);
    ASSERT_EQ(gpg.run("--import " + gpg.file("alice.asc").string()), 0) << gpg.diagnostics();
    EXPECT_NE(gpg.status().find("IMPORT_OK"), std::string::npos);
    ASSERT_EQ(
        gpg.run("--with-colons --check-sigs " + alice().key.fingerprint + " >" + gpg.file("sigs").string()),
        0)
        << gpg.diagnostics();
    // The listing comes through a shell redirect inside the arguments, because run captures only
    // the status and diagnostic output.
    const std::string listing = readFile(gpg.file("sigs"));
    // Two self-signatures (User ID and subkey binding), both good ("!").
    const std::regex goodSignature("(^|\n)sig:!:");
    // The pattern is tied to the start of a line, so only signature records count. The distance
    // between the two iterators is the number of matches.
    EXPECT_EQ(std::distance(std::sregex_iterator(listing.begin(), listing.end(), goodSignature),
                            std::sregex_iterator()),
              2)
        << listing;
    // The count alone would still be 2 if a third signature were present and bad; "-" marks such a
    // one.
    EXPECT_EQ(listing.find("sig:-:"), std::string::npos) << listing;
}

TEST_F(GnuPgInterop, GnuPgDecryptsAndVerifiesOurMessage) {
    GnuPg gpg;
    writeFile(gpg.file("bob.sec"), bob().key.privateKey);
    writeFile(gpg.file("alice.asc"), alice().key.publicKey);
    // Bob's secret key is needed to decrypt and Alice's public key to check her signature, so both
    // go in before the message.
    ASSERT_EQ(gpg.run("--import " + gpg.file("bob.sec").string() + " " + gpg.file("alice.asc").string()), 0)
        << gpg.diagnostics();

    const std::string text = "Hello from the library ✓ <&>";
    const auto bytes =
        *base64::decode(encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password, text));
    writeFile(gpg.file("message.gpg"), std::string(bytes.begin(), bytes.end()));

    // The imported keys have no trust set in this new home, so the trust model is overridden.
    // Bob's password reaches gpg through the passphrase file that run writes.
    ASSERT_EQ(gpg.run("--trust-model always --output " + gpg.file("plain").string() + " --decrypt " +
                          gpg.file("message.gpg").string(),
                      bob().password),
              0)
        << gpg.diagnostics();
    EXPECT_EQ(readFile(gpg.file("plain")), text);
    const std::string status = gpg.status();
    EXPECT_NE(status.find("DECRYPTION_OKAY"), std::string::npos) << status;
    EXPECT_NE(status.find("GOODSIG"), std::string::npos) << status;
    // gpg prints fingerprints in upper case, hence the conversion. With the fingerprint directly
    // after the keyword, a good signature by some other key would not match.
    EXPECT_NE(status.find("VALIDSIG " + upper(alice().key.fingerprint)), std::string::npos) << status;

    // Inner packets, as GnuPG sees them: binary literal data with an empty
    // name, no compression, one SHA-256 signature.
    ASSERT_EQ(
        gpg.run("--list-packets " + gpg.file("message.gpg").string() + " >" + gpg.file("packets").string(),
                bob().password),
        0)
        << gpg.diagnostics();
    const std::string packets = readFile(gpg.file("packets"));
    EXPECT_EQ(packets.find(":compressed packet:"), std::string::npos) << packets;
    // gpg shows the mode letter together with its hex code: 62 is "b".
    EXPECT_NE(packets.find(":literal data packet:\n\tmode b (62), created 0, name=\"\""), std::string::npos)
        << packets;
    EXPECT_NE(packets.find("digest algo 8"), std::string::npos) << packets;
    // Shows that the encrypted data carries an integrity check.
    EXPECT_NE(packets.find("mdc_method: 2"), std::string::npos) << packets;
}

TEST_F(GnuPgInterop, WeDecryptWhatGnuPgSignedAndEncryptedToOurKey) {
    GnuPg gpg;
    // Carol gets a key that can only sign, has no passphrase and does not expire. Nothing is
    // encrypted to her in this test.
    ASSERT_EQ(gpg.run("--passphrase '' --quick-gen-key carol@example.org ed25519 sign never"), 0)
        << gpg.diagnostics();
    writeFile(gpg.file("alice.asc"), alice().key.publicKey);
    ASSERT_EQ(gpg.run("--import " + gpg.file("alice.asc").string()), 0) << gpg.diagnostics();
    const std::string text = "from GnuPG: Привет";
    writeFile(gpg.file("plain"), text);
    // Alice is named by the fingerprint of her primary key; gpg has to find the subkey for
    // encryption by itself.
    ASSERT_EQ(gpg.run("--trust-model always --local-user carol@example.org --recipient " +
                      alice().key.fingerprint + " --output " + gpg.file("message.gpg").string() +
                      " --sign --encrypt " + gpg.file("plain").string()),
              0)
        << gpg.diagnostics();
    // Only the public half is exported, which is what the client needs to check the signature.
    ASSERT_EQ(gpg.run("--armor --output " + gpg.file("carol.asc").string() + " --export carol@example.org"),
              0)
        << gpg.diagnostics();

    const std::string ciphertext = base64::encode(readFile(gpg.file("message.gpg")));
    // Decryption uses Alice's private key and password, while the last argument supplies the
    // sender's key for verification.
    const auto result = decryptVerifyDetailed(alice().key.privateKey, alice().password, ciphertext,
                                              readFile(gpg.file("carol.asc")));
    EXPECT_EQ(result.plaintext, text);
    EXPECT_EQ(result.signature, SignatureCheck::valid);
}

// A sender whose clock runs ahead: GnuPG signs at a faked time. Up to a day ahead is accepted;
// beyond that, or a signature that does not verify, is not.
TEST_F(GnuPgInterop, SignaturesFromAClockAheadByUpToADayVerify) {
    GnuPg gpg;
    // The key is made once, at the real time, so each signing time used below is no earlier than
    // the key itself.
    ASSERT_EQ(gpg.run("--passphrase '' --quick-gen-key carol@example.org ed25519 sign never"), 0)
        << gpg.diagnostics();
    writeFile(gpg.file("alice.asc"), alice().key.publicKey);
    ASSERT_EQ(gpg.run("--import " + gpg.file("alice.asc").string()), 0) << gpg.diagnostics();
    ASSERT_EQ(gpg.run("--armor --output " + gpg.file("carol.asc").string() + " --export carol@example.org"),
              0)
        << gpg.diagnostics();
    const std::string carol = readFile(gpg.file("carol.asc"));

    struct Case {
        const char* name;
        long aheadSeconds;
        SignatureCheck expected;
    };
    // The cases at 23 and 25 hours stay an hour away from the limit on either side, so the seconds
    // the test takes cannot change a result.
    const Case cases[] = {
        {"in time", 0, SignatureCheck::valid},
        {"an hour ahead", 3600, SignatureCheck::valid},
        {"23 hours ahead", 23 * 3600, SignatureCheck::valid},
        {"25 hours ahead", 25 * 3600, SignatureCheck::invalid},
        {"a week ahead", 7 * 24 * 3600, SignatureCheck::invalid},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string text = std::string("signed ") + item.name;
        writeFile(gpg.file("plain"), text);
        // Clears the previous round's output, so that an old message cannot be read as the new
        // one. On the first pass there is no file, and remove then just returns false.
        fs::remove(gpg.file("message.gpg"));
        // The clock is read again in every round, so the offset counts from the present: 25 hours
        // is now plus 90,000 seconds.
        const long signingTime = static_cast<long>(std::time(nullptr)) + item.aheadSeconds;
        // The "!" after the time freezes gpg's clock at that moment instead of letting it run on
        // from there.
        ASSERT_EQ(gpg.run("--faked-system-time " + std::to_string(signingTime) +
                          "! --ignore-time-conflict --trust-model always --local-user carol@example.org "
                          "--recipient " +
                          alice().key.fingerprint + " --output " + gpg.file("message.gpg").string() +
                          " --sign --encrypt " + gpg.file("plain").string()),
                  0)
            << gpg.diagnostics();
        const std::string ciphertext = base64::encode(readFile(gpg.file("message.gpg")));
        const auto result =
            decryptVerifyDetailed(alice().key.privateKey, alice().password, ciphertext, carol);
        // The text comes back even when the signature is judged invalid. The verdict is reported
        // separately, so a caller has to look at signature and not take a returned text as proof
        // of the sender.
        EXPECT_EQ(result.plaintext, text);
        EXPECT_EQ(result.signature, item.expected);
    }
}

}  // namespace
}  // namespace veltra::pgp
