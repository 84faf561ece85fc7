#pragma once
// What a desktop notification says and when one is raised: pure rules, no GTK, no clock of their
// own (times are handed in), so that every decision is testable.
//
// Only fresh, live messages from a peer notify: never archive catch-up, messages the server held
// while the user was away, duplicates or the user's own messages from other devices. The messages
// of one chat that arrive while its notification is still up replace that notification (one per
// chat, counting), and replacements are spaced out (NOTIFICATION_UPDATE_SPACING).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltra::host {

inline constexpr std::string_view NOTIFICATION_SETTINGS_KEY = "veltra.notifications";
// Notification servers show a few lines; a longer text only costs D-Bus traffic.
inline constexpr std::size_t NOTIFICATION_TEXT_LIMIT = 300;
inline constexpr std::chrono::milliseconds NOTIFICATION_UPDATE_SPACING{1000};

// The settings record; a missing or malformed field reads as its default.
struct NotificationSettings {
    bool granted = false;      // notifGranted
    bool badgeEnabled = true;  // badgeEnabled: notifications only while on
    bool onboarded = false;    // onboarded
    bool previews = true;      // previews: sender and text shown
    static NotificationSettings fromJson(const nlohmann::json& record);
    bool notificationsOn() const { return granted && badgeEnabled; }
};

// An identifier given as text: digits, optionally after one "+", fitting 32 bits; anything else
// is no identifier.
std::optional<std::uint32_t> parseNotificationId(std::string_view text);

// h = h * 31 + c over the UTF-16 code units of the id (32-bit signed wrap-around), then the
// absolute value with the top bit cleared.
std::uint32_t messageIdHash(std::string_view utf8);

// Text made safe for a notification body: servers interpret a markup subset, so &, < and > are
// escaped; control characters (but line breaks) become spaces; invalid UTF-8 is replaced; long
// text is cut at NOTIFICATION_TEXT_LIMIT characters with an ellipsis.
std::string plainNotificationText(std::string_view text);
// The summary line is shown as it is (no markup): one line, control characters as spaces, cut
// like the body.
std::string notificationTitleText(std::string_view text);

// What a "message" event of the core means for notifications.
struct IncomingNotice {
    std::string conversation;  // the chat's bare JID
    std::string sender;        // the author's bare JID
    std::string text;          // what the body line says ("Photo", "Voice message", the text, …)
};
// The notice of a "message" event payload, or nullopt when it must not notify (not fresh, held
// while away, the user's own, malformed).
std::optional<IncomingNotice> noticeOf(const nlohmann::json& messageEvent, std::string_view ownBareJid);

struct NotificationContent {
    std::string title;                 // plain text
    std::string body;                  // escaped for the server's markup
    bool conversationActions = false;  // "Mark as read" and the reply field, where the server has them
    std::string replyPlaceholder;      // the reply field's hint
};
// The notification of `count` messages of one chat, the newest being `latest`.
NotificationContent notificationContent(const IncomingNotice& latest, int count, bool previews);

// The chats with a notification up, and when each may be replaced next.
class NotificationBursts {
public:
    using Clock = std::chrono::steady_clock;
    struct Step {
        bool showNow = false;                     // show (or replace) the chat's notification now
        std::optional<Clock::time_point> showAt;  // else: show once at this time (a timer)
        NotificationContent content;
    };
    // A message arrived for the chat.
    Step arrived(const IncomingNotice& notice, bool previews, Clock::time_point now);
    // The timer of a deferred show fired: the content to show, or nullopt when nothing waits.
    std::optional<NotificationContent> due(const std::string& conversation, Clock::time_point now);
    // The notification went away (closed, clicked, or the chat was read): the next message starts
    // a new one.
    void ended(const std::string& conversation) { chats_.erase(conversation); }
    void clear() { chats_.clear(); }
    bool showing(const std::string& conversation) const { return chats_.count(conversation) != 0; }
    std::vector<std::string> showingConversations() const;

private:
    struct Chat {
        int count = 0;
        IncomingNotice latest;
        bool previews = true;
        Clock::time_point shownAt;
        bool waiting = false;  // a deferred show is scheduled
    };
    std::map<std::string, Chat, std::less<>> chats_;
};

}  // namespace veltra::host
