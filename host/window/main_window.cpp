/*
 * Owns the GTK window and the WebKit view in it, and joins the page's command channel to the
 * dispatcher and the link opener. The constructor sets up the content manager, then the view, then
 * the window, and load() starts the page separately. A page message arrives in onScriptMessage, is
 * parsed in handleMessage and is answered through sendReply, at once or when the dispatcher calls
 * back. Events take the other direction through emitEvent. GTK and WebKit signals carry a raw
 * pointer to this object, and the destructor disconnects those of the window, view and content
 * manager before destroying the window.
 */
#include "host/window/main_window.hpp"

#include "common/log.hpp"
#include "host/commands/permissions.hpp"
#include "host/window/context_menu.hpp"

namespace veltra::host {

namespace {

constexpr std::string_view TAG = "host";

// Holds one reference to each object, so an answer can be sent after the signal handler has
// returned. Copies share those references without adding any, which is why a pending reply must go
// through sendReply exactly once, whichever copy is used.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void sendReply(PendingReply pending, const std::string& text) {
    // The context is needed to create the string value, so its reference is released last.
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
}

}  // namespace

MainWindow::MainWindow(MainWindowOptions options, const Dispatcher& dispatcher, LinkOpener& linkOpener,
                       BootSnapshot boot)
    : options_(std::move(options)), dispatcher_(dispatcher), linkOpener_(linkOpener), boot_(std::move(boot)) {
    WebKitWebContext* context = webkit_web_context_get_default();
    if (options_.automation) {
        // Automation has to be allowed on the context before a session can start. The handler then
        // passes the existing view to that session.
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), this);
    }

    content_ = webkit_user_content_manager_new();
    // The handler lives only in the isolated world: neither the page's own scripts nor any
    // subframe can post to it.
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, CHANNEL_HANDLER,
                                                                           CHANNEL_WORLD);
    g_signal_connect(content_,
                     (std::string("script-message-with-reply-received::") + CHANNEL_HANDLER).c_str(),
                     G_CALLBACK(onScriptMessage), this);
    // Installed before the view exists, so the first document already gets both scripts.
    installScripts();

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, options_.automation);
    // Tests record from WebKit's fake microphone and camera.
    if (options_.automation) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Software rendering draws this interface correctly and saves the web process about 80 MiB
    // and most of its start-up CPU; VELTRA_GPU=1 turns accelerated compositing back on.
    const char* gpu = g_getenv("VELTRA_GPU");
    // Only the exact value "1" keeps WebKit's default policy; unset, empty or "true" all mean
    // software rendering.
    if (!gpu || std::string_view(gpu) != "1") {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Lets media with sound start without a user gesture.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    // The context, content manager, policies and automation flag can be set only at construction,
    // hence g_object_new with properties instead of setters afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_, "settings", settings, "website-policies", policies,
                                         "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                         nullptr));
    g_object_unref(settings);
    g_object_unref(policies);
    // content_ stays as a borrowed pointer, valid as long as the view lives; installScripts()
    // still uses it.
    g_object_unref(content_);  // the view holds it now

    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(onPermissionRequest), this);
    g_signal_connect(view_, "close", G_CALLBACK(onViewClose), this);
    // The two results are opposite: trimContextMenu says true for a menu worth showing, while TRUE
    // from this signal tells WebKit not to show one.
    g_signal_connect(
        view_, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                       gpointer) -> gboolean { return trimContextMenu(menu, hit) ? FALSE : TRUE; }),
        nullptr);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         const char* uri = webkit_web_view_get_uri(view);
                         log::info(TAG, std::string("page loaded: ") + originOf(uri ? uri : ""));
                     }),
                     nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK keeps its own reference to a toplevel. This one keeps window_ valid until the destructor
    // gives it up, even past gtk_widget_destroy.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), options_.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    if (options_.icon) gtk_window_set_icon(GTK_WINDOW(window_), options_.icon);
    // The minimum inner size is the view's: the window cannot shrink below it.
    // Test builds driven by WebDriver may shrink to a phone's width, to show the narrow layout.
    constexpr int AUTOMATION_MINIMUM_WIDTH = 360;
    gtk_widget_set_size_request(GTK_WIDGET(view_),
                                options_.automation ? AUTOMATION_MINIMUM_WIDTH : options_.minimumWidth,
                                options_.minimumHeight);
    // The view was created with a floating reference, which the container takes over; from here
    // the view lives and dies with the window.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
    // What the user sees reaches the core: read markers and the link check follow it. Each state is
    // read after GTK has applied the change (is-active is set by GTK's own focus handler, so a
    // focus-in/out handler of ours would still see the old value).
    auto eventChanged = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<MainWindow*>(self)->reportWindowState();
        return FALSE;
    };
    auto propertyChanged =
        +[](GObject*, GParamSpec*, gpointer self) { static_cast<MainWindow*>(self)->reportWindowState(); };
    g_signal_connect_after(window_, "window-state-event", G_CALLBACK(eventChanged), this);
    g_signal_connect_after(window_, "map-event", G_CALLBACK(eventChanged), this);
    g_signal_connect_after(window_, "unmap-event", G_CALLBACK(eventChanged), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(propertyChanged), this);
    g_signal_connect(window_, "notify::visible", G_CALLBACK(propertyChanged), this);
    if (options_.startHidden) {
        // The view is shown inside the hidden window, so show() later needs to show only the
        // window itself and does not reveal an empty frame.
        gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window_)));
    } else {
        gtk_widget_show_all(window_);
    }
}

