/*
 * Keeps one libnotify notification per key in a map and reports clicks and endings by that key.
 * Showing a key updates its entry or creates one, and the server's events come back through static
 * callbacks into end(), which removes the entry before it calls onActivated and onEnded. Each
 * entry holds one reference, and every removal passes through forget(), which detaches the closed
 * handler and releases that reference later.
 */
#include "host/desktop_notifier.hpp"

#include <libnotify/notify.h>

#include <cstring>
#include <map>

#include "common/log.hpp"

namespace veltra::host {

namespace {

constexpr std::string_view TAG = "notify";

class LibnotifyNotifier final : public DesktopNotifier {
public:
    // Takes its own reference to the icon, given back in the destructor; a null icon stays null.
    // Initialising libnotify is process-wide, hence the check before it.
    LibnotifyNotifier(const std::string& appName, std::string desktopEntry, GdkPixbuf* icon)
        : desktopEntry_(std::move(desktopEntry)), icon_(icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr) {
        if (!notify_is_initted()) notify_init(appName.c_str());
    }

    ~LibnotifyNotifier() override {
        // Calls forget() directly, because drop() would erase from the map during the loop. The
        // idle release uses only the notification, so it can run after this object is gone.
        for (auto& [key, notification] : shown_) forget(notification);
        shown_.clear();
        if (icon_) g_object_unref(icon_);
    }

    bool available() override {
        GList* capabilities = notify_get_server_caps();
        // A null list is the sign of no answer, so a server that reports no capabilities at all
        // also counts as unavailable.
        const bool answered = capabilities != nullptr;
        g_list_free_full(capabilities, g_free);
        return answered;
    }

    bool show(const std::string& key, const NotificationContent& content) override {
        NotifyNotification* notification = nullptr;
        if (auto found = shown_.find(key); found != shown_.end()) {
            notification = found->second;
            // Only the texts change. The key, the action and the closed handler stay attached from
            // creation; attaching the handler again would deliver each closing twice.
            notify_notification_update(notification, content.title.c_str(), content.body.c_str(), nullptr);
        } else {
            notification = notify_notification_new(content.title.c_str(), content.body.c_str(), nullptr);
            notify_notification_set_category(notification, "im.received");
            notify_notification_set_hint(notification, "desktop-entry",
                                         g_variant_new_string(desktopEntry_.c_str()));
            if (icon_) notify_notification_set_image_from_pixbuf(notification, icon_);
            // The notification owns this copy of the key and frees it with itself. The callbacks
            // receive only the notification and read the key from it.
            auto* boxedKey = new std::string(key);
            g_object_set_data_full(G_OBJECT(notification), "veltra-key", boxedKey,
                                   [](gpointer data) { delete static_cast<std::string*>(data); });
            notify_notification_add_action(notification, "default", "Open", &LibnotifyNotifier::onAction,
                                           this, nullptr);
            g_signal_connect(notification, "closed", G_CALLBACK(&LibnotifyNotifier::onClosed), this);
            // The map takes over the reference from notify_notification_new. Storing it before the
            // show lets a failure clean up new and updated notifications alike through drop().
            shown_.emplace(key, notification);
        }
        GError* error = nullptr;
        if (!notify_notification_show(notification, &error)) {
            log::warn(
                TAG, std::string("showing a notification failed: ") + (error ? error->message : "no reason"));
            if (error) g_error_free(error);
            // A failed show removes the entry without calling onEnded; the caller learns of it
            // from the false result, and the next show of the key creates a new notification.
            drop(key);
            return false;
        }
        return true;
    }

    void close(const std::string& key) override {
        auto found = shown_.find(key);
        if (found == shown_.end()) return;
        NotifyNotification* notification = found->second;
        // Erased before closing, so that a closed signal arriving during the close finds no entry
        // in end() and is not reported. A close asked for by the program therefore does not call
        // onEnded.
        shown_.erase(found);
        notify_notification_close(notification, nullptr);
        forget(notification);
    }

private:
    static const std::string* keyOf(NotifyNotification* notification) {
        return static_cast<const std::string*>(g_object_get_data(G_OBJECT(notification), "veltra-key"));
    }

    // The last reference goes on an idle turn: forget() runs inside libnotify's own callbacks,
    // which may still touch the notification after we return.
    void forget(NotifyNotification* notification) {
        g_signal_handlers_disconnect_by_data(notification, this);
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                g_object_unref(data);
                return G_SOURCE_REMOVE;
            },
            notification, nullptr);
    }

    void drop(const std::string& key) {
        auto found = shown_.find(key);
        if (found == shown_.end()) return;
        NotifyNotification* notification = found->second;
        shown_.erase(found);
        forget(notification);
    }

    // Takes the notification out before reporting, so a report that shows it again starts anew.
    void end(NotifyNotification* notification, bool activated) {
        const std::string* boxed = keyOf(notification);
        if (!boxed) return;
        // Copied because the boxed string dies with the notification, whose release drop()
        // schedules.
        const std::string key = *boxed;
        auto found = shown_.find(key);
        // The pointer is compared as well as the key. If a key was dropped and shown again, a late
        // event of the old notification finds the new one in the map and is ignored.
        if (found == shown_.end() || found->second != notification) return;
        drop(key);
        // A click reports the activation first and the end second. A closed signal that follows
        // the click finds the entry gone, so the end is not reported twice.
        if (activated && onActivated) onActivated(key);
        if (onEnded) onEnded(key);
    }

    static void onAction(NotifyNotification* notification, char* action, gpointer self) {
        if (action == nullptr || std::strcmp(action, "default") != 0) return;
        static_cast<LibnotifyNotifier*>(self)->end(notification, true);
    }

    static void onClosed(NotifyNotification* notification, gpointer self) {
        static_cast<LibnotifyNotifier*>(self)->end(notification, false);
    }

    std::string desktopEntry_;
    GdkPixbuf* icon_ = nullptr;
    std::map<std::string, NotifyNotification*> shown_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier(const std::string& appName,
                                                       const std::string& desktopEntry, GdkPixbuf* icon) {
    return std::make_unique<LibnotifyNotifier>(appName, desktopEntry, icon);
}

}  // namespace veltra::host
