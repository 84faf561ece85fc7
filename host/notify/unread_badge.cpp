/*
 * Turns an unread total into a badged tray picture, a badged window icon and a launcher signal.
 * UnreadBadge::show drops repeated totals, fetches one badge picture for the clamped count, lays
 * it over both plain pictures through badgedPicture, and then broadcasts the count on the session
 * bus. The plain pictures are kept unchanged as the base for each redraw, so badges do not pile
 * up. Pixbuf functions here return new references that the caller releases.
 */
#include "host/notify/unread_badge.hpp"

#include <algorithm>

#include "common/log.hpp"

namespace veltra::host {

namespace {

constexpr std::string_view TAG = "notify";
// The path is not looked at by the listeners; the interface and the application URI are.
constexpr const char* LAUNCHER_OBJECT_PATH = "/com/canonical/unity/launcherentry/veltra";

}  // namespace

GdkPixbuf* decodeBundledPicture(const AssetBundle& bundle, std::string_view name) {
    const AssetEntry* entry = bundle.find(name);
    if (!entry) return nullptr;
    const std::string bytes = AssetBundle::decompress(*entry);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it returns, so a reference of our own is needed before the
        // loader is released.
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

// Clamps while still in long long, so the narrowing cast cannot wrap: -3 gives 0, 7 gives 7 and
// 150 gives 99.
int badgeIndexFor(long long total) {
    return static_cast<int>(std::clamp<long long>(total, 0, 99));
}

GdkPixbuf* badgedPicture(GdkPixbuf* base, GdkPixbuf* badge, int badgeSize) {
    if (!base || !badge || badgeSize <= 0) return nullptr;
    const int width = gdk_pixbuf_get_width(base);
    const int height = gdk_pixbuf_get_height(base);
    // The extra 1 is the margin. A base 32 wide takes a badge of up to 31, which lands at x = 0;
    // 32 would give a negative offset.
    if (badgeSize + 1 > width || badgeSize + 1 > height) return nullptr;
    // Makes a new pixbuf even if the base already has alpha, so the compositing below does not
    // touch the caller's picture.
    GdkPixbuf* withAlpha = gdk_pixbuf_add_alpha(base, FALSE, 0, 0, 0);
    if (!withAlpha) return nullptr;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(badge, badgeSize, badgeSize, GDK_INTERP_BILINEAR);
    if (!scaled) {
        g_object_unref(withAlpha);
        return nullptr;
    }
    // For a 32 x 32 base and a badge of 16, x and y are 15: the badge covers pixels 15 to 30 and
    // leaves 31 free.
    const int x = width - 1 - badgeSize;
    const int y = height - 1 - badgeSize;
    gdk_pixbuf_composite(scaled, withAlpha, x, y, badgeSize, badgeSize, x, y, 1.0, 1.0, GDK_INTERP_NEAREST,
                         255);
    g_object_unref(scaled);
    return withAlpha;
}

// Unlike the badge, the count is not capped at 99: a total of 150 goes out as 150. A negative
// total goes out as 0 and hidden.
GVariant* launcherUpdateParameters(const std::string& applicationUri, long long total) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    const long long count = std::max<long long>(total, 0);
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    // Building the tuple consumes the builder, so it needs no clearing afterwards.
    return g_variant_new("(sa{sv})", applicationUri.c_str(), &properties);
}

// Takes its own references to the pictures and the bus, so the caller may release its own after
// construction.
UnreadBadge::UnreadBadge(UnreadBadgeTargets targets) : targets_(std::move(targets)) {
    if (targets_.trayLogo) g_object_ref(targets_.trayLogo);
    if (targets_.windowIcon) g_object_ref(targets_.windowIcon);
    if (targets_.sessionBus) g_object_ref(targets_.sessionBus);
}

UnreadBadge::~UnreadBadge() {
    if (targets_.trayLogo) g_object_unref(targets_.trayLogo);
    if (targets_.windowIcon) g_object_unref(targets_.windowIcon);
    if (targets_.sessionBus) g_object_unref(targets_.sessionBus);
}

void UnreadBadge::show(long long total) {
    const long long shownTotal = std::max<long long>(total, 0);
    // shown_ starts empty, so the first call does its work even for a total of 0.
    if (shown_ == shownTotal) return;
    // Recorded before the work is done, so a badge that fails to decode is not tried again until
    // the total changes.
    shown_ = shownTotal;

    GdkPixbuf* badge = nullptr;
    if (shownTotal > 0 && targets_.badges) {
        badge = targets_.badges(badgeIndexFor(shownTotal));
        if (!badge) log::warn(TAG, "the badge picture does not decode");
    }
    // Without a decoded badge the pictures stay as they are, rather than claiming 0.
    const auto apply = [&](const std::function<void(GdkPixbuf*)>& set, GdkPixbuf* plain, int badgeSize) {
        if (!set || !plain) return;
        if (shownTotal <= 0) {
            set(plain);
            return;
        }
        if (!badge) return;
        GdkPixbuf* picture = badgedPicture(plain, badge, badgeSize);
        if (!picture) return;
        set(picture);
        g_object_unref(picture);
    };
    apply(targets_.setTrayPicture, targets_.trayLogo, 16);
    // The null test has to come before the width is read. An icon 48 wide gets a badge of 24,
    // placed at 23.
    if (targets_.windowIcon)
        apply(targets_.setWindowIcon, targets_.windowIcon, gdk_pixbuf_get_width(targets_.windowIcon) / 2);
    if (badge) g_object_unref(badge);

    if (targets_.sessionBus && !targets_.applicationUri.empty()) {
        GError* error = nullptr;
        // With no destination name the signal is a broadcast. The call takes over the floating
        // parameters, so they are not released here.
        if (!g_dbus_connection_emit_signal(
                targets_.sessionBus, nullptr, LAUNCHER_OBJECT_PATH, LAUNCHER_ENTRY_INTERFACE, "Update",
                launcherUpdateParameters(targets_.applicationUri, shownTotal), &error)) {
            log::warn(TAG,
                      std::string("the launcher count did not go out: ") + (error ? error->message : ""));
            if (error) g_error_free(error);
        }
    }
}

}  // namespace veltra::host
