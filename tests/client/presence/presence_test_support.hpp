#pragma once
// A signed-in client for the presence tests: ClientRunner, LocalStore, MessagingService and
// PresenceService on one core thread, the own presence kept in a real settings.json through
// the host's SettingsStore, so a new PresenceClient on the same folder is a restarted program.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/messaging/service/messaging_service.hpp"
#include "client/presence/presence_service.hpp"
#include "client/session/client_runner.hpp"
#include "host/app/settings_store.hpp"
#include "store/local_store.hpp"
#include "tests/support/installation.hpp"

namespace veltra::presence::testing {

using test::eventually;
using test::freshAccount;
using namespace std::chrono_literals;

// The core's view of "veltra.ownPresence" in the host's settings file.
class SettingsFileStorage final : public OwnPresenceStorage {
public:
    explicit SettingsFileStorage(const std::filesystem::path& file) : settings_(file) {}
    nlohmann::json load() override { return settings_.get(OWN_PRESENCE_SETTING); }
    void save(const nlohmann::json& value) override { settings_.set(OWN_PRESENCE_SETTING, value); }

private:
    host::SettingsStore settings_;
};

inline std::filesystem::path freshFolder(const std::string& stem) {
    auto folder = std::filesystem::temp_directory_path() / (stem + "-" + newUuidV4());
    std::filesystem::create_directories(folder);
    return folder;
}

class PresenceClient : public test::Installation {
public:
    PresenceClient(const test::TestService& service, test::Account account, std::string resource,
                   std::filesystem::path folder, session::SessionTimings timings = {})
        : Installation(service, std::move(account), std::move(resource), folder, test::configFor(service),
                       timings),
          storage_(std::make_unique<SettingsFileStorage>(folder / "settings.json")) {
        runner().invoke([this](session::ChatClient& client) {
            messaging_ = messaging::MessagingService::create(client.shared_from_this(), store());
            messaging_->start();
            presence_ = PresenceService::create(client.shared_from_this(), messaging_, store(), *storage_);
            presence_->start();
        });
    }
    ~PresenceClient() override {
        // The services' timers belong to the core's io_context: they must go
        // before the runner does.
        runner().invoke([this](session::ChatClient&) {
            presence_->stop();
            messaging_->stop();
            presence_.reset();
            messaging_.reset();
        });
    }

    // Runs `work(presence)` on the core thread and returns its result.
    template <typename Work>
    auto invoke(Work work) {
        return runner().invoke([this, &work](session::ChatClient&) { return work(*presence_); });
    }
    // Runs the awaitable `work(presence)` on the core thread and waits for it (rethrowing).
    template <typename Work>
    auto run(Work work) {
        auto presence = presence_;
        return runner().run([presence, work](session::ChatClient&) { return work(*presence); }).get();
    }

    messaging::ConversationPtr conversation(const std::string& jid) {
        return runner().invoke(
            [this, &jid](session::ChatClient&) { return messaging_->model().conversation(jid); });
    }
    bool shownOnline(const std::string& jid) {
        auto found = conversation(jid);
        return found && found->presence.online;
    }
    std::vector<std::string> requests() {
        return invoke([](PresenceService& presence) { return presence.subscriptionRequests(); });
    }
    std::optional<RosterItem> rosterItem(const std::string& jid) {
        return invoke([&jid](PresenceService& presence) -> std::optional<RosterItem> {
            auto found = presence.roster().find(jid);
            if (found == presence.roster().end()) return std::nullopt;
            return found->second;
        });
    }

    void openContact(const std::string& jid, std::optional<std::string> name = std::nullopt) {
        run([jid, name](PresenceService& presence) { return presence.openContact(jid, name); });
    }
    std::vector<SearchResult> search(const std::string& query) {
        return run([query](PresenceService& presence) { return presence.searchUsers(query); });
    }
    void setOwnPresence(const OwnPresence& own) {
        invoke([&own](PresenceService& presence) { presence.setOwnPresence(own); });
    }
    // The server's roster of this account, asked directly.
    std::vector<RosterItem> serverRoster() {
        auto reply = runner().sendRawIq(buildRosterQuery()).get();
        auto reading = readRosterItems(reply);
        return reading ? reading->items : std::vector<RosterItem>{};
    }

    // Every event with this name received so far.
    std::vector<session::Event> eventsNamed(const std::string& name) {
        std::vector<session::Event> found;
        for (auto& event : events.history()) {
            if (event.name == name) found.push_back(event);
        }
        return found;
    }

private:
    std::unique_ptr<SettingsFileStorage> storage_;
    std::shared_ptr<messaging::MessagingService> messaging_;
    std::shared_ptr<PresenceService> presence_;
};

// Both users open each other's chat, the way the interface subscribes: afterwards each sees
// the other's presence.
inline void makeContacts(PresenceClient& first, PresenceClient& second) {
    first.openContact(second.bareJid());
    second.openContact(first.bareJid());
}

}  // namespace veltra::presence::testing
