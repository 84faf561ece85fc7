// The key manager on real librnp and a real SQLite file, without a server: what it holds,
// what it stores, and what it refuses to store.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <thread>

#include "client/e2e/key_manager.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "pgp/escrow.hpp"
#include "pgp/key_protection.hpp"
#include "pgp/openpgp.hpp"
#include "store/local_store.hpp"

namespace veltra::e2e {
namespace {

namespace asio = boost::asio;
using asio::use_future;

// Drives KeyManager one coroutine at a time: Threads::run starts it on an io_context that has its
// own thread and blocks the test until it returns or throws. The fixture gives each test a folder
// and a store, and manager() makes a new KeyManager over that same store, which is how a test
// plays a later run of the program. Results are checked from two sides: what the manager reports,
// and what storedRow() or the pgp functions read without it. Failures are compared as short
// strings that errorOf takes from the thrown Error.
constexpr const char* ME = "me@example.org";
constexpr const char* PASSWORD = "pass-me";
// The password before a change; PASSWORD is the one in force after it.
constexpr const char* OLD_PASSWORD = "old-pass-me";

// Whether the armored secret key opens with the password.
bool unlocksWith(const std::string& secretKey, const std::string& password) {
    // An Error, whatever its cause, counts as a no; another type of exception passes through to
    // the test.
    try {
        pgp::unlockedSecretKey(secretKey, password);
        return true;
    } catch (const Error&) {
        return false;
    }
}

// Whether an escrow opens with the secret (a recovery code, or else a password).
bool opensWith(const std::string& blob, const std::string& secret, bool password) {
    // The flag picks the function, so a secret is tried in one role only: opensWith(next, code,
    // false) tries it as a recovery code and never as a password.
    try {
        if (password) {
            pgp::unlockEscrowedWithPassword(blob, secret);
        } else {
            pgp::unlockEscrowed(blob, secret);
        }
        return true;
    } catch (const Error&) {
        return false;
    }
}

// A core thread and a crypto pool, as the client runs them.
class Threads {
public:
    // Members are built in the order of their declaration, so core and its work guard exist before
    // the thread calls run(). Without the guard run() would return at once, as nothing is queued
    // yet, and a coroutine started later would never be resumed.
    Threads() : work_(asio::make_work_guard(core)), thread_([this] { core.run(); }) {}
    ~Threads() {
        // Dropping the guard lets core.run() return once its work is done; with the guard still
        // held the join would wait for ever. The crypto pool is joined after the core thread has
        // ended, when that thread can hand it no more work.
        work_.reset();
        thread_.join();
        crypto.join();
    }
    // Takes a callable that returns an awaitable. use_future turns the end of the coroutine into a
    // future, so get() blocks the caller and rethrows what the coroutine threw. The tests' lambdas
    // may capture locals by reference because the frame stays alive for that long. Must not be
    // called on the core thread, which would then wait for itself.
    template <typename Work>
    auto run(Work work) {
        return asio::co_spawn(core, std::move(work), use_future).get();
    }

    asio::io_context core;
    asio::thread_pool crypto{2};

private:
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// The folder has a random name, so tests that run side by side do not share a database. threads is
// declared first and therefore destroyed last, after the store; the managers are locals of the
// test bodies and are gone before either.
class KeyManagerTest : public ::testing::Test {
protected:
    KeyManagerTest()
        : folder(std::filesystem::temp_directory_path() / ("veltra-keys-" + newUuidV4())),
          store(std::make_unique<store::LocalStore>(folder)) {}
    ~KeyManagerTest() override {
        // The store is closed before its folder is removed, so no open database file is in the
        // way. The error_code keeps a failed removal from throwing out of the destructor.
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A manager starts without a key even when the store has one: createKey, loadStored or restore
    // has to bring it in. Two managers over the one store can therefore stand for two runs of the
    // program.
    std::unique_ptr<KeyManager> manager() {
        return std::make_unique<KeyManager>(threads.crypto.get_executor(), *store, 2);
    }
    // Gives the condition if the error has one, else its text, so that one string comparison
    // serves both kinds. The marker for a call that did not throw makes a missing failure show up
    // as a mismatch.
    std::string errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const Error& error) {
            return error.condition().empty() ? error.text() : error.condition();
        }
        return "<no error>";
    }
    // Asks the store and not a manager, so it shows what was really written.
    std::optional<store::KeyRow> storedRow() { return store->getMyKey(ME, use_future).get(); }
    // The password is PASSWORD in each request: the account's present one, under which the
    // restored key is to be stored. The secret says whether the blob is opened with the password
    // or with the code, which is left empty in the first case. escrowPassword stays unset, so a
    // previous password is tried only where a test adds it.
    static RestoreRequest request(std::string blob, EscrowSecret secret, std::string code,
                                  std::optional<std::string> published = std::nullopt) {
        RestoreRequest request;
        request.bareJid = ME;
        request.password = PASSWORD;
        request.blob = std::move(blob);
        request.secret = secret;
        request.recoveryCode = std::move(code);
        request.publishedPublicKey = std::move(published);
        return request;
    }

