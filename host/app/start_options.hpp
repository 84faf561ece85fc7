#pragma once
// What one start of the program was asked for: its command line, and in development builds the
// environment the tests set. Read before anything else starts; no GTK.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge/client_bridge.hpp"
#include "host/update/updater.hpp"

namespace veltra::host {

struct StartOptions {
    bool automation = false;                // --automation (development builds only)
    bool startHidden = false;               // --start-hidden: the session's autostart
    std::optional<std::string> chatToOpen;  // the bare JID of an xmpp: link
    // The same options again, for a restart after an update.
    std::vector<std::string> restartArguments;
    // The program's own file, resolved at start: once an update has replaced it, the link
    // names a deleted one.
    std::string self;
};

// The options, or nullopt with `error` set for an option that is not understood or a link
// that names nobody.
std::optional<StartOptions> readStartOptions(int argc, char** argv, std::string& error);

// Development builds only: the tests' own service, save folder and update server; release
// builds leave everything as it is.
void applyTestEnvironment(ClientBridgeOptions& client, std::unique_ptr<SaveLocationChooser>& saveLocations);
void applyTestEnvironment(UpdaterConfig& updater);

// "$XDG_CACHE_HOME/<appId>", else "$HOME/.cache/<appId>"; empty when neither is known.
std::filesystem::path cacheDirectory(std::string_view appId);

}  // namespace veltra::host
