#pragma once
// The unread total where the desktop shows it: a badge on the tray icon, a badge on the window
// icon (what taskbars show), and the launcher count that docks and KDE read from the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus.
//
// The core computes the total; show() does work only when it changes. A count of 0 or less
// restores the plain pictures and hides the launcher count; counts of 99 and more show 99.
//
// Threads: the main thread.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/window/asset_bundle.hpp"

namespace veltra::host {

// A picture compiled into the program, decoded: a new reference, or null when it is missing or
// does not decode.
GdkPixbuf* decodeBundledPicture(const AssetBundle& bundle, std::string_view name);

inline constexpr int BADGE_IMAGE_COUNT = 100;

// The badge picture for a count (0 … 99), a new reference or null when it does not decode.
using BadgeImageSource = std::function<GdkPixbuf*(int index)>;

// A copy of `base` with `badge` scaled (bilinear) to `badgeSize` and laid over its bottom-right
// corner with one pixel of margin. Null when either is missing or the badge does not fit.
GdkPixbuf* badgedPicture(GdkPixbuf* base, GdkPixbuf* badge, int badgeSize);

// The index of the badge picture for a total: 0 … 99.
int badgeIndexFor(long long total);

// The parameters of the launcher entry's "Update" signal: (s a{sv}) with "count" (int64) and
// "count-visible" (boolean). Floating reference.
GVariant* launcherUpdateParameters(const std::string& applicationUri, long long total);
inline constexpr const char* LAUNCHER_ENTRY_INTERFACE = "com.canonical.Unity.LauncherEntry";

struct UnreadBadgeTargets {
    // Each may be empty / null; what is missing is skipped.
    std::function<void(GdkPixbuf*)> setTrayPicture;
    std::function<void(GdkPixbuf*)> setWindowIcon;
    GdkPixbuf* trayLogo = nullptr;    // 32 x 32
    GdkPixbuf* windowIcon = nullptr;  // the window's plain icon
    BadgeImageSource badges;
    GDBusConnection* sessionBus = nullptr;  // the launcher signal goes out here
    std::string applicationUri;             // "application://<desktop file id>"
};

class UnreadBadge {
public:
    explicit UnreadBadge(UnreadBadgeTargets targets);
    ~UnreadBadge();
    UnreadBadge(const UnreadBadge&) = delete;
    UnreadBadge& operator=(const UnreadBadge&) = delete;

    void show(long long total);
    std::optional<long long> shown() const { return shown_; }

private:
    UnreadBadgeTargets targets_;
    std::optional<long long> shown_;
};

}  // namespace veltra::host
