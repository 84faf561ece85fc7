/*
 * Picks and builds the tray icon. createTray tries a status notifier item when a session bus is
 * given and a watcher owns its name, falls back to the GtkStatusIcon class on an X11 display, and
 * otherwise returns null, which callers must expect. The GtkStatusIcon class turns GTK signals
 * from the icon and its menu into the two TrayActions callbacks. Those signals carry a raw pointer
 * to the tray object, so its lifetime and the handlers' lifetime are tied together in the
 * constructor and destructor.
 */
#include "host/notify/tray.hpp"

#include <cstring>
#include <vector>

#include "common/error.hpp"
#include "common/log.hpp"
#include "host/notify/status_notifier_item.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

// GtkStatusIcon is deprecated in GTK 3 only in favour of StatusNotifier, which cannot tell a
// left click from a menu request; it is still the XEmbed tray of GTK 3.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace veltra::host {

namespace {

// Owns one reference to the icon and one to the menu. Its address is handed to GTK as signal data,
// so the object must stay where it was built.
class StatusIconTray : public Tray {
public:
    StatusIconTray(GdkPixbuf* image, const std::string& tooltip, TrayActions actions)
        : actions_(std::move(actions)) {
        icon_ = gtk_status_icon_new_from_pixbuf(image);
        // Thrown before the menu exists or a handler is connected, so nothing is left behind
        // although the destructor does not run.
        if (!icon_) throw Error("TrayError", "cannot create the status icon");
        gtk_status_icon_set_name(icon_, "main");
        gtk_status_icon_set_title(icon_, tooltip.c_str());
        gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());

        menu_ = gtk_menu_new();
        // A new widget has a floating reference; sinking it makes this object the menu's owner,
        // which the unref in the destructor pairs with.
        g_object_ref_sink(menu_);
        addItem("Show Veltra", "show");
        addItem("Quit Veltra", "quit");
        gtk_widget_show_all(menu_);

        // The menu opens from "popup-menu" (secondary button) only; the primary button shows the window.
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(onPopupMenu), this);
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(onButtonPress), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(onButtonRelease), this);
        g_signal_connect(icon_, "notify::embedded", G_CALLBACK(onEmbeddedChanged), this);
        gtk_status_icon_set_visible(icon_, TRUE);
    }

    // Handlers go first, so that hiding or releasing the icon cannot call back into a
    // half-destroyed object. Destroying the menu also drops its items and their "activate"
    // handlers; the last unref then gives up our own reference.
    ~StatusIconTray() override {
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }

    // Expects width * height * 4 bytes with no row padding: 32 x 32 takes 4096. The cast makes the
    // product a size_t before it can overflow an int.
    void setImage(const unsigned char* rgba, int width, int height) override {
        pixels_.assign(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels_.data(), GDK_COLORSPACE_RGB, TRUE, 8, width,
                                                     height, width * 4, nullptr, nullptr);
        // The first pixbuf only points into pixels_, which the next call overwrites, so the icon
        // gets a copy that has its own pixels.
        GdkPixbuf* copy = gdk_pixbuf_copy(pixbuf);
        gtk_status_icon_set_from_pixbuf(icon_, copy);
        g_object_unref(copy);
        g_object_unref(pixbuf);
    }

    void setPicture(GdkPixbuf* picture) override {
        if (picture) gtk_status_icon_set_from_pixbuf(icon_, picture);
    }

    GdkPixbuf* picture() const override { return gtk_status_icon_get_pixbuf(icon_); }

    bool reachable() const override { return gtk_status_icon_is_embedded(icon_); }
    const char* kind() const override { return "XEmbed"; }

private:
    void addItem(const char* text, const char* id) {
        GtkWidget* item = gtk_menu_item_new_with_label(text);
        // The item owns the duplicated id and frees it with g_free when it goes away; onMenuEntry
        // reads it back to choose the action.
        g_object_set_data_full(G_OBJECT(item), "veltra-entry-id", g_strdup(id), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(onMenuEntry), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }

    static void onMenuEntry(GtkMenuItem* item, gpointer self) {
        auto* tray = static_cast<StatusIconTray*>(self);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "veltra-entry-id"));
        if (!id) return;
        if (std::strcmp(id, "show") == 0) tray->actions_.showWindow();
        if (std::strcmp(id, "quit") == 0) tray->actions_.quit();
    }

    static void onEmbeddedChanged(GtkStatusIcon* icon, GParamSpec*, gpointer) {
        log::info("tray", gtk_status_icon_is_embedded(icon) ? "icon embedded in the notification area"
                                                            : "icon left the notification area");
    }

    static void onPopupMenu(GtkStatusIcon*, guint, guint, gpointer self) {
        auto* tray = static_cast<StatusIconTray*>(self);
        // A null event makes GTK use the event being handled now to place the menu.
        gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), nullptr);
    }

    static gboolean onButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        if (event->type == GDK_2BUTTON_PRESS) static_cast<StatusIconTray*>(self)->actions_.showWindow();
        // FALSE leaves the event unhandled, so GTK can go on to emit "popup-menu" for the
        // secondary button.
        return FALSE;
    }

    static gboolean onButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        // A primary double click ends up here twice and once in onButtonPress, so showWindow has
        // to tolerate repeated calls.
        if (event->button == GDK_BUTTON_PRIMARY) static_cast<StatusIconTray*>(self)->actions_.showWindow();
        return FALSE;
    }

    TrayActions actions_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::vector<unsigned char> pixels_;
};

}  // namespace

std::unique_ptr<Tray> createStatusIconTray(GdkPixbuf* image, const std::string& tooltip,
                                           TrayActions actions) {
    if (!image) throw Error("TrayError", "no tray image");
    return std::make_unique<StatusIconTray>(image, tooltip, std::move(actions));
}

std::unique_ptr<Tray> createTray(GdkPixbuf* image, const std::string& id, const std::string& tooltip,
                                 TrayActions actions, GDBusConnection* sessionBus) {
    if (!image) throw Error("TrayError", "no tray image");
    if (sessionBus && statusNotifierWatcherPresent(sessionBus)) {
        try {
            // The actions are passed as a copy, not moved, because the X11 fallback below still
            // needs them if this throws.
            return createStatusNotifierItem(sessionBus, image, id, tooltip, actions);
        } catch (const Error& e) {
            log::warn("tray", "the status notifier watcher refused the icon: " + e.text());
        }
    }
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        return std::make_unique<StatusIconTray>(image, tooltip, std::move(actions));
#endif
    return nullptr;
}

}  // namespace veltra::host

G_GNUC_END_IGNORE_DEPRECATIONS
