#include "host/app/application.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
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

// "$XDG_CACHE_HOME/<appId>", else "$HOME/.cache/<appId>"; empty when neither is known.
std::filesystem::path cacheDirectory(std::string_view appId) {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/')
        return std::filesystem::path(cache) / appId;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return std::filesystem::path(home) / ".cache" / appId;
    return {};
}

// The program's own file, for a restart after an update replaced it.
std::string ownExecutable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

// Dev and test builds only: point the updater at a test server.
void applyTestUpdateSettings([[maybe_unused]] UpdaterConfig& updater) {
#ifdef VELTRA_AUTOMATION_MODE
    for (auto [name, field] : {std::pair{"VELTRA_UPDATE_ENDPOINT", &UpdaterConfig::endpoint},
                               std::pair{"VELTRA_UPDATE_PUBKEY", &UpdaterConfig::publicKey},
                               std::pair{"VELTRA_UPDATE_CA_FILE", &UpdaterConfig::extraCaFile}}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') updater.*field = value;
    }
#endif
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

// Every command the page may call is registered, as the command table declares it.
void checkCommandContract(const Dispatcher& dispatcher) {
    const auto mismatches = contractMismatches(dispatcher);
    for (const auto& line : mismatches.lines()) log::error(TAG, line);
#ifdef VELTRA_AUTOMATION_MODE
    if (!mismatches.empty()) fatal("[host] the registered commands disagree with the command table");
#endif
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
    // The password and the unlocked key live in this process: no core file may carry them.
    disableCoreDumps();
    bool automation = false;
    bool startHidden = false;
    std::optional<std::string> chatToOpen;
    std::vector<std::string> restartArguments{argc > 0 ? argv[0] : "veltra"};
    // Resolved now: once an update has replaced the file, the link names a deleted one.
    const std::string self = ownExecutable();
    for (int i = 1; i < argc; ++i) {
#ifdef VELTRA_AUTOMATION_MODE
        if (std::strcmp(argv[i], "--automation") == 0) {
            automation = true;
            restartArguments.emplace_back(argv[i]);
            continue;
        }
#endif
        if (std::strcmp(argv[i], START_HIDDEN_OPTION) == 0) {
            startHidden = true;
            continue;
        }
        if (looksLikeXmppUri(argv[i]) && !chatToOpen) {
            const auto target = parseXmppUri(argv[i]);
            if (!target.bareJid) {
                std::cerr << "[host] cannot open " << argv[i] << ": " << target.error << std::endl;
                return 2;
            }
            chatToOpen = target.bareJid;
            continue;
        }
        std::cerr << "[host] unknown option: " << argv[i] << std::endl;
        return 2;
    }

    // Without HOME (or XDG_CONFIG_HOME) there is nowhere safe to keep settings.
    const auto configFolder = configDirectory(config::APP_ID);
    if (configFolder.empty()) fatal("Unable to determine the configuration folder (HOME is not set)");

    // A second start hands its request to the running program of this installation and ends.
    const auto instanceSocket = instanceSocketPath(config::APP_ID, configFolder);
    const std::string instanceRequest = chatToOpen ? "open " + *chatToOpen : std::string("show");
    switch (handToRunningInstance(instanceSocket, instanceRequest)) {
        case HandOff::Delivered:
            log::info(TAG, "handed over to the running Veltra");
            return 0;
        case HandOff::Failed:
            log::warn(TAG, "a running Veltra did not take the request");
            break;
        case HandOff::NoInstance:
            break;
    }

    routeLibraryLog();

    // The application context.
    ApplicationContext context = buildContextOnHelperThread();

    g_set_prgname(config::APP_ID);
    g_set_application_name(config::PRODUCT_NAME);
    // WM_CLASS (instance and class) is the application id, as the desktop file's StartupWMClass.
    gdk_set_program_class(config::APP_ID);
    if (!gtk_init_check(nullptr, nullptr)) fatal("failed to build the application: cannot open the display");

    // Services, in order. The link opener first; the database is not opened here (the
    // core opens it on first use); the asset server binds its port last, before any window.
    DesktopLinkOpener linkOpener;
    SecretCredentialStore credentialStore;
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

    // Later starts reach this one through the instance socket.
    std::unique_ptr<MediaScheme> mediaScheme;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ClientBridge> client;
    const auto openChat = [&window, &client](const std::string& bareJid) {
        if (client) client->openConversation(bareJid);
        if (window) window->bringForward();
    };
    std::string instanceError;
    std::unique_ptr<InstanceChannel> instanceChannel = InstanceChannel::listen(
        instanceSocket,
        [&window, &openChat](const std::string& request) {
            if (request == "show") {
                if (window) window->bringForward();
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
        instanceError);
    if (!instanceChannel) log::warn(TAG, "later starts cannot reach this one: " + instanceError);

    // The capability of the main window.
    context.permissions.addCapability(localhostRemoteCapability(config::ASSET_PORT));
    Dispatcher dispatcher(context.permissions);

    // The content URL.
    if (originOf(context.contentUrl) != context.origin) fatal("invalid localhost url");

    std::unique_ptr<SaveLocationChooser> saveLocations = std::make_unique<SaveDialog>(
        [&window]() -> GtkWindow* { return window ? GTK_WINDOW(window->widget()) : nullptr; });

    // The client core starts before the window, so the stored history loads while the page does.
    // Its events reach the notifications only once the main loop runs, after the tray is built.
    std::unique_ptr<NotificationBridge> notifications;
    std::unique_ptr<UpdateService> updates;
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

    // The desktop's light or dark preference, for the page while the user has chosen none.
    GDBusConnection* appearanceBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto appearance = std::make_unique<DesktopAppearance>(
        appearanceBus, gtk_settings_get_default(), [&window, &settings](DesktopTheme theme) {
            if (!window) return;
            window->updateBoot(
                {settings.snapshot(), config::VERSION, config::APP_ID, desktopThemeName(theme)});
            window->emitEvent("desktop-theme-changed", {{"theme", desktopThemeName(theme)}});
        });
    if (appearanceBus) g_object_unref(appearanceBus);

    HostCommandContext commands;
    commands.appId = config::APP_ID;
    commands.version = config::VERSION;
    commands.credentials = &credentialStore;
    commands.settings = &settings;
    commands.tasks = &tasks;
    commands.out = &std::cout;
    commands.err = &std::cerr;
    // "Start with the session": the autostart entry follows the setting (and the program's path).
    const auto applyStartWithSession = [&self](const Json& value) {
        if (const auto failure = applyAutostart(autostartFolder(), config::APP_ID, config::PRODUCT_NAME, self,
                                                value.is_boolean() && value.get<bool>()))
            log::warn(TAG, "start with the session: " + *failure);
    };
    applyStartWithSession(settings.get(AUTOSTART_SETTING_KEY));
    applySpelling(spellingWanted(settings.get(SPELLING_SETTING_KEY)));
    commands.settingsChanged = [&](const std::string& key, const Json& value) {
        if (key == AUTOSTART_SETTING_KEY) applyStartWithSession(value);
        if (key == SPELLING_SETTING_KEY) applySpelling(spellingWanted(value));
        if (!window) return;
        window->updateBoot(
            {settings.snapshot(), config::VERSION, config::APP_ID, desktopThemeName(appearance->theme())});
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
        options.startHidden = startHidden && !chatToOpen;
        window =
            std::make_unique<MainWindow>(std::move(options), dispatcher, linkOpener,
                                         BootSnapshot{settings.snapshot(), config::VERSION, config::APP_ID,
                                                      desktopThemeName(appearance->theme())});
    } catch (const std::exception& e) {
        fatal(std::string("failed to build the application: ") + e.what());
    }
    if (!window || !window->widget()) fatal("main window");
    mediaScheme = std::make_unique<MediaScheme>(
        window->view(), context.origin,
        [&client](std::string handleUri,
                  std::function<void(std::exception_ptr, messaging::MediaBytes)> done) {
            client->readMedia(std::move(handleUri), std::move(done));
        },
        [&client](std::string_view token, std::span<const unsigned char> piece) {
            return client->addStagedMedia(token, piece);
        });
    commands.window = window.get();
    registerHostCommands(dispatcher, commands);
    registerPgpCommands(dispatcher, crypto, tasks);
    window->onAutomationClose = [] { gtk_main_quit(); };
    window->onWindowStateChanged = [&client, &notifications, &updates](bool visible, bool focused) {
        client->windowStateChanged(visible, focused);
        if (notifications) notifications->windowStateChanged(visible, focused);
        if (updates) updates->windowFocusChanged(focused);
    };

    // Updates: checked in the background, installed through the system's package service.
    bool restartRequested = false;
    {
        UpdateServiceOptions updateOptions;
        updateOptions.updater.endpoint = config::UPDATE_ENDPOINT;
        updateOptions.updater.publicKey = config::UPDATE_PUBLIC_KEY;
        updateOptions.updater.runningVersion = config::VERSION;
        applyTestUpdateSettings(updateOptions.updater);
        if (const auto cache = cacheDirectory(config::APP_ID); !cache.empty())
            updateOptions.updater.downloadFolder = cache / "updates";
        updateOptions.configFolder = configFolder;
        updateOptions.settings = &settings;
        updateOptions.tasks = &tasks;
        updateOptions.installerBus = installerBus();
        updateOptions.emitToPage = [&window](const std::string& name, const Json& payload) {
            if (window) window->emitEvent(name, payload);
        };
        updateOptions.restart = [&restartRequested] {
            restartRequested = true;
            gtk_main_quit();
        };
        GDBusConnection* bus = updateOptions.installerBus;
        updates = std::make_unique<UpdateService>(std::move(updateOptions));
        if (bus) g_object_unref(bus);
        updates->registerCommands(dispatcher);
    }
    window->load();
    if (chatToOpen) client->openConversation(*chatToOpen);

    // The tray.
    std::unique_ptr<Tray> tray;
    GdkPixbuf* trayImage = pixbufFromResource("tray-32.png");
    GDBusConnection* sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    try {
        tray = createTray(trayImage, config::APP_ID, config::PRODUCT_NAME,
                          TrayActions{[&] { window->bringForward(); }, [] { gtk_main_quit(); }}, sessionBus);
    } catch (const Error& e) {
        log::error("tray", e.text());
        fatal("failed to build tray icon");
    }
    if (sessionBus) g_object_unref(sessionBus);
    log::info("tray", tray ? std::string("the icon is a ") + tray->kind() + " icon"
                           : std::string("no notification area on this desktop"));
    window->closeHides = [&tray] { return tray && tray->reachable(); };
    // Started hidden: where no tray shows the icon soon (an XEmbed tray embeds it a moment later), the
    // window goes to the taskbar instead, so that it can be reached.
    if (startHidden && !chatToOpen) {
        struct HiddenStart {
            std::unique_ptr<Tray>* tray;
            MainWindow* window;
        };
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, 2,
            [](gpointer data) -> gboolean {
                auto* start = static_cast<HiddenStart*>(data);
                if (!(*start->tray && (*start->tray)->reachable()) &&
                    !gtk_widget_get_visible(start->window->widget())) {
                    log::info("tray", "no tray shows the icon: the hidden start goes to the taskbar");
                    start->window->showMinimised();
                }
                return G_SOURCE_REMOVE;
            },
            new HiddenStart{&tray, window.get()},
            [](gpointer data) { delete static_cast<HiddenStart*>(data); });
    }

    // Notifications and the unread badge.
    GdkPixbuf* notificationIcon = pixbufFromResource("window-icon-48.png");
    std::unique_ptr<DesktopNotifier> notifier =
        createDesktopNotifier(config::PRODUCT_NAME, config::APP_ID, notificationIcon);
    if (notificationIcon) g_object_unref(notificationIcon);
    UnreadBadgeTargets badgeTargets;
    badgeTargets.setTrayPicture = [&tray](GdkPixbuf* picture) {
        if (tray) tray->setPicture(picture);
    };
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
        notifier.get(), &badge, &settings,
        [&window, &client](const std::string& jid) {
            client->openConversation(jid);
            window->emitEvent("notification-clicked", {{"jid", jid}});
            window->bringForward();
        },
        [&client](const std::string& jid) { client->markRead(jid); },
        [&client](const std::string& jid, const std::string& text,
                  std::function<void(std::optional<std::string>)> done) {
            client->sendMessage(jid, text, [done = std::move(done)](CommandResult result) {
                done(result.ok ? std::nullopt : std::optional<std::string>(result.error));
            });
        }});
    notifications->registerCommands(dispatcher);
    checkCommandContract(dispatcher);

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
    if (GdkDisplay* display = gdk_display_get_default()) {
        const std::string type = G_OBJECT_TYPE_NAME(display);
        log::info(TAG, std::string("display: ") + (type.find("Wayland") != std::string::npos ? "wayland"
                                                   : type.find("X11") != std::string::npos   ? "x11"
                                                                                             : type));
    }
    updates->start();
    gtk_main();

    // The tray's quit entry ends here with code 0.
    updates.reset();
    notifications.reset();
    tray.reset();
    // Signs out (the server hears the unavailable presence) and lets the store finish its writes.
    client->shutdown();
    assetServer->stop();
    if (instanceChannel) instanceChannel->close();
    if (restartRequested) {
        // The same program (replaced on disk by the update), with the same options.
        std::vector<char*> arguments;
        for (auto& argument : restartArguments) arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        std::cout.flush();
        std::fflush(nullptr);
        if (!self.empty()) execv(self.c_str(), arguments.data());
        log::error(TAG, "cannot restart: " + std::string(std::strerror(errno)));
    }
    // Tearing down WebKit and GTK buys nothing at exit and can take seconds; leave at once.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace veltra::host
