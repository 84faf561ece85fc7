#pragma once
// One installation of the client for the encryption tests: a session on its own core
// thread, a store folder, the messaging service and the encryption service on a crypto
// pool of its own — what the program runs, minus the window.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "client/e2e/e2e_service.hpp"
#include "client/messaging/service/messaging_service.hpp"
#include "tests/support/installation.hpp"

namespace veltra::e2e::testing {

using namespace std::chrono_literals;
using test::configFor;
using test::eventually;
using test::freshAccount;

inline std::filesystem::path freshFolder() {
    return std::filesystem::temp_directory_path() / ("veltra-e2e-" + newUuidV4());
}

struct DeviceOptions {
    E2eOptions e2e{};
    session::SessionTimings timings{};
    std::optional<std::string> wsUrl{};  // another way to the server (a LoopbackProxy)
    // While set, the key initialisation after sign-in waits until the future is ready.
    std::optional<std::shared_future<void>> holdKeyInitialisation{};
};

class SecureDevice : public test::Installation {
public:
    SecureDevice(const test::TestService& service, test::Account account, std::string resource,
                 std::filesystem::path folder, DeviceOptions options = {})
        : Installation(service, std::move(account), std::move(resource), folder, configWith(service, options),
                       options.timings),
          folder_(std::move(folder)) {
        options.e2e.cryptoThreads = 2;
        runner().invoke([&](session::ChatClient& client) {
            messaging_ = messaging::MessagingService::create(client.shared_from_this(), store());
            messaging_->start();
            e2e_ =
                E2eService::create(client.shared_from_this(), store(), crypto_.get_executor(), options.e2e);
            e2e_->start(messaging_);
            if (options.holdKeyInitialisation) {
                std::weak_ptr<E2eService> weak = e2e_;
                auto hold = *options.holdKeyInitialisation;
                client.hooks().initialiseKeys =
                    [weak, hold](const std::string& jid, const std::string& password,
                                 const std::string& code) { return held(weak, hold, jid, password, code); };
            }
        });
    }
    ~SecureDevice() override {
        runner().invoke([this](session::ChatClient&) {
            e2e_->stop();
            messaging_->stop();
            e2e_.reset();
            messaging_.reset();
        });
        crypto_.join();
    }
    template <typename Work>
    auto onCore(Work work) {
        return runner().invoke([&](session::ChatClient& client) { return work(client); });
    }
    template <typename Operation>
    auto run(Operation operation) {
        return runner().run(std::move(operation)).get();
    }

    void connect(std::optional<std::string> recoveryCode = std::nullopt) {
        runsAtConnect_ = onCore([&](session::ChatClient&) { return e2e_->settledRuns(); });
        Installation::connect(std::move(recoveryCode));
    }
    const std::string& password() const { return account().password; }
    const std::filesystem::path& folder() const { return folder_; }

    // The next event of that name, or a test failure after the wait.
    session::Event next(const std::string& name, std::chrono::milliseconds timeout = 30s) {
        auto event = events.waitFor(name, timeout);
        if (!event) throw Error("no \"" + name + "\" event");
        return *event;
    }
    // Waits for the key initialisation to end with the key ready (and published).
    void waitReady() {
        if (!settle() || state() != KeyState::ready) throw Error("the own key never became ready");
    }
    // Waits for the running key initialisation (or retry) to end; false after the wait.
    bool settle(std::chrono::milliseconds timeout = 60s) {
        return eventually(
            [&] {
                return onCore([&](session::ChatClient&) { return e2e_->settledRuns() > runsAtConnect_; });
            },
            timeout);
    }
    KeyState state() {
        return onCore([&](session::ChatClient&) { return e2e_->keys().state(); });
    }

    // Encrypts a text for the peer and sends it; returns the stanza as sent.
    xmpp::Element sendText(const std::string& peer, const std::string& id, const std::string& body) {
        xmpp::Element text("body", "jabber:client");
        text.setText(body);
        auto service = e2e_;
        xmpp::Element stanza = run([service, peer, id, text](session::ChatClient&) {
            return service->buildEnvelope(peer, {text}, id, id);
        });
        send(stanza);
        return stanza;
    }
    void send(const xmpp::Element& stanza) {
        onCore([&](session::ChatClient& client) {
            client.connection().send(stanza);
            return 0;
        });
    }
    messaging::MessagePtr message(const std::string& peer, const std::string& id) {
        return onCore([&](session::ChatClient&) { return messaging_->model().findMessage(peer, id); });
    }
    messaging::ConversationPtr conversation(const std::string& peer) {
        return onCore([&](session::ChatClient&) { return messaging_->model().conversation(peer); });
    }
    void syncHistory() {
        auto service = messaging_;
        run([service](session::ChatClient&) { return service->syncHistory(); });
        run([service](session::ChatClient&) { return service->drain(); });
    }
    // A raw IQ of this session; the error reply or time-out comes back as the exception.
    xmpp::Element iq(xmpp::Element child, std::optional<std::string> to, std::string type) {
        return runner().sendRawIq(std::move(child), std::move(to), std::move(type)).get();
    }

    E2eService& e2e() { return *e2e_; }
    std::shared_ptr<messaging::MessagingService> messaging() { return messaging_; }
    std::shared_ptr<E2eService> e2ePointer() { return e2e_; }

private:
    static session::ServiceConfig configWith(const test::TestService& service, const DeviceOptions& options) {
        session::ServiceConfig config = configFor(service);
        if (options.wsUrl) config.xmppWsUrl = *options.wsUrl;
        return config;
    }

    static boost::asio::awaitable<void> held(std::weak_ptr<E2eService> weak, std::shared_future<void> hold,
                                             std::string jid, std::string password, std::string code) {
        // Polled on the core thread: the session stays responsive while the test holds it.
        auto executor = co_await boost::asio::this_coro::executor;
        boost::asio::steady_timer timer(executor);
        while (hold.wait_for(0s) != std::future_status::ready) {
            timer.expires_after(20ms);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        if (auto self = weak.lock()) co_await self->initialise(jid, password, code);
    }

    std::filesystem::path folder_;
    boost::asio::thread_pool crypto_{2};
    std::shared_ptr<messaging::MessagingService> messaging_;
    std::shared_ptr<E2eService> e2e_;
    std::uint64_t runsAtConnect_ = 0;
};

}  // namespace veltra::e2e::testing
