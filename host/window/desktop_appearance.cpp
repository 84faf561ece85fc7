/*
 * Works out whether the desktop is light or dark and reports changes. Portal signals and GTK
 * property notifications both end in update(), which recomputes the theme and calls back only when
 * the result differs from the last one. The portal's answer, when there is one, overrides GTK's;
 * losing it falls back to GTK. The portal is read once at construction and followed by signal
 * afterwards.
 */
#include "host/window/desktop_appearance.hpp"

#include <cstring>

#include "common/log.hpp"

namespace veltra::host {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME = "color-scheme";

bool endsWithDark(const std::string& name) {
    for (const char* suffix : {"-dark", ":dark", "-Dark", "_dark"}) {
        const std::size_t length = std::strlen(suffix);
        // The size test is strict, so a theme named just "-dark" does not count.
        if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0) return true;
    }
    return false;
}

}  // namespace

const char* desktopThemeName(DesktopTheme theme) {
    return theme == DesktopTheme::Dark ? "dark" : "light";
}

std::optional<DesktopTheme> themeFromPortalValue(GVariant* value) {
    if (!value) return std::nullopt;
    // The caller keeps its own reference; this one lets the loop release each layer in the same
    // way, whether or not there was a box to open.
    GVariant* inner = g_variant_ref(value);
    // Read() answers v boxed in v; ReadOne() and SettingChanged carry one v.
    for (int depth = 0; depth < 3 && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT); ++depth) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<DesktopTheme> theme;
    // Values other than 1 and 2 leave the result empty, which lets theme() ask GTK.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        const guint32 scheme = g_variant_get_uint32(inner);
        if (scheme == 1) theme = DesktopTheme::Dark;
        if (scheme == 2) theme = DesktopTheme::Light;
    }
    g_variant_unref(inner);
    return theme;
}

DesktopTheme themeFromGtk(bool preferDark, const std::string& themeName) {
    return preferDark || endsWithDark(themeName) ? DesktopTheme::Dark : DesktopTheme::Light;
}

DesktopAppearance::DesktopAppearance(GDBusConnection* bus, GtkSettings* gtk,
                                     std::function<void(DesktopTheme)> changed)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      gtk_(gtk ? GTK_SETTINGS(g_object_ref(gtk)) : nullptr),
      changed_(std::move(changed)) {
    if (bus_) {
        // Subscribed before the first read, so a change made between the two still arrives as a
        // signal. The raw this pointer requires the destructor to unsubscribe.
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, nullptr, SETTINGS_INTERFACE, "SettingChanged", PORTAL_PATH, APPEARANCE,
            G_DBUS_SIGNAL_FLAGS_NONE, onPortalSignal, this, nullptr);
        readPortal();
    }
    if (gtk_) {
        g_signal_connect(gtk_, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(onGtkChanged), this);
        g_signal_connect(gtk_, "notify::gtk-theme-name", G_CALLBACK(onGtkChanged), this);
    }
    // The starting theme is recorded without calling changed_; the owner reads it through theme().
    shown_ = theme();
    log::info("host", std::string("the desktop prefers the ") + desktopThemeName(shown_) + " theme" +
                          (portal_ ? " (settings portal)" : ""));
}

DesktopAppearance::~DesktopAppearance() {
    // Handlers are detached before the references are dropped, because they hold a bare pointer to
    // this object.
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (gtk_) {
        g_signal_handlers_disconnect_by_data(gtk_, this);
        g_object_unref(gtk_);
    }
    if (bus_) g_object_unref(bus_);
}

DesktopTheme DesktopAppearance::theme() const {
    if (portal_) return *portal_;
    if (!gtk_) return DesktopTheme::Light;
    gboolean preferDark = FALSE;
    gchar* name = nullptr;
    // g_object_get hands out a copy of the string, which has to be freed; it can be null.
    g_object_get(gtk_, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &name, nullptr);
    const DesktopTheme theme = themeFromGtk(preferDark != FALSE, name ? name : "");
    g_free(name);
    return theme;
}

void DesktopAppearance::readPortal() {
    // Start-up waits for at most a moment: a session without the portal answers at once.
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, "ReadOne",
                                    g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    // Only the missing-method error leads to a second call; after a timeout or an absent service
    // another wait would gain nothing.
    if (!reply && error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        // Portals older than version 2 only have Read.
        g_clear_error(&error);
        reply = g_dbus_connection_call_sync(bus_, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, "Read",
                                            g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    }
    if (error) g_error_free(error);
    // Without a reply portal_ stays empty and GTK's settings decide.
    if (!reply) return;
    // The reply is a tuple; its first child is the boxed value.
    GVariant* value = g_variant_get_child_value(reply, 0);
    portal_ = themeFromPortalValue(value);
    g_variant_unref(value);
    g_variant_unref(reply);
}

void DesktopAppearance::update() {
    const DesktopTheme now = theme();
    // Several sources may report one switch, and a GTK change has no effect while the portal
    // decides. Both stop here.
    if (now == shown_) return;
    // Stored before the callback runs, so a nested update() sees the new theme and stops.
    shown_ = now;
    log::info("host", std::string("the desktop switched to the ") + desktopThemeName(now) + " theme");
    if (changed_) changed_(now);
}

void DesktopAppearance::onPortalSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar*, GVariant* parameters, gpointer self) {
    auto* appearance = static_cast<DesktopAppearance*>(self);
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // g_variant_get requires a matching type, so the shape is checked first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    // "&s" borrows the strings from parameters, while "@v" returns a new reference that is
    // released at the end.
    g_variant_get(parameters, "(&s&s@v)", &space, &key, &value);
    if (std::strcmp(space, APPEARANCE) == 0 && std::strcmp(key, COLOR_SCHEME) == 0) {
        // A change to "no preference" empties portal_, and update() then compares against GTK's
        // theme.
        appearance->portal_ = themeFromPortalValue(value);
        appearance->update();
    }
    g_variant_unref(value);
}

void DesktopAppearance::onGtkChanged(GObject*, GParamSpec*, gpointer self) {
    static_cast<DesktopAppearance*>(self)->update();
}

}  // namespace veltra::host
