#pragma once
// Desktop notifications through the desktop's notification server (libnotify, the
// org.freedesktop.Notifications D-Bus service). One notification per key: showing a key that is
// still up replaces it in place. A click on a notification (its default action) is reported with
// its key; so is its end (closed by the user, expired, or clicked). A notification that offers
// conversation actions has "Mark as read" where the server shows actions, and a reply field where it
// advertises "inline-reply" (its NotificationReplied signal carries the text).
//
// Threads: the main thread (the GLib main loop delivers the server's signals).

#include <functional>
#include <memory>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "host/notify/notification_rules.hpp"

namespace veltra::host {

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Whether a notification server answers (asks it; may block briefly on D-Bus).
    virtual bool available() = 0;
    // Shows or replaces the notification of `key`; false when the server refused it.
    virtual bool show(const std::string& key, const NotificationContent& content) = 0;
    virtual void close(const std::string& key) = 0;

    std::function<void(const std::string& key)> onActivated;
    std::function<void(const std::string& key)> onMarkRead;
    std::function<void(const std::string& key, const std::string& text)> onReplied;
    std::function<void(const std::string& key)> onEnded;
};

// `appName` names the source; `desktopEntry` is the application's desktop file id without
// ".desktop"; `icon` (may be null) is shown with every notification.
std::unique_ptr<DesktopNotifier> createDesktopNotifier(const std::string& appName,
                                                       const std::string& desktopEntry, GdkPixbuf* icon);

}  // namespace veltra::host
