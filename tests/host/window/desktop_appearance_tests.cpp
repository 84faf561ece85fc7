// The desktop's light or dark preference: the portal's values and GTK's settings read as a theme,
// and followed live from a stand-in settings portal (tests/support/settings_portal.py) on a private
// session bus, or from GTK's settings where there is no portal.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/window/desktop_appearance.hpp"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// Checks how portal values and GTK settings are read as a light or dark theme, then follows live
// changes to both. The live tests start a settings portal as a child process and steer it through
// files placed next to its log. Changes arrive over D-Bus, so waitFor has to keep running the
// default main context while it polls, or no callback would be delivered. Each reported change is
// appended to one list, whose length and order the tests compare.
bool waitFor(const std::function<bool()>& done, int seconds = 10) {
    const gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
    return true;
}

TEST(DesktopTheme, PortalValuesOfEveryShape) {
    struct Case {
        const char* what;
        GVariant* value;
        std::optional<DesktopTheme> expected;
    };
    // The number may come bare or inside one or two variants, and must be unsigned: a signed 1 is
    // not read as dark. Unknown numbers count as no preference.
    const std::vector<Case> cases{
        {"dark", g_variant_new_uint32(1), DesktopTheme::Dark},
        {"light", g_variant_new_uint32(2), DesktopTheme::Light},
        {"no preference", g_variant_new_uint32(0), std::nullopt},
        {"a value from a later version", g_variant_new_uint32(7), std::nullopt},
        {"ReadOne's variant", g_variant_new_variant(g_variant_new_uint32(1)), DesktopTheme::Dark},
        {"Read's variant in a variant", g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(2))),
         DesktopTheme::Light},
        {"another type", g_variant_new_variant(g_variant_new_string("dark")), std::nullopt},
        {"a signed number", g_variant_new_int32(1), std::nullopt},
    };
    for (const Case& c : cases) {
        // New variants start with a floating reference. Sinking it makes the test the owner, so
        // the unref below frees the value.
        GVariant* value = g_variant_ref_sink(c.value);
        EXPECT_EQ(themeFromPortalValue(value), c.expected) << c.what;
        g_variant_unref(value);
    }
    EXPECT_EQ(themeFromPortalValue(nullptr), std::nullopt);
}

// Either the flag or a name ending in "-dark" or ":dark", in any case, means dark. The ending
// needs a name before it, so "-dark" alone is light, and so is "Darkness".
TEST(DesktopTheme, GtkPreferenceAndThemeNames) {
    struct Case {
        bool preferDark;
        const char* name;
        DesktopTheme expected;
    };
    for (const Case& c :
         {Case{false, "Adwaita", DesktopTheme::Light}, Case{true, "Adwaita", DesktopTheme::Dark},
          Case{false, "Adwaita-dark", DesktopTheme::Dark}, Case{false, "Arc-Dark", DesktopTheme::Dark},
          Case{false, "Adwaita:dark", DesktopTheme::Dark}, Case{false, "Darkness", DesktopTheme::Light},
          Case{false, "", DesktopTheme::Light}, Case{false, "-dark", DesktopTheme::Light}}) {
        EXPECT_EQ(themeFromGtk(c.preferDark, c.name), c.expected) << c.name << " " << c.preferDark;
    }
}

class DesktopAppearanceLive : public ::testing::Test {
protected:
    // The checking form of the initialiser returns false without a display instead of ending the
    // program.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
    void SetUp() override {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(bus) << "run under dbus-run-session";
        // This object belongs to GTK and is shared by the whole process. It is therefore not
        // released in TearDown, and its two properties are reset here so that one test's values do
        // not reach the next.
        gtk = gtk_settings_get_default();
        g_object_set(gtk, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita", nullptr);
    }
    void TearDown() override {
        // Not every test starts a portal, and signalling -1 would reach every process the user may
        // signal.
        if (portal > 0) {
            kill(portal, SIGTERM);
            waitpid(portal, nullptr, 0);
        }
        for (const auto& path :
             {log, fs::path(log.string() + ".commands"), fs::path(log.string() + ".ready")})
            fs::remove(path);
        if (bus) g_object_unref(bus);
    }

    void startPortal(int scheme) {
        // A marker left from an earlier start would end the wait below before the new portal is
        // ready.
        fs::remove(log.string() + ".ready");
        portal = fork();
        if (portal == 0) {
            const std::string script = std::string(VELTRA_SOURCE_DIR) + "/tests/support/settings_portal.py";
            execl("/usr/bin/python3", "python3", script.c_str(), log.c_str(), std::to_string(scheme).c_str(),
                  nullptr);
            _exit(127);
        }
        ASSERT_TRUE(waitFor([this] { return fs::exists(log.string() + ".ready"); })) << "no portal";
    }
    void tellPortal(int scheme) const {
        // Appends a line, so earlier commands stay in the file. The temporary stream is closed at
        // the end of the statement, which flushes the command.
        std::ofstream(log.string() + ".commands", std::ios::app) << "color-scheme " << scheme << "\n";
    }

    GDBusConnection* bus = nullptr;
    GtkSettings* gtk = nullptr;
    pid_t portal = -1;
    fs::path log = fs::temp_directory_path() / ("veltra-portal-" + std::to_string(getpid()));
    std::vector<DesktopTheme> told;
};

TEST_F(DesktopAppearanceLive, ThePortalDecidesAndIsFollowed) {
    startPortal(1);
    DesktopAppearance appearance(bus, gtk, [this](DesktopTheme theme) { told.push_back(theme); });
    EXPECT_EQ(appearance.theme(), DesktopTheme::Dark);

    tellPortal(2);
    ASSERT_TRUE(waitFor([this] { return told.size() == 1; }));
    EXPECT_EQ(told.back(), DesktopTheme::Light);
    // The same value again is no change; the portal's preference holds over GTK's.
    tellPortal(2);
    g_object_set(gtk, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // Silence cannot be waited for, so a real change is sent last. Once it arrives, a list of
    // exactly Light and Dark shows that the repeated value and the GTK change reported nothing.
    tellPortal(1);
    ASSERT_TRUE(waitFor([this] { return told.size() == 2; }));
    EXPECT_EQ(told, (std::vector<DesktopTheme>{DesktopTheme::Light, DesktopTheme::Dark}));
    // No preference hands over to GTK's.
    g_object_set(gtk, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    tellPortal(0);
    ASSERT_TRUE(waitFor([this] { return told.size() == 3; }));
    EXPECT_EQ(told.back(), DesktopTheme::Light);
}

TEST_F(DesktopAppearanceLive, WithoutAPortalGtkDecidesAndIsFollowed) {
    DesktopAppearance appearance(bus, gtk, [this](DesktopTheme theme) { told.push_back(theme); });
    EXPECT_EQ(appearance.theme(), DesktopTheme::Light);
    g_object_set(gtk, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // No waiting is needed: GTK's property notifications run inside g_object_set.
    EXPECT_EQ(told, std::vector<DesktopTheme>{DesktopTheme::Dark});
    // Both properties change in one call, and notifications are held back until both are set. The
    // theme goes from dark by flag to dark by name with no light step between, so nothing is
    // reported.
    g_object_set(gtk, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita-dark", nullptr);
    EXPECT_EQ(told, std::vector<DesktopTheme>{DesktopTheme::Dark});
    g_object_set(gtk, "gtk-theme-name", "Adwaita", nullptr);
    EXPECT_EQ(told, (std::vector<DesktopTheme>{DesktopTheme::Dark, DesktopTheme::Light}));
}

}  // namespace
}  // namespace veltra::host
