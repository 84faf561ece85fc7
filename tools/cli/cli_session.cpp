/*
 * Drives one client session for a command: it fills the core's options from the command line,
 * signs in, waits for the encryption key, saves and signs out. Access to the core's parts goes
 * through invoke or run, while the calling thread polls in waitUntil, which a stop signal can cut
 * short. signIn must come before waitForKeys, because it records the count of key runs that the
 * wait compares against.
 */
#include "tools/cli/cli_session.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

#include "client/e2e/key_manager.hpp"
#include "tools/cli/diagnostics.hpp"

namespace veltra::cli {

// Threads started later inherit this signal mask, so the object must be created before any other
// thread; a thread that has not blocked the signals could receive one and end the process.
StopSignal::StopSignal() : shared_(std::make_shared<Shared>()) {
    shared_->requested = &requested_;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Detached: it lives until the process ends; `requested_` outlives every wait on it
    // because the object lives in main for the whole run.
    std::thread([signals, shared = shared_] {
        int received = 0;
        // This returns for the first signal only, and then the thread ends. A later SIGINT or
        // SIGTERM stays blocked and does not kill the process.
        sigwait(&signals, &received);
        {
            // The flag is set under the mutex so that a waiter cannot test it, miss the
            // notification and then fall asleep.
            std::lock_guard lock(shared->mutex);
            shared->requested->store(true);
        }
        shared->arrived.notify_all();
    }).detach();
}

// Returns true as soon as a stop was requested, at once if that was earlier, and false when the
// time runs out.
bool StopSignal::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    return shared_->arrived.wait_for(lock, timeout, [this] { return requested_.load(); });
}

void StopSignal::wait() {
    std::unique_lock lock(shared_->mutex);
    shared_->arrived.wait(lock, [this] { return requested_.load(); });
}

namespace {
std::string bareJidOf(const CliOptions& options) {
    std::string bare = options.user;
    if (bare.find('@') == std::string::npos) bare.append("@").append(options.domain);
    return bare;
}
}  // namespace

CliSession::CliSession(const CliOptions& options, StopSignal& stop) : options_(options), stop_(stop) {
    core::CoreOptions coreOptions;
    coreOptions.service.xmppWsUrl = options.url;
    coreOptions.service.xmppDomain = options.domain;
    coreOptions.service.httpUploadUrl = "https://upload." + options.domain + "/";
    coreOptions.service.extraCaFile = options.caFile;
    coreOptions.dataFolder =
        options.dataDir.empty() ? defaultDataDir(options.user, options.domain) : options.dataDir;
    // Fetched media is kept beside the store, within the messaging service's bound.
    coreOptions.messaging.mediaCacheFolder = std::filesystem::path(coreOptions.dataFolder) / "media-cache";
    coreOptions.account = bareJidOf(options);
    coreOptions.resource = options.resource;
    if (options.command == Command::history) {
        // The window loads the newest messages of each conversation; history wants them all.
        constexpr std::size_t ALL = 1'000'000;
        // --limit can raise the number but not lower it: if the default were 200, a limit of 50
        // would still load 200 and a limit of 500 would load 500.
        coreOptions.messaging.hydrationPerConversation = static_cast<int>(
            std::max<std::size_t>(static_cast<std::size_t>(coreOptions.messaging.hydrationPerConversation),
                                  options.limit.value_or(ALL)));
    }
    core_ = std::make_unique<core::CoreServices>(std::move(coreOptions));
}

void CliSession::signIn(std::string password, std::optional<std::string> recoveryCode) {
    // The choice is set before signing in, so it is already in place when the session starts.
    if (options_.ownPresence) {
        core_->invoke([choice = *options_.ownPresence](core::CoreParts& parts) {
            parts.presence->setOwnPresence(choice);
        });
    }
    // The count is taken before sign-in begins; a run that settled during sign-in would otherwise
    // be missed, and waitForKeys would wait for another.
    keyRunsBefore_ = core_->invoke([](core::CoreParts& parts) { return parts.e2e->settledRuns(); });
    try {
        await(core_->signIn(options_.user, std::move(password), std::move(recoveryCode)), "sign-in");
    } catch (const Error& error) {
        std::string text = "sign-in failed: " + error.text();
        if (!error.condition().empty()) text.append(" (").append(error.condition()).append(")");
        // Only the text changes; name and condition are passed on so that callers can still tell
        // failures apart.
        throw Error(error.name(), text, error.condition());
    }
}

std::string CliSession::waitForKeys() {
    const bool settled = waitUntil(
        [this] {
            // The key's first run waits for its row to be written: say why it cannot be.
            throwIfStoreFailing();
            return core_->invoke([this](core::CoreParts& parts) {
                return parts.e2e->settledRuns() > keyRunsBefore_ && !parts.e2e->initialising();
            });
        },
        "waiting for the encryption key");
    if (!settled) {
        throw Error("TimeoutError", "the encryption key was not ready within " +
                                        std::to_string(options_.timeout.count()) + " s");
    }
    // State and code are read in one call, so both belong to the same moment.
    auto [state, code] = core_->invoke([](core::CoreParts& parts) {
        return std::pair{std::string(e2e::keyStateName(parts.e2e->keys().state())),
                         parts.e2e->takeRecoveryCode()};
    });
    // The notice goes to standard error, which keeps standard output to the command's own lines.
    if (code) {
        if (diagnosticsOnTerminal()) {
            std::cerr << "A new encryption key was created. Its recovery code, shown only this once:\n  "
                      << *code
                      << "\nKeep it safe: with it a new installation reads your encrypted history.\n";
        } else {
            std::cerr << "A new encryption key was created; its recovery code is shown only on a terminal.\n";
        }
    }
    return state;
}

// The condition is tested first, so one that already holds succeeds even after a stop request. A
// stop throws, while a timeout returns false and leaves the error to the caller. The pause between
// tests is a wait on the stop signal, so a signal ends it before the 50 ms are over.
bool CliSession::waitUntil(const std::function<bool()>& holds, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    while (!holds()) {
        if (stop_.requested()) throw Error("Cancelled", what + " cancelled");
        if (std::chrono::steady_clock::now() >= deadline) return false;
        stop_.waitFor(std::chrono::milliseconds(50));
    }
    return true;
}

void CliSession::throwIfStoreFailing() {
    auto failure = core_->invoke([](core::CoreParts& parts) { return parts.store->writeFailure(); });
    if (failure) throw Error("StoreError", failure->text, failure->reason);
}

void CliSession::ensureSaved() {
    await(core_->run([](core::CoreParts& parts) { return parts.store->flush(); }), "saving");
}

// Failures are printed, not thrown. get() is called only when the future is ready, where it
// rethrows a failed sign-out; after a timeout it would block.
void CliSession::signOut() {
    try {
        // Signing out is not cut short by the stop signal that asked for it.
        auto done = core_->signOut();
        if (done.wait_for(options_.timeout) == std::future_status::ready) done.get();
    } catch (const std::exception& error) {
        std::cerr << "[cli] signing out failed: " << error.what() << std::endl;
    }
}

}  // namespace veltra::cli
