/*
 * Filters a URL by scheme, trims it for the desktop and launches the default handler
 * asynchronously, so true means the launch was requested, not that it succeeded.
 */
#include "host/window/link_opener.hpp"

#include <gio/gio.h>

#include "common/log.hpp"
#include "host/window/channel_scripts.hpp"

namespace veltra::host {

bool DesktopLinkOpener::open(const std::string& url) {
    if (!isExternalLinkUrl(url)) return false;
    const std::string handed = linkForDesktop(url);
    g_app_info_launch_default_for_uri_async(
        handed.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            // A failed launch shows up only in the log. The callback captures nothing and so does
            // not depend on the opener's lifetime.
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                log::warn("opener",
                          std::string("cannot open link: ") + (error ? error->message : "unknown error"));
                if (error) g_error_free(error);
            }
        },
        nullptr);
    return true;
}

}  // namespace veltra::host
