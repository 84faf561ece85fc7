#pragma once
// The update flow's native half: background checks on the schedule (8 hours plus a random
// extra, and on focus after 8 hours), the last check time ("veltra.lastUpdateCheck"), the manual
// check, the download with progress events to the page, the hand-over of a verified package to
// the system's installer, and the restart. Commands: updater_status, updater_check,
// updater_install, process_restart. Events: "update-found", "update-progress". Main thread.

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "host/app/settings_store.hpp"
#include "host/commands/dispatcher.hpp"
#include "host/commands/host_commands.hpp"
#include "host/update/package_installer.hpp"
#include "host/update/update_rules.hpp"
#include "host/update/updater.hpp"

namespace veltra::host {

inline constexpr const char* LAST_UPDATE_CHECK_KEY = "veltra.lastUpdateCheck";

struct UpdateServiceOptions {
    UpdaterConfig updater;
    std::filesystem::path configFolder;  // where the access token file may be
    SettingsStore* settings = nullptr;
    TaskRunner* tasks = nullptr;
    GDBusConnection* installerBus = nullptr;  // the system bus; nullptr: no installer service
    std::function<void(const std::string& name, const Json& payload)> emitToPage;
    std::function<void()> restart;
    UpdateSchedule::Clock clock = nowMs;
    UpdateSchedule::RandomBelow random = systemRandomBelow();
};

class UpdateService {
public:
    explicit UpdateService(UpdateServiceOptions options);
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Starts background checking when updates are configured.
    void start();
    void windowFocusChanged(bool focused);
    void registerCommands(Dispatcher& dispatcher);

    // Whether updates can work here: a server, a key and an access token (maybe a broken one,
    // which then fails every check with its reason).
    bool configured() const;

private:
    struct Shared;
    enum class CheckKind { Scheduled, Focus, Manual };
    void runStep(UpdateSchedule::Step step);
    void runCheck(CheckKind kind, std::function<void(const UpdateCheck&)> then);
    void checkFinished(CheckKind kind, const UpdateCheck& result);
    void install(const std::string& version, Reply reply);

    UpdateServiceOptions options_;
    std::shared_ptr<Shared> shared_;
    Updater updater_;
    PackageInstaller installer_;
    std::optional<UpdateSchedule> schedule_;
    guint timer_ = 0;
    std::optional<UpdateOffer> found_;
    bool installing_ = false;
    bool focusCheckRunning_ = false;
    bool focused_ = false;
    bool scheduledCheckRunning_ = false;
};

// The stored last check time: milliseconds as a decimal string; anything else counts as never.
std::int64_t parseLastUpdateCheck(const Json& stored);

}  // namespace veltra::host
