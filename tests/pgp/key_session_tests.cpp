// The kept-unlocked own key: same messages as the stateless calls.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pgp/escrow.hpp"
#include "pgp/key_session.hpp"
#include "tests/pgp/test_support.hpp"

namespace veltra::pgp {
namespace {

using testing::alice;
using testing::bob;
using testing::errorOf;
using testing::tagsOf;

// These tests hold KeySession to the behavior of the stateless calls: each side must read what the
// other wrote, with the same packet layout and comparable errors. A session needs a successful
// unlock before it can encrypt or decrypt; reset or a failed unlock leaves it without a key. The
// last two tests run many messages in parallel, first with one session per thread beside stateless
// calls, then with one session shared by two threads.
TEST(KeySession, MessagesMatchTheStatelessProfileBothWays) {
    KeySession session;
    session.unlock(alice().key.privateKey, alice().password);
    EXPECT_TRUE(session.isUnlocked());
    EXPECT_EQ(session.fingerprint(), alice().key.fingerprint);

    const std::string fromSession = session.encryptSign(bob().key.publicKey, "from session");
    const std::string fromStateless =
        encryptSign(bob().key.publicKey, alice().key.privateKey, alice().password, "stateless");
    const auto sessionPackets = testing::dumpBase64(fromSession);
    const auto statelessPackets = testing::dumpBase64(fromStateless);
    ASSERT_EQ(tagsOf(sessionPackets), tagsOf(statelessPackets));
    // Ciphertexts differ on each call, so the layout is compared instead: the tags, then the key
    // ids of the two leading packets. The assertion above stops the test if the tag lists differ.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(sessionPackets[i]["keyid"], statelessPackets[i]["keyid"]);

    const auto readByBob =
        decryptVerifyDetailed(bob().key.privateKey, bob().password, fromSession, alice().key.publicKey);
    EXPECT_EQ(readByBob.plaintext, "from session");
    EXPECT_EQ(readByBob.signature, SignatureCheck::valid);

    // This message was addressed to bob, yet alice can open it: encryptSign also encrypts to the
    // sender, so that own messages stay readable.
    const auto ownCopy = session.decryptVerify(fromStateless, alice().key.publicKey);
    EXPECT_EQ(ownCopy.plaintext, "stateless");
    EXPECT_EQ(ownCopy.signature, SignatureCheck::valid);

    const std::string reply =
        encryptSign(alice().key.publicKey, bob().key.privateKey, bob().password, "reply");
    const auto fromBob = session.decryptVerify(reply, bob().key.publicKey);
    EXPECT_EQ(fromBob.plaintext, "reply");
    EXPECT_EQ(fromBob.signature, SignatureCheck::valid);
    // Without a key to verify against, decryption still succeeds and the result reports
    // otherSigner instead of throwing.
    EXPECT_EQ(session.decryptVerify(reply, "").signature, SignatureCheck::otherSigner);
}

TEST(KeySession, WrongPasswordLeavesNoKey) {
    KeySession session;
    session.unlock(alice().key.privateKey, alice().password);
    // The session already holds the key here, so this shows that a failed unlock drops the earlier
    // key and does not fall back to it.
    EXPECT_EQ(errorOf([&] { session.unlock(alice().key.privateKey, "wrong"); }).rfind("OpenPGP: ", 0), 0u);
    EXPECT_FALSE(session.isUnlocked());
    EXPECT_EQ(session.fingerprint(), "");
}

TEST(KeySession, ResetReleasesTheKey) {
    KeySession session;
    session.unlock(bob().key.privateKey, bob().password);
    session.reset();
    EXPECT_FALSE(session.isUnlocked());
    EXPECT_EQ(errorOf([&] { session.encryptSign(alice().key.publicKey, "x"); }), "OpenPGP: no unlocked key");
    // "AAAA" is no message at all, so getting this exact error shows that the missing key is
    // noticed before the ciphertext is judged.
    EXPECT_EQ(errorOf([&] { session.decryptVerify("AAAA", alice().key.publicKey); }),
              "OpenPGP: no unlocked key");
}

TEST(KeySession, ErrorsMatchTheStatelessCalls) {
    KeySession session;
    session.unlock(bob().key.privateKey, bob().password);
    // This text is compared whole and has no "OpenPGP: " prefix, unlike the other errors in this
    // test.
    EXPECT_EQ(errorOf([&] { session.encryptSign(testing::publicKeyWithoutSubkey(), "x"); }),
              "recipient key has no encryption subkey");
    // A rejected key does not spoil the session for good keys.
    std::string tampered = alice().key.publicKey;
    // The cut lies ten characters before the line break that precedes the checksum. One extra
    // character there shifts the base64 after it and leaves a length that is no multiple of four.
    const auto cut = tampered.find("\n=") - 10;
    // Spliced by appending: GCC 12 -O3 reports a false -Wrestrict for string::insert here.
    tampered = tampered.substr(0, cut).append("A").append(tampered.substr(cut));
    EXPECT_EQ(errorOf([&] { session.encryptSign(tampered, "x"); }).rfind("OpenPGP: ", 0), 0u);
    EXPECT_EQ(errorOf([&] { session.encryptSign("junk", "x"); }).rfind("OpenPGP: ", 0), 0u);
    // The same session must still work after the three refusals above, and the stateless call
    // proves that its output is whole.
    const std::string ciphertext = session.encryptSign(alice().key.publicKey, "still fine");
    EXPECT_EQ(decryptVerify(alice().key.privateKey, alice().password, ciphertext, bob().key.publicKey),
              "still fine");

    // alice is both sender and recipient, so no packet is addressed to bob and his session has
    // nothing to open.
    const std::string notForBob =
        encryptSign(alice().key.publicKey, alice().key.privateKey, alice().password, "not for bob");
    EXPECT_NE(errorOf([&] { session.decryptVerify(notForBob, alice().key.publicKey); }).find("missing key"),
              std::string::npos);
    std::string broken = ciphertext;
    // A single line break in the middle is enough to be refused: ciphertext must be unbroken
    // base64, unlike armor, which is split into lines.
    broken = broken.substr(0, broken.size() / 2).append("\n").append(broken.substr(broken.size() / 2));
    EXPECT_EQ(errorOf([&] { session.decryptVerify(broken, alice().key.publicKey); }).rfind("OpenPGP: ", 0),
              0u);
}

TEST(KeySession, ConcurrentSessionsAndStatelessCalls) {
    std::atomic<int> failures{0};
    // Workers count failures in an atomic and check nothing through the test macros; the main
    // thread compares the total after the joins. The try block surrounds all the work because an
    // exception leaving a thread function would end the whole process.
    auto worker = [&](const testing::TestKey& self, const testing::TestKey& peer) {
        try {
            KeySession session;
            session.unlock(self.key.privateKey, self.password);
            for (int i = 0; i < 20; ++i) {
                const std::string text = self.userId + " #" + std::to_string(i);
                const std::string ciphertext = session.encryptSign(peer.key.publicKey, text);
                // self can read back a message meant for peer because the sender is a recipient
                // too; the signature is checked against self's own public key.
                if (session.decryptVerify(ciphertext, self.key.publicKey).plaintext != text) ++failures;
            }
            const std::string stateless =
                encryptSign(peer.key.publicKey, self.key.privateKey, self.password, "stateless");
            if (decryptVerify(peer.key.privateKey, peer.password, stateless, self.key.publicKey) !=
                "stateless") {
                ++failures;
            }
            // 64 hex digits stand for the 32 derived bytes. The call is here to run the derivation
            // while other threads encrypt.
            if (deriveEscrowPassphrase(self.password).size() != 64) ++failures;
        } catch (const std::exception&) {
            ++failures;
        }
    };
    // std::thread copies its arguments unless they are wrapped, so cref passes the shared test
    // keys by reference. alice() and bob() are called on this thread, before the worker starts.
    std::thread first(worker, std::cref(alice()), std::cref(bob()));
    std::thread second(worker, std::cref(bob()), std::cref(alice()));
    // Here sender and recipient are the same key, and alice's key is also unlocked in the first
    // thread's separate session.
    std::thread third(worker, std::cref(alice()), std::cref(alice()));
    first.join();
    second.join();
    third.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(KeySession, OneSessionSharedByThreads) {
    KeySession session;
    // The key is unlocked before either thread starts, so the workers share the session only for
    // encrypting and decrypting, not for unlocking or resetting.
    session.unlock(alice().key.privateKey, alice().password);
    std::atomic<int> failures{0};
    // The lambda holds session and failures by reference, so both threads must be joined before
    // these locals go away. With the try block inside the loop, one failed round doesn't hide
    // later ones: the count can reach 40.
    auto worker = [&] {
        for (int i = 0; i < 20; ++i) {
            try {
                const std::string ciphertext = session.encryptSign(bob().key.publicKey, "shared");
                if (session.decryptVerify(ciphertext, alice().key.publicKey).plaintext != "shared")
                    ++failures;
            } catch (const std::exception&) {
                ++failures;
            }
        }
    };
    std::thread first(worker);
    std::thread second(worker);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace veltra::pgp
