/*
 * Shows a tray icon with a two-entry menu in the desktop panel by exporting an icon object and a
 * menu object on the session bus and announcing a bus name to the status notifier watcher.
 * Construction runs in a fixed order: export, own the name, register, then watch for the watcher;
 * a failed step undoes the earlier ones and throws. After that the code is driven by callbacks:
 * the panel reads properties and sends clicks, which end in the caller's actions. A new picture is
 * stored and signalled, and the panel fetches its pixels by reading the property again. When a new
 * watcher appears, the same name is registered with it.
 */
#include "host/notify/status_notifier_item.hpp"

#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/log.hpp"

namespace veltra::host {

namespace {

constexpr const char* TAG = "tray";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

// GLib checks incoming calls against this description before the handlers run, so the handlers can
// unpack parameters by the declared types. A property added here also needs a branch in
// itemProperty, or reading it ends in an error.
constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The argument types must agree with the format strings in the answer functions below. GLib turns
// away a call whose signature differs, and refuses a reply that does not match the declared
// output.
constexpr const char* MENU_XML = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)xml";

// The menu: id 0 is the root, the entries follow in order.
struct MenuEntry {
    // Sent over the bus and handed back by the panel in events, so it must be unique and not 0,
    // which stands for the root.
    int id;
    const char* label;
};
// The ids are repeated in SHOW_ENTRY and QUIT_ENTRY, which chooseEntry compares with. A new entry
// needs its id here and a case there; the layout and the property answers pick it up from this
// table.
constexpr std::array<MenuEntry, 2> MENU_ENTRIES{{{1, "Show Veltra"}, {2, "Quit Veltra"}}};
constexpr int SHOW_ENTRY = 1;
constexpr int QUIT_ENTRY = 2;

// The root is not an entry: isEntry(0) is false, so callers that accept the root test for 0
// themselves.
bool isEntry(int id) {
    for (const auto& entry : MENU_ENTRIES)
        if (entry.id == id) return true;
    return false;
}

// The entry's properties, only those asked for when `names` is not empty.
GVariant* entryProperties(int id, GVariant* names) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // A null or empty list of names means no filter. With names holding just "label", entry 1
    // yields its label without "enabled" and "visible".
    auto wanted = [names](const char* name) {
        if (!names || g_variant_n_children(names) == 0) return true;
        for (gsize i = 0; i < g_variant_n_children(names); ++i) {
            const gchar* asked = nullptr;
            // The "&s" format borrows the string from the variant, so it is not freed here.
            g_variant_get_child(names, i, "&s", &asked);
            if (std::strcmp(asked, name) == 0) return true;
        }
        return false;
    };
    // The root carries no label; "children-display" set to "submenu" tells the panel that it has
    // children. An id that is neither the root nor an entry falls through the loop below and gives
    // an empty dictionary.
    if (id == 0) {
        if (wanted("children-display"))
            g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
        for (const auto& entry : MENU_ENTRIES) {
            if (entry.id != id) continue;
            if (wanted("label"))
                g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(entry.label));
            if (wanted("enabled"))
                g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            if (wanted("visible"))
                g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
    }
    return g_variant_builder_end(&builder);
}

// Builds one menu node as id, properties and children. The depth counts levels still to include: 0
// gives the node alone, 1 gives the root with both entries, and a negative depth such as -1 sets
// no limit. Entries have no children, so the recursion ends after one level whatever the depth.
GVariant* layoutOf(int id, int depth, GVariant* names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (const auto& entry : MENU_ENTRIES)
            g_variant_builder_add(&children, "v", layoutOf(entry.id, depth - 1, names));
    }
    // Passing the builder's address closes it and moves its children into the tuple, and the
    // floating properties variant is taken over as well, so neither is released here.
    return g_variant_new("(i@a{sv}av)", id, entryProperties(id, names), &children);
}

