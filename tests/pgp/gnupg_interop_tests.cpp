// Interoperability with GnuPG, an implementation written elsewhere: it
// decrypts and verifies our messages and accepts our keys; we decrypt what it
// signs and encrypts to our keys.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/base64.hpp"
#include "pgp/openpgp.hpp"
#include "tests/pgp/test_support.hpp"

namespace veltra::pgp {
namespace {

namespace fs = std::filesystem;
using testing::alice;
using testing::bob;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool gpgAvailable() {
    return std::system("gpg --version >/dev/null 2>&1") == 0;
}

// A throwaway GnuPG home; paths are ours, so composing shell lines is safe.
class GnuPg {
public:
    GnuPg() {
        char pattern[] = "/tmp/veltra-gpg-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        home_ = pattern;
        chmod(home_.c_str(), 0700);
    }
    GnuPg(const GnuPg&) = delete;
    GnuPg& operator=(const GnuPg&) = delete;
    ~GnuPg() {
        std::system(("gpgconf --homedir " + home_.string() + " --kill all >/dev/null 2>&1").c_str());
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    fs::path file(const std::string& name) const { return home_ / name; }

    // Runs gpg with `arguments`; returns its exit status. Status lines go to
    // "status", diagnostics to "stderr".
    int run(const std::string& arguments, const std::string& passphrase = {}) {
        writeFile(file("passphrase"), passphrase);
        const std::string command = "gpg --homedir " + home_.string() +
                                    " --batch --no-tty --yes --pinentry-mode loopback --passphrase-file " +
                                    file("passphrase").string() + " --status-file " +
                                    file("status").string() + " " + arguments + " 2>" +
                                    file("stderr").string();
        return std::system(command.c_str());
    }

    std::string status() const { return readFile(file("status")); }
    std::string diagnostics() const { return readFile(file("stderr")); }

private:
    fs::path home_;
};

class GnuPgInterop : public ::testing::Test {
protected:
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
    const std::string listing = readFile(gpg.file("sigs"));
    // Two self-signatures (User ID and subkey binding), both good ("!").
    const std::regex goodSignature("(^|\n)sig:!:");
    EXPECT_EQ(std::distance(std::sregex_iterator(listing.begin(), listing.end(), goodSignature),
                            std::sregex_iterator()),
              2)
        << listing;
    EXPECT_EQ(listing.find("sig:-:"), std::string::npos) << listing;
}

TEST_F(GnuPgInterop, GnuPgDecryptsAndVerifiesOurMessage) {
    GnuPg gpg;
    writeFile(gpg.file("bob.sec"), bob().key.privateKey);
    writeFile(gpg.file("alice.asc"), alice().key.publicKey);
    ASSERT_EQ(gpg.run("--import " + gpg.file("bob.sec").string() + " " + gpg.file("alice.asc").string()), 0)
        << gpg.diagnostics();

    const std::string text = "Hello from the library ✓ <&>";
    const auto bytes =
        *base64::decode(encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password, text));
    writeFile(gpg.file("message.gpg"), std::string(bytes.begin(), bytes.end()));

    ASSERT_EQ(gpg.run("--trust-model always --output " + gpg.file("plain").string() + " --decrypt " +
                          gpg.file("message.gpg").string(),
                      bob().password),
              0)
        << gpg.diagnostics();
    EXPECT_EQ(readFile(gpg.file("plain")), text);
    const std::string status = gpg.status();
    EXPECT_NE(status.find("DECRYPTION_OKAY"), std::string::npos) << status;
    EXPECT_NE(status.find("GOODSIG"), std::string::npos) << status;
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
    EXPECT_NE(packets.find(":literal data packet:\n\tmode b (62), created 0, name=\"\""), std::string::npos)
        << packets;
    EXPECT_NE(packets.find("digest algo 8"), std::string::npos) << packets;
    EXPECT_NE(packets.find("mdc_method: 2"), std::string::npos) << packets;
}

TEST_F(GnuPgInterop, WeDecryptWhatGnuPgSignedAndEncryptedToOurKey) {
    GnuPg gpg;
    ASSERT_EQ(gpg.run("--passphrase '' --quick-gen-key carol@example.org ed25519 sign never"), 0)
        << gpg.diagnostics();
    writeFile(gpg.file("alice.asc"), alice().key.publicKey);
    ASSERT_EQ(gpg.run("--import " + gpg.file("alice.asc").string()), 0) << gpg.diagnostics();
    const std::string text = "from GnuPG: Привет";
    writeFile(gpg.file("plain"), text);
    ASSERT_EQ(gpg.run("--trust-model always --local-user carol@example.org --recipient " +
                      alice().key.fingerprint + " --output " + gpg.file("message.gpg").string() +
                      " --sign --encrypt " + gpg.file("plain").string()),
              0)
        << gpg.diagnostics();
    ASSERT_EQ(gpg.run("--armor --output " + gpg.file("carol.asc").string() + " --export carol@example.org"),
              0)
        << gpg.diagnostics();

    const std::string ciphertext = base64::encode(readFile(gpg.file("message.gpg")));
    const auto result = decryptVerifyDetailed(alice().key.privateKey, alice().password, ciphertext,
                                              readFile(gpg.file("carol.asc")));
    EXPECT_EQ(result.plaintext, text);
    EXPECT_EQ(result.signature, SignatureCheck::valid);
}

}  // namespace
}  // namespace veltra::pgp
