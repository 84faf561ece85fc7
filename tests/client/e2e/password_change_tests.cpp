// The own key across password changes against the local Prosody: changed elsewhere (the
// previous password or the recovery code unlocks it again), changed from the program (the
// server, the session, the key and its escrow together), and a process killed half-way.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/core/account_password.hpp"
#include "client/session/password_change_request.hpp"
#include "pgp/escrow.hpp"
#include "pgp/key_protection.hpp"
#include "pgp/openpgp.hpp"
#include "tests/client/e2e/recovery_fixture.hpp"

namespace veltra::e2e {
namespace {

namespace asio = boost::asio;
using testing::changePassword;
using testing::eventually;
using testing::plainAccount;
using testing::RecoveryTest;
using testing::SecureDevice;

// Takes Alice's account through password changes and compares what has to agree afterwards: the
// server's password, the state of the installation, its stored key, and the published key and
// escrow. Closing a device and making another on the same folder stands for a restart of the
// program; a device without that folder is a new installation. Two tests change the password
// outside the program with changePassword, two through the program's own code. Whether a restart
// has to ask the user depends on whether the escrow opens with the password now in force.
constexpr const char* PASSWORD_CHANGED_TEXT =
    "Your password was changed. Enter your previous password to unlock your encryption key.";

// changed is the account of alice with another password, so the two stand for the time before and
// after a change. They must be set together, since changed is a copy: setting alice again leaves
// it with the earlier account.
class PasswordChangeTest : public RecoveryTest {
protected:
    PasswordChangeTest() {
        alice = plainAccount("alice");
        changed = alice;
        changed.password = "changed-" + alice.password;
    }

    // The condition (else the text) of what the call throws; "" when it does not.
    template <typename Call>
    static std::string failureOf(Call call) {
        // The result doubles as a yes or no: opensWith and unlocksWith take the empty string for
        // success.
        try {
            call();
        } catch (const Error& error) {
            return error.condition().empty() ? error.text() : error.condition();
        }
        return "";
    }
    static bool opensWith(const std::string& blob, const std::string& password) {
        return failureOf([&] { pgp::unlockEscrowedWithPassword(blob, password); }).empty();
    }
    // Reads the device's own store and not its key manager, so it shows how the key is locked on
    // disk. The row has to exist by then; a row without a key counts as not unlocked in
    // unlocksWith.
    std::optional<std::string> storedKey(SecureDevice& device) {
        return device.store().getMyKey(jidOf(alice), asio::use_future).get()->private_key_encrypted;
    }
    static bool unlocksWith(const std::optional<std::string>& secretKey, const std::string& password) {
        return secretKey && failureOf([&] { pgp::unlockedSecretKey(*secretKey, password); }).empty();
    }
    // bob writes to alice and waits until her installation has it.
    void messageFromBob(SecureDevice& bobs, SecureDevice& alices, const std::string& id) {
        // The body follows from the id, "text p-1" for p-1, so newInstallationReads can check the
        // content knowing the id alone. A failed ASSERT_TRUE leaves this helper but not the test
        // that called it.
        bobs.sendText(jidOf(alice), id, "text " + id);
        ASSERT_TRUE(eventually([&] { return alices.message(jidOf(bob), id) != nullptr; }));
    }
    // A new installation of alice with `account`'s password restores the key and reads `ids`.
    void newInstallationReads(const test::Account& account, const std::string& fingerprint,
                              const std::vector<std::string>& ids) {
        // The random suffix keeps two new installations in one test from sharing a name.
        auto fresh = device(account, "new-" + newUuidV4().substr(0, 6));
        fresh->connect();
        fresh->waitReady();
        EXPECT_EQ(fresh->next("key-restored").payload.value()["method"], "password");
        EXPECT_EQ(fresh->e2e().keys().fingerprint(), fingerprint);
        for (const auto& id : ids) {
            // Messages may arrive after the key is ready, hence the wait. A message can be held
            // and still be unreadable, so its body and its flag are checked as well.
            ASSERT_TRUE(eventually([&] { return fresh->message(jidOf(bob), id) != nullptr; })) << id;
            const auto held = fresh->message(jidOf(bob), id);
            EXPECT_EQ(held->body, "text " + id);
            EXPECT_FALSE(held->undecryptable);
        }
    }