MainWindow::~MainWindow() {
    if (window_) {
        // Destroying the window emits visibility and unmap signals. Disconnecting first keeps them
        // from calling into a half-destroyed object.
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        // The manager is fetched from the view, which owns it, and so before the view goes away
        // with the window.
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
}

void MainWindow::load() {
    webkit_web_view_load_uri(view_, options_.contentUrl.c_str());
}

void MainWindow::installScripts() {
    // The old scripts have to go first: the relay stops when window.veltra already exists, so an
    // older relay left in place would win and the page would keep the outdated boot data.
    webkit_user_content_manager_remove_all_scripts(content_);
    WebKitUserScript* relay =
        webkit_user_script_new(pageRelayScript(boot_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The world name must match the one the message handler was registered for, or the bridge
    // finds no handler and gives up.
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        isolatedBridgeScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, CHANNEL_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, relay);
    webkit_user_content_manager_add_script(content_, bridge);
    // The manager holds its own references after adding.
    webkit_user_script_unref(relay);
    webkit_user_script_unref(bridge);
}

void MainWindow::updateBoot(BootSnapshot boot) {
    // The new snapshot is seen by the next document loaded, because the scripts run at document
    // start. The current page keeps the boot data it began with.
    boot_ = std::move(boot);
    installScripts();
}

void MainWindow::reportWindowState() {
    if (!onWindowStateChanged) return;
    // Null until the window has been realized; the window then counts as not iconified, and the
    // mapped flag decides.
    GdkWindow* surface = gtk_widget_get_window(window_);
    const bool mapped = gtk_widget_get_mapped(window_) != FALSE;
    const bool iconified = surface != nullptr && (gdk_window_get_state(surface) &
                                                  (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN));
    const bool visible = mapped && !iconified;
    // Focus counts only while visible, so the state "focused but hidden" is never reported.
    const bool focused = visible && gtk_window_is_active(GTK_WINDOW(window_)) != FALSE;
    // Several signals tell of one change; the core hears of it once.
    const WindowState state{visible, focused};
    // reported_ starts empty, so the first state goes out whatever it is. Minimising can raise a
    // window-state event and a focus change; if the second computes the same pair, it ends here.
    if (reported_ && *reported_ == state) return;
    // Stored before the callback, so a state change made from inside it is compared with the new
    // value.
    reported_ = state;
    onWindowStateChanged(visible, focused);
}

void MainWindow::show() {
    gtk_widget_show(window_);
}
void MainWindow::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
}
void MainWindow::focus() {
    gtk_window_present(GTK_WINDOW(window_));
}
void MainWindow::hide() {
    gtk_widget_hide(window_);
}
void MainWindow::showMinimised() {
    // Iconified before it is shown, so that the window does not first appear at full size.
    gtk_window_iconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
}

void MainWindow::bringForward() {
    // The three steps cover three starting points: hidden, minimised, and open behind other
    // windows. A step that is not needed changes nothing visible.
    show();
    unminimize();
    focus();
}

void MainWindow::emitEvent(const std::string& name, const Json& payload) {
    const std::string script = eventDeliveryScript(name, payload);
    // Runs in the bridge's world, where __veltraDeliver is defined. No callback is given, so the
    // call returns at once and a script failure is not reported here.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        CHANNEL_WORLD, nullptr, nullptr, nullptr, nullptr);
}

gboolean MainWindow::onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<MainWindow*>(self)->handleMessage(value, reply);
    // TRUE tells WebKit that the message is handled; with the reply referenced in handleMessage,
    // the answer may come later.
    return TRUE;
}