// An array without elements has nothing to infer its type from, so the element type is given
// explicitly.
GVariant* emptyPixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Owns a reference to the bus and to the picture, plus the exported objects and the bus name. The
// GLib callbacks receive a raw pointer to this object, so it must not move and must end its watch
// and exports before it dies.
class StatusNotifierItem : public Tray {
public:
    // Throws Error when a step fails. A throwing constructor gets no destructor call, which is why
    // each failing step runs cleanUpAfterFailure itself before it throws.
    StatusNotifierItem(GDBusConnection* bus, GdkPixbuf* image, std::string id, std::string title,
                       TrayActions actions)
        : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
          id_(std::move(id)),
          title_(std::move(title)),
          actions_(std::move(actions)),
          picture_(GDK_PIXBUF(g_object_ref(image))) {
        // The serial keeps names apart within one process: with process id 4242, the first item is
        // "org.kde.StatusNotifierItem-4242-1" and the next ends in "-2".
        static int serial = 0;
        busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        // The objects are exported before the name is announced, so a panel that reacts to the
        // registration finds them in place.
        exportObjects();
        ownName();
        registerWithWatcher();
        // The watch is set last because cleanUpAfterFailure does not remove it: a throw after this
        // point would leave callbacks pointing at a destroyed object. Its first report arrives
        // from the main loop, when the registration above has already set watcherPresent_.
        watcherWatch_ =
            g_bus_watch_name_on_connection(bus_, STATUS_NOTIFIER_WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           onWatcherAppeared, onWatcherVanished, this, nullptr);
    }

    ~StatusNotifierItem() override {
        // The watch ends first, so that no watcher callback reaches an item that is being taken
        // apart.
        if (watcherWatch_) g_bus_unwatch_name(watcherWatch_);
        cleanUpAfterFailure();
    }

    // Expects tightly packed 8-bit RGBA rows, width * 4 bytes each. The pixels are copied, so the
    // caller may reuse the buffer once this returns.
    void setImage(const unsigned char* rgba, int width, int height) override {
        // This pixbuf merely borrows the caller's memory, having no destroy function, and must not
        // outlive the call. Hence the deep copy on the next line.
        GdkPixbuf* wrapped = gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                                      width * 4, nullptr, nullptr);
        GdkPixbuf* copy = gdk_pixbuf_copy(wrapped);
        g_object_unref(wrapped);
        setPicture(copy);
        // setPicture has taken its own reference, so the one from the copy is given back.
        g_object_unref(copy);
    }

    void setPicture(GdkPixbuf* picture) override {
        // The comparison is by pointer, so pixels changed in place within the current picture are
        // not announced. A null picture leaves the old one showing.
        if (!picture || picture == picture_) return;
        g_object_ref(picture);
        if (picture_) g_object_unref(picture_);
        picture_ = picture;
        // Sent after picture_ is replaced, since the panel answers the signal by reading
        // IconPixmap, which is built from picture_.
        emitItemSignal("NewIcon");
    }

    // The pointer is borrowed: a caller that keeps it beyond the next picture change must take its
    // own reference.
    GdkPixbuf* picture() const override { return picture_; }

    // Reports the state last seen by a registration or a watch callback, without asking the bus.
    bool reachable() const override { return watcherPresent_; }
    const char* kind() const override { return "StatusNotifierItem"; }

