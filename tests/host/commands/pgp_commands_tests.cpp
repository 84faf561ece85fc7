// The OpenPGP and escrow commands through the dispatcher, with real librnp on real worker threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "host/commands/pgp_commands.hpp"
#include "pgp/openpgp.hpp"

namespace veltra::host {
namespace {

// The test thread plays the main thread: answers posted by the workers wait here until it runs them.
class MainThreadQueue : public TaskRunner {
public:
    // Each task gets a detached thread of its own, so it never runs on the test thread.
    void runInBackground(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
    void postToMain(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(work));
        }
        // Notified after the lock is released, so the woken thread does not have to wait for the
        // mutex straight away.
        ready_.notify_all();
    }
    // Runs posted work on this thread until `done` holds; false after the time limit.
    bool runUntil(const std::function<bool()>& done) {
        // One deadline, fixed before the loop, so the waits share the 60 seconds instead of each
        // starting a new period. The steady clock is not moved by changes to the system time.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Checked before each wait, so a call that has already been answered returns true without
        // needing another post.
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                // The predicate handles both a spurious wake-up and work that was posted before
                // this wait began, whose notification is already gone.
                if (!ready_.wait_until(lock, limit, [&] { return !posted_.empty(); })) return false;
                work = std::move(posted_.front());
                posted_.pop_front();
            }
            // Run with the mutex released. Work that posts again would otherwise block on a mutex
            // its own thread holds.
            work();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> posted_;
};

// Used both for the capability in permissions() and for the dispatch in start(). The two have to
// agree, or the tests' own calls would not be covered by the grant.
const Caller MAIN{"main", "http://localhost:14310"};

// Feeds both the grant in permissions() and the registration test. A new command left out here is
// neither granted to these tests nor checked against the page's capability.
const std::vector<const char*> COMMANDS{"pgp_generate_key",
                                        "pgp_encrypt_sign",
                                        "pgp_decrypt_verify",
                                        "pgp_fingerprint",
                                        "pgp_escrow_secret",
                                        "pgp_unlock_escrowed",
                                        "pgp_unlock_escrowed_with_password",
                                        "pgp_derive_escrow_passphrase"};

// Crypto work goes to the worker pool, and its answers come back through main_. A test therefore
// sees a result only after it has run the posted work with runUntil(), which call() does for it.
class PgpCommandsTest : public ::testing::Test {
protected:
    // Made once for the whole suite, so the cost of generating a key is paid once. The tests only
    // read it.
    static void SetUpTestSuite() {
        // Made directly: these tests are about the commands, not about generation.
        bob_ = new pgp::GeneratedKey(pgp::generateKey("bob@example.org", "bob password"));
    }
    static void TearDownTestSuite() {
        delete bob_;
        bob_ = nullptr;
    }

    // The permissions go in when the dispatcher is built, and the commands are then registered
    // with references to the pool and the queue, both already constructed.
    PgpCommandsTest() : dispatcher_(permissions()) { registerPgpCommands(dispatcher_, crypto_, main_); }

    // The page's capability grants none of these commands; this one lets the tests call them.
    static PermissionTable permissions() {
        Capability capability{"pgp-tests", MAIN.origin, {MAIN.window}, {}};
        // The permission name is derived from the command name, so the two cannot drift apart.
        for (const char* command : COMMANDS) capability.permissions.push_back(allowPermissionFor(command));
        PermissionTable table;
        table.addCapability(std::move(capability));
        return table;
    }

    // Starts a call; the answer lands in the returned slot, on this thread.
    std::shared_ptr<std::optional<CommandResult>> start(const std::string& command, const Json& args) {
        // Shared between the test and the callback, so an answer that comes after the test has
        // stopped waiting still has a place to go. The optional inside stays empty until then.
        auto slot = std::make_shared<std::optional<CommandResult>>();
        const auto caller = std::this_thread::get_id();
        dispatcher_.dispatch(MAIN, command, args, [slot, caller](CommandResult result) {
            // Workers must not answer directly. The answer has to travel through main_, which runs
            // it on the thread that called runUntil(), and that is also why the slot needs no
            // lock.
            EXPECT_EQ(std::this_thread::get_id(), caller) << "answered off the main thread";
            *slot = std::move(result);
        });
        return slot;
    }

    CommandResult call(const std::string& command, const Json& args) {
        auto slot = start(command, args);
        EXPECT_TRUE(main_.runUntil([&] { return slot->has_value(); })) << command << " never answered";
        // After a timeout the slot is still empty, and the caller gets a failure it can examine.
        return slot->value_or(CommandResult::failure("no answer"));
    }

    // Gives an empty string for a failed command, whose error is recorded here, and for an answer
    // that is not a string, which then shows up when the caller compares the text.
    std::string callText(const std::string& command, const Json& args) {
        const CommandResult result = call(command, args);
        EXPECT_TRUE(result.ok) << command << ": " << result.error;
        return result.ok && result.value.is_string() ? result.value.get<std::string>() : std::string();
    }

