#pragma once
// Signed-in devices for the messaging service tests: a ChatClient on its own core thread,
// with or without a MessagingService and a store folder, and fresh accounts on the shared
// Prosody so that tests never see each other's archives.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "client/messaging/service/messaging_service.hpp"
#include "client/session/client_runner.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "store/local_store.hpp"
#include "tests/support/test_service.hpp"

namespace veltra::messaging::testing {

using namespace std::chrono_literals;

inline session::ServiceConfig configFor(const test::TestService& service) {
    session::ServiceConfig config;
    config.xmppWsUrl = service.wsUrl;
    config.xmppDomain = service.domain;
    config.httpUploadUrl = service.uploadUrl;
    config.extraCaFile = service.caFile;
    return config;
}

// A new account on the shared instance of that variant, named `stem` plus a random suffix.
inline test::Account freshAccount(test::Variant variant, const std::string& stem) {
    const std::string user = stem + "-" + newUuidV4().substr(0, 8);
    const std::string password = "pass-" + user;
    const auto directory = test::servicesDirectory() / std::string(test::variantName(variant));
    // Appended piece by piece: GCC 12 -O3 misreports `"literal" + std::string&&` (-Wrestrict).
    std::string command = "'";
    command.append(test::harnessPath().string())
        .append("' register '")
        .append(directory.string())
        .append("' '")
        .append(user)
        .append("' '")
        .append(password)
        .append("' >/dev/null 2>&1");
    // Registrations from tests running side by side may collide in prosodyctl: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (std::system(command.c_str()) == 0) return {user, password};
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * (attempt + 1)));
    }
    throw Error("could not register " + user);
}

// Polls `condition` (run on the test's thread) until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One client of an account. With a store folder it runs a MessagingService on it; without,
// it is a bare session that plays a peer or another device by sending raw stanzas.
class Device {
public:
    Device(const test::TestService& service, test::Account account, std::string resource,
           std::optional<std::filesystem::path> storeFolder = std::nullopt, MessagingOptions options = {})
        : account_(std::move(account)), resource_(std::move(resource)), domain_(service.domain) {
        if (storeFolder) store_ = std::make_unique<store::LocalStore>(*storeFolder);
        runner_ = std::make_unique<session::ClientRunner>(configFor(service));
        unsubscribe_ = runner_->subscribe(events);
        if (store_) {
            messaging_ = runner_->invoke([this, options](session::ChatClient& client) {
                auto created = MessagingService::create(client.shared_from_this(), *store_, options);
                created->start();
                return created;
            });
        }
    }
    ~Device() {
        if (messaging_) {
            runner_->invoke([this](session::ChatClient&) {
                messaging_->stop();
                messaging_.reset();
            });
        }
        unsubscribe_();
        // The store's last writes report back on the core's io_context: it closes there, before
        // the runner goes, and lives until the core thread is gone (a coroutine still queued there
        // may ask it once more and is told it is closed).
        runner_->invoke([this](session::ChatClient&) {
            if (store_) store_->close();
        });
        runner_.reset();
        store_.reset();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    void connect() { runner_->connect({account_.user, account_.password, resource_}).get(); }
    void disconnect() { runner_->disconnect().get(); }
    std::string bareJid() const { return account_.user + "@" + domain_; }

    void send(xmpp::Element stanza) {
        runner_->invoke(
            [&stanza](session::ChatClient& client) { client.connection().send(std::move(stanza)); });
    }
    void send(const std::string& xml) { send(xmpp::parseElement(xml)); }

    // Runs `work(service)` on the core thread.
    template <typename Work>
    auto withService(Work work) {
        return runner_->invoke([this, &work](session::ChatClient&) { return work(*messaging_); });
    }
    void drain() {
        auto service = messaging_;
        runner_->run([service](session::ChatClient&) { return service->drain(); }).get();
    }
    void syncHistory() {
        auto service = messaging_;
        runner_->run([service](session::ChatClient&) { return service->syncHistory(); }).get();
    }
    MessagingService::OlderMessages loadOlder(const std::string& peer) {
        auto service = messaging_;
        return runner_
            ->run([service, peer](session::ChatClient&) { return service->loadOlderMessages(peer); })
            .get();
    }
    MessagePtr message(const std::string& peer, const std::string& id) {
        return withService([&](MessagingService& service) { return service.model().findMessage(peer, id); });
    }
    std::size_t messageCount(const std::string& peer) {
        return withService([&](MessagingService& service) -> std::size_t {
            auto conversation = service.model().conversation(peer);
            return conversation ? conversation->messages.size() : 0;
        });
    }

    session::ClientRunner& runner() { return *runner_; }
    store::LocalStore& store() { return *store_; }
    session::EventQueue events;

private:
    test::Account account_;
    std::string resource_;
    std::string domain_;
    std::unique_ptr<store::LocalStore> store_;
    std::unique_ptr<session::ClientRunner> runner_;
    std::function<void()> unsubscribe_;
    std::shared_ptr<MessagingService> messaging_;
};

}  // namespace veltra::messaging::testing
