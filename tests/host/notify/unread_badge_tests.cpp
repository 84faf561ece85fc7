// The unread total on the desktop: the tray icon's picture read back from a real status icon,
// the window icon, and the launcher count as docks receive it on the session bus. Runs under a
// private X server and D-Bus session (see CMakeLists.txt).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "host/notify/tray.hpp"
#include "host/notify/unread_badge.hpp"
#include "host/window/asset_bundle.hpp"

namespace veltra::host {
namespace {

// Hands the caller a reference to release. It also serves as the `badges` callback of the targets,
// so the tests and the badge code draw on the same pictures.
GdkPixbuf* badgeFor(int index) {
    return decodeBundledPicture(badgeImages(),
                                std::string("badge-").append(std::to_string(index)).append(".png"));
}

struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

// Reads one pixel and reports alpha 255 for a picture without an alpha channel, so RGB and RGBA
// pictures can be compared. The coordinates are not checked and must lie inside the picture.
Pixel pixelAt(GdkPixbuf* picture, int x, int y) {
    const int channels = gdk_pixbuf_get_n_channels(picture);
    // Rows may be padded, so a row is found by the row stride and not by width times channels.
    const guchar* row = gdk_pixbuf_read_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture);
    const guchar* p = row + x * channels;
    return {p[0], p[1], p[2], channels == 4 ? p[3] : 255};
}

bool samePixels(GdkPixbuf* a, GdkPixbuf* b) {
    // Comparing the sizes first keeps the loops from reading outside `b`.
    if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
        gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b))
        return false;
    for (int y = 0; y < gdk_pixbuf_get_height(a); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(a); ++x)
            if (!(pixelAt(a, x, y) == pixelAt(b, x, y))) return false;
    return true;
}

// A range instead of an exact colour, because scaling and blending shift the values a little.
// White fails on its red of 255, and a mostly transparent pixel fails on alpha.
bool nearlyCyan(Pixel p) {
    return p.r < 40 && p.g > 200 && p.b > 220 && p.a > 200;
}

class UnreadBadgeOnTheDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    // The order matters: the tray exists before the badge that feeds it, and the signal
    // subscription is in place before any total is shown, so no update is missed.
    void SetUp() override {
        logo = decodeBundledPicture(hostResources(), "tray-32.png");
        windowIcon = decodeBundledPicture(hostResources(), "window-icon-128.png");
        ASSERT_TRUE(logo && windowIcon);
        tray = createStatusIconTray(logo, "Veltra", TrayActions{[] {}, [] {}});
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(bus) << "no session bus";
        // The null sender and object path match any, so only the interface and the signal name
        // select. The callback runs only while the main context iterates, which in these tests
        // happens in settle().
        subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, LAUNCHER_ENTRY_INTERFACE, "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer self) {
                auto* test = static_cast<UnreadBadgeOnTheDesktop*>(self);
                const gchar* uri = nullptr;
                GVariant* properties = nullptr;
                // `uri` is borrowed from `parameters` and is copied into a std::string below,
                // while `properties` is a new reference that must be released.
                g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
                // These values stay when a property is absent or has another type, so a missing
                // count is recorded as -1 and not mistaken for 0.
                gint64 count = -1;
                gboolean visible = FALSE;
                g_variant_lookup(properties, "count", "x", &count);
                g_variant_lookup(properties, "count-visible", "b", &visible);
                test->launcher.push_back({uri, count, visible != FALSE});
                g_variant_unref(properties);
            },
            this, nullptr);

        UnreadBadgeTargets targets;
        targets.setTrayPicture = [this](GdkPixbuf* picture) { tray->setPicture(picture); };
        // Keeps a reference of its own to the latest picture, so that the test can read it after
        // the call returns. TearDown releases the last one.
        targets.setWindowIcon = [this](GdkPixbuf* picture) {
            if (windowShown) g_object_unref(windowShown);
            windowShown = GDK_PIXBUF(g_object_ref(picture));
        };
        targets.trayLogo = logo;
        targets.windowIcon = windowIcon;
        targets.badges = badgeFor;
        targets.sessionBus = bus;
        targets.applicationUri = "application://test.desktop";
        badge.emplace(targets);
    }

    // The badge goes first because its targets call into the tray and use the pictures and the
    // bus. The subscription ends before the fixture is gone, since its callback receives `this`.
    // The null checks cover a SetUp that stopped early.
    void TearDown() override {
        badge.reset();
        tray.reset();
        if (bus) {
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            g_object_unref(bus);
        }
        for (GdkPixbuf* p : {logo, windowIcon, windowShown})
            if (p) g_object_unref(p);
    }

    // Lets the bus deliver what was sent.
    void settle() {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        for (int i = 0; i < 50; ++i) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(2000);
        }
    }

    struct LauncherUpdate {
        std::string uri;
        gint64 count;
        bool visible;
    };

    GdkPixbuf* logo = nullptr;
    GdkPixbuf* windowIcon = nullptr;
    GdkPixbuf* windowShown = nullptr;
    std::unique_ptr<Tray> tray;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    std::vector<LauncherUpdate> launcher;
    // Optional, because the badge can be built only once SetUp has filled in its targets, and so
    // that TearDown can destroy it ahead of the tray.
    std::optional<UnreadBadge> badge;
};

