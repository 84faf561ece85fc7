/*
 * Installs a package file by talking to PackageKit over D-Bus without blocking the caller. With a
 * bus, install creates a Run on the heap that travels as user data through CreateTransaction, the
 * signal subscription, SetHints and InstallFiles, until a Finished signal or a failed reply ends
 * it in finish. The Run holds its own bus reference, so destroying the PackageInstaller does not
 * cancel an installation; it only clears the shared flag that lets the callback run. That flag is
 * a plain bool, so the installer and the callbacks belong on one thread.
 */
#include "host/update/package_installer.hpp"

#include "common/log.hpp"

namespace veltra::host {

namespace {

// Used twice: as the bus name, and as the interface that has CreateTransaction.
constexpr const char* SERVICE = "org.freedesktop.PackageKit";
constexpr const char* SERVICE_PATH = "/org/freedesktop/PackageKit";
constexpr const char* TRANSACTION_INTERFACE = "org.freedesktop.PackageKit.Transaction";
constexpr guint32 EXIT_SUCCESS_CODE = 1;  // PkExitEnum "success"
constexpr guint32 EXIT_CANCELLED_CODE = 3;

// Picks out the errors where the service is missing or cannot be started, which become
// NoInstaller; other errors, such as a timeout, become Failed.
bool meansNoService(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED);
}

std::string messageOf(const GError* error) {
    if (error == nullptr) return "unknown error";
    gchar* remote = g_dbus_error_get_remote_error(error);
    std::string text = error->message;
    // Null when the error did not come over the bus; its message then has no prefix to cut.
    if (remote != nullptr) {
        // The message repeats the remote error's name in front; keep the readable part.
        const std::string prefix = std::string("GDBus.Error:") + remote + ": ";
        // "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: not allowed" becomes "not
        // allowed".
        if (text.starts_with(prefix)) text = text.substr(prefix.size());
        g_free(remote);
    }
    return text;
}

}  // namespace

struct PackageInstaller::Run {
    GDBusConnection* bus = nullptr;
    std::shared_ptr<bool> alive;
    std::string package;
    std::function<void(InstallOutcome)> done;
    std::string transaction;
    // Stays 0 until the transaction path is known, so a Run that fails earlier has nothing to
    // unsubscribe.
    guint subscription = 0;
    // Kept from ErrorCode until Finished arrives, because only Finished ends the run.
    std::string errorDetails;
    bool finished = false;

    ~Run() {
        if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_object_unref(bus);
    }

    static void finish(Run* run, InstallOutcome outcome) {
        // The Run outlives this call until the idle turn, and a signal or reply may still arrive
        // meanwhile: the first outcome wins, later ones are dropped.
        if (run->finished) return;
        run->finished = true;
        if (*run->alive) run->done(std::move(outcome));
        // Freed on an idle turn: this may run inside the signal callback of its own subscription.
        g_idle_add(
            [](gpointer data) -> gboolean {
                delete static_cast<Run*>(data);
                return G_SOURCE_REMOVE;
            },
            run);
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                         GVariant* parameters, gpointer data) {
        auto* run = static_cast<Run*>(data);
        if (run->finished) return;
        // The type is tested first because g_variant_get needs a format that matches the value.
        if (g_strcmp0(signal, "ErrorCode") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 code = 0;
            const gchar* details = nullptr;
            g_variant_get(parameters, "(u&s)", &code, &details);
            // "&s" lends a pointer into the signal's parameters, so the text is copied to survive
            // this callback.
            run->errorDetails = details != nullptr ? details : "";
            log::warn("updater", "the package service reported error " + std::to_string(code));
        } else if (g_strcmp0(signal, "Finished") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 exit = 0;
            guint32 runtime = 0;
            g_variant_get(parameters, "(uu)", &exit, &runtime);
            if (exit == EXIT_SUCCESS_CODE) {
                finish(run, {InstallOutcome::Kind::Installed, {}});
            } else if (exit == EXIT_CANCELLED_CODE) {
                finish(run, {InstallOutcome::Kind::Failed, "the installation was cancelled"});
            } else {
                std::string text = "the system's package service could not install it";
                if (!run->errorDetails.empty()) text.append(": ").append(run->errorDetails);
                finish(run, {InstallOutcome::Kind::Failed, text});
            }
        }
    }

    static void onInstallCalled(GObject* source, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<Run*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
            g_variant_unref(reply);
            return;  // the outcome comes with "Finished"
        }
        finish(run, {InstallOutcome::Kind::Failed,
                     "the system's package service refused it: " + messageOf(error)});
        g_error_free(error);
    }

    static void onTransactionCreated(GObject* source, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<Run*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
            if (meansNoService(error)) {
                finish(run, {InstallOutcome::Kind::NoInstaller, {}});
            } else {
                finish(run, {InstallOutcome::Kind::Failed,
                             "the system's package service did not answer: " + messageOf(error)});
            }
            g_error_free(error);
            return;
        }
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        // The path points into the reply and must be copied before the unref.
        run->transaction = path;
        g_variant_unref(reply);

        // Subscribed before InstallFiles is sent, so that even a quick Finished is not missed. No
        // signal name is given, so the transaction's other signals arrive too and onSignal ignores
        // them.
        run->subscription = g_dbus_connection_signal_subscribe(
            run->bus, nullptr, TRANSACTION_INTERFACE, nullptr, run->transaction.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, onSignal, run, nullptr);
        // Let the system ask the user for consent (its authentication agent, not this program).
        const gchar* hints[] = {"interactive=true", nullptr};
        // Sent ahead of InstallFiles on the same connection, which keeps the order. There is no
        // callback, so a rejected hint does not stop the installation.
        g_dbus_connection_call(run->bus, SERVICE, run->transaction.c_str(), TRANSACTION_INTERFACE, "SetHints",
                               g_variant_new("(^as)", hints), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
        const gchar* files[] = {run->package.c_str(), nullptr};
        // G_MAXINT turns the timeout off, since the user may take long to give consent. The cast
        // matters because "t" reads a 64-bit value from the variable arguments.
        g_dbus_connection_call(run->bus, SERVICE, run->transaction.c_str(), TRANSACTION_INTERFACE,
                               "InstallFiles", g_variant_new("(t^as)", static_cast<guint64>(0), files),
                               nullptr, G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, G_MAXINT, nullptr,
                               onInstallCalled, run);
    }
};

PackageInstaller::PackageInstaller(GDBusConnection* bus)
    : bus_(bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      alive_(std::make_shared<bool>(true)) {}

PackageInstaller::~PackageInstaller() {
    *alive_ = false;
    if (bus_ != nullptr) g_object_unref(bus_);
}

void PackageInstaller::install(const std::filesystem::path& package,
                               std::function<void(InstallOutcome)> done) {
    // Without a bus, `done` runs before install returns; with one, it runs from a later callback.
    if (bus_ == nullptr) {
        done({InstallOutcome::Kind::NoInstaller, {}});
        return;
    }
    auto* run = new Run;
    run->bus = G_DBUS_CONNECTION(g_object_ref(bus_));
    run->alive = alive_;
    run->package = package.string();
    run->done = std::move(done);
    // Given the reply type "(o)", GLib turns a reply of another shape into an error, so
    // onTransactionCreated can unpack the path without a check of its own. The wait is at most 30
    // seconds.
    g_dbus_connection_call(bus_, SERVICE, SERVICE_PATH, SERVICE, "CreateTransaction", nullptr,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
                           Run::onTransactionCreated, run);
}

}  // namespace veltra::host
