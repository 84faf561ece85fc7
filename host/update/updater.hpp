#pragma once
// The updater: asks the update server whether a newer release exists, and downloads a release's
// package, checking its minisign signature against the configured key while the bytes arrive.
// A package is written only into a private folder of the user's cache, readable by its owner
// alone and never executable; it gets its final name only once its signature verified. Nothing
// here runs or installs anything. Blocking: run on a worker thread. No GTK.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/update/update_rules.hpp"

namespace veltra::host {

inline constexpr std::uint64_t DEFAULT_MAX_PACKAGE_BYTES = 512ull * 1024 * 1024;

struct UpdaterConfig {
    std::string endpoint;        // the release manifest
    std::string publicKey;       // minisign public key text (key file, its base64, or the key line)
    std::string runningVersion;  // this program's
    std::string extraCaFile;     // tests only
    bool allowLoopbackHttp = false;
    std::filesystem::path downloadFolder;
    std::uint64_t maxPackageBytes = DEFAULT_MAX_PACKAGE_BYTES;
};

struct UpdateCheck {
    enum class Kind { Update, None, Failed };
    Kind kind = Kind::Failed;
    UpdateOffer offer;  // with Update
    std::string error;  // with Failed; with None, why nothing is offered
};

struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> contentLength)> started;
    std::function<void(std::uint64_t chunkLength)> received;
    std::function<void()> finished;
};

struct DownloadedPackage {
    std::filesystem::path path;  // set when verified
    std::string error;           // set when not
};

class Updater {
public:
    explicit Updater(UpdaterConfig config);

    // Why updates cannot work as configured (no endpoint, a broken key); nullopt when they can.
    std::optional<std::string> configurationProblem() const;

    UpdateCheck check(const std::optional<UpdateToken>& token) const;

    // Downloads the offer's package and verifies it. Events come on the calling thread.
    DownloadedPackage download(const UpdateOffer& offer, const std::optional<UpdateToken>& token,
                               const DownloadProgress& progress,
                               const std::atomic<bool>* cancelled = nullptr) const;

    const UpdaterConfig& config() const { return config_; }

private:
    UpdaterConfig config_;
};

// The package's file name for a version: "veltra_<version>_amd64.deb" (the version as parsed,
// so the name holds only letters, digits, '.', '-' and '_').
std::optional<std::string> packageFileName(std::string_view version);

// The text a shell reads back as exactly this one word.
std::string shellQuoted(std::string_view text);

// What a user types to install a downloaded package without the system's package service.
std::string manualInstallCommand(const std::filesystem::path& package);

}  // namespace veltra::host
