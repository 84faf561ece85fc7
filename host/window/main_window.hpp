#pragma once
// The single window "main": a GTK window holding the WebKit view, the command
// channel's transport, the navigation allowlist and the media permission handler.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "host/commands/dispatcher.hpp"
#include "host/commands/host_commands.hpp"
#include "host/window/channel_scripts.hpp"
#include "host/window/link_opener.hpp"

namespace veltra::host {

struct MainWindowOptions {
    std::string label = "main";
    std::string title;
    std::string contentUrl;     // where the page comes from
    std::string allowedOrigin;  // the only origin any frame may navigate to
    int width = 1100;
    int height = 720;
    int minimumWidth = 800;
    int minimumHeight = 600;
    bool automation = false;  // test builds: the view is driven by WebKitWebDriver
    GdkPixbuf* icon = nullptr;
    bool startHidden = false;  // started with the session: only the tray shows at first
};

class MainWindow : public WindowControl {
public:
    MainWindow(MainWindowOptions options, const Dispatcher& dispatcher, LinkOpener& linkOpener,
               BootSnapshot boot);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void load();
    void show() override;
    void unminimize() override;
    void focus() override;
    void hide();
    // On the taskbar but not in front: a hidden start where no tray can bring the window back.
    void showMinimised();
    // Shows, un-minimises and focuses, each step independent of the others.
    void bringForward();

    // Replaces the boot snapshot the next document starts with.
    void updateBoot(BootSnapshot boot);
    // Delivers a host event to the page's listeners.
    void emitEvent(const std::string& name, const Json& payload);

    const std::string& label() const { return options_.label; }
    GtkWidget* widget() const { return window_; }
    WebKitWebView* view() const { return view_; }

    // Called when an automation session closes the view (test builds).
    std::function<void()> onAutomationClose;
    // Asked on close: true hides the window (a tray brings it back), false minimises it.
    std::function<bool()> closeHides;
    // Told when the window is shown, hidden, minimised, restored, focused or left.
    std::function<void(bool visible, bool focused)> onWindowStateChanged;

private:
    void installScripts();
    void reportWindowState();
    void handleMessage(JSCValue* value, WebKitScriptMessageReply* reply);
    bool decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
    static gboolean onDeleteEvent(GtkWidget* widget, GdkEvent*, gpointer self);
    static void onViewClose(WebKitWebView*, gpointer self);
    static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer self);

    struct WindowState {
        bool visible;
        bool focused;
        bool operator==(const WindowState&) const = default;
    };

    MainWindowOptions options_;
    std::optional<WindowState> reported_;
    const Dispatcher& dispatcher_;
    LinkOpener& linkOpener_;
    BootSnapshot boot_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
};

}  // namespace veltra::host
