#include "host/app/application.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/secrets.hpp"
#include "host/app/autostart.hpp"
#include "host/app/instance_channel.hpp"
#include "host/app/settings_store.hpp"
#include "host/app/start_options.hpp"
#include "host/app/xmpp_uri.hpp"
#include "host/bridge/client_bridge.hpp"
#include "host/commands/contract.hpp"
#include "host/commands/dispatcher.hpp"
#include "host/commands/host_commands.hpp"
#include "host/commands/permissions.hpp"
#include "host/commands/pgp_commands.hpp"
#include "host/commands/worker_pool.hpp"
#include "host/config.hpp"
#include "host/credentials/secret_credential_store.hpp"
#include "host/notify/desktop_notifier.hpp"
#include "host/notify/notification_bridge.hpp"
#include "host/notify/tray.hpp"
#include "host/notify/unread_badge.hpp"
#include "host/update/update_service.hpp"
#include "host/window/asset_server.hpp"
#include "host/window/desktop_appearance.hpp"
#include "host/window/link_opener.hpp"
#include "host/window/main_window.hpp"
#include "host/window/media_scheme.hpp"
#include "host/window/save_dialog.hpp"
#include "host/window/spelling.hpp"
#include "pgp/library_log.hpp"
#include "xmpp/jid.hpp"

