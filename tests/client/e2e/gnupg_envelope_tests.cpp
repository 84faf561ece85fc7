// GnuPG, written elsewhere, opens an envelope this client made: the recipient's key decrypts
// it, the sender's key verifies it, and inside is the signcrypt payload for the recipient.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/e2e/e2e_service.hpp"
#include "client/e2e/envelope.hpp"
#include "client/e2e/signcrypt.hpp"
#include "client/session/client_runner.hpp"
#include "common/base64.hpp"
#include "common/random.hpp"
#include "pgp/openpgp.hpp"
#include "tests/pgp/gnupg_home.hpp"

namespace veltra::e2e {
namespace {

namespace fs = std::filesystem;

using test::GnuPg;
using test::readFile;
using test::writeFile;

// Builds one envelope with the client's own key manager and E2E service, hands the ciphertext to
// the gpg program and reads the result back with readSigncrypt. Bob's key pair is made in the test
// so that his private half can be given to gpg, while Alice's is created in the key manager and
// only her public half is exported. The client part has an inner scope: its store, pool and runner
// are gone before gpg starts, and the envelope, the fingerprint and alice.asc outlive them.
TEST(GnuPgEnvelope, GnuPgDecryptsAndVerifiesAnEnvelopeThisClientMade) {
    if (std::system("gpg --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gpg is not installed";
    const fs::path folder = fs::temp_directory_path() / ("veltra-gpg-envelope-" + newUuidV4());
    const pgp::GeneratedKey bob = pgp::generateKey("bob@example.org", "pass-bob");
    std::string fingerprint;
    xmpp::Element envelope;
    {
        store::LocalStore store(folder);
        boost::asio::thread_pool crypto(1);
        session::ClientRunner runner(session::ServiceConfig{});
        auto service = runner.invoke([&](session::ChatClient& client) {
            return E2eService::create(client.shared_from_this(), store, crypto.get_executor());
        });
        KeyManager& keys = service->keys();
        // The own key has to exist before anything can be signed, and Bob's before anything can be
        // encrypted to him, so each call is waited for with get().
        runner.run([&](session::ChatClient&) { return keys.createKey("alice@example.org", "pass-alice"); })
            .get();
        runner
            .run([&](session::ChatClient&) { return keys.registerPeerKey("bob@example.org", bob.publicKey); })
            .get();
        fingerprint = keys.fingerprint();
        xmpp::Element body("body", "jabber:client");
        body.setText("Привет <&> from the envelope");
        envelope = runner
                       .run([&](session::ChatClient&) {
                           return service->buildEnvelope("bob@example.org/phone", {body}, "id-1", "origin-1");
                       })
                       .get();
        writeFile(folder / "alice.asc", keys.publicKey());
        // The service is stopped and released before the pool is joined and the store it was
        // created on goes out of scope.
        runner.invoke([&](session::ChatClient&) {
            service->stop();
            service.reset();
        });
        crypto.join();
    }
    EXPECT_EQ(envelope.attribute("to"), "bob@example.org");

    GnuPg gpg;
    writeFile(gpg.file("bob.sec"), bob.privateKey);
    ASSERT_EQ(gpg.run("--import " + gpg.file("bob.sec").string() + " " + (folder / "alice.asc").string()), 0)
        << gpg.diagnostics();
    const auto bytes = base64::decode(*envelopeCiphertext(envelope));
    ASSERT_TRUE(bytes);
    writeFile(gpg.file("message.gpg"), std::string(bytes->begin(), bytes->end()));
    // Freshly imported keys have no ownertrust, so the trust model is set to accept them; pass-bob
    // is the password Bob's key was generated with.
    ASSERT_EQ(gpg.run("--trust-model always --output " + gpg.file("plain").string() + " --decrypt " +
                          gpg.file("message.gpg").string(),
                      "pass-bob"),
              0)
        << gpg.diagnostics();
    std::string upper = fingerprint;
    // The VALIDSIG status line has the fingerprint in upper case. The cast to unsigned char is
    // needed because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(gpg.status().find("VALIDSIG " + upper), std::string::npos) << gpg.status();

    const auto payload = readSigncrypt(readFile(gpg.file("plain")));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->to, "bob@example.org");
    EXPECT_TRUE(payload->sendTimeSeconds);
    // One body went in and two elements come out, so the service adds one of its own; the body
    // stays first, and its <&> survives the way through XML.
    ASSERT_EQ(payload->content.size(), 2u);
    EXPECT_EQ(payload->content[0].text(), "Привет <&> from the envelope");
    std::error_code ignored;
    // With an error_code a failed removal does not throw, so it cannot fail the test.
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace veltra::e2e