void MainWindow::handleMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Both references are taken before anything else and are given back by sendReply, so every
    // path below has to end in a reply.
    PendingReply pending{webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    std::string text;
    // A message that is not a string leaves the text empty, which parses as invalid and gets the
    // malformed-message reply.
    if (jsc_value_is_string(value)) {
        gchar* raw = jsc_value_to_string(value);
        text = raw ? raw : "";
        g_free(raw);
    }
    const ChannelMessage message = parseChannelMessage(text);
    // The bridge runs only in the top frame, so the frame's origin is the view's.
    const char* uri = webkit_web_view_get_uri(view_);
    // The label comes from our options and the origin from the view, not from the message, so the
    // page cannot name itself as another caller.
    const Caller caller{options_.label, originOf(uri ? uri : "")};

    switch (message.kind) {
        case ChannelMessage::Kind::invoke:
            // The callback captures the pending pair and not the window, so a late result does not
            // touch this object.
            dispatcher_.dispatch(caller, message.command, message.arguments, [pending](CommandResult result) {
                sendReply(pending, channelReply(result.ok, result.value, result.error));
            });
            return;
        case ChannelMessage::Kind::openUrl:
            // The origin is compared first; for another origin the opener is not even asked. Both
            // kinds of refusal get the same error text.
            if (caller.origin == options_.allowedOrigin && linkOpener_.open(message.url)) {
                sendReply(pending, channelReply(true, nullptr, {}));
            } else {
                sendReply(pending, channelReply(false, nullptr, "link not opened"));
            }
            return;
        case ChannelMessage::Kind::invalid:
            // Replying even to a malformed message settles the bridge's promise, which would
            // otherwise stay pending.
            sendReply(pending, channelReply(false, nullptr, "malformed channel message"));
            return;
    }
}

gboolean MainWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
    return static_cast<MainWindow*>(self)->decidePolicy(decision, type) ? TRUE : FALSE;
}

bool MainWindow::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Response decisions are not navigation decisions, so the cast below would be wrong for them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;  // default handling
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string target = uri ? uri : "";

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No second window ever; a link the user meant to open elsewhere goes to the desktop.
        if (webkit_navigation_action_is_user_gesture(action) && isExternalLinkUrl(target))
            linkOpener_.open(target);
        // Ignored whether or not the link was handed over, and true tells WebKit that the decision
        // has been made.
        webkit_policy_decision_ignore(decision);
        return true;
    }
    // False leaves the decision to WebKit, which goes on with the navigation. The comparison is on
    // origin, so other paths and queries of the app's own pages pass.
    if (originOf(target) == options_.allowedOrigin) return false;
    log::warn(TAG, "navigation refused to origin " +
                       (originOf(target).empty() ? std::string("(none)") : originOf(target)));
    webkit_policy_decision_ignore(decision);
    return true;
}

gboolean MainWindow::onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Screen capture is told apart first, so that it does not pass as an ordinary video
        // request.
        const bool display = webkit_user_media_permission_is_for_display_device(media);
        if (!display && (webkit_user_media_permission_is_for_audio_device(media) ||
                         webkit_user_media_permission_is_for_video_device(media))) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
    }
    // Left to WebKit's default handler, which denies the request. Display capture and other kinds
    // of permission end up here.
    return FALSE;
}

gboolean MainWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    // Closing only hides: the page keeps its state and the tray brings it back. Without a tray the
    // window is minimised instead, so that the taskbar still leads back to it.
    auto* window = static_cast<MainWindow*>(self);
    // Without a closeHides callback the window hides; with one, its answer is taken anew at each
    // close.
    if (!window->closeHides || window->closeHides()) {
        window->hide();
    } else {
        log::info("host", "no tray to come back through: the window is minimised instead of hidden");
        gtk_window_iconify(GTK_WINDOW(window->window_));
    }
    // TRUE stops GTK's default handler, which would destroy the window.
    return TRUE;
}

void MainWindow::onViewClose(WebKitWebView*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // Outside automation a script's window.close() has no effect on the window.
    if (window->options_.automation && window->onAutomationClose) window->onAutomationClose();
}

void MainWindow::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Veltra");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session asks for a view through this signal; without an answer the driver would have no
    // page to control.
    g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), self);
}

WebKitWebView* MainWindow::onCreateWebView(WebKitAutomationSession*, gpointer self) {
    // Returns the one existing view instead of a new one. It was built as controlled by
    // automation, which WebKit requires of a view given to a session.
    return static_cast<MainWindow*>(self)->view_;
}

}  // namespace veltra::host
