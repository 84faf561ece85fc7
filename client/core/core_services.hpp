#pragma once
// CoreServices: one installation of the client core without a window. It owns the core
// thread (ClientRunner), the local store of the data folder, and the messaging, encryption
// and presence services plugged into the session, and takes them down in a safe order.
//
//   CoreServices core(options);
//   session::EventQueue events;
//   core.subscribe(events);
//   core.signIn("alice", password).get();          // throws the attempt's veltra::Error
//   auto id = core.run([](CoreParts& parts) { return parts.messaging->...; }).get();
//   core.signOut().get();
//
// Everything in CoreParts lives on the core thread: reach it through invoke and run only.
//
// When the store's writes start failing (a full or read-only disk) the core emits
// "store-error" {reason, text} once, and "store-recovered" {} once they succeed again; the
// writes are kept meanwhile (store/local_store.hpp).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "client/core/installation_lock.hpp"
#include "client/e2e/e2e_service.hpp"
#include "client/messaging/service/messaging_service.hpp"
#include "client/presence/own_presence_storage.hpp"
#include "client/presence/presence_service.hpp"
#include "client/search/search_service.hpp"
#include "client/session/client_runner.hpp"
#include "store/local_store.hpp"

namespace veltra::core {

struct CoreOptions {
    session::ServiceConfig service{};
    // The installation's folder: the local store and the saved own presence. Created when missing;
    // locked for this process (a second one is refused with "InstallationInUse").
    std::filesystem::path dataFolder{};
    // The account's bare JID when known before sign-in: the stored history is then loaded at once.
    std::optional<std::string> account{};
    // The resource to bind; absent: the client's default.
    std::optional<std::string> resource{};
    session::SessionTimings timings{};
    messaging::MessagingOptions messaging{};
    e2e::E2eOptions e2e{};
    presence::PresenceOptions presence{};
    // Where the own presence is kept; absent: OWN_PRESENCE_FILE_NAME in the data folder.
    std::shared_ptr<presence::OwnPresenceStorage> ownPresenceStorage{};
};

// The services of the core, for work on the core thread.
struct CoreParts {
    std::shared_ptr<session::ChatClient> client;
    std::shared_ptr<messaging::MessagingService> messaging;
    std::shared_ptr<e2e::E2eService> e2e;
    std::shared_ptr<presence::PresenceService> presence;
    std::shared_ptr<search::SearchService> search;
    store::LocalStore* store = nullptr;
    // The store's failure as last announced ("store-error"), none after "store-recovered".
    std::shared_ptr<std::optional<store::WriteFailure>> storeFailure;
};

class CoreServices {
public:
    // Opens the store lazily, creates the services and plugs them in; nothing connects yet.
    explicit CoreServices(CoreOptions options);
    // shutdown().
    ~CoreServices();
    CoreServices(const CoreServices&) = delete;
    CoreServices& operator=(const CoreServices&) = delete;

    // Signs in with the start-up retries the window makes (a refused password is not retried;
    // otherwise the last failure is the result); the recovery code, when given, unlocks
    // the key escrow on a new installation. Futures complete on the core thread: wait on them
    // from any other thread.
    std::future<void> signIn(std::string user, std::string password,
                             std::optional<std::string> recoveryCode = std::nullopt);
    std::future<void> signOut();

    // Runs `function(parts)` on the core thread and returns its result (exceptions pass through).
    template <typename Function>
    auto invoke(Function function) -> std::invoke_result_t<Function&, CoreParts&> {
        return runner_->invoke([this, &function](session::ChatClient&) { return function(parts_); });
    }
    // Runs `operation(parts)` (returning an awaitable) on the core thread; a future of its result.
    template <typename Operation>
    auto run(Operation operation) {
        return runner_->run([parts = parts_, operation = std::move(operation)](session::ChatClient&) mutable {
            return operation(parts);
        });
    }

    // Without waiting: runs `operation(parts)` (returning awaitable<T>) on the core thread and
    // hands the outcome to `done(std::exception_ptr, T)` there (`done(std::exception_ptr)` for
    // awaitable<void>).
    template <typename Operation, typename Done>
    void spawn(Operation operation, Done done) {
        boost::asio::co_spawn(
            runner_->executor(),
            [parts = parts_, operation = std::move(operation)]() mutable { return operation(parts); },
            std::move(done));
    }
    // Without waiting: runs `function(parts)` on the core thread.
    template <typename Function>
    void post(Function function) {
        boost::asio::post(runner_->executor(),
                          [parts = parts_, function = std::move(function)]() mutable { function(parts); });
    }

    // Every event of the core from now on; the returned function ends the subscription.
    std::function<void()> subscribe(session::Dispatcher dispatcher,
                                    std::function<void(const session::Event&)> callback);
    std::function<void()> subscribe(session::EventQueue& queue);

    // Stops the services on the core thread, lets running OpenPGP work end, then signs out and
    // ends the core thread. Idempotent; afterwards only the destructor may be called.
    void shutdown();

    session::ClientRunner& runner() { return *runner_; }
    const std::filesystem::path& dataFolder() const noexcept { return options_.dataFolder; }

private:
    CoreOptions options_;
    InstallationLock lock_;  // released after everything below has let go of the folder
    std::unique_ptr<store::LocalStore> store_;
    std::shared_ptr<presence::OwnPresenceStorage> ownPresenceStorage_;
    std::unique_ptr<boost::asio::thread_pool> crypto_;
    std::unique_ptr<session::ClientRunner> runner_;
    CoreParts parts_;
    bool shutDown_ = false;
};

}  // namespace veltra::core
