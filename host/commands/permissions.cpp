#include "host/commands/permissions.hpp"
#include "common/ascii.hpp"

#include <algorithm>
#include <map>

#include "host/commands/contract.hpp"

namespace veltra::host {

namespace {

std::string hyphenated(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

}  // namespace

std::string allowPermissionFor(std::string_view command) {
    return "allow-" + hyphenated(command);
}
std::string denyPermissionFor(std::string_view command) {
    return "deny-" + hyphenated(command);
}

Capability localhostRemoteCapability(unsigned short port) {
    // The page reaches the store only through the native core, so no "sql:" permission
    // is granted here. Nor any credential, OpenPGP or escrow command: the core signs in
    // and runs OpenPGP natively, and secrets never enter the page.
    Capability capability{"localhost-remote", "http://localhost:" + std::to_string(port), {"main"}, {}};
    for (const auto& command : commandContracts()) {
        if (command.access != PageAccess::callable) continue;
        std::string permission = permissionOf(command);
        if (std::find(capability.permissions.begin(), capability.permissions.end(), permission) ==
            capability.permissions.end()) {
            capability.permissions.push_back(std::move(permission));
        }
    }
    return capability;
}

// Every command has its own "allow-…" and "deny-…"; a shared permission (such as "updater:default")
// allows every command that names it. Built once: the check runs before every call.
const PermissionEffect& permissionEffect(std::string_view permission) {
    static const PermissionEffect none;
    static const auto effects = [] {
        std::map<std::string, PermissionEffect, std::less<>> table;
        for (const auto& command : commandContracts()) {
            const std::string name(command.name);
            table[allowPermissionFor(name)].allows.insert(name);
            table[denyPermissionFor(name)].denies.insert(name);
            if (!command.permission.empty()) table[std::string(command.permission)].allows.insert(name);
        }
        return table;
    }();
    auto found = effects.find(permission);
    return found == effects.end() ? none : found->second;
}

void PermissionTable::addCapability(Capability capability) {
    capabilities_.push_back(std::move(capability));
}

bool PermissionTable::isAllowed(std::string_view window, std::string_view origin,
                                std::string_view command) const {
    bool allowed = false;
    for (const auto& capability : capabilities_) {
        if (capability.origin != origin) continue;
        if (std::find(capability.windows.begin(), capability.windows.end(), window) ==
            capability.windows.end()) {
            continue;
        }
        for (const auto& permission : capability.permissions) {
            const PermissionEffect& effect = permissionEffect(permission);
            if (effect.denies.count(std::string(command))) return false;
            if (effect.allows.count(std::string(command))) allowed = true;
        }
    }
    return allowed;
}

std::string originOf(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return {};
    auto end = url.find_first_of("/?#", scheme + 3);
    std::string_view authority =
        url.substr(scheme + 3, end == std::string_view::npos ? url.npos : end - scheme - 3);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    std::string out(url.substr(0, scheme + 3));
    out += authority;
    return ascii::lowered(out);
}

}  // namespace veltra::host
