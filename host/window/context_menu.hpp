#pragma once

#include <webkit2/webkit2.h>

namespace veltra::host {

// The view's right-click menu, in one place. The page draws its own menus (a message's Copy, Reply,
// Edit…) and takes those clicks itself; WebKit's menu is left only over a text field, trimmed to its
// editing and spelling actions — never the browser's navigation (Back, Reload…). Returns whether
// WebKit shows the trimmed menu.
bool trimContextMenu(WebKitContextMenu* menu, WebKitHitTestResult* hit);

// Whether a stock action of WebKit's menu belongs in a text field's menu.
bool isTextFieldAction(WebKitContextMenuAction action);

}  // namespace veltra::host
