// The credential commands against gnome-keyring (run through with_keyring.sh).
#include <gtest/gtest.h>

#include <sstream>

#include "common/error.hpp"
#include "host/commands/dispatcher.hpp"
#include "host/commands/host_commands.hpp"
#include "host/credentials/secret_credential_store.hpp"

namespace veltra::host {
namespace {

// Checks the credential commands from dispatch down to the real keyring, so what one call stores
// the next call reads back from the secret service. Tasks and posts run at once on the calling
// thread, which means an answer is there as soon as dispatch returns. Some tests also open the
// store directly, either to see the exact text that was kept or to plant a record the commands
// would refuse to write.
class InlineTasks : public TaskRunner {
public:
    void runInBackground(std::function<void()> task) override { task(); }
    void postToMain(std::function<void()> work) override { work(); }
};

class NoWindow : public WindowControl {
public:
    void show() override {}
    void unminimize() override {}
    void focus() override {}
};

class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The page may not call the credential commands; the tests call them as the core would.
        PermissionTable permissions;
        permissions.addCapability(
            {"credential-tests",
             "http://localhost:14310",
             {"main"},
             {"allow-credential-set", "allow-credential-get", "allow-credential-delete"}});
        dispatcher_ = std::make_unique<Dispatcher>(std::move(permissions));
        // The keyring outlives a test, so each test gets a service name of its own, such as
        // "im.veltra.test.NoEntryReadsAsNull". With a shared name, an entry left by one test would
        // appear in the next.
        context_.appId =
            "im.veltra.test." + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        context_.version = "0.8.11";
        // The settings store and the change callback stay unset, since these tests call only the
        // credential commands.
        context_.window = &window_;
        context_.credentials = &store_;
        context_.tasks = &tasks_;
        context_.out = &out_;
        context_.err = &err_;
        registerHostCommands(*dispatcher_, context_);
    }

    // Both steps of a command run inside dispatch, so the callback's reference to the local is
    // still valid when it is used. A command that did not answer would leave the starting failure
    // in place.
    CommandResult call(const std::string& command, const Json& args = Json::object()) {
        CommandResult answer = CommandResult::failure("no answer");
        dispatcher_->dispatch({"main", "http://localhost:14310"}, command, args,
                              [&](CommandResult result) { answer = std::move(result); });
        return answer;
    }

    SecretCredentialStore store_;
    InlineTasks tasks_;
    NoWindow window_;
    std::ostringstream out_, err_;
    HostCommandContext context_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(CredentialStoreTest, NoEntryReadsAsNull) {
    auto result = call("credential_get");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.value.is_null());
}

TEST_F(CredentialStoreTest, StoredRecordComesBackAndIsKeptAsCompactJson) {
    // The quote in the password has to survive escaping, and "extra" is not part of a record, so
    // it must be gone from both the answer and the stored text.
    Json credential{
        {"username", "alice"}, {"password", "pa\"ss word"}, {"resource", "veltra-desktop"}, {"extra", 1}};
    auto stored = call("credential_set", {{"credential", credential}});
    ASSERT_TRUE(stored.ok) << stored.error;

    auto read = call("credential_get");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value,
              (Json{{"username", "alice"}, {"password", "pa\"ss word"}, {"resource", "veltra-desktop"}}));
    // Read past the commands, because credential_get parses the record and would hide its spacing
    // and field order.
    EXPECT_EQ(store_.open(context_.appId, "main")->getSecret(),
              R"({"username":"alice","password":"pa\"ss word","resource":"veltra-desktop"})");

    // Another sign-in overwrites the one entry.
    ASSERT_TRUE(
        call("credential_set", {{"credential", {{"username", "bob"}, {"password", "x"}, {"resource", "r"}}}})
            .ok);
    EXPECT_EQ(call("credential_get").value.at("username"), "bob");

    ASSERT_TRUE(call("credential_delete").ok);
    // A deleted entry reads like one that never existed.
    EXPECT_TRUE(call("credential_get").value.is_null());
}

TEST_F(CredentialStoreTest, SecretThatIsNotARecordGivesTheParserError) {
    // Planted directly, since credential_set accepts only a complete record.
    store_.open(context_.appId, "main")->setSecret("not json at all");
    auto result = call("credential_get");
    ASSERT_FALSE(result.ok);
    EXPECT_NE(result.error.find("parse error"), std::string::npos) << result.error;

    // This one is valid JSON but has no "resource". It fails as well, and the error names the
    // missing field.
    store_.open(context_.appId, "main")->setSecret(R"({"username":"alice","password":"x"})");
    result = call("credential_get");
    ASSERT_FALSE(result.ok);
    EXPECT_NE(result.error.find("resource"), std::string::npos) << result.error;

    // Such an entry can still be replaced and deleted.
    EXPECT_TRUE(
        call("credential_set", {{"credential", {{"username", "a"}, {"password", "b"}, {"resource", "c"}}}})
            .ok);
    EXPECT_TRUE(call("credential_delete").ok);
}

TEST_F(CredentialStoreTest, DeletingAMissingEntryFails) {
    auto result = call("credential_delete");
    ASSERT_FALSE(result.ok);
    // Deleting is not a silent success when there is nothing to delete, and the caller gets this
    // exact text.
    EXPECT_EQ(result.error, "No matching entry found in secure storage");
}

TEST_F(CredentialStoreTest, MalformedRecordIsRefusedBeforeTheStoreIsTouched) {
    auto result =
        call("credential_set", {{"credential", {{"username", "alice"}, {"password", 5}, {"resource", "r"}}}});
    ASSERT_FALSE(result.ok);
    EXPECT_NE(result.error.find("invalid argument \"credential\" of command \"credential_set\""),
              std::string::npos)
        << result.error;
    // Reading null, and not an error, shows that no part of the refused record was stored.
    EXPECT_TRUE(call("credential_get").value.is_null());
}

}  // namespace
}  // namespace veltra::host