TEST_F(UnreadBadgeOnTheDesktop, TheTrayWindowIconAndLauncherFollowTheTotal) {
    badge->show(5);
    settle();
    GdkPixbuf* shown = tray->picture();
    ASSERT_TRUE(shown);
    EXPECT_EQ(gdk_pixbuf_get_width(shown), 32);
    // The badge sits in the bottom-right corner, 16 x 16 from (15, 15), one pixel of margin.
    EXPECT_TRUE(nearlyCyan(pixelAt(shown, 23, 17))) << "top of the badge's disc";
    EXPECT_EQ(pixelAt(shown, 3, 3), pixelAt(logo, 3, 3)) << "the logo elsewhere is untouched";
    EXPECT_FALSE(samePixels(shown, logo));
    ASSERT_TRUE(windowShown);
    EXPECT_TRUE(nearlyCyan(pixelAt(windowShown, 95, 66)));
    // Fatal on mismatch, since the next lines index into the vector.
    ASSERT_EQ(launcher.size(), 1U);
    EXPECT_EQ(launcher[0].uri, "application://test.desktop");
    EXPECT_EQ(launcher[0].count, 5);
    EXPECT_TRUE(launcher[0].visible);

    // The same total again changes nothing and sends nothing.
    badge->show(5);
    settle();
    EXPECT_EQ(launcher.size(), 1U);

    // 0 and negative totals show the plain pictures and hide the count.
    badge->show(-3);
    settle();
    EXPECT_TRUE(samePixels(tray->picture(), logo));
    EXPECT_TRUE(samePixels(windowShown, windowIcon));
    ASSERT_EQ(launcher.size(), 2U);
    // The negative total is sent as 0, not as -3.
    EXPECT_EQ(launcher[1].count, 0);
    EXPECT_FALSE(launcher[1].visible);
}

TEST_F(UnreadBadgeOnTheDesktop, NinetyNineAndMoreShowNinetyNine) {
    badge->show(99);
    // A copy, so that the later totals cannot change what they are compared with.
    GdkPixbuf* at99 = gdk_pixbuf_copy(tray->picture());
    badge->show(250);
    EXPECT_TRUE(samePixels(tray->picture(), at99));
    badge->show(7);
    EXPECT_FALSE(samePixels(tray->picture(), at99));
    g_object_unref(at99);
    settle();
    // One update for each of 99, 250 and 7. Going from 99 to 250 leaves the tray picture as it was
    // but still sends an update, because the total itself has changed.
    ASSERT_EQ(launcher.size(), 3U);
    EXPECT_EQ(launcher[1].count, 250) << "the launcher shows the real count";
}

TEST(BadgePictures, EveryCountDecodesAsSixtyFourSquare) {
    for (int index = 0; index < BADGE_IMAGE_COUNT; ++index) {
        GdkPixbuf* picture = badgeFor(index);
        ASSERT_TRUE(picture) << index;
        EXPECT_EQ(gdk_pixbuf_get_width(picture), 64) << index;
        EXPECT_EQ(gdk_pixbuf_get_height(picture), 64) << index;
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(picture)) << index;
        g_object_unref(picture);
    }
    // Negative totals clamp to index 0 and totals above 99 to 99, so 250 gives 99.
    const std::vector<std::pair<long long, int>> indexes{{-3, 0}, {0, 0}, {1, 1}, {99, 99}, {250, 99}};
    for (const auto& [total, index] : indexes) EXPECT_EQ(badgeIndexFor(total), index) << total;
}

// A 16-pixel badge is larger than the 8 x 8 picture. In the other two calls a size of 4 would fit,
// so the null argument alone causes the refusal. The result is null each time, so there is nothing
// to release.
TEST(BadgePictures, CompositingRefusesWhatDoesNotFit) {
    GdkPixbuf* small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 8, 8);
    GdkPixbuf* badge = badgeFor(3);
    EXPECT_EQ(badgedPicture(small, badge, 16), nullptr);
    EXPECT_EQ(badgedPicture(nullptr, badge, 4), nullptr);
    EXPECT_EQ(badgedPicture(small, nullptr, 4), nullptr);
    g_object_unref(small);
    g_object_unref(badge);
}

}  // namespace
}  // namespace veltra::host
