#pragma once
// Installation: one account's client on its own core thread, with a store folder when given —
// the base of the test devices against the local Prosody. The devices put their services on
// top and stop them in their own destructors; the store then closes on the core thread, before
// the runner goes.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/session/client_runner.hpp"
#include "store/local_store.hpp"
#include "tests/support/service_accounts.hpp"

namespace veltra::test {

class Installation {
public:
    Installation(const TestService& service, Account account, std::string resource,
                 std::optional<std::filesystem::path> storeFolder, session::ServiceConfig config,
                 session::SessionTimings timings = {})
        : account_(std::move(account)), resource_(std::move(resource)), domain_(service.domain) {
        if (storeFolder) store_ = std::make_unique<store::LocalStore>(*storeFolder);
        runner_ = std::make_unique<session::ClientRunner>(std::move(config), timings);
        unsubscribe_ = runner_->subscribe(events);
    }
    virtual ~Installation() {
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
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    void connect(std::optional<std::string> recoveryCode = std::nullopt) {
        runner_->connect({account_.user, account_.password, resource_, std::move(recoveryCode)}).get();
    }
    void disconnect() { runner_->disconnect().get(); }
    std::string bareJid() const { return account_.user + "@" + domain_; }
    std::string fullJid() { return runner_->jid(); }
    const Account& account() const { return account_; }

    session::ClientRunner& runner() { return *runner_; }
    store::LocalStore& store() { return *store_; }
    session::EventQueue events;

private:
    Account account_;
    std::string resource_;
    std::string domain_;
    std::unique_ptr<store::LocalStore> store_;
    std::unique_ptr<session::ClientRunner> runner_;
    std::function<void()> unsubscribe_;
};

}  // namespace veltra::test
