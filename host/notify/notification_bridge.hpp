#pragma once
// NotificationBridge: the core's events as the desktop shows them. Fresh messages from a peer
// raise a desktop notification while the window is not focused (one per chat, replaced while it
// is up); a click opens that chat and brings the window forward; reading a chat, or coming back
// to the window, takes the notifications away. The unread total of each "conversations" delta goes to the
// badge. It also answers the page's notif_… commands.
//
// Threads: the main thread (events arrive there from the client bridge).

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/session/client_runner.hpp"
#include "host/app/settings_store.hpp"
#include "host/commands/dispatcher.hpp"
#include "host/notify/desktop_notifier.hpp"
#include "host/notify/notification_rules.hpp"
#include "host/notify/unread_badge.hpp"

namespace veltra::host {

struct NotificationBridgeOptions {
    DesktopNotifier* notifier = nullptr;  // required
    UnreadBadge* badge = nullptr;         // optional
    SettingsStore* settings = nullptr;    // required
    // Opens the chat of a clicked notification: active in the core, selected in the page, the
    // window brought forward.
    std::function<void(const std::string& bareJid)> openConversation;
    // A notification's "Mark as read" and its reply field (optional): the core's calls. `reply`
    // hands back the failure text, or nothing when the message went out.
    std::function<void(const std::string& bareJid)> markRead;
    std::function<void(const std::string& bareJid, const std::string& text,
                       std::function<void(std::optional<std::string> failure)> done)>
        reply;
};

class NotificationBridge {
public:
    explicit NotificationBridge(NotificationBridgeOptions options);
    ~NotificationBridge();
    NotificationBridge(const NotificationBridge&) = delete;
    NotificationBridge& operator=(const NotificationBridge&) = delete;

    void coreEvent(const session::Event& event);
    void windowStateChanged(bool visible, bool focused);
    // notif_permission_granted, notif_request_permission, notif_send.
    void registerCommands(Dispatcher& dispatcher);

private:
    void messageArrived(const nlohmann::json& payload);
    void conversationsChanged(const session::EventPayload& payload);
    void show(const std::string& conversation, const NotificationContent& content);
    void scheduleShow(const std::string& conversation, NotificationBursts::Clock::time_point at);
    void cancelTimer(const std::string& conversation);
    void endAll();
    void withdraw(const std::string& conversation);
    void replied(const std::string& conversation, const std::string& text);

    NotificationBridgeOptions options_;
    NotificationBursts bursts_;
    std::map<std::string, guint> timers_;
    // Conversations with unread messages at the last delta, and how many.
    std::map<std::string, int> unread_;
    std::string ownJid_;
    bool focused_ = false;
    bool visible_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace veltra::host
