/*
 * Decides when to look for an update, does the network work in background tasks and brings the
 * results back to the main thread, where the service's state, its replies and the page events are
 * handled. start() builds the schedule and enters a loop: runStep either begins a check or arms a
 * timer, and checkFinished feeds the outcome back to get the next step. Focus and manual checks
 * share runCheck and checkFinished but leave the timer alone. install() checks afresh, downloads,
 * then passes the package to the installer. Background code works on copies, and posted tasks test
 * the shared alive flag before they touch the service.
 */
#include "host/update/update_service.hpp"

#include <chrono>
#include <limits>

#include "common/log.hpp"

namespace veltra::host {

namespace {

constexpr std::string_view TAG = "updater";
// Progress events are folded so that a fast download does not flood the page.
constexpr auto PROGRESS_EVENT_SPACING = std::chrono::milliseconds(100);

// One shape for the "update-found" event, the updater_status reply and the updater_check reply, so
// the page can read them alike.
Json updateInfo(const UpdateOffer& offer) {
    return {{"version", offer.version}, {"notes", offer.notes}};
}

// What the page's events need from a worker thread: post to the main thread, if still alive.
struct ProgressRelay {
    std::function<void(Json)> post;
    std::chrono::steady_clock::time_point lastPost{};
    // Bytes received but not yet reported. The page has to add up the chunkLength values, so a
    // piece held back here must go out in a later event.
    std::uint64_t pendingBytes = 0;

