#include "client/core/core_services.hpp"

#include <algorithm>
#include <system_error>

#include "client/core/own_presence_file.hpp"
#include "common/error.hpp"
#include "common/log.hpp"

#include <nlohmann/json.hpp>

namespace veltra::core {

namespace {
constexpr std::string_view LOG_TAG = "core";

// The store hears it on its own thread; the page and veltra-cli hear it as events of the core,
// and `announced` (core thread) tells what was said last.
void announceWriteFailures(store::LocalStore& store, boost::asio::any_io_executor core,
                           std::weak_ptr<session::ChatClient> client,
                           std::shared_ptr<std::optional<store::WriteFailure>> announced) {
    store.onWriteFailure([core = std::move(core), client = std::move(client),
                          announced](const std::optional<store::WriteFailure>& failure) {
        boost::asio::post(core, [client, failure, announced] {
            const auto alive = client.lock();
            if (!alive) return;
            *announced = failure;
            if (failure) {
                alive->emit("store-error",
                            nlohmann::json{{"reason", failure->reason}, {"text", failure->text}});
            } else {
                alive->emit("store-recovered", nlohmann::json::object());
            }
        });
    });
}
}  // namespace

CoreServices::CoreServices(CoreOptions options) : options_(std::move(options)) {
    if (options_.dataFolder.empty()) throw Error("the core needs a data folder");
    std::error_code failure;
    std::filesystem::create_directories(options_.dataFolder, failure);
    if (failure) throw Error("cannot create the data folder " + options_.dataFolder.string());
    std::filesystem::permissions(options_.dataFolder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, failure);
    lock_ = InstallationLock::acquire(options_.dataFolder);

    store_ = std::make_unique<store::LocalStore>(options_.dataFolder);
    // Downloaded media lives beside the database unless the caller chose a place.
    if (options_.messaging.mediaCacheFolder.empty())
        options_.messaging.mediaCacheFolder = options_.dataFolder / "media-cache";
    ownPresenceStorage_ =
        options_.ownPresenceStorage
            ? options_.ownPresenceStorage
            : std::make_shared<OwnPresenceFile>(options_.dataFolder / OWN_PRESENCE_FILE_NAME);
    const auto cryptoThreads = std::max<std::size_t>(1, options_.e2e.cryptoThreads);
    crypto_ = std::make_unique<boost::asio::thread_pool>(cryptoThreads);
    runner_ = std::make_unique<session::ClientRunner>(options_.service, options_.timings);
    runner_->invoke([this](session::ChatClient& client) {
        auto shared = client.shared_from_this();
        parts_.client = shared;
        parts_.store = store_.get();
        // Before any service touches the store: its first failure is said too.
        parts_.storeFailure = std::make_shared<std::optional<store::WriteFailure>>();
        announceWriteFailures(*store_, runner_->executor(), shared, parts_.storeFailure);
        parts_.messaging = messaging::MessagingService::create(shared, *store_, options_.messaging);
        if (options_.account) parts_.messaging->setOwnJid(*options_.account);
        parts_.messaging->start();
        parts_.e2e = e2e::E2eService::create(shared, *store_, crypto_->get_executor(), options_.e2e);
        parts_.e2e->start(parts_.messaging);
        parts_.presence = presence::PresenceService::create(shared, parts_.messaging, *store_,
                                                            *ownPresenceStorage_, options_.presence);
        parts_.presence->start();
        parts_.search = search::SearchService::create(shared, *store_);
        parts_.search->start();
    });
}

CoreServices::~CoreServices() {
    try {
        shutdown();
    } catch (const std::exception& error) {
        log::error(LOG_TAG, std::string("shutting down failed: ") + error.what());
    }
}

std::future<void> CoreServices::signIn(std::string user, std::string password,
                                       std::optional<std::string> recoveryCode) {
    session::ConnectCredentials credentials;
    credentials.username = std::move(user);
    credentials.password = std::move(password);
    credentials.resource = options_.resource;
    credentials.recoveryCode = std::move(recoveryCode);
    return runner_->connectWithRetry(std::move(credentials));
}

std::future<void> CoreServices::signOut() {
    return runner_->disconnect();
}

std::function<void()> CoreServices::subscribe(session::Dispatcher dispatcher,
                                              std::function<void(const session::Event&)> callback) {
    return runner_->subscribe(std::move(dispatcher), std::move(callback));
}

std::function<void()> CoreServices::subscribe(session::EventQueue& queue) {
    return runner_->subscribe(queue);
}

void CoreServices::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    // The services' timers and coroutines belong to the core's io_context: they stop there,
    // before the runner and its thread go.
    runner_->invoke([this](session::ChatClient&) {
        if (parts_.search) parts_.search->stop();
        if (parts_.presence) parts_.presence->stop();
        if (parts_.e2e) parts_.e2e->stop();
        if (parts_.messaging) parts_.messaging->stop();
    });
    // OpenPGP work already running finishes on the pool; nothing new starts after stop().
    crypto_->join();
    // The store's last writes report back on the core's io_context, so the store finishes them
    // before the runner goes. It does so on the core thread: nothing there can reach the store
    // while it closes, and the reports wait in the queue until the runner drops them.
    runner_->invoke([this](session::ChatClient&) {
        parts_.search.reset();
        parts_.presence.reset();
        parts_.e2e.reset();
        parts_.messaging.reset();
        parts_.client.reset();
        parts_.store = nullptr;
        store_->close();
    });
    runner_.reset();
    // Only now: a coroutine still queued on the core thread may ask the store once more (it is
    // told the store is closed), so the object lives until that thread is gone.
    store_.reset();
}

}  // namespace veltra::core
