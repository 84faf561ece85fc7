#pragma once
// ClientBridge: the native client core behind the page. It owns the core (CoreServices),
// forwards every core event to the page under the core's own name, and offers the core's
// operations as the client_… commands (client_commands.cpp and its siblings; the sign-in
// flows in client_sign_in.cpp).
//
// Secrets stay here. The page types the password once, for client_sign_in; the automatic
// sign-in reads the stored credential natively and hands the page only the user name and the
// resource. The recovery code of a new key reaches the page only through
// client_take_recovery_code, and stays here until client_ack_recovery_code, so that a page
// reload shows it again.
//
// Threads: construct, call and destroy on the main thread. Core work runs on the core thread,
// credential-store work in the background; every reply and event reaches the page on the
// main thread, in the order the core produced them.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "client/core/core_services.hpp"
#include "host/app/settings_store.hpp"
#include "host/commands/dispatcher.hpp"
#include "host/commands/host_commands.hpp"
#include "host/credentials/credential.hpp"
#include "host/credentials/credential_store.hpp"
#include "host/window/save_location.hpp"

namespace veltra::host {

// Where the account of the local data is remembered (a bare JID; no secret), so that the
// stored history loads before the sign-in completes.
inline constexpr std::string_view ACCOUNT_SETTING = "veltra.account";

struct ClientBridgeOptions {
    core::CoreOptions core{};
    // The credential store entry: service = app id, account CREDENTIAL_ACCOUNT.
    std::string appId;
    CredentialStore* credentials = nullptr;
    SettingsStore* settings = nullptr;
    TaskRunner* tasks = nullptr;
    // Where client_save_media writes; without one, saving is refused.
    SaveLocationChooser* saveLocations = nullptr;
    // Delivers an event to the page (main thread).
    std::function<void(const std::string& name, const Json& payload)> emitToPage;
    // Sees every core event first (main thread); optional.
    std::function<void(const session::Event& event)> observeEvent;
    // The pauses after the first, second and third empty read of the stored credential.
    std::array<std::chrono::milliseconds, 3> credentialPauses{
        std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)};
};

// The readable text of a failure, for the page.
std::string errorTextOf(const std::exception_ptr& failure);

class ClientBridge {
public:
    // Starts the core: the stored history of the remembered account loads at once.
    explicit ClientBridge(ClientBridgeOptions options);
    // shutdown().
    ~ClientBridge();
    ClientBridge(const ClientBridge&) = delete;
    ClientBridge& operator=(const ClientBridge&) = delete;

    // The client_… commands.
    void registerCommands(Dispatcher& dispatcher);

    // What the user sees: read markers follow it, and a window coming back checks the link.
    void windowStateChanged(bool visible, bool focused);

    // Makes the chat the active one (read) and has the page select it ("focus-conversation").
    // Kept as a request until the page picks a chat itself, so a page that was not showing its
    // chat list yet (an xmpp: link at start) takes it with client_take_focus_request.
    void openConversation(const std::string& bareJid);

    // A notification's "Mark as read" and its reply field: the core calls behind the window's own.
    // `done` runs on the main thread.
    void markRead(const std::string& bareJid);
    void sendMessage(const std::string& bareJid, std::string text, Reply done);

    // Stops forwarding, signs out and ends the core. Waits; idempotent.
    void shutdown();

    core::CoreServices& core() { return *core_; }

    // The media a handle of this run names, for the host's URI scheme; `done` runs on the main
    // thread (not at all once the bridge is gone).
    void readMedia(std::string handleUri,
                   std::function<void(std::exception_ptr failure, messaging::MediaBytes media)> done);
    // Adds bytes to a file the page staged with client_stage_media (main thread): the
    // pieces' command and the media scheme's upload body both come here. The failure's
    // text when the token is unknown or the bytes exceed the size announced (the staged
    // file is then dropped).
    std::optional<std::string> addStagedMedia(std::string_view token, std::span<const unsigned char> piece);

private:
    std::optional<std::string> focusRequest_;  // main thread

    // What outlives the bridge in replies still on their way.
    struct Shared {
        TaskRunner* tasks = nullptr;
        std::atomic<bool> alive{true};
        bool signingIn = false;  // one sign-in at a time (main thread)

        // Replies on the main thread unless the bridge is gone by then.
        static void reply(const std::shared_ptr<Shared>& self, Reply reply, CommandResult result) {
            self->tasks->postToMain([self, reply = std::move(reply), result = std::move(result)]() mutable {
                if (self->alive) reply(std::move(result));
            });
        }
    };

    void registerSessionCommands(Dispatcher& dispatcher);
    void registerPresenceCommands(Dispatcher& dispatcher);
    void registerKeyCommands(Dispatcher& dispatcher);
    void registerMessagingCommands(Dispatcher& dispatcher);
    void registerMediaCommands(Dispatcher& dispatcher);
    void registerSearchCommands(Dispatcher& dispatcher);
    void registerContactCommands(Dispatcher& dispatcher);

    // Runs `operation(parts)` (returning awaitable<Json>) on the core thread; replies on the
    // main thread with its value or its error's text.
    template <typename Operation>
    void answer(Reply reply, Operation operation);
    // Runs `work` in the background; replies on the main thread.
    void answerInBackground(Reply reply, std::function<CommandResult()> work);

    void autoSignIn(Reply reply);
    void connectStored(std::optional<StoredCredential> stored, std::function<void(CommandResult)> finish);
    void signIn(StoredCredential credential, std::optional<std::string> recoveryCode, Reply reply);
    void changePassword(std::string currentPassword, std::string newPassword, Reply reply);
    void signOut(Reply reply);
    void rememberAccount(const std::string& bareJid);

    ClientBridgeOptions options_;
    std::unique_ptr<core::CoreServices> core_;
    std::shared_ptr<Shared> shared_;
    std::function<void()> unsubscribe_;
    std::optional<std::string> recoveryCode_;  // main thread
    // Files the page hands over in pieces before sending them (main thread), by token.
    struct StagedMedia {
        std::shared_ptr<std::vector<unsigned char>> bytes;
        std::size_t expected = 0;
        std::chrono::steady_clock::time_point touched;
    };
    std::map<std::string, StagedMedia, std::less<>> staged_;
    // The staged file the arguments' "token" names, taken whole; throws when it is not there whole.
    messaging::MediaBuffer takeStagedMedia(const Json& arguments);
    bool visible_ = true;
    bool focused_ = false;
};

template <typename Operation>
void ClientBridge::answer(Reply reply, Operation operation) {
    core_->spawn(std::move(operation), [shared = shared_, reply = std::move(reply)](
                                           std::exception_ptr failure, Json value) mutable {
        CommandResult result =
            failure ? CommandResult::failure(errorTextOf(failure)) : CommandResult::success(std::move(value));
        Shared::reply(shared, std::move(reply), std::move(result));
    });
}

}  // namespace veltra::host
