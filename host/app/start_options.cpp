/*
 * Turns the command line into a StartOptions value, lets development builds redirect settings
 * through environment variables, and finds the cache folder. Arguments are read left to right and
 * the first one not understood ends the reading with an error text, so a caller gets complete
 * options or none. The functions share no state; the environment ones write straight into the
 * objects passed in.
 */
#include "host/app/start_options.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "host/app/autostart.hpp"
#include "host/app/xmpp_uri.hpp"

namespace veltra::host {

namespace {

// Uses the overload that reports through error instead of throwing, so an unreadable link gives an
// empty string and the start goes on.
std::string ownExecutable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace

std::optional<StartOptions> readStartOptions(int argc, char** argv, std::string& error) {
    StartOptions options;
    options.restartArguments.emplace_back(argc > 0 ? argv[0] : "veltra");
    options.self = ownExecutable();
    for (int i = 1; i < argc; ++i) {
#ifdef VELTRA_AUTOMATION_MODE
        if (std::strcmp(argv[i], "--automation") == 0) {
            options.automation = true;
            // Of the options, only this one is carried over: a restart is given neither the hidden
            // start nor the link again.
            options.restartArguments.emplace_back(argv[i]);
            continue;
        }
#endif
        if (std::strcmp(argv[i], START_HIDDEN_OPTION) == 0) {
            options.startHidden = true;
            continue;
        }
        // The second condition admits one link; another falls through to the unknown-option error
        // below.
        if (looksLikeXmppUri(argv[i]) && !options.chatToOpen) {
            const auto target = parseXmppUri(argv[i]);
            if (!target.bareJid) {
                error = std::string("cannot open ").append(argv[i]).append(": ").append(target.error);
                return std::nullopt;
            }
            options.chatToOpen = target.bareJid;
            continue;
        }
        error = std::string("unknown option: ").append(argv[i]);
        return std::nullopt;
    }
    return options;
}

void applyTestEnvironment([[maybe_unused]] ClientBridgeOptions& client,
                          [[maybe_unused]] std::unique_ptr<SaveLocationChooser>& saveLocations) {
#ifdef VELTRA_AUTOMATION_MODE
    // The tests point the window at their own local service.
    for (auto [name, field] : {std::pair{"VELTRA_SERVICE_WS_URL", &session::ServiceConfig::xmppWsUrl},
                               std::pair{"VELTRA_SERVICE_DOMAIN", &session::ServiceConfig::xmppDomain},
                               std::pair{"VELTRA_SERVICE_UPLOAD_URL", &session::ServiceConfig::httpUploadUrl},
                               std::pair{"VELTRA_SERVICE_CA_FILE", &session::ServiceConfig::extraCaFile}}) {
        // Unset and empty are alike: both leave the field as the caller filled it.
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            client.core.service.*field = value;
        }
    }
    // The end-to-end tests cannot drive the desktop's dialog: saved files go to their folder.
    if (const char* folder = std::getenv("VELTRA_TEST_SAVE_FOLDER"); folder != nullptr && *folder != '\0') {
        // Assigning destroys the chooser held before, so a raw pointer to the chooser must be
        // taken after this call.
        saveLocations = std::make_unique<FolderSaveLocation>(folder);
    }
    // The benchmarks open chats longer than what a start loads by default.
    if (const char* value = std::getenv("VELTRA_HYDRATION_PER_CONVERSATION"); value != nullptr) {
        int count = 0;
        const std::string_view text(value);
        auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), count);
        // The whole text must be a number from 1 to 100000: "200" is taken, while "200x" stops
        // from_chars at the x, so end falls short and the default stays.
        if (failure == std::errc{} && end == text.data() + text.size() && count > 0 && count <= 100000) {
            client.core.messaging.hydrationPerConversation = count;
        }
    }
#endif
}

void applyTestEnvironment([[maybe_unused]] UpdaterConfig& updater) {
#ifdef VELTRA_AUTOMATION_MODE
    // A test server instead of the release one.
    for (auto [name, field] : {std::pair{"VELTRA_UPDATE_ENDPOINT", &UpdaterConfig::endpoint},
                               std::pair{"VELTRA_UPDATE_PUBKEY", &UpdaterConfig::publicKey},
                               std::pair{"VELTRA_UPDATE_CA_FILE", &UpdaterConfig::extraCaFile}}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') updater.*field = value;
    }
#endif
}

std::filesystem::path cacheDirectory(std::string_view appId) {
    // Only absolute paths count: with XDG_CACHE_HOME=cache and HOME=/home/u the result lies under
    // /home/u/.cache.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/')
        return std::filesystem::path(cache) / appId;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return std::filesystem::path(home) / ".cache" / appId;
    return {};
}

}  // namespace veltra::host
