#pragma once
// Signed-in devices for the messaging service tests: a ChatClient on its own core thread,
// with or without a MessagingService and a store folder, and fresh accounts on the shared
// Prosody so that tests never see each other's archives.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/messaging/service/messaging_service.hpp"
#include "tests/support/installation.hpp"

namespace veltra::messaging::testing {

using namespace std::chrono_literals;
using test::configFor;
using test::eventually;
using test::freshAccount;

// One client of an account. With a store folder it runs a MessagingService on it; without,
// it is a bare session that plays a peer or another device by sending raw stanzas.
class Device : public test::Installation {
public:
    Device(const test::TestService& service, test::Account account, std::string resource,
           std::optional<std::filesystem::path> storeFolder = std::nullopt, MessagingOptions options = {})
        : Installation(service, std::move(account), std::move(resource), storeFolder,
                       test::configFor(service)) {
        if (storeFolder) {
            messaging_ = runner().invoke([this, options](session::ChatClient& client) {
                auto created = MessagingService::create(client.shared_from_this(), store(), options);
                created->start();
                return created;
            });
        }
    }
    ~Device() override {
        if (messaging_) {
            runner().invoke([this](session::ChatClient&) {
                messaging_->stop();
                messaging_.reset();
            });
        }
    }

    void send(xmpp::Element stanza) {
        runner().invoke(
            [&stanza](session::ChatClient& client) { client.connection().send(std::move(stanza)); });
    }
    void send(const std::string& xml) { send(xmpp::parseElement(xml)); }

    // Runs `work(service)` on the core thread.
    template <typename Work>
    auto withService(Work work) {
        return runner().invoke([this, &work](session::ChatClient&) { return work(*messaging_); });
    }
    void drain() {
        auto service = messaging_;
        runner().run([service](session::ChatClient&) { return service->drain(); }).get();
    }
    void syncHistory() {
        auto service = messaging_;
        runner().run([service](session::ChatClient&) { return service->syncHistory(); }).get();
    }
    MessagingService::OlderMessages loadOlder(const std::string& peer) {
        auto service = messaging_;
        return runner()
            .run([service, peer](session::ChatClient&) { return service->loadOlderMessages(peer); })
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

private:
    std::shared_ptr<MessagingService> messaging_;
};

}  // namespace veltra::messaging::testing