    Threads threads;
    std::filesystem::path folder;
    std::unique_ptr<store::LocalStore> store;
};

// The code createKey returns has to be the one in the stored row, next to the public key the
// manager reports. A message for Bob is then opened twice, with the own key and with Bob's, and
// the signature must be valid both times.
TEST_F(KeyManagerTest, ANewKeyIsStoredBeforeItIsUsedAndSignsForBothSides) {
    auto keys = manager();
    EXPECT_EQ(keys->state(), KeyState::disabled);
    const std::string code = threads.run([&] { return keys->createKey(ME, PASSWORD); });
    EXPECT_EQ(code.size(), pgp::recoveryCodeLength);
    EXPECT_EQ(keys->state(), KeyState::ready);
    const auto row = storedRow();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->backup_code, code);
    EXPECT_EQ(row->public_key, keys->publicKey());
    EXPECT_EQ(pgp::fingerprint(keys->publicKey()), keys->fingerprint());

    // Encryption needs the peer's key, and the own copy opens with the own key.
    const pgp::GeneratedKey peer = pgp::generateKey("bob@example.org", "pass-bob");
    EXPECT_EQ(errorOf([&] { threads.run([&] { return keys->encryptTo("bob@example.org", "x"); }); }),
              "no key for bob@example.org");
    threads.run([&] { return keys->registerPeerKey("bob@example.org", peer.publicKey); });
    const std::string ciphertext = threads.run([&] { return keys->encryptTo("bob@example.org", "hello"); });
    // The second argument is the signer's public key. The own copy was signed by this account, so
    // its own key is what checks it.
    const auto own = threads.run([&] { return keys->decrypt(ciphertext, keys->publicKey()); });
    EXPECT_EQ(own.plaintext, "hello");
    EXPECT_EQ(own.signature, pgp::SignatureCheck::valid);
    const auto byPeer =
        pgp::decryptVerifyDetailed(peer.privateKey, "pass-bob", ciphertext, keys->publicKey());
    EXPECT_EQ(byPeer.signature, pgp::SignatureCheck::valid);
}

TEST_F(KeyManagerTest, OnceClosedItNoLongerReachesTheStore) {
    // The core closes the key manager before the store goes; a coroutine resumed later must
    // get an error, not a store that is being destroyed.
    auto keys = manager();
    // The key is created first, so there is a row to find and the error below cannot be a mere
    // lack of one.
    threads.run([&] { return keys->createKey(ME, PASSWORD); });
    keys->close();
    EXPECT_EQ(errorOf([&] { threads.run([&] { return keys->storedKey(ME); }); }),
              "the key manager is closed");
    EXPECT_EQ(errorOf([&] { threads.run([&] { return keys->preloadPeerKeys(); }); }),
              "the key manager is closed");
}

// One manager stores the key, and a second loads the row with a password that does not fit.
// loadStored then returns false and does not throw: the manager knows the public half, refuses
// what needs the secret one, and leaves the row alone, so the right password still works on the
// same manager.
TEST_F(KeyManagerTest, AKeyThePasswordCannotUnlockIsLockedNeverReady) {
    auto creator = manager();
    threads.run([&] { return creator->createKey(ME, PASSWORD); });
    const auto before = storedRow();
    ASSERT_TRUE(before);

    auto keys = manager();
    const bool unlocked = threads.run([&] { return keys->loadStored(*before, "changed-elsewhere"); });
    EXPECT_FALSE(unlocked);
    EXPECT_EQ(keys->state(), KeyState::locked);
    EXPECT_FALSE(keys->ready());
    EXPECT_EQ(keys->fingerprint(), pgp::fingerprint(*before->public_key));
    EXPECT_EQ(errorOf([&] { threads.run([&] { return keys->escrowBlob(); }); }), "no secret key to escrow");
    // The error speaks of the own key although the input is no real message either, so the state
    // of the key decides first.
    EXPECT_EQ(errorOf([&] { threads.run([&] { return keys->decrypt("QUJD", keys->publicKey()); }); }),
              "own key not ready");
    EXPECT_EQ(storedRow(), before);

    // The right password still opens it.
    EXPECT_TRUE(threads.run([&] { return keys->loadStored(*before, PASSWORD); }));
    EXPECT_EQ(keys->state(), KeyState::ready);
}

// Each refused restore has to leave the manager disabled and the earlier row untouched. Only then
// is a good escrow restored, once with the recovery code and once with the password, and the two
// differ in the code that is stored.
TEST_F(KeyManagerTest, RestoreChecksEverythingBeforeItStores) {
    // Two identities with the same JID and password, so that only the keys tell them apart, and a
    // third whose key is locked with a password the requests do not carry.
    const pgp::GeneratedKey identity = pgp::generateKey(ME, PASSWORD);
    const pgp::GeneratedKey other = pgp::generateKey(ME, PASSWORD);
    const pgp::GeneratedKey otherPassword = pgp::generateKey(ME, "another password");
    const std::string code = pgp::newRecoveryCode();
    // The arguments are the text to keep, the recovery code and the password; either of the last
    // two opens the result.
    const std::string blob = pgp::escrowSecret(identity.privateKey, code, PASSWORD);

    // Whatever was stored before a failed restore stays.
    const store::KeyRow earlier{ME, "earlier secret", "earlier public", "EARLIER"};
    // None of these strings is a key, so a row that still equals this one cannot have been written
    // by a restore.
    store->saveMyKey(earlier);
    struct Case {
        std::string name;
        std::string blob;
        EscrowSecret secret;
        std::string code;
        std::string failure;
    };
    // The cases fail at successive stages: opening the escrow (wrong-secret), finding a key in it
    // (unusable-key), and unlocking that key with the account's password (key-locked).
    const std::vector<Case> refused{
        {"wrong recovery code", blob, EscrowSecret::recoveryCode, pgp::newRecoveryCode(), "wrong-secret"},
        {"code in other letter case", blob, EscrowSecret::recoveryCode,
         std::string("x").append(code.substr(1)), "wrong-secret"},
        {"not an escrow", "junk", EscrowSecret::password, "", "wrong-secret"},
        {"an escrow of something else", pgp::escrowSecret("no key at all", code, PASSWORD),
         EscrowSecret::recoveryCode, code, "unusable-key"},
        {"a key the password does not unlock", pgp::escrowSecret(otherPassword.privateKey, code, PASSWORD),
         EscrowSecret::password, "", "key-locked"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // A manager for each case, so that its state afterwards speaks for this restore alone.
        auto keys = manager();
        EXPECT_EQ(errorOf([&] {
                      threads.run([&] {
                          return keys->restore(request(c.blob, c.secret, c.code, identity.publicKey));
                      });
                  }),
                  c.failure);
        EXPECT_EQ(keys->state(), KeyState::disabled);
        EXPECT_EQ(storedRow(), earlier);
    }

    // With the recovery code: the code is kept; a published key of another identity is not.
    auto keys = manager();
    // The published key has the right JID but belongs to another key pair. The public key that is
    // stored must be the one that fits the restored secret key, or peers would encrypt to a key
    // this account cannot open.
    threads.run(
        [&] { return keys->restore(request(blob, EscrowSecret::recoveryCode, code, other.publicKey)); });
    EXPECT_EQ(keys->state(), KeyState::ready);
    EXPECT_EQ(keys->fingerprint(), identity.fingerprint);
    // The private key comes out of the escrow already locked with PASSWORD and is stored exactly
    // as it was; one that comes out unlocked is locked first, as the next test shows.
    EXPECT_EQ(storedRow(), (store::KeyRow{ME, identity.privateKey, identity.publicKey, code}));

    // With the password: no code, so no escrow will be made from it.
    auto again = manager();
    threads.run([&] { return again->restore(request(blob, EscrowSecret::password, "")); });
    EXPECT_EQ(again->recoveryCode(), "");
    EXPECT_EQ(storedRow(), (store::KeyRow{ME, identity.privateKey, identity.publicKey, ""}));
}

// The escrow is the only lock around the key in it. If the key kept its own password as well, the
// recovery code would open the escrow and still leave a key that needs the old password. The first
// half restores such an escrow with the code alone; the second takes one whose key is still locked
// inside, where the previous password has to be given.
TEST_F(KeyManagerTest, EscrowsHoldTheKeyUnlockedSoEitherSecretAloneRestoresIt) {
    auto creator = manager();
    const std::string code = threads.run([&] { return creator->createKey(ME, OLD_PASSWORD); });
    const std::string blob = threads.run([&] { return creator->escrowBlob(); });
    const std::string inside = pgp::unlockEscrowed(blob, code);
    EXPECT_FALSE(pgp::isPasswordProtected(inside));
    // Both ways in lead to the same key text, so it does not matter which of the two secrets is
    // still known.
    EXPECT_EQ(pgp::unlockEscrowedWithPassword(blob, OLD_PASSWORD), inside);
    EXPECT_FALSE(opensWith(blob, PASSWORD, true));

    // The password changed elsewhere: the code alone restores, stored under the new password.
    auto keys = manager();
    threads.run([&] { return keys->restore(request(blob, EscrowSecret::recoveryCode, code)); });
    EXPECT_EQ(keys->state(), KeyState::ready);
    EXPECT_EQ(keys->fingerprint(), creator->fingerprint());
    const auto row = storedRow();
    EXPECT_TRUE(pgp::isPasswordProtected(*row->private_key_encrypted));
    EXPECT_TRUE(unlocksWith(*row->private_key_encrypted, PASSWORD));
    EXPECT_FALSE(unlocksWith(*row->private_key_encrypted, OLD_PASSWORD));
    EXPECT_EQ(row->backup_code, code);
    // An escrow made after the restore follows the new password, while the recovery code carries
    // over from the old one.
    const std::string next = threads.run([&] { return keys->escrowBlob(); });
    EXPECT_TRUE(opensWith(next, PASSWORD, true));
    EXPECT_FALSE(opensWith(next, OLD_PASSWORD, true));
    EXPECT_TRUE(opensWith(next, code, false));

    // An escrow of an older build holds the key locked with the password of its time: the
    // previous password opens both, and as the code is unknown here a new one is made.
    const pgp::GeneratedKey older = pgp::generateKey(ME, OLD_PASSWORD);
    // The recovery code is made and dropped at once, so only OLD_PASSWORD is left to open this
    // blob.
    const std::string olderBlob = pgp::escrowSecret(older.privateKey, pgp::newRecoveryCode(), OLD_PASSWORD);
    auto plain = manager();
    EXPECT_EQ(errorOf([&] {
                  threads.run([&] { return plain->restore(request(olderBlob, EscrowSecret::password, "")); });
              }),
              "wrong-secret");
    // Two passwords with two roles: escrowPassword opens the old blob and the key in it, while
    // password stays the one the stored key will be locked with.
    RestoreRequest withPrevious = request(olderBlob, EscrowSecret::password, "");
    withPrevious.escrowPassword = OLD_PASSWORD;
    // The manager that was refused a moment ago is used again, so a failed restore must leave it
    // able to take another. The result is the newly made code, the same one the manager reports
    // and the row holds.
    const auto made = threads.run([&] { return plain->restore(withPrevious); });
    ASSERT_TRUE(made);
    EXPECT_EQ(plain->recoveryCode(), *made);
    EXPECT_EQ(plain->fingerprint(), older.fingerprint);
    EXPECT_TRUE(unlocksWith(*storedRow()->private_key_encrypted, PASSWORD));
    EXPECT_EQ(storedRow()->backup_code, *made);
}

// The same stored key is relocked twice, once from a row with its recovery code and once from a
// row without. relockWithPrevious returns a code only in the second case, where it had to make one
// so that an escrow can be built again.
TEST_F(KeyManagerTest, ALockedKeyOpensWithThePreviousPasswordAndIsLockedWithTheNewOne) {
    auto creator = manager();
    const std::string code = threads.run([&] { return creator->createKey(ME, OLD_PASSWORD); });
    const auto before = storedRow();

    struct Case {
        std::string name;
        std::string backupCode;  // what the stored row holds
        // True when the row brings no code, so that the relock has to make one.
        bool newCode;
    };
    const std::vector<Case> cases{{"with its recovery code", code, false},
                                  {"restored with the password, so without a code", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store::KeyRow row = *before;
        row.backup_code = c.backupCode;
        // The row is the creator's, changed only in its code. It is written back for each case
        // because the case before left the key locked with PASSWORD.
        store->saveMyKey(row);
        auto keys = manager();
        // PASSWORD does not open a key locked with OLD_PASSWORD, so the load ends in the locked
        // state from which the relock starts.
        EXPECT_FALSE(threads.run([&] { return keys->loadStored(row, PASSWORD); }));
        // A wrong previous password costs nothing: state and row stay as they were, and the right
        // one works on the same manager afterwards.
        EXPECT_EQ(errorOf([&] { threads.run([&] { return keys->relockWithPrevious("not it", PASSWORD); }); }),
                  "wrong-previous-password");
        EXPECT_EQ(keys->state(), KeyState::locked);
        EXPECT_EQ(storedRow(), row);

        const auto made = threads.run([&] { return keys->relockWithPrevious(OLD_PASSWORD, PASSWORD); });
        EXPECT_EQ(made.has_value(), c.newCode);
        EXPECT_EQ(keys->state(), KeyState::ready);
        const auto stored = storedRow();
        EXPECT_TRUE(unlocksWith(*stored->private_key_encrypted, PASSWORD));
        EXPECT_FALSE(unlocksWith(*stored->private_key_encrypted, OLD_PASSWORD));
        EXPECT_EQ(stored->backup_code, c.newCode ? *made : code);
        const std::string blob = threads.run([&] { return keys->escrowBlob(); });
        EXPECT_TRUE(opensWith(blob, PASSWORD, true));
        EXPECT_TRUE(opensWith(blob, stored->backup_code.value_or(""), false));
        // Still the same identity: what it encrypted before, it reads now.
        EXPECT_EQ(keys->fingerprint(), creator->fingerprint());
    }
}

// Both changes here come in two steps. The prepare call builds the new escrow and stores nothing,
// so that the caller can stop in between; the commit call alone writes the row. The password is
// changed first, then the recovery code.
TEST_F(KeyManagerTest, APasswordChangeIsPreparedWithABridgingEscrowAndStoredOnlyOnCommit) {
    auto keys = manager();
    const std::string code = threads.run([&] { return keys->createKey(ME, OLD_PASSWORD); });
    const auto before = storedRow();
    EXPECT_EQ(errorOf([&] { threads.run([&] { return keys->preparePasswordChange("not it", PASSWORD); }); }),
              "wrong-password");

    PasswordChange change = threads.run([&] { return keys->preparePasswordChange(OLD_PASSWORD, PASSWORD); });
    EXPECT_FALSE(change.newRecoveryCode);
    EXPECT_EQ(change.recoveryCode, code);
    EXPECT_EQ(storedRow(), before);
    // One secret tried on both blobs: password says what kind of secret it is, bridging and final
    // say which blob it has to open.
    struct Opening {
        std::string secret;
        bool password;
        bool bridging;
        bool final;
    };
    // The old password opens the bridging blob alone; the new one and the code open both. So
    // whichever of the two passwords ends up in force, the bridging escrow can be opened with it,
    // and the final one no longer accepts the old.
    const std::vector<Opening> openings{
        {OLD_PASSWORD, true, true, false},
        {PASSWORD, true, true, true},
        {code, false, true, true},
        {"someone else's", true, false, false},
    };
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.secret);
        EXPECT_EQ(opensWith(change.bridgingBlob, opening.secret, opening.password), opening.bridging);
        EXPECT_EQ(opensWith(change.finalBlob, opening.secret, opening.password), opening.final);
    }
    // The key in the final blob has no password of its own, so the code is enough to use it.
    EXPECT_FALSE(pgp::isPasswordProtected(pgp::unlockEscrowed(change.finalBlob, code)));

    // change is moved away here; the checks below compare with code, which has its own copy.
    threads.run([&] { return keys->commitPasswordChange(std::move(change)); });
    const auto after = storedRow();
    EXPECT_TRUE(unlocksWith(*after->private_key_encrypted, PASSWORD));
    EXPECT_FALSE(unlocksWith(*after->private_key_encrypted, OLD_PASSWORD));
    EXPECT_EQ(after->backup_code, code);
    // This escrow is built anew and not taken from the change, so the commit must have replaced
    // what the manager holds in memory too, not just the row.
    const std::string next = threads.run([&] { return keys->escrowBlob(); });
    EXPECT_TRUE(opensWith(next, PASSWORD, true));
    EXPECT_FALSE(opensWith(next, OLD_PASSWORD, true));

    // A new recovery code: the escrow opens with it, not with the old one; stored on commit.
    const auto renewal = threads.run([&] { return keys->prepareRecoveryCode(PASSWORD); });
    EXPECT_NE(renewal.recoveryCode, code);
    EXPECT_TRUE(opensWith(renewal.blob, renewal.recoveryCode, false));
    EXPECT_FALSE(opensWith(renewal.blob, code, false));
    EXPECT_TRUE(opensWith(renewal.blob, PASSWORD, true));
    EXPECT_EQ(storedRow()->backup_code, code);
    threads.run([&] { return keys->commitRecoveryCode(renewal.recoveryCode, PASSWORD); });
    EXPECT_EQ(storedRow()->backup_code, renewal.recoveryCode);
    // The manager uses the new code from the commit on, in step with the row.
    EXPECT_TRUE(opensWith(threads.run([&] { return keys->escrowBlob(); }), renewal.recoveryCode, false));
}

// registerPeerKey tells how the given key relates to the one known before. In each step the given
// key is the one held afterwards: a different key replaces the old one and is not refused, and the
// returned update is how a caller learns of it. Text that is no key throws and changes nothing.
TEST_F(KeyManagerTest, PeerKeysAreTrustedOnFirstUseAndChangesAreReported) {
    auto keys = manager();
    const pgp::GeneratedKey first = pgp::generateKey("bob@example.org", "b");
    const pgp::GeneratedKey second = pgp::generateKey("bob@example.org", "b");
    // The contact exists before its key does, so the checks at the end can show that storing a key
    // leaves the name and the status alone.
    store->saveContact({"bob@example.org", "Bobby", "online", {}, {}, {}, {}});

    using Change = PeerKeyUpdate::Change;
    struct Step {
        std::string key;
        Change change;
        std::string oldFingerprint;
    };
    // The order matters, as each step meets the key the step before left. oldFingerprint is filled
    // only on a replacement, so the second step has none although a key was known.
    const std::vector<Step> steps{
        {first.publicKey, Change::added, ""},
        {first.publicKey, Change::unchanged, ""},
        {second.publicKey, Change::replaced, first.fingerprint},
    };
    for (const auto& step : steps) {
        const PeerKeyUpdate update =
            threads.run([&] { return keys->registerPeerKey("bob@example.org", step.key); });
        EXPECT_EQ(update.change, step.change);
        EXPECT_EQ(update.oldFingerprint, step.oldFingerprint);
        EXPECT_EQ(update.newFingerprint, pgp::fingerprint(step.key));
        EXPECT_EQ(keys->peerKey("bob@example.org")->publicKey, step.key);
    }
    // rfind from position 0 matches only at the start, so the prefix is checked and the wording
    // after it is left open.
    EXPECT_EQ(errorOf([&] {
                  threads.run([&] { return keys->registerPeerKey("bob@example.org", "junk"); });
              }).rfind("OpenPGP: ", 0),
              0u);
    EXPECT_EQ(keys->peerKey("bob@example.org")->fingerprint, second.fingerprint);

    // Stored with the contact, keeping its other columns; read back by the next run.
    const auto contacts = store->contacts(use_future).get();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].name, "Bobby");
    EXPECT_EQ(contacts[0].status_type, "online");
    EXPECT_EQ(contacts[0].public_key, second.publicKey);
    // Carol's row holds text that is no key: preloading has to pass over it and still load Bob's.
    store->saveContact({"carol@example.org", "carol", {}, {}, {}, {}, "not a key"});
    auto next = manager();
    threads.run([&] { return next->preloadPeerKeys(); });
    EXPECT_EQ(next->peerKey("bob@example.org")->fingerprint, second.fingerprint);
    EXPECT_FALSE(next->peerKey("carol@example.org"));
}

}  // namespace
}  // namespace veltra::e2e
