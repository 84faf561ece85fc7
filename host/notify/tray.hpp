#pragma once
// The notification-area icon with its "Show Veltra" / "Quit Veltra" menu: a StatusNotifierItem
// where the session has a StatusNotifierWatcher (host/notify/status_notifier_item.hpp), otherwise
// GtkStatusIcon (XEmbed) on X11, otherwise none.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace veltra::host {

struct TrayActions {
    std::function<void()> showWindow;
    std::function<void()> quit;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Replaces the icon's image with a 32 x 32 RGBA bitmap (rows top to bottom).
    virtual void setImage(const unsigned char* rgba, int width, int height) = 0;
    virtual void setPicture(GdkPixbuf* picture) = 0;
    // The picture shown now (owned by the icon).
    virtual GdkPixbuf* picture() const = 0;
    // Whether the user can bring the window back through the icon right now (an XEmbed icon sits in
    // a notification area; an item's watcher is on the bus).
    virtual bool reachable() const = 0;
    // "StatusNotifierItem" or "XEmbed", for the log.
    virtual const char* kind() const = 0;
};

// The XEmbed icon (GtkStatusIcon). Throws veltra::Error when the icon cannot be built.
std::unique_ptr<Tray> createStatusIconTray(GdkPixbuf* image, const std::string& tooltip, TrayActions actions);

// The icon the desktop shows: a StatusNotifierItem on `sessionBus` when a watcher is there, else the
// XEmbed icon on an X11 display, else null (no way back through a tray: closing must not hide).
std::unique_ptr<Tray> createTray(GdkPixbuf* image, const std::string& id, const std::string& tooltip,
                                 TrayActions actions, GDBusConnection* sessionBus);

}  // namespace veltra::host