namespace veltra::host {

namespace {

constexpr std::string_view TAG = "host";
constexpr int FATAL_EXIT_CODE = 101;

// The terminal's standard error as it was before librnp's lines were routed
// through a pipe: a message written just before exiting must not wait in that pipe.
int directErrorOutput = STDERR_FILENO;

[[noreturn]] void fatal(const std::string& message) {
    std::cerr.flush();
    const std::string line = message + "\n";
    if (write(directErrorOutput, line.data(), line.size()) < 0) {
        // Nowhere left to report it; the exit code still tells.
    }
    std::exit(FATAL_EXIT_CODE);
}

// librnp writes its diagnostics to standard error; route them into the log as
// "[pgp]" debug lines. Done before any thread exists. Sanitizer reports are written
// right before an abort and could be lost in the pipe, so those builds keep the raw stream.
void routeLibraryLog() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
    return;
#endif
#endif
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return;
    if (pgp::routeLibraryLogToProjectLog()) {
        directErrorOutput = saved;
    } else {
        close(saved);
    }
}

// What the program is built from, assembled once before anything starts.
struct ApplicationContext {
    std::string contentUrl;
    std::string origin;
    std::string contentSecurityPolicy;
    PermissionTable permissions;
};

ApplicationContext buildContext() {
    ApplicationContext context;
    context.origin = "http://localhost:" + std::to_string(config::ASSET_PORT);
    context.contentUrl = context.origin;
    std::string updateHost = originOf(config::UPDATE_ENDPOINT);
    if (auto scheme = updateHost.find("://"); scheme != std::string::npos)
        updateHost = updateHost.substr(scheme + 3);
    context.contentSecurityPolicy = contentSecurityPolicy({config::XMPP_DOMAIN, updateHost});
    if (!uiBundle().find("index.html")) throw Error("the interface bundle has no index.html");
    return context;
}

// The context is built on a helper thread with a generous stack, joined before going on.
ApplicationContext buildContextOnHelperThread() {
    struct Job {
        std::optional<ApplicationContext> context;
        std::string error;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024u * 1024u);
    pthread_t thread;
    auto body = [](void* raw) -> void* {
        auto* work = static_cast<Job*>(raw);
        try {
            work->context = buildContext();
        } catch (const std::exception& e) {
            work->error = e.what();
        }
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, body, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context) fatal("[host] cannot build the application context: " + job.error);
    return std::move(*job.context);
}

GdkPixbuf* pixbufFromResource(std::string_view name) {
    return decodeBundledPicture(hostResources(), name);
}

GDBusConnection* installerBus() {
    GBusType type = G_BUS_TYPE_SYSTEM;
#ifdef VELTRA_AUTOMATION_MODE
    // The tests run a package service of their own on their private session bus.
    if (const char* value = std::getenv("VELTRA_TEST_INSTALLER_BUS");
        value != nullptr && std::strcmp(value, "session") == 0)
        type = G_BUS_TYPE_SESSION;
#endif
    return g_bus_get_sync(type, nullptr, nullptr);
}

class GlibTaskRunner : public TaskRunner {
public:
    void runInBackground(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
    void postToMain(std::function<void()> work) override {
        auto* boxed = new std::function<void()>(std::move(work));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
};

// Every command the page may call is registered, as the command table declares it.
void checkCommandContract(const Dispatcher& dispatcher) {
    const auto mismatches = contractMismatches(dispatcher);
    for (const auto& line : mismatches.lines()) log::error(TAG, line);
#ifdef VELTRA_AUTOMATION_MODE
    if (!mismatches.empty()) fatal("[host] the registered commands disagree with the command table");
#endif
}

// A second start hands its request to the running program of this installation; true when that
// one took it and this start is done.
bool handedToRunningInstance(const std::filesystem::path& socket, const StartOptions& options) {
    const std::string request = options.chatToOpen ? "open " + *options.chatToOpen : std::string("show");
    switch (handToRunningInstance(socket, request)) {
        case HandOff::Delivered:
            log::info(TAG, "handed over to the running Veltra");
            return true;
        case HandOff::Failed:
            log::warn(TAG, "a running Veltra did not take the request");
            return false;
        case HandOff::NoInstance:
            return false;
    }
    return false;
}

void startGtk() {
    g_set_prgname(config::APP_ID);
    g_set_application_name(config::PRODUCT_NAME);
    // WM_CLASS (instance and class) is the application id, as the desktop file's StartupWMClass.
    gdk_set_program_class(config::APP_ID);
    if (!gtk_init_check(nullptr, nullptr)) fatal("failed to build the application: cannot open the display");
}

PermissionTable pagePermissions() {
    PermissionTable permissions;
    permissions.addCapability(localhostRemoteCapability(config::ASSET_PORT));
    return permissions;
}

// The running program: the services in the order they start, each step one method.
// Started once and never destroyed: the program leaves through stopAndExit().
class Application {
public:
    Application(StartOptions options, std::filesystem::path configFolder, ApplicationContext context)
        : options_(std::move(options)),
          configFolder_(std::move(configFolder)),
          context_(std::move(context)),
          settings_(configFolder_ / "settings.json"),
          crypto_(WorkerPool::defaultSize()),
          dispatcher_(pagePermissions()) {}

    // The link opener, credential store, settings and workers are up (members); the database is
    // not opened here (the core opens it on first use); the asset server binds its port before
    // any window.
    void start(const std::filesystem::path& instanceSocket) {
        startAssetServer();
        listenForLaterStarts(instanceSocket);
        if (originOf(context_.contentUrl) != context_.origin) fatal("invalid localhost url");
        startCoreBridge();
        followDesktopAndSettings();
        buildWindow();
        startUpdates();
        window_->load();
        if (options_.chatToOpen) client_->openConversation(*options_.chatToOpen);
        buildTray();
        startNotificationsAndBadge();
        checkCommandContract(dispatcher_);
        stopOnSignals();
    }

    [[noreturn]] void run() {
        log::info(TAG, "started, serving " + context_.contentUrl);
        logDisplayKind();
        updates_->start();
        gtk_main();
        stopAndExit();
    }

private:
    void startAssetServer() {
        try {
            assetServer_ = std::make_unique<AssetServer>(
                uiBundle(), AssetServerOptions{config::ASSET_PORT, context_.contentSecurityPolicy});
        } catch (const Error& e) {
            log::error("assets", e.text());
            fatal("Unable to spawn server");
        }
        assetServer_->start();
    }

    void openChat(const std::string& bareJid) {
        if (client_) client_->openConversation(bareJid);
        if (window_) window_->bringForward();
    }

    // Later starts reach this one through the instance socket.
    void listenForLaterStarts(const std::filesystem::path& socket) {
        std::string error;
        instanceChannel_ = InstanceChannel::listen(
            socket,
            [this](const std::string& request) {
                if (request == "show") {
                    if (window_) window_->bringForward();
                    return;
                }
                if (request.starts_with("open ")) {
                    const auto jid = xmpp::Jid::parse(request.substr(5));
                    if (jid && !jid->local().empty()) {
                        openChat(jid->bareString());
                        return;
                    }
                }
                log::warn(TAG, "ignored a malformed request from another start");
            },
            error);
        if (!instanceChannel_) log::warn(TAG, "later starts cannot reach this one: " + error);
    }

    // The client core starts before the window, so the stored history loads while the page does.
    // Its events reach the notifications only once the main loop runs, after the tray is built.
    void startCoreBridge() {
        saveLocations_ = std::make_unique<SaveDialog>(
            [this]() -> GtkWindow* { return window_ ? GTK_WINDOW(window_->widget()) : nullptr; });
        try {
            ClientBridgeOptions clientOptions;
            clientOptions.core.service = session::buildTimeServiceConfig();
            applyTestEnvironment(clientOptions, saveLocations_);
            clientOptions.core.dataFolder = configFolder_;
            clientOptions.appId = config::APP_ID;
            clientOptions.credentials = &credentialStore_;
            clientOptions.settings = &settings_;
            clientOptions.tasks = &tasks_;
            clientOptions.saveLocations = saveLocations_.get();
            clientOptions.emitToPage = [this](const std::string& name, const Json& payload) {
                if (window_) window_->emitEvent(name, payload);
            };
            clientOptions.observeEvent = [this](const session::Event& event) {
                if (notifications_) notifications_->coreEvent(event);
            };
            client_ = std::make_unique<ClientBridge>(std::move(clientOptions));
        } catch (const std::exception& e) {
            fatal(std::string("[host] cannot start the client core: ") + e.what());
        }
        client_->registerCommands(dispatcher_);
    }

    BootSnapshot bootSnapshot() const {
        return {settings_.snapshot(), config::VERSION, config::APP_ID,
                desktopThemeName(appearance_->theme())};
    }

    // "Start with the session": the autostart entry follows the setting (and the program's path).
    void applyStartWithSession(const Json& value) const {
        if (const auto failure = applyAutostart(autostartFolder(), config::APP_ID, config::PRODUCT_NAME,
                                                options_.self, value.is_boolean() && value.get<bool>()))
            log::warn(TAG, "start with the session: " + *failure);
    }

    // The desktop's light or dark preference, for the page while the user has chosen none; the
    // settings that act on the desktop (autostart, spelling) and the page's copy of them.
    void followDesktopAndSettings() {
        GDBusConnection* appearanceBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        appearance_ = std::make_unique<DesktopAppearance>(
            appearanceBus, gtk_settings_get_default(), [this](DesktopTheme theme) {
                if (!window_) return;
                window_->updateBoot(bootSnapshot());
                window_->emitEvent("desktop-theme-changed", {{"theme", desktopThemeName(theme)}});
            });
        if (appearanceBus) g_object_unref(appearanceBus);

        commands_.appId = config::APP_ID;
        commands_.version = config::VERSION;
        commands_.credentials = &credentialStore_;
        commands_.settings = &settings_;
        commands_.tasks = &tasks_;
        commands_.out = &std::cout;
        commands_.err = &std::cerr;
        applyStartWithSession(settings_.get(AUTOSTART_SETTING_KEY));
        applySpelling(spellingWanted(settings_.get(SPELLING_SETTING_KEY)));
        commands_.settingsChanged = [this](const std::string& key, const Json& value) {
            if (key == AUTOSTART_SETTING_KEY) applyStartWithSession(value);
            if (key == SPELLING_SETTING_KEY) applySpelling(spellingWanted(value));
            if (!window_) return;
            window_->updateBoot(bootSnapshot());
            window_->emitEvent("settings-changed", {{"key", key}, {"value", value}});
        };
    }

    // The window "main", with its permission handler installed on the view, and the host's own
    // commands (some act on the window).
    void buildWindow() {
        try {
            MainWindowOptions windowOptions;
            windowOptions.title = config::PRODUCT_NAME;
            windowOptions.contentUrl = context_.contentUrl;
            windowOptions.allowedOrigin = context_.origin;
            windowOptions.automation = options_.automation;
            windowOptions.icon = pixbufFromResource("window-icon-256.png");
            windowOptions.startHidden = startsHidden();
            window_ = std::make_unique<MainWindow>(std::move(windowOptions), dispatcher_, linkOpener_,
                                                   bootSnapshot());
        } catch (const std::exception& e) {
            fatal(std::string("failed to build the application: ") + e.what());
        }
        if (!window_ || !window_->widget()) fatal("main window");
        mediaScheme_ = std::make_unique<MediaScheme>(
            window_->view(), context_.origin,
            [this](std::string handleUri,
                   std::function<void(std::exception_ptr, messaging::MediaBytes)> done) {
                client_->readMedia(std::move(handleUri), std::move(done));
            },
            [this](std::string_view token, std::span<const unsigned char> piece) {
                return client_->addStagedMedia(token, piece);
            });
        commands_.window = window_.get();
        registerHostCommands(dispatcher_, commands_);
        registerPgpCommands(dispatcher_, crypto_, tasks_);
        window_->onAutomationClose = [] { gtk_main_quit(); };
        window_->onWindowStateChanged = [this](bool visible, bool focused) {
            client_->windowStateChanged(visible, focused);
            if (notifications_) notifications_->windowStateChanged(visible, focused);
            if (updates_) updates_->windowFocusChanged(focused);
        };
    }

    bool startsHidden() const { return options_.startHidden && !options_.chatToOpen; }

    // Updates: checked in the background, installed through the system's package service.
    void startUpdates() {
        UpdateServiceOptions updateOptions;
        updateOptions.updater.endpoint = config::UPDATE_ENDPOINT;
        updateOptions.updater.publicKey = config::UPDATE_PUBLIC_KEY;
        updateOptions.updater.runningVersion = config::VERSION;
        applyTestEnvironment(updateOptions.updater);
        if (const auto cache = cacheDirectory(config::APP_ID); !cache.empty())
            updateOptions.updater.downloadFolder = cache / "updates";
        updateOptions.configFolder = configFolder_;
        updateOptions.settings = &settings_;
        updateOptions.tasks = &tasks_;
        updateOptions.installerBus = installerBus();
        updateOptions.emitToPage = [this](const std::string& name, const Json& payload) {
            if (window_) window_->emitEvent(name, payload);
        };
        updateOptions.restart = [this] {
            restartRequested_ = true;
            gtk_main_quit();
        };
        GDBusConnection* bus = updateOptions.installerBus;
        updates_ = std::make_unique<UpdateService>(std::move(updateOptions));
        if (bus) g_object_unref(bus);
        updates_->registerCommands(dispatcher_);
    }

    void buildTray() {
        trayImage_ = pixbufFromResource("tray-32.png");
        GDBusConnection* sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        try {
            tray_ = createTray(trayImage_, config::APP_ID, config::PRODUCT_NAME,
                               TrayActions{[this] { window_->bringForward(); }, [] { gtk_main_quit(); }},
                               sessionBus);
        } catch (const Error& e) {
            log::error("tray", e.text());
            fatal("failed to build tray icon");
        }
        if (sessionBus) g_object_unref(sessionBus);
        log::info("tray", tray_ ? std::string("the icon is a ") + tray_->kind() + " icon"
                                : std::string("no notification area on this desktop"));
        window_->closeHides = [this] { return tray_ && tray_->reachable(); };
        if (startsHidden()) showInTaskbarWithoutTray();
    }

    // Started hidden: where no tray shows the icon soon (an XEmbed tray embeds it a moment later),
    // the window goes to the taskbar instead, so that it can be reached.
    void showInTaskbarWithoutTray() {
        g_timeout_add_seconds(
            2,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Application*>(data);
                if (!(self->tray_ && self->tray_->reachable()) &&
                    !gtk_widget_get_visible(self->window_->widget())) {
                    log::info("tray", "no tray shows the icon: the hidden start goes to the taskbar");
                    self->window_->showMinimised();
                }
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void startUnreadBadge() {
        UnreadBadgeTargets badgeTargets;
        badgeTargets.setTrayPicture = [this](GdkPixbuf* picture) {
            if (tray_) tray_->setPicture(picture);
        };
        badgeTargets.setWindowIcon = [this](GdkPixbuf* picture) {
            gtk_window_set_icon(GTK_WINDOW(window_->widget()), picture);
        };
        badgeTargets.trayLogo = trayImage_;
        GdkPixbuf* badgeBase = pixbufFromResource("window-icon-128.png");
        badgeTargets.windowIcon = badgeBase;
        badgeTargets.badges = [](int index) {
            return decodeBundledPicture(badgeImages(),
                                        std::string("badge-").append(std::to_string(index)).append(".png"));
        };
        badgeTargets.sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        badgeTargets.applicationUri = std::string("application://").append(config::APP_ID).append(".desktop");
        badge_ = std::make_unique<UnreadBadge>(badgeTargets);
        if (badgeTargets.sessionBus) g_object_unref(badgeTargets.sessionBus);
        if (badgeBase) g_object_unref(badgeBase);
        if (trayImage_) g_object_unref(trayImage_);
        trayImage_ = nullptr;
    }

    void startNotificationsAndBadge() {
        GdkPixbuf* notificationIcon = pixbufFromResource("window-icon-48.png");
        notifier_ = createDesktopNotifier(config::PRODUCT_NAME, config::APP_ID, notificationIcon);
        if (notificationIcon) g_object_unref(notificationIcon);
        startUnreadBadge();
        notifications_ = std::make_unique<NotificationBridge>(NotificationBridgeOptions{
            notifier_.get(), badge_.get(), &settings_,
            [this](const std::string& jid) {
                client_->openConversation(jid);
                window_->emitEvent("notification-clicked", {{"jid", jid}});
                window_->bringForward();
            },
            [this](const std::string& jid) { client_->markRead(jid); },
            [this](const std::string& jid, const std::string& text,
                   std::function<void(std::optional<std::string>)> done) {
                client_->sendMessage(jid, text, [done = std::move(done)](CommandResult result) {
                    done(result.ok ? std::nullopt : std::optional<std::string>(result.error));
                });
            }});
        notifications_->registerCommands(dispatcher_);
    }

    // Asked to stop (a session ending, Ctrl-C in a terminal): leave like "Quit Veltra", signing out.
    static void stopOnSignals() {
        for (const int stopSignal : {SIGTERM, SIGINT, SIGHUP}) {
            g_unix_signal_add(
                stopSignal,
                [](gpointer) -> gboolean {
                    gtk_main_quit();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        }
    }

    static void logDisplayKind() {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return;
        const std::string type = G_OBJECT_TYPE_NAME(display);
        log::info(TAG, std::string("display: ") + (type.find("Wayland") != std::string::npos ? "wayland"
                                                   : type.find("X11") != std::string::npos   ? "x11"
                                                                                             : type));
    }

    // The tray's quit entry ends here with code 0.
    [[noreturn]] void stopAndExit() {
        updates_.reset();
        notifications_.reset();
        tray_.reset();
        // Signs out (the server hears the unavailable presence) and lets the store finish its writes.
        client_->shutdown();
        assetServer_->stop();
        if (instanceChannel_) instanceChannel_->close();
        if (restartRequested_) restart();
        // Tearing down WebKit and GTK buys nothing at exit and can take seconds; leave at once.
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(0);
    }

    // The same program (replaced on disk by the update), with the same options; returns only
    // when that fails.
    void restart() {
        std::vector<char*> arguments;
        for (auto& argument : options_.restartArguments) arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        std::cout.flush();
        std::fflush(nullptr);
        if (!options_.self.empty()) execv(options_.self.c_str(), arguments.data());
        log::error(TAG, "cannot restart: " + std::string(std::strerror(errno)));
    }

    StartOptions options_;
    std::filesystem::path configFolder_;
    ApplicationContext context_;
    DesktopLinkOpener linkOpener_;
    SecretCredentialStore credentialStore_;
    SettingsStore settings_;
    GlibTaskRunner tasks_;
    WorkerPool crypto_;
    Dispatcher dispatcher_;
    HostCommandContext commands_;
    std::unique_ptr<AssetServer> assetServer_;
    std::unique_ptr<InstanceChannel> instanceChannel_;
    std::unique_ptr<SaveLocationChooser> saveLocations_;
    std::unique_ptr<ClientBridge> client_;
    std::unique_ptr<DesktopAppearance> appearance_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MediaScheme> mediaScheme_;
    std::unique_ptr<UpdateService> updates_;
    GdkPixbuf* trayImage_ = nullptr;  // until the badge has taken it
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<UnreadBadge> badge_;
    std::unique_ptr<NotificationBridge> notifications_;
    bool restartRequested_ = false;
};

}  // namespace

int runApplication(int argc, char** argv) {
    // The password and the unlocked key live in this process: no core file may carry them.
    disableCoreDumps();
    std::string optionError;
    std::optional<StartOptions> options = readStartOptions(argc, argv, optionError);
    if (!options) {
        std::cerr << "[host] " << optionError << std::endl;
        return 2;
    }

    // Without HOME (or XDG_CONFIG_HOME) there is nowhere safe to keep settings.
    auto configFolder = configDirectory(config::APP_ID);
    if (configFolder.empty()) fatal("Unable to determine the configuration folder (HOME is not set)");
    const auto instanceSocket = instanceSocketPath(config::APP_ID, configFolder);
    if (handedToRunningInstance(instanceSocket, *options)) return 0;

    routeLibraryLog();
    ApplicationContext context = buildContextOnHelperThread();
    startGtk();

    // Never destroyed: the program leaves from run().
    auto* application = new Application(std::move(*options), std::move(configFolder), std::move(context));
    application->start(instanceSocket);
    application->run();
}

}  // namespace veltra::host
