#pragma once
// The one entry point of every page call: authorisation, name lookup, argument
// checks, then the command. Refusals, unknown names and bad arguments each have
// their own error text, and in each case nothing runs.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/commands/permissions.hpp"

namespace veltra::host {

using Json = nlohmann::json;

// Who is calling: the window's label and the origin of its page.
struct Caller {
    std::string window;
    std::string origin;
};

// The answer to one call: a JSON result, or a plain error text.
struct CommandResult {
    bool ok = true;
    Json value;
    std::string error;

    static CommandResult success(Json value = nullptr) { return {true, std::move(value), {}}; }
    static CommandResult failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

using Reply = std::function<void(CommandResult)>;

enum class ArgumentType { string, nullableString, integer, boolean, object, anyJson };

struct Argument {
    std::string name;
    ArgumentType type = ArgumentType::string;
};

// Runs a command whose arguments have been checked. It answers through the reply
// exactly once, now (synchronous commands) or later (tasks); a thrown veltra::Error
// or std::exception becomes the error text.
using CommandHandler = std::function<void(const Json& arguments, Reply reply)>;

std::string notAllowedError(std::string_view command, const Caller& caller);
std::string unknownCommandError(std::string_view command);
std::string argumentError(std::string_view command, std::string_view argument, std::string_view problem);

class Dispatcher {
public:
    explicit Dispatcher(PermissionTable permissions) : permissions_(std::move(permissions)) {}

    void addCommand(std::string name, std::vector<Argument> arguments, CommandHandler handler);
    bool hasCommand(std::string_view name) const { return commands_.find(name) != commands_.end(); }
    // Every registered command with the arguments it checks, by name.
    std::vector<std::pair<std::string, std::vector<Argument>>> registeredCommands() const;

    void dispatch(const Caller& caller, std::string_view command, const Json& arguments, Reply reply) const;

    const PermissionTable& permissions() const { return permissions_; }

private:
    struct Command {
        std::vector<Argument> arguments;
        CommandHandler handler;
    };
    PermissionTable permissions_;
    std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace veltra::host
