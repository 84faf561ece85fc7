#pragma once
// The tray icon as a StatusNotifierItem on the session bus: what GNOME (with its AppIndicator
// support), KDE, Xfce, waybar and other Wayland panels show. The item registers with the
// org.kde.StatusNotifierWatcher, offers its menu through com.canonical.dbusmenu, and re-registers
// when the watcher comes back. A panel's primary activation shows the window; the menu holds
// "Show Veltra" and "Quit Veltra". The picture (logo or badged logo) goes out as IconPixmap.
//
// Threads: the main thread.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>
#include <string>

#include "host/notify/tray.hpp"

namespace veltra::host {

inline constexpr const char* STATUS_NOTIFIER_WATCHER = "org.kde.StatusNotifierWatcher";
inline constexpr const char* STATUS_NOTIFIER_ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* STATUS_NOTIFIER_MENU_PATH = "/MenuBar";

// Whether a StatusNotifierWatcher owns its name on `bus` now.
bool statusNotifierWatcherPresent(GDBusConnection* bus);

// The IconPixmap value of a picture: a(iiay) with one ARGB32 image in network byte order.
// An empty array for no picture. Floating reference.
GVariant* statusNotifierPixmaps(GdkPixbuf* picture);

// Registers an item on `bus` (its own well-known name, "org.kde.StatusNotifierItem-<pid>-<n>").
// Throws veltra::Error when the name, the objects or the registration with the watcher fail.
std::unique_ptr<Tray> createStatusNotifierItem(GDBusConnection* bus, GdkPixbuf* image, const std::string& id,
                                               const std::string& title, TrayActions actions);

}  // namespace veltra::host
