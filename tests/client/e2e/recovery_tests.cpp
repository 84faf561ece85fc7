// Key initialisation on new and old installations against the local Prosody: restores with
// the password and the recovery code, and every way a restore can fail without touching the
// identity on the server.

#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "client/e2e/key_nodes.hpp"
#include "pgp/escrow.hpp"
#include "pgp/openpgp.hpp"
#include "tests/client/e2e/recovery_fixture.hpp"
#include "tests/support/loopback_proxy.hpp"
#include "tests/client/messaging/service/service_test_support.hpp"
#include "tests/support/secure_device.hpp"

namespace veltra::e2e {
namespace {

using test::TestService;
using test::Variant;
using testing::changePassword;
using testing::DeviceOptions;
using testing::eventually;
using testing::plainAccount;
using testing::RecoveryTest;

// Runs whole client installations against a live server and checks when an account's key is
// created, restored or left alone. An installation publishes a public key and an escrow, the
// locked copy of the secret key; others then sign in with a password, a recovery code or a
// connection that stops answering. Results are read from the device's events, its key state and
// stored row, and the nodes on the server. Key initialisation goes on after connect, so key state
// is checked only once it has ended: waitReady serves where usable keys are expected, settle where
// it may end otherwise.
TEST_F(RecoveryTest, NewInstallationsRestoreWithThePasswordOrTheCodeAndReadTheArchive) {
    auto desk = device(alice, "desk");
    const std::string code = firstInstallation(*desk);
    auto laptop = device(bob, "laptop");
    laptop->connect();
    laptop->waitReady();
    laptop->sendText(jidOf(alice), "a-1", "first from bob");
    laptop->sendText(jidOf(alice), "a-2", "second from bob");
    desk->sendText(jidOf(bob), "a-3", "from alice");
    // Waits for the last message in each direction, so that the exchange is over before the new
    // installations sign in and read the archive.
    ASSERT_TRUE(eventually([&] { return desk->message(jidOf(bob), "a-2") != nullptr; }));
    ASSERT_TRUE(eventually([&] { return laptop->message(jidOf(alice), "a-3") != nullptr; }));

    struct Case {
        std::string name;
        std::optional<std::string> code;
        std::string method;
        // What backup_code must hold in the stored row afterwards: the code if it was used for the
        // restore, nothing after a restore with the password, since that installation was never
        // given the code.
        std::string storedCode;
    };
    const std::vector<Case> cases{
        {"with the password", std::nullopt, "password", ""},
        {"with the recovery code", code, "recovery-code", code},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No folder is passed, so each case starts in a fresh one and finds no local key that
        // would make a restore unnecessary.
        auto fresh = device(alice, "new-" + c.method);
        fresh->connect(c.code);
        fresh->waitReady();
        const auto restored = fresh->next("key-restored");
        EXPECT_EQ(restored.payload.value()["method"], c.method);
        EXPECT_EQ(restored.payload.value()["fingerprint"], desk->e2e().keys().fingerprint());
        // This event goes with a newly created identity, so its absence shows that the existing
        // key was taken over.
        EXPECT_FALSE(sawEvent(*fresh, "key-backup-required"));
        const auto row = fresh->store().getMyKey(jidOf(alice), boost::asio::use_future).get();
        EXPECT_EQ(row->backup_code, c.storedCode);
        // The sign-in's history sync brings the archive, the user's own message included.
        ASSERT_TRUE(eventually([&] { return fresh->message(jidOf(bob), "a-3") != nullptr; }));
        // a-3 was sent by alice's first installation, so reading it here shows that the restored
        // key also opens what the account itself encrypted.
        for (const auto& [id, text] :
             {std::pair{"a-1", "first from bob"}, {"a-2", "second from bob"}, {"a-3", "from alice"}}) {
            const auto held = fresh->message(jidOf(bob), id);
            ASSERT_TRUE(held) << id;
            EXPECT_EQ(held->body, text);
            EXPECT_FALSE(held->undecryptable);
        }
    }
    // After the restore with the code a fresh escrow went up; it opens with both secrets, to
    // the same key.
    const Nodes nodes = nodesOf(*desk, jidOf(alice));
    const std::string withCode = pgp::unlockEscrowed(nodes.escrow, code);
    EXPECT_EQ(pgp::unlockEscrowedWithPassword(nodes.escrow, alice.password), withCode);
    EXPECT_EQ(pgp::publicKeyOf(withCode).fingerprint, desk->e2e().keys().fingerprint());
}

TEST_F(RecoveryTest, AFailedRestoreLeavesTheIdentityOnTheServerAlone) {
    alice = plainAccount("alice");
    auto desk = device(alice, "desk");
    const std::string code = firstInstallation(*desk);
    const std::string fingerprint = desk->e2e().keys().fingerprint();
    // Both nodes are kept as text, so the comparison after the failure notices a replaced public
    // key as well as a rewritten escrow.
    const Nodes before = nodesOf(*desk, jidOf(alice));
    ASSERT_FALSE(before.escrow.empty());

    // A mistyped code: nothing is created; trying again with the password restores.
    {
        auto fresh = device(alice, "mistyped");
        // Reversing keeps the length and the characters but changes their order, as "AB12" becomes
        // "21BA", so the code is wrong without being of another shape.
        fresh->connect(std::string(code.rbegin(), code.rend()));
        ASSERT_TRUE(fresh->settle());
        EXPECT_EQ(fresh->next("key-restore-failed").payload.value()["reason"], "wrong-recovery-code");
        EXPECT_EQ(fresh->state(), KeyState::disabled);
        EXPECT_FALSE(sawEvent(*fresh, "key-backup-required"));
        EXPECT_EQ(nodesOf(*desk, jidOf(alice)), before);
        // The retry runs in the same session as the failure. Reaching ready with the old
        // fingerprint shows that a failed attempt does not block a later one.
        fresh->run([&](session::ChatClient&) { return fresh->e2ePointer()->retryRestore(""); });
        EXPECT_EQ(fresh->state(), KeyState::ready);
        EXPECT_EQ(fresh->e2e().keys().fingerprint(), fingerprint);
    }
}

TEST_F(RecoveryTest, ARecoveryCodeAtSignInOpensTheEscrowOnlyWhenTheStoredKeyIsLocked) {
    // Replaces the fixture's alice, because changePassword below goes through the harness and
    // needs a name it can find.
    alice = plainAccount("alice");
    auto desk = device(alice, "desk");
    const std::string firstCode = firstInstallation(*desk);
    const std::string first = desk->e2e().keys().fingerprint();
    const std::filesystem::path deskFolder = desk->folder();
    // The folder with the stored key outlives the device. Its path is copied first, then the
    // device is destroyed so that later ones can open the same folder.
    desk.reset();

    // The stored key opens with the password: the code is said not to be needed, nothing is restored.
    {
        auto again = device(alice, "desk", {}, deskFolder);
        again->connect(firstCode);
        again->waitReady();
        EXPECT_EQ(again->next("recovery-code-not-needed").payload.value()["fingerprint"], first);
        EXPECT_FALSE(sawEvent(*again, "key-restored"));
        EXPECT_FALSE(sawEvent(*again, "key-restore-failed"));
    }

    // The password changes and another installation starts a new identity under it.
    test::Account changed = alice;
    // Only the password differs, so jidOf(alice) still names the account in the checks below.
    changed.password = "changed-" + alice.password;
    changePassword(alice, changed.password);
    auto phone = device(changed, "phone");
    phone->connect();
    // settle and not waitReady: the phone has no key of its own, and the escrow on the server is
    // still locked with the old password and the first code, so nothing can be restored here.
    ASSERT_TRUE(phone->settle());
    phone->run([&](session::ChatClient&) { return phone->e2ePointer()->startNewIdentity(); });
    const std::string newer = phone->e2e().keys().fingerprint();
    const auto newerCode =
        phone->onCore([&](session::ChatClient&) { return phone->e2e().takeRecoveryCode(); });
    ASSERT_TRUE(newerCode);
    ASSERT_NE(newer, first);

    struct Case {
        std::string name;
        std::string code;
        KeyState state;
        std::string fingerprint;
        std::string event;
    };
    // The order of the cases matters because both open deskFolder. The mistyped code must come
    // first, while the folder still holds the first key under the old password. After the good
    // code it holds the newer key, which the changed password opens, and no code would be tried
    // any more.
    for (const Case& c : std::vector<Case>{
             {"a mistyped code", std::string(newerCode->rbegin(), newerCode->rend()), KeyState::locked, first,
              "key-restore-failed"},
             {"the code of the new identity", *newerCode, KeyState::ready, newer, "key-restored"},
         }) {
        SCOPED_TRACE(c.name);
        auto again = device(changed, "desk", {}, deskFolder);
        again->connect(c.code);
        ASSERT_TRUE(again->settle());
        EXPECT_EQ(again->state(), c.state);
        const auto told = again->next(c.event);
        if (c.state == KeyState::ready) {
            EXPECT_EQ(told.payload.value()["method"], "recovery-code");
            EXPECT_EQ(again->e2e().keys().fingerprint(), c.fingerprint);
        } else {
            EXPECT_EQ(told.payload.value()["reason"], "wrong-recovery-code");
        }
        const auto row = again->store().getMyKey(jidOf(alice), boost::asio::use_future).get();
        ASSERT_TRUE(row);
        // The stored row is checked in both cases: a mistyped code must leave the first key in
        // place, the right one must have replaced it with the newer key.
        EXPECT_EQ(pgp::fingerprint(row->public_key.value_or("")), c.fingerprint);
        EXPECT_FALSE(sawEvent(*again, "key-backup-required"));
    }
}

TEST_F(RecoveryTest, NodesThatDoNotAnswerAreNeverTakenForEmpty) {
    // bob has no identity at all: an unanswered read must still not create one.
    test::LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    std::promise<void> release;
    DeviceOptions options;
    options.wsUrl = service.wsUrlViaPort(proxy.port());
    // An unanswered read has to run into this timeout before initialisation can end, so a short
    // one keeps the wait in settle short.
    options.timings.iqTimeout = std::chrono::milliseconds(1500);
    options.holdKeyInitialisation = release.get_future().share();
    auto fresh = device(bob, "behind-proxy", options);
    fresh->connect();
    // The order is essential. Sign-in needs a working proxy, so the stall comes after connect, and
    // the held initialisation is released only then, so that its reads meet a silent connection.
    // Released earlier, they could be answered, and bob would rightly get a new identity.
    proxy.stall();
    release.set_value();
    ASSERT_TRUE(fresh->settle());
    proxy.restore();
    EXPECT_EQ(fresh->next("key-restore-failed").payload.value()["reason"], "unreachable");
    EXPECT_EQ(fresh->state(), KeyState::disabled);
    EXPECT_FALSE(sawEvent(*fresh, "key-backup-required"));
    auto observer = device(alice, "observer");
    observer->connect();
    // nodesOf writes a refused read as its condition in brackets, so this value means that neither
    // node exists. The observer connects without the proxy and sees the server's real state.
    EXPECT_EQ(nodesOf(*observer, jidOf(bob)), (Nodes{"[item-not-found]", "[item-not-found]"}));
}

TEST_F(RecoveryTest, AStaleInstallationNeverOverwritesANewerKey) {
    auto desk = device(alice, "desk");
    firstInstallation(*desk);
    const std::string stale = desk->e2e().keys().fingerprint();
    // The desk goes offline but keeps its key, so it misses the change of identity made by the
    // phone.
    desk->disconnect();

    auto phone = device(alice, "phone");
    phone->connect();
    phone->waitReady();
    phone->run([&](session::ChatClient&) { return phone->e2ePointer()->startNewIdentity(); });
    const std::string newer = phone->e2e().keys().fingerprint();
    ASSERT_NE(stale, newer);
    // Taken after the new identity went up; if the desk published its stale key on return, the
    // last comparison would differ.
    const Nodes published = nodesOf(*phone, jidOf(alice));

    desk->connect();
    ASSERT_TRUE(desk->settle());
    const auto conflict = desk->next("key-conflict");
    EXPECT_EQ(conflict.payload.value()["fingerprint"], stale);
    EXPECT_EQ(conflict.payload.value()["publishedFingerprint"], newer);
    EXPECT_EQ(nodesOf(*phone, jidOf(alice)), published);
}

TEST_F(RecoveryTest, AnEscrowNodeWithAnotherAccessModelIsClosedBeforeTheEscrowGoesUp) {
    // The node exists, empty, readable by contacts.
    {
        messaging::testing::Device plain(service, bob, "setup");
        plain.connect();
        xmpp::Element create = buildCreate(SECRET_KEYS_NODE, "open");
        plain.runner().sendRawIq(std::move(create), jidOf(bob), "set").get();
        // The setup device leaves before the laptop signs in, so bob's first key initialisation
        // already finds the open node in place.
        plain.disconnect();
    }
    auto laptop = device(bob, "laptop");
    laptop->connect();
    laptop->waitReady();
    EXPECT_EQ(
        readAccessModel(laptop->iq(buildConfigureGet(SECRET_KEYS_NODE), jidOf(bob), "get"), SECRET_KEYS_NODE),
        "whitelist");
    auto desk = device(alice, "desk");
    desk->connect();
    // A bracket at the front is how nodesOf marks a refused read, whereas armored text starts with
    // a dash. The owner's own read below must still succeed; rfind with position 0 is a test for
    // the prefix.
    EXPECT_EQ(nodesOf(*desk, jidOf(bob)).escrow.front(), '[') << "another account read the escrow";
    EXPECT_EQ(nodesOf(*laptop, jidOf(bob)).escrow.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
}

TEST_F(RecoveryTest, OneInitialisationAtATimeAndEachRecoveryCodeOnce) {
    // Two initialisations started together on a new account create one identity, not two.
    // (The session's own one is held back for good.)
    std::promise<void> never;
    // The promise is declared before the device and so destroyed after it. Destroyed earlier, it
    // would make the shared future ready with a broken_promise error and end the hold.
    DeviceOptions held;
    held.holdKeyInitialisation = never.get_future().share();
    auto laptop = device(bob, "laptop", held);
    laptop->connect();
    auto encryption = laptop->e2ePointer();
    laptop->onCore([&](session::ChatClient& client) {
        // Both runs are spawned inside one callback, so the second is already under way or queued
        // before the test waits for either. They are detached and hand back no result, which is
        // why settledRuns is polled below.
        for (int i = 0; i < 2; ++i) {
            boost::asio::co_spawn(client.executor(), encryption->initialise(jidOf(bob), bob.password, ""),
                                  boost::asio::detached);
        }
        return 0;
    });
    // Both runs must have ended before the events are counted; after only one, a second identity
    // could still be on its way.
    ASSERT_TRUE(eventually([&] {
        return laptop->onCore([&](session::ChatClient&) { return encryption->settledRuns(); }) == 2;
    }));
    int created = 0;
    for (const auto& event : laptop->events.history()) created += event.name == "key-backup-required" ? 1 : 0;
    EXPECT_EQ(created, 1);
    EXPECT_EQ(laptop->state(), KeyState::ready);
    EXPECT_EQ(pgp::fingerprint(nodesOf(*laptop, jidOf(bob)).publicKey), encryption->keys().fingerprint());

    // A mistyped code is tried once; the next session of the run restores with the password.
    auto desk = device(alice, "desk");
    const std::string code = firstInstallation(*desk);
    const std::string mistyped(code.rbegin(), code.rend());
    auto fresh = device(alice, "mistyped");
    fresh->connect(mistyped);
    ASSERT_TRUE(fresh->settle());
    EXPECT_EQ(fresh->next("key-restore-failed").payload.value()["reason"], "wrong-recovery-code");
    auto again = fresh->e2ePointer();
    // Passes the same mistyped code again, as a next session would. The method "password" in the
    // event shows that the code was set aside after its failure and not tried a second time.
    fresh->run(
        [&](session::ChatClient&) { return again->initialise(jidOf(alice), alice.password, mistyped); });
    EXPECT_EQ(fresh->next("key-restored").payload.value()["method"], "password");
    EXPECT_EQ(fresh->state(), KeyState::ready);
}

}  // namespace
}  // namespace veltra::e2e