    // An unknown length goes out as null, not 0. Setting lastPost here makes the first Progress
    // event wait out the spacing too.
    void started(std::optional<std::uint64_t> length) {
        post({{"event", "Started"}, {"contentLength", length ? Json(*length) : Json(nullptr)}});
        lastPost = std::chrono::steady_clock::now();
    }
    void received(std::uint64_t length) {
        pendingBytes += length;
        const auto now = std::chrono::steady_clock::now();
        // With pieces of 1000 bytes arriving 40, 80 and 120 ms after the last post, the first two
        // only add to pendingBytes and the third posts a single event of 3000.
        if (now - lastPost < PROGRESS_EVENT_SPACING) return;
        flush();
        lastPost = now;
    }
    void flush() {
        if (pendingBytes == 0) return;
        post({{"event", "Progress"}, {"chunkLength", pendingBytes}});
        pendingBytes = 0;
    }
    void finished() {
        // The remainder is sent regardless of the spacing; without this the page's sum would fall
        // short of the real size whenever the last pieces came quickly.
        flush();
        post({{"event", "Finished"}});
    }
};

}  // namespace

// Held by shared_ptr so that tasks still queued after the service is destroyed can read the flag.
// It is a plain bool, so it may be read and written on the main thread only.
struct UpdateService::Shared {
    bool alive = true;
};

std::int64_t parseLastUpdateCheck(const Json& stored) {
    if (stored.is_number_integer()) return std::max<std::int64_t>(stored.get<std::int64_t>(), 0);
    if (!stored.is_string()) return 0;
    const auto& text = stored.get_ref<const std::string&>();
    // Eighteen digits fit in 64 signed bits, so the loop below cannot overflow. The digit test
    // also turns away signs, spaces and fractions: "1700" gives 1700, while "-5" and "17 " give 0.
    if (text.empty() || text.size() > 18) return 0;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The parameter is moved into options_, so the updater and installer are built from options_ and
// not from the emptied parameter. That relies on options_ being declared first in the class.
UpdateService::UpdateService(UpdateServiceOptions options)
    : options_(std::move(options)),
      shared_(std::make_shared<Shared>()),
      updater_(options_.updater),
      installer_(options_.installerBus) {}

UpdateService::~UpdateService() {
    // Tasks posted by a running check or download see this and return before using their captured
    // this pointer. The timer's callback has no such test, so its source has to be removed here.
    shared_->alive = false;
    if (timer_ != 0) g_source_remove(timer_);
}

bool UpdateService::configured() const {
    // Asks the same two questions as start(). A token that is present but malformed still counts
    // as configured. The token is looked up again at each call, so the answer can change while the
    // program runs.
    return !updater_.configurationProblem() && !readUpdateToken(options_.configFolder).absent;
}

void UpdateService::start() {
    // On either early return schedule_ stays empty, which turns off focus checks, while a manual
    // check still works and reports its own failure.
    if (const auto problem = updater_.configurationProblem()) {
        log::info(TAG, "updates are off: " + *problem);
        return;
    }
    if (readUpdateToken(options_.configFolder).absent) {
        log::info(TAG, "updates are off: no update access token is configured");
        return;
    }
    const std::int64_t last = parseLastUpdateCheck(options_.settings->get(LAST_UPDATE_CHECK_KEY));
    schedule_.emplace(options_.clock, options_.random, last);
    runStep(schedule_->dueTest());
}

void UpdateService::runStep(UpdateSchedule::Step step) {
    // At most one timer is pending: a new step replaces the old one, whichever path led here.
    if (timer_ != 0) {
        g_source_remove(timer_);
        timer_ = 0;
    }
    switch (step.kind) {
        case UpdateSchedule::Step::Kind::CheckNow:
            // Set before the background task starts, so that a window gaining focus meanwhile does
            // not begin a second check. checkFinished clears it.
            scheduledCheckRunning_ = true;
            runCheck(CheckKind::Scheduled, {});
            return;
        case UpdateSchedule::Step::Kind::Wait: {
            // GLib takes the interval as a guint, which tops out at 4294967295 ms, about 49.7
            // days. A longer wait is cut to that, and the schedule is simply asked again when the
            // timer fires.
            const auto wait = std::min<std::int64_t>(step.waitMs, std::numeric_limits<guint>::max());
            timer_ = g_timeout_add_full(
                G_PRIORITY_LOW, static_cast<guint>(wait),
                [](gpointer data) -> gboolean {
                    auto* self = static_cast<UpdateService*>(data);
                    // This source goes away through the return value, so its id is forgotten
                    // first. Otherwise runStep, called next, would try to remove the source that
                    // is being dispatched.
                    self->timer_ = 0;
                    self->runStep(self->schedule_->dueTest());
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            return;
        }
        case UpdateSchedule::Step::Kind::Stopped:
            return;
    }
}

void UpdateService::windowFocusChanged(bool focused) {
    // Only the change from unfocused to focused counts; repeated "focused" reports do nothing.
    // focused_ is updated before the early return, so the next change is still recognised.
    const bool gained = focused && !focused_;
    focused_ = focused;
    // One at a time: the scheduled check at start would otherwise be joined by a focus check.
    if (!gained || !schedule_ || focusCheckRunning_ || scheduledCheckRunning_) return;
    if (!schedule_->focusGained()) return;
    focusCheckRunning_ = true;
    runCheck(CheckKind::Focus, [this](const UpdateCheck&) { focusCheckRunning_ = false; });
}

// The token is read and the server asked in the background; checkFinished and then run on the main
// thread, in that order. The task works on copies of the updater, folder and task runner, and this
// must not be used until the alive test in the posted task has passed.
void UpdateService::runCheck(CheckKind kind, std::function<void(const UpdateCheck&)> then) {
    options_.tasks->runInBackground([this, shared = shared_, tasks = options_.tasks, updater = updater_,
                                     folder = options_.configFolder, kind, then = std::move(then)]() mutable {
        const auto token = readUpdateToken(folder);
        UpdateCheck result;
        // A missing or malformed token becomes an ordinary failed check, so callers have one
        // failure path to handle.
        if (!token.token) {
            result = {UpdateCheck::Kind::Failed,
                      {},
                      token.problem.empty() ? "no update access token is configured" : token.problem};
        } else {
            result = updater.check(token.token);
        }
        tasks->postToMain([this, shared, kind, result = std::move(result), then = std::move(then)] {
            if (!shared->alive) return;
            checkFinished(kind, result);
            if (then) then(result);
        });
    });
}

void UpdateService::checkFinished(CheckKind kind, const UpdateCheck& result) {
    const bool succeeded = result.kind != UpdateCheck::Kind::Failed;
    if (succeeded) {
        // Only a successful check moves the stored time, so failures do not postpone the check due
        // after a restart. It is written as a decimal string, the form parseLastUpdateCheck reads
        // back.
        options_.settings->set(LAST_UPDATE_CHECK_KEY, std::to_string(options_.clock()));
    } else {
        log::warn(TAG, "check failed: " + result.error);
    }
    if (result.kind == UpdateCheck::Kind::Update) {
        found_ = result.offer;
        log::info(TAG, "update found: " + result.offer.version);
        // A manual check gets the offer in its reply, so the event is left out there.
        if (kind != CheckKind::Manual) options_.emitToPage("update-found", updateInfo(result.offer));
    } else if (result.kind == UpdateCheck::Kind::None) {
        // An offer is dropped only when the server says there is none. A failed check keeps the
        // earlier one, and updater_status goes on showing it.
        found_.reset();
    }
    // Without a schedule a manual check can still end here; there is nothing to plan then.
    if (!schedule_) return;
    if (kind == CheckKind::Scheduled) {
        // Cleared before runStep, which may start the next check at once and set the flag again.
        scheduledCheckRunning_ = false;
        runStep(schedule_->checkFinished(succeeded));
    } else {
        // A focus or manual check is recorded in the schedule, but the timer already armed stays
        // as it is.
        schedule_->recordCheck(succeeded);
    }
}

// The flag is tested and set on the main thread, and it stays set through check, download and
// installer, so a second request is refused until the first has ended.
void UpdateService::install(const std::string& version, Reply reply) {
    if (installing_) {
        reply(CommandResult::failure("an update is already being installed"));
        return;
    }
    installing_ = true;
    options_.tasks->runInBackground([this, shared = shared_, tasks = options_.tasks, updater = updater_,
                                     folder = options_.configFolder, emit = options_.emitToPage, version,
                                     reply = std::move(reply)]() mutable {
        const auto token = readUpdateToken(folder);
        // An empty error is what marks success from here to the posted task, which goes on to the
        // installer only if nothing was written into it.
        std::string error;
        DownloadedPackage package;
        std::string offered = version;
        if (!token.token) {
            error = token.problem.empty() ? "no update access token is configured" : token.problem;
        } else {
            // The server is asked again rather than using found_, which belongs to the main thread
            // and may be old by now.
            const UpdateCheck check = updater.check(token.token);
            if (check.kind == UpdateCheck::Kind::None) {
                error = "update no longer available";
            } else if (check.kind == UpdateCheck::Kind::Failed) {
                error = check.error;
            } else {
                if (check.offer.version != version)
                    log::info(TAG, "version changed mid-download, continuing");
                offered = check.offer.version;
                ProgressRelay relay;
                // Called on the background thread, so it captures no this, only copies that stay
                // valid if the service goes away; the alive test waits until the main thread runs
                // the event.
                relay.post = [tasks, shared, emit](Json payload) {
                    tasks->postToMain([shared, emit, payload = std::move(payload)] {
                        if (shared->alive) emit("update-progress", payload);
                    });
                };
                DownloadProgress progress;
                // These callbacks refer to a relay that lives just for this block, so progress
                // must not be kept beyond the download.
                progress.started = [&relay](std::optional<std::uint64_t> length) { relay.started(length); };
                progress.received = [&relay](std::uint64_t length) { relay.received(length); };
                progress.finished = [&relay] { relay.finished(); };
                package = updater.download(check.offer, token.token, progress);
                error = package.error;
            }
        }
        tasks->postToMain([this, shared, error = std::move(error), path = package.path, offered,
                           reply = std::move(reply)]() mutable {
            if (!shared->alive) return;
            if (!error.empty()) {
                // Cleared before the reply, so the page can try again as soon as it hears of the
                // failure.
                installing_ = false;
                log::warn(TAG, "update failed: " + error);
                reply(CommandResult::failure(error));
                return;
            }
            log::info(TAG, "package verified; handing it to the system's installer");
            installer_.install(path, [this, path, offered, reply = std::move(reply)](InstallOutcome outcome) {
                installing_ = false;
                switch (outcome.kind) {
                    case InstallOutcome::Kind::Installed:
                        reply(CommandResult::success({{"outcome", "restart"}}));
                        return;
                    // Answered as a success with the outcome "manual": the package is there, and
                    // the page can show the user the command and path to finish by hand.
                    case InstallOutcome::Kind::NoInstaller:
                        log::info(TAG, "no package service answers; the user installs it");
                        // The version downloaded, which may be newer than the one asked for.
                        reply(CommandResult::success({{"outcome", "manual"},
                                                      {"command", manualInstallCommand(path)},
                                                      {"path", path.string()},
                                                      {"version", offered}}));
                        return;
                    case InstallOutcome::Kind::Failed:
                        log::warn(TAG, "installation failed: " + outcome.error);
                        reply(CommandResult::failure(outcome.error));
                        return;
                }
            });
        });
    });
}

void UpdateService::registerCommands(Dispatcher& dispatcher) {
    // Answers from memory about the offer and does not contact the server; "update" is null until
    // a check has found one.
    dispatcher.addCommand("updater_status", {}, [this](const Json&, Reply reply) {
        reply(CommandResult::success(
            {{"configured", configured()}, {"update", found_ ? updateInfo(*found_) : Json(nullptr)}}));
    });
    dispatcher.addCommand("updater_check", {}, [this](const Json&, Reply reply) {
        runCheck(CheckKind::Manual, [reply = std::move(reply)](const UpdateCheck& result) {
            switch (result.kind) {
                case UpdateCheck::Kind::Update:
                    reply(CommandResult::success(
                        {{"outcome", "update"}, {"update", updateInfo(result.offer)}}));
                    return;
                case UpdateCheck::Kind::None:
                    reply(CommandResult::success({{"outcome", "none"}}));
                    return;
                case UpdateCheck::Kind::Failed:
                    // A failed check is still a successful command. The page has to look at
                    // "outcome", not at the command's status, to tell the three results apart.
                    reply(CommandResult::success({{"outcome", "failed"}, {"error", result.error}}));
                    return;
            }
        });
    });
    dispatcher.addCommand("updater_install", {{"version", ArgumentType::string}},
                          [this](const Json& args, Reply reply) {
                              install(args.at("version").get<std::string>(), std::move(reply));
                          });
    dispatcher.addCommand("process_restart", {}, [this](const Json&, Reply reply) {
        // The reply goes out first and the restart is posted as a separate task, so the command
        // has been answered before the restart begins.
        reply(CommandResult::success());
        options_.tasks->postToMain([shared = shared_, restart = options_.restart] {
            if (shared->alive && restart) restart();
        });
    });
}

}  // namespace veltra::host
