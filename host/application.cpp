#include "host/application.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/error.hpp"
#include "common/log.hpp"
#include "host/asset_server.hpp"
#include "host/client_bridge.hpp"
#include "host/config.hpp"
#include "host/desktop_notifier.hpp"
#include "host/dispatcher.hpp"
#include "host/host_commands.hpp"
#include "host/link_opener.hpp"
#include "host/main_window.hpp"
#include "host/notification_bridge.hpp"
#include "host/permissions.hpp"
#include "host/pgp_commands.hpp"
#include "host/save_dialog.hpp"
#include "host/secret_credential_store.hpp"
#include "host/settings_store.hpp"
#include "host/tray.hpp"
#include "host/unread_badge.hpp"
#include "host/worker_pool.hpp"
#include "pgp/library_log.hpp"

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

}  // namespace

int runApplication(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
#ifdef VELTRA_AUTOMATION_MODE
        if (std::strcmp(argv[i], "--automation") == 0) {
            automation = true;
            continue;
        }
#endif
        std::cerr << "[host] unknown option: " << argv[i] << std::endl;
        return 2;
    }

    routeLibraryLog();

    // The application context.
    ApplicationContext context = buildContextOnHelperThread();

    g_set_prgname(config::APP_ID);
    g_set_application_name(config::PRODUCT_NAME);
    if (!gtk_init_check(nullptr, nullptr)) fatal("failed to build the application: cannot open the display");

    // Services, in order. The link opener first; the database is not opened here (the
    // core opens it on first use); the asset server binds its port last, before any window.
    DesktopLinkOpener linkOpener;
    SecretCredentialStore credentialStore;
    const auto configFolder = configDirectory(config::APP_ID);
    // Without HOME (or XDG_CONFIG_HOME) there is nowhere safe to keep settings.
    if (configFolder.empty()) fatal("Unable to determine the configuration folder (HOME is not set)");
    SettingsStore settings(configFolder / "settings.json");
    GlibTaskRunner tasks;
    WorkerPool crypto(WorkerPool::defaultSize());

    std::unique_ptr<AssetServer> assetServer;
    try {
        assetServer = std::make_unique<AssetServer>(
            uiBundle(), AssetServerOptions{config::ASSET_PORT, context.contentSecurityPolicy});
    } catch (const Error& e) {
        log::error("assets", e.text());
        fatal("Unable to spawn server");
    }
    assetServer->start();

    // The capability of the main window.
    context.permissions.addCapability(localhostRemoteCapability(config::ASSET_PORT));
    Dispatcher dispatcher(context.permissions);

    // The content URL.
    if (originOf(context.contentUrl) != context.origin) fatal("invalid localhost url");

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SaveLocationChooser> saveLocations = std::make_unique<SaveDialog>(
        [&window]() -> GtkWindow* { return window ? GTK_WINDOW(window->widget()) : nullptr; });

    // The client core starts before the window, so the stored history loads while the page does.
    // Its events reach the notifications only once the main loop runs, after the tray is built.
    std::unique_ptr<NotificationBridge> notifications;
    std::unique_ptr<ClientBridge> client;
    try {
        ClientBridgeOptions clientOptions;
        clientOptions.core.service = session::buildTimeServiceConfig();
#ifdef VELTRA_AUTOMATION_MODE
        // Development builds only: the tests point the window at their own local service.
        for (auto [name, field] :
             {std::pair{"VELTRA_SERVICE_WS_URL", &session::ServiceConfig::xmppWsUrl},
              std::pair{"VELTRA_SERVICE_DOMAIN", &session::ServiceConfig::xmppDomain},
              std::pair{"VELTRA_SERVICE_UPLOAD_URL", &session::ServiceConfig::httpUploadUrl},
              std::pair{"VELTRA_SERVICE_CA_FILE", &session::ServiceConfig::extraCaFile}}) {
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
                clientOptions.core.service.*field = value;
            }
        }
        // The end-to-end tests cannot drive the desktop's dialog: saved files go to their folder.
        if (const char* folder = std::getenv("VELTRA_TEST_SAVE_FOLDER");
            folder != nullptr && *folder != '\0') {
            saveLocations = std::make_unique<FolderSaveLocation>(folder);
        }
        // The benchmarks open chats longer than what a start loads by default.
        if (const char* value = std::getenv("VELTRA_HYDRATION_PER_CONVERSATION"); value != nullptr) {
            int count = 0;
            const std::string_view text(value);
            auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), count);
            if (failure == std::errc{} && end == text.data() + text.size() && count > 0 && count <= 100000) {
                clientOptions.core.messaging.hydrationPerConversation = count;
            }
        }
