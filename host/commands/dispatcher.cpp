/*
 * Takes a page's call through a fixed chain: permission, name lookup, argument checks, handler. A
 * step that refuses answers through the reply and returns at once, so later steps can rely on what
 * earlier ones established. dispatch changes nothing in the dispatcher itself; the table it reads
 * is filled through addCommand. The error builders at the top put the quoted names into the texts
 * the page receives.
 */
#include "host/commands/dispatcher.hpp"

#include <memory>

#include "common/error.hpp"

namespace veltra::host {

namespace {

std::string inQuotes(std::string_view text) {
    // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for `"\"" + std::string(...)`.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    quoted.append(text);
    quoted.push_back('"');
    return quoted;
}

const char* typeName(ArgumentType type) {
    switch (type) {
        case ArgumentType::string:
            return "a string";
        case ArgumentType::nullableString:
            return "a string or null";
        case ArgumentType::integer:
            return "a signed 64-bit integer";
        case ArgumentType::boolean:
            return "a boolean";
        case ArgumentType::object:
            return "an object";
        case ArgumentType::anyJson:
            return "a JSON value";
    }
    return "a value";
}

// Integer accepts 3 but refuses 3.0, which JSON parsing stores as a float. A value outside the
// enumerators matches no case and is refused.
bool hasType(const Json& value, ArgumentType type) {
    switch (type) {
        case ArgumentType::string:
            return value.is_string();
        case ArgumentType::nullableString:
            return value.is_string() || value.is_null();
        case ArgumentType::integer:
            return value.is_number_integer();
        case ArgumentType::boolean:
            return value.is_boolean();
        case ArgumentType::object:
            return value.is_object();
        case ArgumentType::anyJson:
            return true;
    }
    return false;
}

}  // namespace

std::string notAllowedError(std::string_view command, const Caller& caller) {
    return "command " + inQuotes(command) + " not allowed for window " + inQuotes(caller.window) +
           " at origin " + inQuotes(caller.origin);
}

std::string unknownCommandError(std::string_view command) {
    return "unknown command " + inQuotes(command);
}

std::string argumentError(std::string_view command, std::string_view argument, std::string_view problem) {
    return "invalid argument " + inQuotes(argument) + " of command " + inQuotes(command) + ": " +
           std::string(problem);
}

void Dispatcher::addCommand(std::string name, std::vector<Argument> arguments, CommandHandler handler) {
    // Registering a name a second time replaces the earlier arguments and handler.
    commands_[std::move(name)] = Command{std::move(arguments), std::move(handler)};
}

std::vector<std::pair<std::string, std::vector<Argument>>> Dispatcher::registeredCommands() const {
    std::vector<std::pair<std::string, std::vector<Argument>>> registered;
    for (const auto& [name, command] : commands_) registered.emplace_back(name, command.arguments);
    return registered;
}

void Dispatcher::dispatch(const Caller& caller, std::string_view command, const Json& arguments,
                          Reply reply) const {
    // Comes before the lookup, so a caller without permission gets the same refusal whether or not
    // the command exists.
    if (!permissions_.isAllowed(caller.window, caller.origin, command)) {
        reply(CommandResult::failure(notAllowedError(command, caller)));
        return;
    }
    auto found = commands_.find(command);
    if (found == commands_.end()) {
        reply(CommandResult::failure(unknownCommandError(command)));
        return;
    }
    const Json empty = Json::object();
    // A null argument value counts as an empty object, so a command without parameters can be
    // called with none. Both operands are const lvalues, so the reference binds without copying;
    // it is valid only until dispatch returns, and a handler that works later must copy what it
    // needs.
    const Json& args = arguments.is_null() ? empty : arguments;
    if (!args.is_object()) {
        reply(CommandResult::failure("invalid arguments of command " + inQuotes(command) +
                                     ": expected an object"));
        return;
    }
    for (const auto& argument : found->second.arguments) {
        // Only declared arguments are looked up; extra members reach the handler unchecked. For
        // settings_set, a "value" of null passes as anyJson, but leaving "value" out is refused.
        auto value = args.find(argument.name);
        // A nullable argument may be left out; everything else is required.
        if (value == args.end()) {
            if (argument.type == ArgumentType::nullableString) continue;
            reply(CommandResult::failure(argumentError(command, argument.name, "missing required argument")));
            return;
        }
        if (!hasType(*value, argument.type)) {
            reply(CommandResult::failure(
                argumentError(command, argument.name, std::string("expected ") + typeName(argument.type))));
            return;
        }
    }
    // The reply may be handed to a task; make sure it answers once even if the handler throws after replying.
    auto answered = std::make_shared<bool>(false);
    // Copies of this function share one flag through the shared_ptr, so the copy given to the
    // handler and the one used in the catch blocks below count as a single answer.
    Reply once = [reply = std::move(reply), answered](CommandResult result) {
        if (*answered) return;
        *answered = true;
        reply(std::move(result));
    };
    try {
        // The catch blocks cover only what the handler throws before it returns; work moved to
        // another thread has to turn its own exceptions into a result.
        found->second.handler(args, once);
    } catch (const Error& e) {
        once(CommandResult::failure(e.text()));
    } catch (const std::exception& e) {
        once(CommandResult::failure(e.what()));
    }
}

}  // namespace veltra::host
