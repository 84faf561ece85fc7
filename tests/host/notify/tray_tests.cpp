// The tray icon on a private X server and D-Bus session: a StatusNotifierItem read by a stand-in
// watcher and panel (tests/support/status_notifier_watcher.py), the XEmbed icon where no watcher
// is on the bus, and the item's pixmaps.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/notify/status_notifier_item.hpp"
#include "host/notify/tray.hpp"
#include "host/notify/unread_badge.hpp"
#include "host/window/asset_bundle.hpp"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Polls `done` until it holds or the deadline passes, and runs the default main context between
// polls, because D-Bus replies and signals reach the tray and the test only while that context
// iterates. The condition is tested first, so one that already holds returns true without running
// anything.
bool waitFor(const std::function<bool()>& done, int seconds = 10) {
    const gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        // Drains every source that is ready without blocking: FALSE makes the call return at once
        // when nothing is pending, so the deadline is still looked at about every 10 ms.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
    return true;
}

// The stand-in watcher as a child process, and what it logged.
class StandInWatcher {
public:
    // The process id keeps the log of one test run apart from another's. Two watchers in the same
    // process would share the three files, so only one may exist at a time.
    StandInWatcher()
        : log_(fs::temp_directory_path() / ("veltra-watcher-" + std::to_string(getpid()) + ".jsonl")) {
        // Old files go before the fork. A leftover ready file would end the wait below before the
        // new child is up, and old log lines would be counted as this run's.
        for (const auto& path : {log_, commands(), ready()}) fs::remove(path);
        pid_ = fork();
        if (pid_ == 0) {
            const std::string script =
                std::string(VELTRA_SOURCE_DIR) + "/tests/support/status_notifier_watcher.py";
            execl("/usr/bin/python3", "python3", script.c_str(), log_.c_str(), nullptr);
            // Reached only when execl fails. _exit ends the child without running the exit
            // handlers or flushing the stdio buffers it inherited from the test process.
            _exit(127);
        }
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor. The test goes on after a failure here.
        EXPECT_TRUE(waitFor([this] { return fs::exists(ready()); })) << "the watcher did not start";
    }
    ~StandInWatcher() {
        kill(pid_, SIGTERM);
        // Reaps the child and blocks until it has ended, so the files are removed only when it can
        // no longer write to them.
        waitpid(pid_, nullptr, 0);
        for (const auto& path : {log_, commands(), ready()}) fs::remove(path);
    }

    // Reads the whole log again on each call and returns the matching entries in the order
    // written: front() is the oldest and back() the newest. A line caught half written parses to a
    // discarded value instead of throwing, fails is_object() and is picked up by a later poll.
    std::vector<json> entries(const std::string& kind) const {
        std::vector<json> found;
        std::ifstream lines(log_);
        for (std::string line; std::getline(lines, line);) {
            auto entry = json::parse(line, nullptr, false);
            if (entry.is_object() && entry.value("kind", "") == kind) found.push_back(entry);
        }
        return found;
    }
    // Appends one line. The temporary stream closes at the end of the statement, so the command is
    // on disk when the call returns.
    void command(const std::string& line) const { std::ofstream(commands(), std::ios::app) << line << "\n"; }

private:
    fs::path commands() const { return log_.string() + ".commands"; }
    fs::path ready() const { return log_.string() + ".ready"; }
    fs::path log_;
    pid_t pid_ = -1;
};

class TrayOnTheDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(bus) << "run under dbus-run-session";
        logo = decodeBundledPicture(hostResources(), "tray-32.png");
        ASSERT_TRUE(logo);
    }
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so either pointer may still be
    // null here.
    void TearDown() override {
        if (logo) g_object_unref(logo);
        if (bus) g_object_unref(bus);
    }

    // The two actions capture the fixture and only count their calls. The returned tray must
    // therefore be destroyed before the fixture, which holds for a local variable in a test body.
    std::unique_ptr<Tray> makeTray() {
        return createTray(logo, "org.example.Veltra", "Veltra",
                          TrayActions{[this] { ++shown; }, [this] { ++quits; }}, bus);
    }

    GDBusConnection* bus = nullptr;
    GdkPixbuf* logo = nullptr;
    int shown = 0;
    int quits = 0;
};

TEST_F(TrayOnTheDesktop, WithoutAWatcherTheXEmbedIconStandsIn) {
    auto tray = makeTray();
    ASSERT_TRUE(tray);
    EXPECT_STREQ(tray->kind(), "XEmbed");
    // No notification area on this display either: the window must not hide.
    EXPECT_FALSE(tray->reachable());
}

