/*
 * Rebuilds WebKit's context menu over an editable field from an allow-list of stock actions. The
 * kept items are collected first, the menu is emptied, and they are put back in their old order;
 * elsewhere the menu is left untouched and the false result tells the caller to suppress it.
 */
#include "host/window/context_menu.hpp"

#include <vector>

namespace veltra::host {

bool isTextFieldAction(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            return true;
        // An action not listed above, custom items included, is dropped.
        default:
            return false;
    }
}

bool trimContextMenu(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return false;
    std::vector<WebKitContextMenuItem*> kept;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        const bool separator = webkit_context_menu_item_is_separator(entry) != FALSE;
        // A separator stays only between two kept groups.
        if (separator ? !kept.empty() && !webkit_context_menu_item_is_separator(kept.back())
                      : isTextFieldAction(webkit_context_menu_item_get_stock_action(entry))) {
            // This reference keeps the item alive when the menu lets go of it in remove_all.
            kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(entry)));
        }
    }
    // Back, separator, Cut, separator, Reload leaves Cut and a trailing separator, which goes
    // here.
    if (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) {
        g_object_unref(kept.back());
        kept.pop_back();
    }
    webkit_context_menu_remove_all(menu);
    for (WebKitContextMenuItem* entry : kept) {
        webkit_context_menu_append(menu, entry);
        // The menu took its own reference on append, so ours can go.
        g_object_unref(entry);
    }
    return !kept.empty();
}

}  // namespace veltra::host
