// Authorisation, name lookup and argument checks of the command dispatcher.
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "host/commands/dispatcher.hpp"
#include "host/commands/permissions.hpp"

namespace veltra::host {
namespace {

const Caller MAIN{"main", "http://localhost:14310"};

CommandResult call(const Dispatcher& dispatcher, const Caller& caller, std::string_view command,
                   const Json& args = Json::object()) {
    CommandResult answer = CommandResult::failure("no answer");
    int answers = 0;
    dispatcher.dispatch(caller, command, args, [&](CommandResult result) {
        answer = std::move(result);
        ++answers;
    });
    EXPECT_EQ(answers, 1) << command;
    return answer;
}

// Commands that handle secrets; the host implements them, but the page may call none of them.
const std::vector<const char*> SECRET_COMMANDS{"credential_set",
                                               "credential_get",
                                               "credential_delete",
                                               "pgp_generate_key",
                                               "pgp_encrypt_sign",
                                               "pgp_decrypt_verify",
                                               "pgp_fingerprint",
                                               "pgp_escrow_secret",
                                               "pgp_unlock_escrowed",
                                               "pgp_unlock_escrowed_with_password",
                                               "pgp_derive_escrow_passphrase"};

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() : dispatcher_(table()) {
        dispatcher_.addCommand(
            "settings_get", {{"key", ArgumentType::string}}, [this](const Json& args, Reply reply) {
                ++runs_;
                reply(CommandResult::success("value of " + args.at("key").get<std::string>()));
            });
        // Registered as in the program: being registered grants nothing.
        for (const char* command : SECRET_COMMANDS) {
            dispatcher_.addCommand(command, {}, [this](const Json&, Reply reply) {
                ++runs_;
                reply(CommandResult::success("secret"));
            });
        }
        dispatcher_.addCommand("client_stage_media", {{"size", ArgumentType::integer}},
                               [this](const Json&, Reply reply) {
                                   ++runs_;
                                   reply(CommandResult::success());
                               });
        dispatcher_.addCommand("notif_send",
                               {{"title", ArgumentType::string},
                                {"body", ArgumentType::string},
                                {"id", ArgumentType::nullableString},
                                {"jid", ArgumentType::string}},
                               [this](const Json&, Reply reply) {
                                   ++runs_;
                                   reply(CommandResult::success());
                               });
        dispatcher_.addCommand("log_webview", {}, [](const Json&, Reply) { throw Error("disk on fire"); });
    }

    static PermissionTable table() {
        PermissionTable permissions;
        permissions.addCapability(localhostRemoteCapability(14310));
        return permissions;
    }

    Dispatcher dispatcher_;
    int runs_ = 0;
};

TEST(PermissionIdentifiers, AreTheCommandNameWithHyphens) {
    EXPECT_EQ(allowPermissionFor("pgp_unlock_escrowed_with_password"),
              "allow-pgp-unlock-escrowed-with-password");
    EXPECT_EQ(denyPermissionFor("log_webview"), "deny-log-webview");
    EXPECT_EQ(permissionEffect("allow-credential-get").allows, std::set<std::string>{"credential_get"});
    EXPECT_EQ(permissionEffect("deny-credential-get").denies, std::set<std::string>{"credential_get"});
    EXPECT_TRUE(permissionEffect("allow-no-such-command").allows.empty());
}

TEST(PermissionIdentifiers, CapabilityBindsTheMainWindowToTheAssetServerOrigin) {
    const Capability capability = localhostRemoteCapability(14310);
    EXPECT_EQ(capability.identifier, "localhost-remote");
    EXPECT_EQ(capability.origin, "http://localhost:14310");
    EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
    PermissionTable permissions;
    permissions.addCapability(capability);
    for (const char* command : {"log_webview", "notif_send", "client_stage_media", "notif_permission_granted",
                                "notif_request_permission", "settings_get", "settings_set", "app_version",
                                "window_show", "window_unminimize", "window_set_focus"}) {
        EXPECT_TRUE(permissions.isAllowed("main", "http://localhost:14310", command)) << command;
    }
    for (const char* command : SECRET_COMMANDS) {
        EXPECT_FALSE(permissions.isAllowed("main", "http://localhost:14310", command)) << command;
    }
    for (const auto& permission : capability.permissions) {
        EXPECT_NE(permission.rfind("deny-", 0), 0u) << permission;
        EXPECT_NE(permission.rfind("sql:", 0), 0u) << "the page never reaches raw SQL";
    }
}

TEST(PermissionIdentifiers, ADenyInAnyMatchingCapabilityWins) {
    PermissionTable permissions;
    permissions.addCapability(localhostRemoteCapability(14310));
    permissions.addCapability({"lockdown", "http://localhost:14310", {"main"}, {"deny-log-webview"}});
    EXPECT_FALSE(permissions.isAllowed("main", "http://localhost:14310", "log_webview"));
    EXPECT_TRUE(permissions.isAllowed("main", "http://localhost:14310", "settings_get"));
}

TEST(PermissionIdentifiers, OriginOfAUrl) {
    EXPECT_EQ(originOf("http://localhost:14310/"), "http://localhost:14310");
    EXPECT_EQ(originOf("http://LOCALHOST:14310/chat?x#y"), "http://localhost:14310");
    EXPECT_EQ(originOf("http://localhost:14310"), "http://localhost:14310");
    EXPECT_EQ(originOf("http://localhost:14310@evil.example/"), "");
    EXPECT_EQ(originOf("about:blank"), "");
    EXPECT_EQ(originOf(""), "");
}

TEST_F(DispatcherTest, GrantedCommandRunsAndAnswers) {
    auto result = call(dispatcher_, MAIN, "settings_get", {{"key", "veltra.theme"}});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, "value of veltra.theme");
    EXPECT_EQ(runs_, 1);
}