private:
    void exportObjects() {
        static const GDBusInterfaceVTable itemVTable{onItemCall, onItemProperty, nullptr, {}};
        static const GDBusInterfaceVTable menuVTable{onMenuCall, onMenuProperty, nullptr, {}};
        GError* error = nullptr;
        GDBusNodeInfo* itemNode = g_dbus_node_info_new_for_xml(ITEM_XML, &error);
        // Parsed when the first description succeeded, so that the shared error is not set twice.
        // The registrations below are chained for the same reason.
        GDBusNodeInfo* menuNode = itemNode ? g_dbus_node_info_new_for_xml(MENU_XML, &error) : nullptr;
        if (itemNode && menuNode) {
            // An id of 0 means failure with the error set. The paths are fixed, so a second item
            // on the same connection fails here while the first one is still exported.
            itemObject_ = g_dbus_connection_register_object(
                bus_, STATUS_NOTIFIER_ITEM_PATH, itemNode->interfaces[0], &itemVTable, this, nullptr, &error);
            if (itemObject_)
                menuObject_ = g_dbus_connection_register_object(bus_, STATUS_NOTIFIER_MENU_PATH,
                                                                menuNode->interfaces[0], &menuVTable, this,
                                                                nullptr, &error);
        }
        // The registrations hold their own references to the interface descriptions, so the parsed
        // nodes can go, whether or not the export worked.
        if (itemNode) g_dbus_node_info_unref(itemNode);
        if (menuNode) g_dbus_node_info_unref(menuNode);
        if (error) {
            // The message is copied first because it belongs to the error freed on the next line.
            const std::string text = error->message;
            g_error_free(error);
            cleanUpAfterFailure();
            throw Error("TrayError", "cannot export the status notifier item: " + text);
        }
    }

    void ownName() {
        // Requested synchronously so that the watcher, told the name next, finds its owner.
        GError* error = nullptr;
        // Blocks for up to 5 seconds. Without the no-queue flag, a taken name would put this
        // connection in a waiting queue instead of giving a plain refusal.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", busName_.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        guint32 result = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        // The call itself can succeed without granting the name, so both the error and the result
        // code are checked.
        if (error || result != 1 /* primary owner */) {
            const std::string text = error ? error->message : "the name has another owner";
            if (error) g_error_free(error);
            cleanUpAfterFailure();
            throw Error("TrayError", "cannot own " + busName_ + ": " + text);
        }
        ownsName_ = true;
    }

    // Announces the bus name to the watcher, blocking for up to 5 seconds. Failure at construction
    // throws, so the creator learns that there is no icon; once a registration has succeeded, a
    // later refusal is logged and gives false, because it arises inside a GLib callback, where an
    // exception must not escape.
    bool registerWithWatcher() {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, STATUS_NOTIFIER_WATCHER, WATCHER_PATH, STATUS_NOTIFIER_WATCHER,
                                        "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply) g_variant_unref(reply);
        if (error) {
            const std::string text = error->message;
            g_error_free(error);
            watcherPresent_ = false;
            if (!everRegistered_) {
                cleanUpAfterFailure();
                throw Error("TrayError", text);
            }
            log::warn(TAG, "the status notifier watcher refused the icon: " + text);
            return false;
        }
        watcherPresent_ = true;
        if (!everRegistered_) log::info(TAG, "icon registered with the status notifier watcher");
        everRegistered_ = true;
        return true;
    }

    // Also what the destructor does: the panel sees the name go and drops the icon.
    void cleanUpAfterFailure() {
        for (guint* object : {&itemObject_, &menuObject_}) {
            if (*object) g_dbus_connection_unregister_object(bus_, *object);
            *object = 0;
        }
        if (ownsName_) {
            // Waits for the reply but ignores an error: with the item going away, there is nothing
            // left to do about it.
            GVariant* reply = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                nullptr);
            if (reply) g_variant_unref(reply);
            ownsName_ = false;
        }
        if (picture_) g_object_unref(picture_);
        picture_ = nullptr;
        // Comes last, as unregistering the objects and releasing the name still use the
        // connection.
        g_object_unref(bus_);
    }

    // Broadcasts to every listener with no arguments. It suits signals such as NewIcon; NewStatus
    // is declared with a string and could not be sent this way.
    void emitItemSignal(const char* name) {
        g_dbus_connection_emit_signal(bus_, nullptr, STATUS_NOTIFIER_ITEM_PATH, ITEM_INTERFACE, name, nullptr,
                                      nullptr);
    }

    // Returns a floating variant that GLib takes over, or null for a name with no branch, which
    // onItemProperty turns into a D-Bus error. The type of each value must match ITEM_XML.
    GVariant* itemProperty(std::string_view name) const {
        if (name == "Category") return g_variant_new_string("Communications");
        if (name == "Id") return g_variant_new_string(id_.c_str());
        if (name == "Title") return g_variant_new_string(title_.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        // Converted afresh on each read, so the panel gets the picture held at that moment.
        if (name == "IconPixmap") return statusNotifierPixmaps(picture_);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return emptyPixmaps();
        if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
            name == "AttentionMovieName" || name == "IconThemePath")
            return g_variant_new_string("");
        if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), title_.c_str(), "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(STATUS_NOTIFIER_MENU_PATH);
        return nullptr;
    }

    // Either action may be unset and is then skipped. The root's id 0 matches neither entry, so a
    // click reported on it does nothing.
    void chooseEntry(int id) {
        if (id == SHOW_ENTRY && actions_.showWindow) actions_.showWindow();
        if (id == QUIT_ENTRY && actions_.quit) actions_.quit();
    }

    static void onItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        // Each method gets an empty reply, including ContextMenu, SecondaryActivate and Scroll,
        // which have no further effect. Replying before the action keeps the panel from waiting
        // while the window is shown.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // A panel's click on the icon itself; the menu comes through dbusmenu.
        if (std::strcmp(method, "Activate") == 0 && item->actions_.showWindow) item->actions_.showWindow();
    }

    static GVariant* onItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer self) {
        GVariant* value = static_cast<StatusNotifierItem*>(self)->itemProperty(name);
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return value;
    }

    static void onMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        const std::string_view name(method);
        if (name == "GetLayout") return answerLayout(parameters, invocation);
        if (name == "GetGroupProperties") return answerGroupProperties(parameters, invocation);
        if (name == "GetProperty") return answerProperty(parameters, invocation);
        if (name == "Event" || name == "EventGroup") return item->handleEvents(name, parameters, invocation);
        // The entries are constant, so the panel is told that no refresh is needed before the menu
        // opens.
        if (name == "AboutToShow")
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        if (name == "AboutToShowGroup") {
            GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
            GVariant* noErrors = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
            return g_dbus_method_invocation_return_value(invocation,
                                                         g_variant_new("(@ai@ai)", none, noErrors));
        }
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
    }

    // Accepts the root or an entry as the parent and answers any other id with an error. The
    // revision stays at 1 because the menu does not change.
    static void answerLayout(GVariant* parameters, GDBusMethodInvocation* invocation) {
        gint32 parent = 0;
        gint32 depth = -1;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        if (parent != 0 && !isEntry(parent)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no menu entry %d", parent);
        } else {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", 1u, layoutOf(parent, depth, names)));
        }
        g_variant_unref(names);
    }

    // Unknown ids are left out instead of failing the whole call: asked for 0, 2 and 9, it answers
    // for 0 and 2.
    static void answerGroupProperties(GVariant* parameters, GDBusMethodInvocation* invocation) {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
            gint32 id = 0;
            g_variant_get_child(ids, i, "i", &id);
            if (id == 0 || isEntry(id))
                g_variant_builder_add(&result, "(i@a{sv})", id, entryProperties(id, names));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
        g_variant_unref(ids);
        g_variant_unref(names);
    }

    static void answerProperty(GVariant* parameters, GDBusMethodInvocation* invocation) {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        // The dictionary is built unfiltered and starts out floating; sinking it gives this
        // function a reference it can release after the lookup.
        GVariant* all = g_variant_ref_sink(entryProperties(id, nullptr));
        GVariant* value = g_variant_lookup_value(all, property, nullptr);
        g_variant_unref(all);
        // Covers both an unknown property and an unknown id, since an id that is not in the menu
        // produced an empty dictionary.
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no property %s on entry %d", property, id);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        // The lookup returned a full reference and the reply tuple took one of its own, so this
        // one is released.
        g_variant_unref(value);
    }

    // "clicked" chooses an entry; the answer goes first, since quitting ends the main loop.
    void handleEvents(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        std::vector<int> chosen;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Sorts one event. With (1, "clicked"), (9, "clicked") and (2, "hovered"), the errors
        // become [9] and the chosen ids [1]; known ids with other events are accepted and ignored.
        auto take = [&](gint32 id, const gchar* event) {
            if (id != 0 && !isEntry(id))
                g_variant_builder_add(&errors, "i", id);
            else if (std::strcmp(event, "clicked") == 0)
                chosen.push_back(id);
        };
        if (method == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            take(id, event);
            // A single Event has no output for bad ids, so the unused builder is cleared to free
            // its memory. In the group branch, building the reply consumes it.
            g_variant_builder_clear(&errors);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            GVariant* events = nullptr;
            g_variant_get(parameters, "(@a(isvu))", &events);
            for (gsize i = 0; i < g_variant_n_children(events); ++i) {
                gint32 id = 0;
                const gchar* event = nullptr;
                g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
                take(id, event);
            }
            g_variant_unref(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        }
        for (int id : chosen) chooseEntry(id);
    }

    // These values are the same for every item, so the instance pointer is ignored.
    static GVariant* onMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer) {
        const std::string_view property(name);
        if (property == "Version") return g_variant_new_uint32(3);
        if (property == "TextDirection") return g_variant_new_string("ltr");
        if (property == "Status") return g_variant_new_string("normal");
        if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    // Registers again when a watcher returns, for example after a panel restart. If that is
    // refused, watcherPresent_ stays false and the next attempt waits for another watcher to
    // appear.
    static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        // The first call reports the watcher registered with at start; a later one is a new watcher.
        if (item->watcherPresent_) return;
        if (item->registerWithWatcher())
            log::info(TAG, "icon registered again with a new status notifier watcher");
    }

    static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        if (item->watcherPresent_) log::warn(TAG, "the status notifier watcher left the session");
        // Clearing the flag is what lets onWatcherAppeared register again; left true, it would
        // return early and the icon would be missing from the new panel.
        item->watcherPresent_ = false;
    }

    GDBusConnection* bus_;
    std::string id_;
    std::string title_;
    TrayActions actions_;
    // An owned reference, replaced by setPicture and null after clean-up.
    GdkPixbuf* picture_;
    std::string busName_;
    // For this and the next two ids, 0 means nothing is registered, and the clean-up code relies
    // on that.
    guint itemObject_ = 0;
    guint menuObject_ = 0;
    guint watcherWatch_ = 0;
    bool ownsName_ = false;
    bool watcherPresent_ = false;
    // Separates a failed start, which throws, from a later refusal, which is logged. Once set, it
    // stays set.
    bool everRegistered_ = false;
};

}  // namespace