#endif
        clientOptions.core.dataFolder = configFolder;
        clientOptions.appId = config::APP_ID;
        clientOptions.credentials = &credentialStore;
        clientOptions.settings = &settings;
        clientOptions.tasks = &tasks;
        clientOptions.saveLocations = saveLocations.get();
        clientOptions.emitToPage = [&window](const std::string& name, const Json& payload) {
            if (window) window->emitEvent(name, payload);
        };
        clientOptions.observeEvent = [&notifications](const session::Event& event) {
            if (notifications) notifications->coreEvent(event);
        };
        client = std::make_unique<ClientBridge>(std::move(clientOptions));
    } catch (const std::exception& e) {
        fatal(std::string("[host] cannot start the client core: ") + e.what());
    }
    client->registerCommands(dispatcher);

    HostCommandContext commands;
    commands.appId = config::APP_ID;
    commands.version = config::VERSION;
    commands.credentials = &credentialStore;
    commands.settings = &settings;
    commands.tasks = &tasks;
    commands.out = &std::cout;
    commands.err = &std::cerr;
    commands.settingsChanged = [&](const std::string& key, const Json& value) {
        if (!window) return;
        window->updateBoot({settings.snapshot(), config::VERSION, config::APP_ID});
        window->emitEvent("settings-changed", {{"key", key}, {"value", value}});
    };

    // The window "main", with its permission handler installed on the view.
    GdkPixbuf* windowIcon = pixbufFromResource("window-icon-256.png");
    try {
        MainWindowOptions options;
        options.title = config::PRODUCT_NAME;
        options.contentUrl = context.contentUrl;
        options.allowedOrigin = context.origin;
        options.automation = automation;
        options.icon = windowIcon;
        window =
            std::make_unique<MainWindow>(std::move(options), dispatcher, linkOpener,
                                         BootSnapshot{settings.snapshot(), config::VERSION, config::APP_ID});
    } catch (const std::exception& e) {
        fatal(std::string("failed to build the application: ") + e.what());
    }
    if (!window || !window->widget()) fatal("main window");
    commands.window = window.get();
    registerHostCommands(dispatcher, commands);
    registerPgpCommands(dispatcher, crypto, tasks);
    window->onAutomationClose = [] { gtk_main_quit(); };
    window->onWindowStateChanged = [&client, &notifications](bool visible, bool focused) {
        client->windowStateChanged(visible, focused);
        if (notifications) notifications->windowStateChanged(visible, focused);
    };
    window->load();

    // The tray.
    std::unique_ptr<Tray> tray;
    GdkPixbuf* trayImage = pixbufFromResource("tray-32.png");
    try {
        tray = createTray(trayImage, config::PRODUCT_NAME,
                          TrayActions{[&] { window->bringForward(); }, [] { gtk_main_quit(); }});
    } catch (const Error& e) {
        log::error("tray", e.text());
        fatal("failed to build tray icon");
    }

    // Notifications and the unread badge.
    GdkPixbuf* notificationIcon = pixbufFromResource("window-icon-48.png");
    std::unique_ptr<DesktopNotifier> notifier =
        createDesktopNotifier(config::PRODUCT_NAME, config::APP_ID, notificationIcon);
    if (notificationIcon) g_object_unref(notificationIcon);
    UnreadBadgeTargets badgeTargets;
    badgeTargets.setTrayPicture = [&tray](GdkPixbuf* picture) { tray->setPicture(picture); };
    badgeTargets.setWindowIcon = [&window](GdkPixbuf* picture) {
        gtk_window_set_icon(GTK_WINDOW(window->widget()), picture);
    };
    badgeTargets.trayLogo = trayImage;
    GdkPixbuf* badgeBase = pixbufFromResource("window-icon-128.png");
    badgeTargets.windowIcon = badgeBase;
    badgeTargets.badges = [](int index) {
        return decodeBundledPicture(badgeImages(),
                                    std::string("badge-").append(std::to_string(index)).append(".png"));
    };
    badgeTargets.sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    badgeTargets.applicationUri = std::string("application://").append(config::APP_ID).append(".desktop");
    UnreadBadge badge(badgeTargets);
    if (badgeTargets.sessionBus) g_object_unref(badgeTargets.sessionBus);
    if (badgeBase) g_object_unref(badgeBase);
    if (trayImage) g_object_unref(trayImage);
    notifications = std::make_unique<NotificationBridge>(NotificationBridgeOptions{
        notifier.get(), &badge, &settings, [&window, &client](const std::string& jid) {
            client->openConversation(jid);
            window->emitEvent("notification-clicked", {{"jid", jid}});
            window->bringForward();
        }});
    notifications->registerCommands(dispatcher);

    // Asked to stop (a session ending, Ctrl-C in a terminal): leave like "Quit Veltra", signing out.
    for (const int stopSignal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            stopSignal,
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }

    log::info(TAG, "started, serving " + context.contentUrl);
    gtk_main();

    // The tray's quit entry ends here with code 0.
    notifications.reset();
    tray.reset();
    // Signs out (the server hears the unavailable presence) and lets the store finish its writes.
    client->shutdown();
    assetServer->stop();
    // Tearing down WebKit and GTK buys nothing at exit and can take seconds; leave at once.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace veltra::host
