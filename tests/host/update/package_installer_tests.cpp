// Handing a verified package to the system's package service over D-Bus: against a stand-in for
// the service (tests/support/fake_packagekit.py) on a private session bus, and with no service.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "host/update/package_installer.hpp"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;

InstallOutcome installAndWait(PackageInstaller& installer, const fs::path& package) {
    std::optional<InstallOutcome> outcome;
    installer.install(package, [&outcome](InstallOutcome result) { outcome = std::move(result); });
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!outcome && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(outcome) << "no outcome";
    // On a timeout the failure is already recorded, and a default outcome lets the caller go on to
    // its own checks.
    return outcome.value_or(InstallOutcome{});
}

// Asks the bus daemon itself, so the question does not start the service. A failed call counts as
// "no owner", which makes the polling loop try again.
bool nameHasOwner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

TEST(PackageInstaller, HandsTheFileToThePackageServiceAndReportsItsOutcome) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr) << "run under dbus-run-session";
    PackageInstaller installer(bus);

    // No package service on this bus: the user is to install it by hand.
    EXPECT_EQ(installAndWait(installer, "/tmp/veltra_0.9.0_amd64.deb").kind,
              InstallOutcome::Kind::NoInstaller);

    const fs::path log =
        fs::temp_directory_path() / ("veltra-packagekit-" + std::to_string(getpid()) + ".log");
    fs::remove(log);
    const pid_t service = fork();
    if (service == 0) {
        const std::string script = std::string(VELTRA_SOURCE_DIR) + "/tests/support/fake_packagekit.py";
        execl("/usr/bin/python3", "python3", script.c_str(), log.c_str(), nullptr);
        // Reached only if execl fails. _exit ends the child without running the exit handlers it
        // inherited from the test program.
        _exit(127);
    }
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!nameHasOwner(bus, "org.freedesktop.PackageKit") && g_get_monotonic_time() < deadline)
        g_usleep(50000);

    const auto installed = installAndWait(installer, "/tmp/cache/veltra_0.9.0_amd64.deb");
    EXPECT_EQ(installed.kind, InstallOutcome::Kind::Installed) << installed.error;

    const auto refused = installAndWait(installer, "/tmp/cache/refused_0.9.0_amd64.deb");
    EXPECT_EQ(refused.kind, InstallOutcome::Kind::Failed);
    EXPECT_EQ(refused.error,
              "the system's package service could not install it: "
              "Dependency resolution failed: libfoo is missing");

    // Exactly the verified file, without "only trusted" (a local package carries no repository
    // signature), and the system may ask the user.
    std::ifstream lines(log);
    std::string line;
    // The accepted package was requested first, so its call is expected on the first line and the
    // refused one is not looked at here.
    std::getline(lines, line);
    const auto call = nlohmann::json::parse(line, nullptr, false);
    EXPECT_EQ(call.value("files", nlohmann::json()), nlohmann::json({"/tmp/cache/veltra_0.9.0_amd64.deb"}));
    EXPECT_EQ(call.value("flags", -1), 0);
    EXPECT_EQ(call.value("hints", nlohmann::json()), nlohmann::json({"interactive=true"}));

    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);
    fs::remove(log);
    g_object_unref(bus);
}

TEST(PackageInstaller, WithoutABusThereIsNoInstaller) {
    PackageInstaller installer(nullptr);
    EXPECT_EQ(installAndWait(installer, "/tmp/x.deb").kind, InstallOutcome::Kind::NoInstaller);
}

}  // namespace
}  // namespace veltra::host