// Asks the bus whether the watcher's name has an owner, blocking for up to 2 seconds. A failed or
// timed-out call counts as no watcher.
bool statusNotifierWatcherPresent(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", STATUS_NOTIFIER_WATCHER), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// Gives an array with one image, or an empty array for a null picture or one that is not 8-bit
// RGB. The returned variant is floating, so the caller's container or GLib takes it over.
GVariant* statusNotifierPixmaps(GdkPixbuf* picture) {
    GVariantBuilder images;
    g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
    if (picture && gdk_pixbuf_get_bits_per_sample(picture) == 8 &&
        gdk_pixbuf_get_colorspace(picture) == GDK_COLORSPACE_RGB) {
        const int width = gdk_pixbuf_get_width(picture);
        const int height = gdk_pixbuf_get_height(picture);
        const int channels = gdk_pixbuf_get_n_channels(picture);
        const int stride = gdk_pixbuf_get_rowstride(picture);
        const guchar* pixels = gdk_pixbuf_read_pixels(picture);
        // The size is widened before multiplying, to keep the product out of int arithmetic.
        std::vector<guchar> argb(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Source rows may be padded while the output is packed. For a 22-pixel-wide RGB
                // picture with a row stride of 68, pixel (2, 1) is read at 68 + 6 = 74 and written
                // at (22 + 2) * 4 = 96.
                const guchar* source = pixels + y * stride + x * channels;
                guchar* target = &argb[(static_cast<std::size_t>(y) * width + x) * 4];
                // The bytes go out as alpha, red, green, blue: RGBA 10, 20, 30, 255 becomes 255,
                // 10, 20, 30. A picture without an alpha channel is made fully opaque.
                target[0] = channels == 4 ? source[3] : 0xff;
                target[1] = source[0];
                target[2] = source[1];
                target[3] = source[2];
            }
        }
        // Copies the bytes into the variant, so the vector may go out of scope.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&images, "(ii@ay)", width, height, bytes);
    }
    return g_variant_builder_end(&images);
}

std::unique_ptr<Tray> createStatusNotifierItem(GDBusConnection* bus, GdkPixbuf* image, const std::string& id,
                                               const std::string& title, TrayActions actions) {
    // Checked before construction, because the constructor takes references to both at once. The
    // caller keeps its own references, and failures in the later steps arrive as the same Error
    // type.
    if (!bus || !image) throw Error("TrayError", "no session bus or no tray image");
    return std::make_unique<StatusNotifierItem>(bus, image, id, title, std::move(actions));
}

}  // namespace veltra::host