TEST_F(TrayOnTheDesktop, TheItemRegistersOffersItsMenuAndShowsTheBadge) {
    // The watcher starts before the tray is made, because the kind of tray depends on a watcher
    // being on the bus. Destruction runs the other way round, so the tray goes while the watcher
    // still runs.
    StandInWatcher watcher;
    auto tray = makeTray();
    ASSERT_TRUE(tray);
    ASSERT_STREQ(tray->kind(), "StatusNotifierItem");
    EXPECT_TRUE(tray->reachable());

    ASSERT_TRUE(waitFor([&] { return !watcher.entries("item").empty(); })) << "the panel never read the item";
    const json item = watcher.entries("item").front();
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the service name starts with this prefix.
    EXPECT_EQ(watcher.entries("registered")
                  .front()["service"]
                  .get<std::string>()
                  .rfind("org.kde.StatusNotifierItem-", 0),
              0u);
    EXPECT_EQ(item["id"], "org.example.Veltra");
    EXPECT_EQ(item["title"], "Veltra");
    EXPECT_EQ(item["tooltip"], "Veltra");
    EXPECT_EQ(item["category"], "Communications");
    EXPECT_EQ(item["itemIsMenu"], false);
    EXPECT_EQ(item["menu"], json({"Show Veltra", "Quit Veltra"}));
    EXPECT_EQ(item["width"], 32);
    EXPECT_EQ(item["bytes"], 32 * 32 * 4);

    // The menu's entries and a click on the icon itself.
    struct Case {
        const char* command;
        int shown;
        int quits;
    };
    // The expected counts are running totals, not per step: the menu entry brings `shown` to 1,
    // the click to 2, and quitting leaves it at 2 while `quits` becomes 1. Comparing both counters
    // also catches a command that triggers the wrong action.
    for (const Case& step :
         {Case{"menu Show Veltra", 1, 0}, Case{"activate", 2, 0}, Case{"menu Quit Veltra", 2, 1}}) {
        watcher.command(step.command);
        EXPECT_TRUE(waitFor([&] { return shown == step.shown && quits == step.quits; })) << step.command;
    }

    // The unread badge goes out as the icon, and the plain logo comes back at zero.
    UnreadBadgeTargets targets;
    targets.setTrayPicture = [&tray](GdkPixbuf* picture) { tray->setPicture(picture); };
    targets.trayLogo = logo;
    targets.badges = [](int index) {
        return decodeBundledPicture(badgeImages(), "badge-" + std::to_string(index) + ".png");
    };
    // Declared after `tray`, so it is destroyed first. Its setter holds a reference to that local
    // variable.
    UnreadBadge badge(targets);
    badge.show(3);
    // Waits for the first icon entry before going on to zero, so the two changes are logged as
    // separate entries.
    ASSERT_TRUE(waitFor([&] { return watcher.entries("icon").size() == 1; })) << "no NewIcon";
    // The badge's cyan circle, 16 x 16 in the corner.
    EXPECT_GT(watcher.entries("icon").back()["cyan"].get<int>(), item["cyan"].get<int>() + 100);
    EXPECT_NE(watcher.entries("icon").back()["digest"], item["digest"]);
    badge.show(0);
    ASSERT_TRUE(waitFor([&] { return watcher.entries("icon").size() == 2; }));
    // The same digest as the item first read shows that the original logo is back, not merely a
    // picture without a badge.
    EXPECT_EQ(watcher.entries("icon").back()["digest"], item["digest"]);
}

TEST_F(TrayOnTheDesktop, TheItemRegistersAgainWhenThePanelComesBack) {
    StandInWatcher watcher;
    auto tray = makeTray();
    ASSERT_TRUE(tray);
    ASSERT_TRUE(waitFor([&] { return watcher.entries("registered").size() == 1; }));

    // The loss has to be noticed before the panel returns, hence a wait after each command. The
    // log is never cleared, so the second registration shows up as a total of two.
    watcher.command("leave");
    EXPECT_TRUE(waitFor([&] { return !tray->reachable(); })) << "still counted on a panel that left";
    watcher.command("return");
    EXPECT_TRUE(waitFor([&] { return watcher.entries("registered").size() == 2; })) << "not registered again";
    EXPECT_TRUE(waitFor([&] { return tray->reachable(); }));
}

// Takes a 2 x 1 picture through the conversion with and without alpha. RGBA 10, 20, 30, 40 must
// come out as 40, 10, 20, 30, and RGB 10, 20, 30 gets the opaque alpha 255 in front.
TEST(StatusNotifierPixmaps, AreArgbInNetworkOrderWithOpaqueRgb) {
    struct Case {
        bool alpha;
        std::vector<guchar> pixel;
        std::vector<guchar> expected;
    };
    for (const Case& c :
         {Case{true, {10, 20, 30, 40}, {40, 10, 20, 30}}, Case{false, {10, 20, 30}, {255, 10, 20, 30}}}) {
        GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, c.alpha, 8, 2, 1);
        const int channels = gdk_pixbuf_get_n_channels(picture);
        guchar* pixels = gdk_pixbuf_get_pixels(picture);
        // With a single row the row stride plays no part, so the offset is just x times the
        // channel count.
        for (int x = 0; x < 2; ++x)
            for (int i = 0; i < channels; ++i)
                pixels[x * channels + i] = c.pixel[static_cast<std::size_t>(i)];
        // ref_sink turns a floating reference into one the test owns and must release.
        GVariant* value = g_variant_ref_sink(statusNotifierPixmaps(picture));
        ASSERT_EQ(g_variant_n_children(value), 1u);
        gint32 width = 0;
        gint32 height = 0;
        GVariant* bytes = nullptr;
        // The @ in the format hands back the byte array as a new GVariant reference, released
        // below. `data` points into it and is valid only until then.
        g_variant_get_child(value, 0, "(ii@ay)", &width, &height, &bytes);
        gsize size = 0;
        const auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &size, 1));
        EXPECT_EQ(width, 2);
        EXPECT_EQ(height, 1);
        // Two pixels of four bytes. This is fatal on mismatch because the checks below read all
        // eight bytes.
        ASSERT_EQ(size, 8u);
        EXPECT_EQ(std::vector<guchar>(data, data + 4), c.expected) << "alpha " << c.alpha;
        EXPECT_EQ(std::vector<guchar>(data + 4, data + 8), c.expected);
        g_variant_unref(bytes);
        g_variant_unref(value);
        g_object_unref(picture);
    }
    // No picture gives an empty array, not a null variant.
    GVariant* none = g_variant_ref_sink(statusNotifierPixmaps(nullptr));
    EXPECT_EQ(g_variant_n_children(none), 0u);
    g_variant_unref(none);
}

}  // namespace
}  // namespace veltra::host
