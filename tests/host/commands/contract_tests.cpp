// The command table against what the host registers, the page's capability and the page's types.
#include <gtest/gtest.h>

#include <set>

#include "host/commands/contract.hpp"
#include "host/commands/host_commands.hpp"
#include "host/commands/permissions.hpp"
#include "host/commands/pgp_commands.hpp"
#include "host/commands/worker_pool.hpp"

namespace veltra::host {
namespace {

constexpr unsigned short PORT = 14310;
const std::string ORIGIN = "http://localhost:14310";

class NoTasks : public TaskRunner {
public:
    void runInBackground(std::function<void()>) override {}
    void postToMain(std::function<void()>) override {}
};

Dispatcher emptyDispatcher() {
    PermissionTable permissions;
    permissions.addCapability(localhostRemoteCapability(PORT));
    return Dispatcher(std::move(permissions));
}

TEST(CommandContract, TheHostsOwnAndOpenPgpCommandsAreRegisteredAsTheTableDeclaresThem) {
    Dispatcher dispatcher = emptyDispatcher();
    NoTasks tasks;
    WorkerPool crypto(1);
    HostCommandContext context;
    context.tasks = &tasks;
    registerHostCommands(dispatcher, context);
    registerPgpCommands(dispatcher, crypto, tasks);
    const ContractMismatches mismatches = contractMismatches(dispatcher);
    EXPECT_TRUE(mismatches.notInTable.empty()) << mismatches.notInTable.front();
    EXPECT_TRUE(mismatches.argumentsDiffer.empty()) << mismatches.argumentsDiffer.front();
}

TEST(CommandContract, EachKindOfDisagreementIsNamed) {
    Dispatcher dispatcher = emptyDispatcher();
    const CommandHandler nothing = [](const Json&, Reply reply) { reply(CommandResult::success()); };
    dispatcher.addCommand("client_no_such_command", {}, nothing);
    dispatcher.addCommand("settings_get", {{"key", ArgumentType::integer}}, nothing);
    dispatcher.addCommand("settings_set", {{"key", ArgumentType::string}}, nothing);
    dispatcher.addCommand("app_version", {}, nothing);

    const ContractMismatches mismatches = contractMismatches(dispatcher);
    EXPECT_EQ(mismatches.notInTable, std::vector<std::string>{"client_no_such_command"});
    ASSERT_EQ(mismatches.argumentsDiffer.size(), 2u);
    EXPECT_EQ(mismatches.argumentsDiffer[0],
              "command \"settings_get\" checks arguments (key: number) but the command table declares "
              "(key: string)");
    EXPECT_NE(mismatches.argumentsDiffer[1].find("settings_set"), std::string::npos);
    const std::set<std::string> missing(mismatches.notRegistered.begin(), mismatches.notRegistered.end());
    EXPECT_TRUE(missing.contains("client_snapshot"));
    EXPECT_FALSE(missing.contains("app_version"));
    EXPECT_EQ(missing.size(), commandContracts().size() - 3);
    EXPECT_FALSE(mismatches.empty());
    EXPECT_EQ(mismatches.lines().size(), 1 + 2 + missing.size());
}

TEST(CommandContract, ThePageMayCallExactlyTheCommandsMarkedCallable) {
    const Capability capability = localhostRemoteCapability(PORT);
    PermissionTable permissions;
    permissions.addCapability(capability);
    for (const auto& command : commandContracts()) {
        EXPECT_EQ(permissions.isAllowed("main", ORIGIN, command.name), command.access == PageAccess::callable)
            << command.name;
    }
    // Nothing in the capability that grants nothing, and every grant is a table command.
    for (const auto& permission : capability.permissions) {
        const PermissionEffect& effect = permissionEffect(permission);
        EXPECT_FALSE(effect.allows.empty()) << permission;
        for (const auto& name : effect.allows) {
            const CommandContract* command = findCommandContract(name);
            ASSERT_NE(command, nullptr) << name;
            EXPECT_EQ(command->access, PageAccess::callable) << permission << " grants " << name;
        }
    }
    EXPECT_FALSE(permissions.isAllowed("main", ORIGIN, "client_no_such_command"));
}

TEST(CommandContract, NamesAreUniqueAndThePageSeesOnlyWhatItMayCall) {
    std::set<std::string_view> commands, events;
    for (const auto& command : commandContracts())
        EXPECT_TRUE(commands.insert(command.name).second) << command.name;
    for (const auto& event : eventContracts()) EXPECT_TRUE(events.insert(event.name).second) << event.name;

    const std::string typescript = pageContractTypescript();
    for (const auto& command : commandContracts()) {
        const bool listed =
            typescript.find("\n  " + std::string(command.name) + ": { args: ") != std::string::npos;
        EXPECT_EQ(listed, command.access == PageAccess::callable) << command.name;
    }
    for (const auto& event : eventContracts()) {
        const std::string name(event.name);
        const std::string key = name.find('-') == std::string::npos ? name : "'" + name + "'";
        EXPECT_NE(typescript.find("\n  " + key + ": " + std::string(event.payload) + ";\n"),
                  std::string::npos)
            << name;
    }
    EXPECT_NE(
        typescript.find("  client_sign_in: { args: { username: string; password: string; resource: string; "
                        "recoveryCode: string | null }; result: SignInResult };\n"),
        std::string::npos);
    EXPECT_NE(typescript.find("  ClientSnapshot,\n"), std::string::npos)
        << "the records it names are imported";
}

}  // namespace
}  // namespace veltra::host
