#pragma once
// Which commands a page may call: permission identifiers, the capabilities that
// bundle them for a window and an origin, and the check made before every dispatch.
// Both follow from the command table (host/commands/contract.hpp).

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::host {

// "allow-" / "deny-" followed by the command name with "_" turned into "-".
std::string allowPermissionFor(std::string_view command);
std::string denyPermissionFor(std::string_view command);

struct Capability {
    std::string identifier;
    std::string origin;  // scheme://host:port, no trailing slash
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

// The capability of the main window served by the asset server on the given port.
Capability localhostRemoteCapability(unsigned short port);

// The command names one permission identifier allows or denies; empty for an unknown one.
struct PermissionEffect {
    std::set<std::string> allows;
    std::set<std::string> denies;
};
const PermissionEffect& permissionEffect(std::string_view permission);

class PermissionTable {
public:
    void addCapability(Capability capability);

    // True when some capability naming the window and the origin allows the command
    // and none of them denies it.
    bool isAllowed(std::string_view window, std::string_view origin, std::string_view command) const;

    const std::vector<Capability>& capabilities() const { return capabilities_; }

private:
    std::vector<Capability> capabilities_;
};

// "http://localhost:14310/x?y" -> "http://localhost:14310"; empty when the URL has no origin.
std::string originOf(std::string_view url);

}  // namespace veltra::host