TEST_F(DispatcherTest, RefusalsAreDistinctAndRunNothing) {
    struct Case {
        const char* what;
        Caller caller;
        const char* command;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases{
        {"other origin",
         {"main", "http://evil.example"},
         "settings_get",
         {{"key", "k"}},
         "command \"settings_get\" not allowed for window \"main\" at origin \"http://evil.example\""},
        {"127.0.0.1 is another origin",
         {"main", "http://127.0.0.1:14310"},
         "settings_get",
         {{"key", "k"}},
         "command \"settings_get\" not allowed for window \"main\" at origin \"http://127.0.0.1:14310\""},
        {"other port",
         {"main", "http://localhost:14311"},
         "client_stage_media",
         {{"size", 1}},
         "command \"client_stage_media\" not allowed for window \"main\" at origin \"http://localhost:14311\""},
        {"other window",
         {"settings", "http://localhost:14310"},
         "client_stage_media",
         {{"size", 1}},
         "command \"client_stage_media\" not allowed for window \"settings\" at origin "
         "\"http://localhost:14310\""},
        {"no origin",
         {"main", ""},
         "client_stage_media",
         {{"size", 1}},
         "command \"client_stage_media\" not allowed for window \"main\" at origin \"\""},
        {"name no permission mentions", MAIN, "sql_execute", Json::object(),
         "command \"sql_execute\" not allowed for window \"main\" at origin \"http://localhost:14310\""},
        {"names are case-sensitive",
         MAIN,
         "SETTINGS_GET",
         {{"key", "k"}},
         "command \"SETTINGS_GET\" not allowed for window \"main\" at origin \"http://localhost:14310\""},
        {"macOS-only permission query", MAIN, "notif_permission_granted", Json::object(),
         "unknown command \"notif_permission_granted\""},
        {"macOS-only permission request", MAIN, "notif_request_permission", Json::object(),
         "unknown command \"notif_request_permission\""},
        {"granted but not built yet", MAIN, "app_version", Json::object(), "unknown command \"app_version\""},
        {"registered but not granted: the stored password", MAIN, "credential_get", Json::object(),
         "command \"credential_get\" not allowed for window \"main\" at origin \"http://localhost:14310\""},
        {"registered but not granted: decryption with a secret key",
         MAIN,
         "pgp_decrypt_verify",
         {{"secretKey", "k"}, {"secretKeyPassword", "p"}, {"ciphertextB64", "c"}, {"senderPublicKey", "s"}},
         "command \"pgp_decrypt_verify\" not allowed for window \"main\" at origin "
         "\"http://localhost:14310\""},
        {"upper-case argument name",
         MAIN,
         "settings_get",
         {{"Key", "k"}},
         "invalid argument \"key\" of command \"settings_get\": missing required argument"},
        {"ill-typed argument",
         MAIN,
         "settings_get",
         {{"key", 42}},
         "invalid argument \"key\" of command \"settings_get\": expected a string"},
        {"fractional size",
         MAIN,
         "client_stage_media",
         {{"size", 1.5}},
         "invalid argument \"size\" of command \"client_stage_media\": expected a signed 64-bit integer"},
        {"size as text",
         MAIN,
         "client_stage_media",
         {{"size", "3"}},
         "invalid argument \"size\" of command \"client_stage_media\": expected a signed 64-bit integer"},
        {"id must be a string or null",
         MAIN,
         "notif_send",
         {{"title", "t"}, {"body", "b"}, {"id", 3}, {"jid", "j"}},
         "invalid argument \"id\" of command \"notif_send\": expected a string or null"},
        {"arguments not an object", MAIN, "settings_get", Json::array({"k"}),
         "invalid arguments of command \"settings_get\": expected an object"},
    };
    for (const auto& c : cases) {
        auto result = call(dispatcher_, c.caller, c.command, c.args);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
    }
    EXPECT_EQ(runs_, 0);
}

TEST_F(DispatcherTest, NullableArgumentMayBeNullOrAbsentAndExtraArgumentsAreIgnored) {
    EXPECT_TRUE(
        call(dispatcher_, MAIN, "notif_send", {{"title", "t"}, {"body", "b"}, {"id", nullptr}, {"jid", "j"}})
            .ok);
    EXPECT_TRUE(
        call(dispatcher_, MAIN, "notif_send", {{"title", "t"}, {"body", "b"}, {"jid", "j"}, {"x", 1}}).ok);
    EXPECT_TRUE(call(dispatcher_, MAIN, "client_stage_media", {{"size", -3}}).ok);
    EXPECT_EQ(runs_, 3);
}

TEST_F(DispatcherTest, AThrownErrorBecomesItsText) {
    auto result = call(dispatcher_, MAIN, "log_webview", Json::object());
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error, "disk on fire");
}

}  // namespace
}  // namespace veltra::host
