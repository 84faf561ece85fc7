// The command table checked against a dispatcher's registrations, and rendered as the
// TypeScript module the page imports.

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "host/commands/contract.hpp"

namespace veltra::host {

namespace {

std::string_view typescriptOf(const ArgumentContract& argument) {
    if (!argument.typescript.empty()) return argument.typescript;
    switch (argument.type) {
        case ArgumentType::string:
            return "string";
        case ArgumentType::nullableString:
            return "string | null";
        case ArgumentType::integer:
            return "number";
        case ArgumentType::boolean:
            return "boolean";
        case ArgumentType::object:
            return "Record<string, JsonValue>";
        case ArgumentType::anyJson:
            return "JsonValue";
    }
    return "JsonValue";
}

std::string argumentsText(const std::vector<ArgumentContract>& arguments) {
    if (arguments.empty()) return "undefined";
    std::string text = "{ ";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) text += "; ";
        text.append(arguments[i].name).append(": ").append(typescriptOf(arguments[i]));
    }
    return text + " }";
}

// "(jid: string | null, limit: number)"
std::string describe(const std::vector<Argument>& arguments) {
    std::string text = "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) text += ", ";
        text.append(arguments[i].name)
            .append(": ")
            .append(typescriptOf({arguments[i].name, arguments[i].type}));
    }
    return text + ")";
}

std::vector<Argument> checkedArguments(const CommandContract& command) {
    std::vector<Argument> arguments;
    for (const auto& argument : command.arguments)
        arguments.push_back({std::string(argument.name), argument.type});
    return arguments;
}

// "message-status" needs quotes as a property name; "status" does not.
std::string propertyName(std::string_view name) {
    if (name.find('-') == std::string_view::npos) return std::string(name);
    // Appended, not "'" + std::string(...): GCC 12 at -O3 reports a false -Wrestrict for that.
    std::string quoted = "'";
    quoted.append(name).append("'");
    return quoted;
}

void comment(std::ostringstream& out, std::string_view summary) {
    if (!summary.empty()) out << "  /** " << summary << " */\n";
}

// The record types the shapes name: every identifier that starts with a capital letter.
std::set<std::string> recordTypesNamed() {
    std::set<std::string> names;
    const std::regex identifier("\\b[A-Z][A-Za-z0-9]*\\b");
    const auto collect = [&](std::string_view shape) {
        const std::string text(shape);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), identifier);
             it != std::sregex_iterator(); ++it)
            names.insert(it->str());
    };
    for (const auto& command : commandContracts()) {
        if (command.access != PageAccess::callable) continue;
        collect(command.result);
        for (const auto& argument : command.arguments) collect(typescriptOf(argument));
    }
    for (const auto& event : eventContracts()) collect(event.payload);
    names.erase("Record");  // TypeScript's own
    return names;
}

}  // namespace

std::vector<std::string> ContractMismatches::lines() const {
    std::vector<std::string> lines;
    for (const auto& name : notInTable)
        lines.push_back("command \"" + name + "\" is registered but not in the command table");
    for (const auto& name : notRegistered)
        lines.push_back("command \"" + name + "\" is in the command table but not registered");
    lines.insert(lines.end(), argumentsDiffer.begin(), argumentsDiffer.end());
    return lines;
}

ContractMismatches contractMismatches(const Dispatcher& dispatcher) {
    ContractMismatches mismatches;
    std::set<std::string, std::less<>> registered;
    for (const auto& [name, arguments] : dispatcher.registeredCommands()) {
        registered.insert(name);
        const CommandContract* contract = findCommandContract(name);
        if (!contract) {
            mismatches.notInTable.push_back(name);
            continue;
        }
        const auto expected = checkedArguments(*contract);
        const bool same = std::equal(
            expected.begin(), expected.end(), arguments.begin(), arguments.end(),
            [](const Argument& a, const Argument& b) { return a.name == b.name && a.type == b.type; });
        if (!same) {
            mismatches.argumentsDiffer.push_back("command \"" + name + "\" checks arguments " +
                                                 describe(arguments) + " but the command table declares " +
                                                 describe(expected));
        }
    }
    for (const auto& contract : commandContracts()) {
        if (!registered.contains(contract.name)) mismatches.notRegistered.emplace_back(contract.name);
    }
    return mismatches;
}

std::string pageContractTypescript() {
    std::ostringstream out;
    out << "// Generated by veltra_contract_generator from host/commands/contract.cpp; do not edit.\n"
           "// After changing the table: cmake --build --preset dev --target veltra_page_contract\n\n";
    out << "import type {\n";
    for (const auto& name : recordTypesNamed()) out << "  " << name << ",\n";
    out << "} from './clientTypes';\n\n";

    out << "/**\n"
           " * Every command the page may call: its argument object (lowerCamelCase, as the host reads it) "
           "and\n"
           " * its answer. Failures reject with the host's readable text.\n"
           " */\n"
           "export interface CommandTable {\n";
    for (const auto& command : commandContracts()) {
        if (command.access != PageAccess::callable) continue;
        comment(out, command.summary);
        out << "  " << command.name << ": { args: " << argumentsText(command.arguments)
            << "; result: " << command.result << " };\n";
    }
    out << "}\n\n";

    out << "/** Every event the host delivers to the page, by name, with its payload. */\n"
           "export interface HostEventMap {\n";
    for (const auto& event : eventContracts()) {
        comment(out, event.summary);
        out << "  " << propertyName(event.name) << ": " << event.payload << ";\n";
    }
    out << "}\n";
    return out.str();
}

}  // namespace veltra::host
