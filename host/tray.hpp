#pragma once
// The notification-area icon with its "Show Veltra" / "Quit Veltra" menu.
// On X11 this is GtkStatusIcon (XEmbed): it reports a left click apart from the
// menu request, which a StatusNotifierItem through libayatana-appindicator cannot.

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
    virtual bool isEmbedded() const = 0;
};

// Throws veltra::Error when the icon cannot be built.
std::unique_ptr<Tray> createTray(GdkPixbuf* image, const std::string& tooltip, TrayActions actions);

}  // namespace veltra::host