    test::Account changed;
};

// The desk is closed, the password is changed on the server, and the desk starts again on its old
// folder with the new password. The stored key and the escrow are both still locked with the old
// one, so the user has to be asked. A wrong answer must change nothing; the right one locks the
// key with the new password and puts up a new escrow.
TEST_F(PasswordChangeTest, ChangedElsewhereThePreviousPasswordUnlocksTheKeyOnce) {
    auto desk = device(alice, "desk");
    const std::string code = firstInstallation(*desk);
    const std::string fingerprint = desk->e2e().keys().fingerprint();
    auto laptop = device(bob, "laptop");
    laptop->connect();
    laptop->waitReady();
    messageFromBob(*laptop, *desk, "p-1");
    // Compared twice further down: nothing may be published while the key is locked, or the escrow
    // that still opens with the recovery code could be lost.
    const Nodes before = nodesOf(*desk, jidOf(alice));
    // The path is copied because the device is gone after the reset, and the reset comes before
    // another device opens the same folder.
    const std::filesystem::path deskFolder = desk->folder();
    desk.reset();

    changePassword(alice, changed.password);
    auto again = device(changed, "desk", {}, deskFolder);
    again->connect();
    // settle and not waitReady, since the key is expected to end up locked here.
    ASSERT_TRUE(again->settle());
    EXPECT_EQ(again->state(), KeyState::locked);
    const auto asked = again->next("key-restore-failed");
    EXPECT_EQ(asked.payload.value()["reason"], "password-changed");
    EXPECT_EQ(asked.payload.value()["text"], PASSWORD_CHANGED_TEXT);
    EXPECT_EQ(nodesOf(*again, jidOf(alice)), before);

    auto encryption = again->e2ePointer();
    EXPECT_EQ(
        failureOf([&] {
            again->run([&](session::ChatClient&) { return encryption->unlockWithPreviousPassword("nope"); });
        }),
        "wrong-previous-password");
    EXPECT_EQ(again->state(), KeyState::locked);
    // The reason is still there after the wrong attempt, so the question stands and can be
    // answered again.
    EXPECT_EQ(again->onCore([&](session::ChatClient&) { return encryption->restoreFailure()->reason; }),
              "password-changed");
    EXPECT_EQ(nodesOf(*again, jidOf(alice)), before);

    const auto made = again->run(
        [&](session::ChatClient&) { return encryption->unlockWithPreviousPassword(alice.password); });
    EXPECT_FALSE(made) << "the key had its recovery code";
    EXPECT_EQ(again->state(), KeyState::ready);
    EXPECT_EQ(again->next("key-restored").payload.value()["method"], "previous-password");
    EXPECT_EQ(again->e2e().keys().fingerprint(), fingerprint);
    EXPECT_TRUE(unlocksWith(storedKey(*again), changed.password));
    EXPECT_FALSE(unlocksWith(storedKey(*again), alice.password));
    const Nodes after = nodesOf(*again, jidOf(alice));
    EXPECT_EQ(after.publicKey, before.publicKey);
    EXPECT_TRUE(opensWith(after.escrow, changed.password));
    EXPECT_FALSE(opensWith(after.escrow, alice.password));
    // The escrow is new but the recovery code is not: the one from the first installation opens it
    // and gives the same identity.
    EXPECT_EQ(pgp::publicKeyOf(pgp::unlockEscrowed(after.escrow, code)).fingerprint, fingerprint);

    // The history stays readable here and on a second new installation.
    messageFromBob(*laptop, *again, "p-2");
    EXPECT_FALSE(again->message(jidOf(bob), "p-2")->undecryptable);
    newInstallationReads(changed, fingerprint, {"p-1", "p-2"});
}

// The new installation has no stored key, only the escrow, which opens with the old password or
// the code. Signing in with the new password therefore ends in wrong-password until the code is
// given. The restore also renews the escrow under the new password, and the old installation
// depends on that when it starts again at the end.
TEST_F(PasswordChangeTest, ChangedElsewhereTheRecoveryCodeAloneRestoresOnANewInstallation) {
    auto desk = device(alice, "desk");
    const std::string code = firstInstallation(*desk);
    const std::string fingerprint = desk->e2e().keys().fingerprint();
    auto laptop = device(bob, "laptop");
    laptop->connect();
    laptop->waitReady();
    messageFromBob(*laptop, *desk, "r-1");
    const std::filesystem::path deskFolder = desk->folder();
    desk.reset();
    changePassword(alice, changed.password);

    auto fresh = device(changed, "new-password");
    fresh->connect();
    ASSERT_TRUE(fresh->settle());
    EXPECT_EQ(fresh->next("key-restore-failed").payload.value()["reason"], "wrong-password");
    fresh->run([&](session::ChatClient&) { return fresh->e2ePointer()->retryRestore(code); });
    EXPECT_EQ(fresh->state(), KeyState::ready);
    EXPECT_EQ(fresh->e2e().keys().fingerprint(), fingerprint);
    EXPECT_TRUE(unlocksWith(storedKey(*fresh), changed.password));
    ASSERT_TRUE(eventually([&] { return fresh->message(jidOf(bob), "r-1") != nullptr; }));
    EXPECT_FALSE(fresh->message(jidOf(bob), "r-1")->undecryptable);

    // The installation that holds the key finds it in the escrow the new one put up: nothing
    // to ask.
    auto again = device(changed, "desk", {}, deskFolder);
    again->connect();
    again->waitReady();
    // The key in this folder is still locked with the old password, so the method shows that the
    // way in was the escrow, opened with the password this device signed in with.
    EXPECT_EQ(again->next("key-restored").payload.value()["method"], "password");
    EXPECT_FALSE(sawEvent(*again, "key-restore-failed"));
    EXPECT_TRUE(unlocksWith(storedKey(*again), changed.password));
}

// The change runs while the desk is online. Refused attempts come first and must leave the
// published nodes alone; then one goes through, and session, stored key, escrow and server are
// each checked for the new password.
TEST_F(PasswordChangeTest, AChangeFromTheProgramKeepsEveryInstallationWorking) {
    auto desk = device(alice, "desk");
    const std::string code = firstInstallation(*desk);
    const std::string fingerprint = desk->e2e().keys().fingerprint();
    auto laptop = device(bob, "laptop");
    laptop->connect();
    laptop->waitReady();
    messageFromBob(*laptop, *desk, "c-1");
    const Nodes before = nodesOf(*desk, jidOf(alice));

    // The parts are filled inside onCore, where the client is at hand, and hold it by shared
    // pointer, so it stays alive during the change. The returned 0 is not used.
    core::CoreParts parts;
    desk->onCore([&](session::ChatClient& client) {
        parts.client = client.shared_from_this();
        parts.e2e = desk->e2ePointer();
        return 0;
    });
    auto change = [&](std::string current, std::string next) {
        return desk->run(
            [&](session::ChatClient&) { return core::changeAccountPassword(parts, current, next); });
    };
    struct Refusal {
        std::string current;
        std::string next;
        std::string text;
    };
    // Each case has one thing wrong: a wrong current password beside a good new one, then the
    // right one beside an empty or an unchanged one. The nodes are read after each, so a refusal
    // that had already put up an escrow would show.
    const std::vector<Refusal> refusals{
        {"not it", changed.password, "The current password is not right."},
        {alice.password, "", "The new password is empty."},
        {alice.password, alice.password, "The new password is the current one."},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.text);
        EXPECT_EQ(failureOf([&] { change(refusal.current, refusal.next); }), refusal.text);
        EXPECT_EQ(nodesOf(*desk, jidOf(alice)), before);
    }

