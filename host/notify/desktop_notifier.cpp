/*
 * Keeps one libnotify notification per key in a map that owns a reference to it, and turns the
 * server's answers into the callbacks of DesktopNotifier. Clicks and closings come through
 * libnotify, inline replies through a separate D-Bus subscription; they meet in one ending step,
 * which takes the entry out of the map and then reports. Because of that removal a second signal
 * for the same notification has no effect. Closing by key and a failed showing make no report, so
 * the caller has to tidy its own state.
 */
#include "host/notify/desktop_notifier.hpp"

#include <libnotify/notify.h>

#include <cstring>
#include <map>

#include "common/log.hpp"

namespace veltra::host {

namespace {

constexpr std::string_view TAG = "notify";

class LibnotifyNotifier final : public DesktopNotifier {
public:
    LibnotifyNotifier(const std::string& appName, std::string desktopEntry, GdkPixbuf* icon)
        : desktopEntry_(std::move(desktopEntry)), icon_(icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr) {
        // libnotify's state belongs to the whole process, so an earlier initialisation is kept and
        // appName is then not used.
        if (!notify_is_initted()) notify_init(appName.c_str());
        // libnotify knows no inline replies: the server's NotificationReplied is heard here.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Without a session bus notifications can still be tried, but replies go unheard. The null
        // sender lets signals from any connection in, which is why onServerReplied checks where
        // they come from.
        if (bus_) {
            repliedSubscription_ = g_dbus_connection_signal_subscribe(
                bus_, nullptr, "org.freedesktop.Notifications", "NotificationReplied",
                "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                &LibnotifyNotifier::onServerReplied, this, nullptr);
        }
    }

    ~LibnotifyNotifier() override {
        // The subscription carries a raw pointer to this object, so it has to go before the object
        // does.
        if (repliedSubscription_) g_dbus_connection_signal_unsubscribe(bus_, repliedSubscription_);
        if (bus_) g_object_unref(bus_);
        for (auto& [key, notification] : shown_) forget(notification);
        shown_.clear();
        if (icon_) g_object_unref(icon_);
    }

    bool available() override {
        GList* capabilities = notify_get_server_caps();
        // GLib's empty list is a null pointer, so a server counts as answering once it names at
        // least one capability.
        const bool answered = capabilities != nullptr;
        g_list_free_full(capabilities, g_free);
        return answered;
    }

    bool show(const std::string& key, const NotificationContent& content) override {
        NotifyNotification* notification = nullptr;
        if (auto found = shown_.find(key); found != shown_.end()) {
            notification = found->second;
            // Only title and body change here; actions, hints and picture stay as they were when
            // the notification was made.
            notify_notification_update(notification, content.title.c_str(), content.body.c_str(), nullptr);
        } else {
            notification = notify_notification_new(content.title.c_str(), content.body.c_str(), nullptr);
            notify_notification_set_category(notification, "im.received");
            notify_notification_set_hint(notification, "desktop-entry",
                                         g_variant_new_string(desktopEntry_.c_str()));
            if (icon_) notify_notification_set_image_from_pixbuf(notification, icon_);
            // The key travels with the notification, so end() can find the map entry from a bare
            // pointer. The deleter frees it when the notification itself goes.
            auto* boxedKey = new std::string(key);
            g_object_set_data_full(G_OBJECT(notification), "veltra-key", boxedKey,
                                   [](gpointer data) { delete static_cast<std::string*>(data); });
            notify_notification_add_action(notification, "default", "Open", &LibnotifyNotifier::onAction,
                                           this, nullptr);
            if (content.conversationActions) addConversationActions(notification, content);
            g_signal_connect(notification, "closed", G_CALLBACK(&LibnotifyNotifier::onClosed), this);
            shown_.emplace(key, notification);
        }
        GError* error = nullptr;
        if (!notify_notification_show(notification, &error)) {
            log::warn(
                TAG, std::string("showing a notification failed: ") + (error ? error->message : "no reason"));
            if (error) g_error_free(error);
            // Removed without onEnded; the false result is all the caller hears.
            drop(key);
            return false;
        }
        return true;
    }

    void close(const std::string& key) override {
        auto found = shown_.find(key);
        if (found == shown_.end()) return;
        NotifyNotification* notification = found->second;
        // Taken out before closing, so a "closed" signal raised by the call finds no entry and
        // onEnded stays silent.
        shown_.erase(found);
        notify_notification_close(notification, nullptr);
        forget(notification);
    }

private:
    // Asked of the server for each new notification: a server that started later may offer more.
    void addConversationActions(NotifyNotification* notification, const NotificationContent& content) {
        bool actions = false;
        bool inlineReply = false;
        GList* capabilities = notify_get_server_caps();
        for (GList* entry = capabilities; entry; entry = entry->next) {
            const auto* name = static_cast<const char*>(entry->data);
            actions = actions || std::strcmp(name, "actions") == 0;
            inlineReply = inlineReply || std::strcmp(name, "inline-reply") == 0;
        }
        g_list_free_full(capabilities, g_free);
        // Reply is itself added as an action, so a server without "actions" gets neither button,
        // even if it lists "inline-reply".
        if (!actions) return;
        notify_notification_add_action(notification, "mark-read", "Mark as read",
                                       &LibnotifyNotifier::onAction, this, nullptr);
        if (!inlineReply) return;
        notify_notification_add_action(notification, "inline-reply", "Reply", &LibnotifyNotifier::onAction,
                                       this, nullptr);
        notify_notification_set_hint(notification, "x-kde-reply-placeholder-text",
                                     g_variant_new_string(content.replyPlaceholder.c_str()));
    }

    static const std::string* keyOf(NotifyNotification* notification) {
        return static_cast<const std::string*>(g_object_get_data(G_OBJECT(notification), "veltra-key"));
    }

    // The last reference goes on an idle turn: forget() runs inside libnotify's own callbacks,
    // which may still touch the notification after we return.
    void forget(NotifyNotification* notification) {
        // Keeps onClosed from being called with a notifier that may be gone. The idle callback
        // uses only the notification, so it can also run after the notifier is destroyed.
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

    enum class Ending { Closed, Activated, MarkedRead, Replied };

    // Takes the notification out before reporting, so a report that shows it again starts anew.
    void end(NotifyNotification* notification, Ending how, const std::string& reply = {}) {
        const std::string* boxed = keyOf(notification);
        if (!boxed) return;
        // A copy, because the boxed string is freed together with the notification and the
        // callbacks below still need the key.
        const std::string key = *boxed;
        auto found = shown_.find(key);
        // The key may by now belong to a newer notification; comparing pointers keeps a late
        // signal of the old one from ending it.
        if (found == shown_.end() || found->second != notification) return;
        drop(key);
        // The specific report comes before onEnded; a plain closing gives onEnded alone.
        if (how == Ending::Activated && onActivated) onActivated(key);
        if (how == Ending::MarkedRead && onMarkRead) onMarkRead(key);
        if (how == Ending::Replied && onReplied) onReplied(key, reply);
        if (onEnded) onEnded(key);
    }

    static void onAction(NotifyNotification* notification, char* action, gpointer self) {
        if (action == nullptr) return;
        auto* notifier = static_cast<LibnotifyNotifier*>(self);
        if (std::strcmp(action, "default") == 0) notifier->end(notification, Ending::Activated);
        if (std::strcmp(action, "mark-read") == 0) {
            notifier->end(notification, Ending::MarkedRead);
            // The pointer is still good here, since forget() puts the unref off to an idle turn.
            // end() has already disconnected onClosed, so closing brings no second report.
            notify_notification_close(notification, nullptr);
        }
        // "inline-reply" itself only opens the field; the text comes with NotificationReplied.
    }

    static void onServerReplied(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer self) {
        // Checked first because g_variant_get needs a value that matches its format. With "&s" the
        // text is borrowed from parameters and lives only as long as they do.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        auto* notifier = static_cast<LibnotifyNotifier*>(self);
        guint32 id = 0;
        const gchar* text = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &text);
        for (auto& [key, notification] : notifier->shown_) {
            gint shownId = 0;
            g_object_get(notification, "id", &shownId, nullptr);
            // An id of 0 or less means that the server has not numbered it yet. With 7 shown, a
            // signal for id 7 goes on and one for 8 is passed over.
            if (shownId <= 0 || static_cast<guint32>(shownId) != id) continue;
            // Only the server that holds our notifications may answer for them.
            if (!notifier->fromServer(sender)) return;
            // A copy of the pointer: end() erases the map node that the loop variable refers to.
            // For the same reason the loop must not go on afterwards.
            NotifyNotification* replied = notification;
            notifier->end(replied, Ending::Replied, text);
            notify_notification_close(replied, nullptr);
            return;
        }
    }

    bool fromServer(const gchar* sender) const {
        // Asks the bus which connection owns the notification service's name and compares it with
        // the signal's sender. This can block for up to 1000 ms, so it is done only after an id
        // has matched.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (!reply) return false;
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        const bool same = sender != nullptr && std::strcmp(owner, sender) == 0;
        g_variant_unref(reply);
        return same;
    }

    static void onClosed(NotifyNotification* notification, gpointer self) {
        static_cast<LibnotifyNotifier*>(self)->end(notification, Ending::Closed);
    }

    std::string desktopEntry_;
    GdkPixbuf* icon_ = nullptr;
    // Owns one reference to each notification, given up through forget() whenever an entry is
    // removed.
    std::map<std::string, NotifyNotification*> shown_;
    GDBusConnection* bus_ = nullptr;
    guint repliedSubscription_ = 0;
};

}  // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier(const std::string& appName,
                                                       const std::string& desktopEntry, GdkPixbuf* icon) {
    return std::make_unique<LibnotifyNotifier>(appName, desktopEntry, icon);
}

}  // namespace veltra::host
