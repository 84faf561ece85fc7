#pragma once
// The desktop's light or dark preference, followed live: the settings portal's
// org.freedesktop.appearance color-scheme first (GNOME, KDE, and others through
// xdg-desktop-portal), then GTK's gtk-application-prefer-dark-theme and a theme named "…-dark".
// The page uses it while the user has not picked a theme of their own ("veltra.theme").
//
// Threads: the main thread.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace veltra::host {

enum class DesktopTheme { Light, Dark };

const char* desktopThemeName(DesktopTheme theme);

// The portal's color-scheme value (0 no preference, 1 dark, 2 light), as ReadOne answers it or
// as Read and SettingChanged carry it (a variant, possibly boxed once more). Nothing for no
// preference or a value of another shape.
std::optional<DesktopTheme> themeFromPortalValue(GVariant* value);

// GTK's own preference: the dark variant asked for, or a theme whose name ends in "-dark" / ":dark".
DesktopTheme themeFromGtk(bool preferDark, const std::string& themeName);

class DesktopAppearance {
public:
    // `bus` may be null (no portal then). `changed` is told each time the resulting theme changes.
    DesktopAppearance(GDBusConnection* bus, GtkSettings* gtk, std::function<void(DesktopTheme)> changed);
    ~DesktopAppearance();
    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;

    DesktopTheme theme() const;

private:
    void readPortal();
    void update();
    static void onPortalSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer self);
    static void onGtkChanged(GObject*, GParamSpec*, gpointer self);

    GDBusConnection* bus_ = nullptr;
    GtkSettings* gtk_ = nullptr;
    std::function<void(DesktopTheme)> changed_;
    std::optional<DesktopTheme> portal_;
    DesktopTheme shown_ = DesktopTheme::Light;
    guint subscription_ = 0;
};

}  // namespace veltra::host
