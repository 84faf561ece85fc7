#pragma once
// The contract between the page and the native side, declared once: every command (its
// arguments, the shape of its answer, the permission that grants it, whether the page may
// call it) and every event (its payload). The permission set of the page and the TypeScript
// types it imports (ui/src/host/contract.generated.ts, written by veltra_contract_generator)
// both come from this table; contractMismatches() tells where the registered commands
// disagree with it.
//
// Shapes are TypeScript type expressions over the record types of ui/src/host/clientTypes.ts.
// To add a command: one entry in contract.cpp, its handler, then
// `cmake --build --preset dev --target veltra_page_contract`.

#include <string>
#include <string_view>
#include <vector>

#include "host/commands/dispatcher.hpp"

namespace veltra::host {

enum class PageAccess {
    callable,  // the page's capability grants it
    hostOnly,  // registered for the host's own use; never in the page's capability
};

struct ArgumentContract {
    std::string_view name;
    ArgumentType type = ArgumentType::string;
    // The page's narrower type; empty: the one that follows from `type`.
    std::string_view typescript{};
};

struct CommandContract {
    std::string_view name;
    std::vector<ArgumentContract> arguments;
    std::string_view result;  // TypeScript type of the answer
    PageAccess access = PageAccess::callable;
    // The permission identifier that grants it; empty: allowPermissionFor(name).
    std::string_view permission{};
    std::string_view summary{};  // one line for the page's documentation; may be empty
};

struct EventContract {
    std::string_view name;
    std::string_view payload;  // TypeScript type
    std::string_view summary{};
};

const std::vector<CommandContract>& commandContracts();
const std::vector<EventContract>& eventContracts();

// nullptr for a name the table lacks.
const CommandContract* findCommandContract(std::string_view name);
const EventContract* findEventContract(std::string_view name);

// The permission identifier that grants the command.
std::string permissionOf(const CommandContract& command);

// What the dispatcher registered and the table disagree on.
struct ContractMismatches {
    std::vector<std::string> notInTable;       // registered, but the table lacks them
    std::vector<std::string> notRegistered;    // in the table, but nobody registered them
    std::vector<std::string> argumentsDiffer;  // one readable line each

    bool empty() const { return notInTable.empty() && notRegistered.empty() && argumentsDiffer.empty(); }
    // One readable line per mismatch.
    std::vector<std::string> lines() const;
};
ContractMismatches contractMismatches(const Dispatcher& dispatcher);

// The TypeScript module the page imports.
std::string pageContractTypescript();

}  // namespace veltra::host