    // An empty result means that no new recovery code was made; the old one still opens the
    // escrow, as is checked below.
    EXPECT_FALSE(change(alice.password, changed.password)) << "the key had its recovery code";
    EXPECT_EQ(desk->state(), KeyState::ready);
    // The session has to take over the new password too, or its next sign-in would use one the
    // server refuses.
    EXPECT_EQ(desk->onCore([](session::ChatClient& client) { return client.loginPassword(); }),
              changed.password);
    EXPECT_TRUE(unlocksWith(storedKey(*desk), changed.password));
    EXPECT_FALSE(unlocksWith(storedKey(*desk), alice.password));
    const Nodes after = nodesOf(*desk, jidOf(alice));
    EXPECT_TRUE(opensWith(after.escrow, changed.password));
    EXPECT_FALSE(opensWith(after.escrow, alice.password));
    EXPECT_EQ(failureOf([&] { pgp::unlockEscrowed(after.escrow, code); }), "");

    // The server took it: the old password no longer signs in, the new one does, and a new
    // installation restores the key and reads the history.
    auto stale = device(alice, "stale");
    // Any failure will do here, as the wording of a refused sign-in is left open.
    EXPECT_NE(failureOf([&] { stale->connect(); }), "");
    messageFromBob(*laptop, *desk, "c-2");
    newInstallationReads(changed, fingerprint, {"c-1", "c-2"});
}

// A kill at either moment of a change leaves an escrow that opens with the password the
// server holds, and the installation signs in with that password and works.
TEST_F(PasswordChangeTest, AKillHalfWayThroughAChangeLeavesAWorkingEscrow) {
    struct Moment {
        std::string name;
        bool serverChanged;  // the server took the new password before the kill
    };
    const std::vector<Moment> moments{{"after the bridging escrow", false},
                                      {"after the server took the new password", true}};
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        // Both accounts are set again in each round, so that changed belongs to the alice of this
        // round.
        alice = plainAccount("alice");
        changed = alice;
        changed.password = "changed-" + alice.password;
        auto desk = device(alice, "desk");
        const std::string code = firstInstallation(*desk);
        const std::string fingerprint = desk->e2e().keys().fingerprint();
        const std::filesystem::path deskFolder = desk->folder();

        // The change stops for good where the process dies.
        auto reached = std::make_shared<std::atomic<bool>>(false);
        desk->onCore([&](session::ChatClient& client) {
            auto self = client.shared_from_this();
            const std::string username = alice.user;
            const std::string password = changed.password;
            const bool change = moment.serverChanged;
            // changePassword calls this at the point where the server is to get the new password.
            // It captures by value since it runs after the surrounding lambda has returned. With
            // change set the request is really sent before the stop; otherwise the server keeps
            // the old password.
            std::function<asio::awaitable<void>()> onServer = [self, username, password, change,
                                                               reached]() -> asio::awaitable<void> {
                if (change) {
                    co_await self->sendRawIq(session::buildPasswordChange(username, password),
                                             self->config().xmppDomain, "set");
                }
                reached->store(true);
                // A timer set to the latest possible time holds the coroutine here. Should the
                // wait be cut short, its error is ignored and the throw ends the call, because a
                // normal return would tell changePassword that the server had agreed.
                asio::steady_timer forever(self->executor(), asio::steady_timer::time_point::max());
                boost::system::error_code ignored;
                co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                throw Error("killed");
            };
            // Detached, since the change is not meant to finish; reached is the sign that it got
            // as far as the server step.
            asio::co_spawn(client.executor(),
                           desk->e2ePointer()->changePassword(alice.password, changed.password, onServer),
                           asio::detached);
            return 0;
        });
        ASSERT_TRUE(eventually([&] { return reached->load(); }));
        // Destroying the device with the change still pending stands for the kill: what should
        // follow the server step has not run.
        desk.reset();

        // The account with the password the server has now: the old one in the first round, the
        // new one in the second.
        const test::Account& holds = moment.serverChanged ? changed : alice;
        // The nodes are read before the desk starts again, as a working desk could renew the
        // escrow and hide what the kill left. The lambda closes the reader before that.
        const Nodes nodes = [&] {
            auto reader = device(holds, "reader");
            reader->connect();
            return nodesOf(*reader, jidOf(alice));
        }();
        EXPECT_TRUE(opensWith(nodes.escrow, holds.password));
        EXPECT_EQ(pgp::publicKeyOf(pgp::unlockEscrowed(nodes.escrow, code)).fingerprint, fingerprint);

        // The change was never committed, so the key in this folder is still locked with the old
        // password. In the second round the desk signs in with the new one, and the bridging
        // escrow is what lets it become ready without asking.
        auto again = device(holds, "desk", {}, deskFolder);
        again->connect();
        again->waitReady();
        EXPECT_FALSE(sawEvent(*again, "key-restore-failed"));
        EXPECT_EQ(again->e2e().keys().fingerprint(), fingerprint);
        EXPECT_TRUE(unlocksWith(storedKey(*again), holds.password));
        // No messages were sent in this test, so the list is empty and the call checks the restore
        // and the fingerprint.
        newInstallationReads(holds, fingerprint, {});
    }
}

}  // namespace
}  // namespace veltra::e2e