    static pgp::GeneratedKey* bob_;
    // The order of these three members matters. They are destroyed from the bottom up:
    // dispatcher_, then crypto_, then main_, so the queue the workers post to outlives the pool.
    MainThreadQueue main_;
    WorkerPool crypto_{2};
    Dispatcher dispatcher_;
};

pgp::GeneratedKey* PgpCommandsTest::bob_ = nullptr;

TEST_F(PgpCommandsTest, EveryCommandIsRegisteredAndNoneIsGrantedToThePage) {
    // Holds the page's own capability and nothing else. dispatcher_ has the wider grant of the
    // fixture, so it could not answer this question.
    PermissionTable page;
    page.addCapability(localhostRemoteCapability(14310));
    for (const char* command : COMMANDS) {
        EXPECT_TRUE(dispatcher_.hasCommand(command)) << command;
        // The permission allows exactly its one command, so granting it cannot bring in another.
        EXPECT_EQ(permissionEffect(allowPermissionFor(command)).allows, std::set<std::string>{command});
        EXPECT_FALSE(page.isAllowed("main", "http://localhost:14310", command)) << command;
    }
}

TEST_F(PgpCommandsTest, GenerateFingerprintEncryptDecryptEscrowUnlockRoundTrip) {
    // Two calls outstanding at once; each answers on its own.
    auto generated =
        start("pgp_generate_key", {{"userId", "alice@example.org"}, {"password", "alice password"}});
    auto derived = start("pgp_derive_escrow_passphrase", {{"password", "alice password"}});
    // Either call may finish first, so the wait is for both. ASSERT ends the test here on a
    // timeout, before an empty slot is read.
    ASSERT_TRUE(main_.runUntil([&] { return generated->has_value() && derived->has_value(); }));
    ASSERT_TRUE((*generated)->ok) << (*generated)->error;
    const Json alice = (*generated)->value;
    ASSERT_TRUE(alice.is_object());
    // With exactly three fields, the loop below accounts for the whole object and an extra field
    // would be noticed.
    EXPECT_EQ(alice.size(), 3u);
    for (const char* field : {"public_key", "private_key", "fingerprint"})
        ASSERT_TRUE(alice.contains(field) && alice[field].is_string()) << field;
    // regex_match has to cover the whole text: 40 lower-case hex digits, which is 160 bits, with
    // no spaces or upper case.
    EXPECT_TRUE(std::regex_match(alice["fingerprint"].get<std::string>(), std::regex("[0-9a-f]{40}")));

    // Worked out again from the public key alone, and it must agree with what generation reported.
    EXPECT_EQ(callText("pgp_fingerprint", {{"publicKey", alice["public_key"]}}), alice["fingerprint"]);

    // Cyrillic letters and an emoji take two and four bytes each in UTF-8, so a step that mangles
    // multi-byte text would show.
    const std::string plaintext = "Привет, Bob 👋";
    const std::string ciphertext = callText("pgp_encrypt_sign", {{"recipientPublicKey", bob_->publicKey},
                                                                 {"secretKey", alice["private_key"]},
                                                                 {"secretKeyPassword", "alice password"},
                                                                 {"plaintext", plaintext}});
    // Base64 in one unbroken run: a line break or an armor header would fail the match. The second
    // decryption below puts a newline before the text and a space after it, and both are accepted.
    EXPECT_TRUE(std::regex_match(ciphertext, std::regex("[A-Za-z0-9+/]+=*")));
    EXPECT_EQ(callText("pgp_decrypt_verify", {{"secretKey", bob_->privateKey},
                                              {"secretKeyPassword", "bob password"},
                                              {"ciphertextB64", ciphertext},
                                              {"senderPublicKey", alice["public_key"]}}),
              plaintext);
    // The sender's own copy.
    EXPECT_EQ(callText("pgp_decrypt_verify", {{"secretKey", alice["private_key"]},
                                              {"secretKeyPassword", "alice password"},
                                              {"ciphertextB64", "\n" + ciphertext + " "},
                                              {"senderPublicKey", bob_->publicKey}}),
              plaintext);

    const std::string code = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    // One blob that two secrets can open, the recovery code and the password. Either way the
    // private key has to come back as exactly the same text.
    const std::string blob = callText(
        "pgp_escrow_secret",
        {{"secretKey", alice["private_key"]}, {"recoveryCode", code}, {"password", "alice password"}});
    // rfind with position 0 can match only at the start, so a result of 0 means the blob begins
    // with this header.
    EXPECT_EQ(blob.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    EXPECT_EQ(callText("pgp_unlock_escrowed", {{"escrowedBlob", blob}, {"recoveryCode", code}}),
              alice["private_key"]);
    EXPECT_EQ(callText("pgp_unlock_escrowed_with_password",
                       {{"escrowedBlob", blob}, {"password", "alice password"}}),
              alice["private_key"]);
    ASSERT_TRUE((*derived)->ok) << (*derived)->error;
    // The passphrase derived from the password opens the blob through the recovery-code command as
    // well, so the password and its derived form are interchangeable for unlocking.
    EXPECT_EQ(callText("pgp_unlock_escrowed", {{"escrowedBlob", blob}, {"recoveryCode", (*derived)->value}}),
              alice["private_key"]);
}

TEST_F(PgpCommandsTest, WrongOrMisnamedArgumentsAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // Names are matched exactly: "public_key" does not count as "publicKey", nor "ciphertext_b64"
    // as "ciphertextB64", and the error names the expected argument. A null is present but is not
    // a string, so it gives the type error and not the missing one.
    const std::vector<Case> cases{
        {"pgp_fingerprint",
         {{"public_key", "x"}},
         argumentError("pgp_fingerprint", "publicKey", "missing required argument")},
        {"pgp_generate_key",
         {{"userId", "a@example.org"}, {"password", 42}},
         argumentError("pgp_generate_key", "password", "expected a string")},
        {"pgp_decrypt_verify",
         {{"secretKey", "k"}, {"secretKeyPassword", "p"}, {"ciphertext_b64", "c"}, {"senderPublicKey", "s"}},
         argumentError("pgp_decrypt_verify", "ciphertextB64", "missing required argument")},
        {"pgp_unlock_escrowed",
         {{"escrowedBlob", "b"}, {"recoveryCode", nullptr}},
         argumentError("pgp_unlock_escrowed", "recoveryCode", "expected a string")},
    };
    for (const auto& c : cases) {
        // start() and not call(), because call() would run posted work and so hide a refusal that
        // came late.
        auto slot = start(c.command, c.args);
        // Refused at once, on this thread: no worker was involved.
        ASSERT_TRUE(slot->has_value()) << c.command;
        EXPECT_FALSE((*slot)->ok);
        EXPECT_EQ((*slot)->error, c.error);
    }
}

TEST_F(PgpCommandsTest, AFailingCommandAnswersTheLibrarysTextAndLogsNoSecret) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    // Log lines can come from worker threads, hence the mutex. The sink refers to two locals and
    // so must not outlive this function.
    log::setSink([&](log::Level, const std::string& line) {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    });
    // Debug lines are collected too, so the search for secrets covers them.
    log::setMinimumLevel(log::Level::debug);

    // Odd enough not to turn up in a log line by chance, so finding it means the argument was
    // logged.
    const std::string wrongPassword = "not-bobs-password-7f3a";
    const std::string wrongCode = "ZZZZZZZZZZZZZZZZZZZZZZZZ";
    const CommandResult wrongKeyPassword = call("pgp_encrypt_sign", {{"recipientPublicKey", bob_->publicKey},
                                                                     {"secretKey", bob_->privateKey},
                                                                     {"secretKeyPassword", wrongPassword},
                                                                     {"plaintext", "hello"}});
    // Escrow accepts an empty recovery code. The wrong code tried next must still not open this
    // blob.
    const std::string blob =
        callText("pgp_escrow_secret",
                 {{"secretKey", bob_->privateKey}, {"recoveryCode", ""}, {"password", "bob password"}});
    const CommandResult wrongRecoveryCode =
        call("pgp_unlock_escrowed", {{"escrowedBlob", blob}, {"recoveryCode", wrongCode}});
    const CommandResult notAKey = call("pgp_fingerprint", {{"publicKey", "not an armored key"}});
    // The armor header and footer are in place with no key between them, so a check for the header
    // alone would let this through.
    const CommandResult emptyKeyBlock = call("pgp_encrypt_sign", {{"recipientPublicKey",
                                                                   "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n"
                                                                   "-----END PGP PUBLIC KEY BLOCK-----\n"},
                                                                  {"secretKey", bob_->privateKey},
                                                                  {"secretKeyPassword", "bob password"},
                                                                  {"plaintext", "hello"}});

    // Level and sink are shared by the whole process. They are put back before the results are
    // examined, and before the locals the sink refers to are gone.
    log::setMinimumLevel(log::Level::info);
    log::setSink({});

    // Four different causes, and each error must begin with the same "OpenPGP: " prefix.
    for (const CommandResult* result : {&wrongKeyPassword, &wrongRecoveryCode, &notAKey, &emptyKeyBlock}) {
        EXPECT_FALSE(result->ok);
        EXPECT_EQ(result->error.rfind("OpenPGP: ", 0), 0u) << result->error;
    }
    for (const auto& line : lines) {
        // Covers the wrong secrets and also the correct password, which was passed in calls that
        // succeeded as well as in one that failed.
        for (const std::string& secret : {wrongPassword, wrongCode, std::string("bob password")})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        // These words stand in the armor header of a private key, so one search finds a key that
        // was logged whole.
        EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace veltra::host
