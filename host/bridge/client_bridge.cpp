/*
 * Owns the client core and links it to the page: core events travel out through a subscription,
 * while window changes and chat requests travel in as closures posted to the core. The constructor
 * checks its options, creates the core and then subscribes; shutdown undoes this in reverse and
 * does nothing when repeated. State that background work needs to answer sits in a separately
 * owned Shared object.
 */
#include "host/bridge/client_bridge.hpp"

#include "client/core/conversation_actions.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "xmpp/jid.hpp"

namespace veltra::host {

namespace {
constexpr std::string_view TAG = "host";
}

// The pointer must hold an exception, since rethrowing a null one is undefined. Error is caught
// first so that its own text() is used.
std::string errorTextOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.text();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

ClientBridge::ClientBridge(ClientBridgeOptions options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
    if (!options_.credentials || !options_.settings || !options_.tasks || !options_.emitToPage) {
        throw Error("the client bridge needs a credential store, settings, a task runner and the page");
    }
    shared_->tasks = options_.tasks;
    // An account set by the caller wins; a stored value that is not a string or not a valid JID is
    // skipped, leaving the account unset.
    if (!options_.core.account) {
        const Json account = options_.settings->get(ACCOUNT_SETTING);
        if (account.is_string()) {
            if (auto jid = xmpp::Jid::parse(account.get<std::string>()))
                options_.core.account = jid->bareString();
        }
    }
    core_ = std::make_unique<core::CoreServices>(options_.core);
    TaskRunner* tasks = options_.tasks;
    // Deliveries go to the main thread through the task runner, and the observer is called before
    // the page. The lambdas hold copies and not the bridge, but tasks is a plain pointer, so the
    // runner must outlive the deliveries.
    unsubscribe_ = core_->subscribe(
        [tasks](std::function<void()> delivery) { tasks->postToMain(std::move(delivery)); },
        [emit = options_.emitToPage, observe = options_.observeEvent](const session::Event& event) {
            if (observe) observe(event);
            emit(event.name, event.payload.value());
        });
}

ClientBridge::~ClientBridge() {
    try {
        // An exception leaving a destructor would end the program, so a failed stop is logged
        // instead.
        shutdown();
    } catch (const std::exception& error) {
        log::error(TAG, std::string("stopping the client core failed: ") + error.what());
    }
}

void ClientBridge::shutdown() {
    if (!core_) return;
    shared_->alive = false;
    if (unsubscribe_) unsubscribe_();
    core_->shutdown();
    core_.reset();
}

void ClientBridge::registerCommands(Dispatcher& dispatcher) {
    registerSessionCommands(dispatcher);
    registerPresenceCommands(dispatcher);
    registerKeyCommands(dispatcher);
    registerMessagingCommands(dispatcher);
    registerMediaCommands(dispatcher);
    registerSearchCommands(dispatcher);
    registerContactCommands(dispatcher);
}

void ClientBridge::windowStateChanged(bool visible, bool focused) {
    // True only on the change from hidden to visible, so a repeated call with the same state does
    // not notify the client again.
    const bool shown = visible && !visible_;
    const bool gainedFocus = focused && !focused_;
    visible_ = visible;
    focused_ = focused;
    core_->post([visible, focused, shown, gainedFocus](core::CoreParts& parts) {
        parts.messaging->setWindowState(visible, focused);
        if (shown) parts.client->windowVisibilityChanged();
        if (gainedFocus) parts.client->windowFocused();
    });
}

void ClientBridge::openConversation(const std::string& bareJid) {
    if (!core_) return;
    focusRequest_ = bareJid;
    core_->post([bareJid](core::CoreParts& parts) { core::openConversation(parts, bareJid); });
}

void ClientBridge::answerInBackground(Reply reply, std::function<CommandResult()> work) {
    // Captures shared_ and not this, so a job that ends after the bridge is destroyed still has
    // valid state to answer through. Whatever work throws becomes a failure result, so the page
    // gets an error text and the exception stays inside the job.
    options_.tasks->runInBackground(
        [shared = shared_, reply = std::move(reply), work = std::move(work)]() mutable {
            CommandResult result;
            try {
                result = work();
            } catch (...) {
                result = CommandResult::failure(errorTextOf(std::current_exception()));
            }
            Shared::reply(shared, std::move(reply), std::move(result));
        });
}

}  // namespace veltra::host
