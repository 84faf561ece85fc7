#pragma once
// The "veltra-media:" URI scheme: the page's <img> and <audio> load a message's media by the
// handle the core put in the message (client/messaging/model/media_handles.hpp). The bytes go from
// the core to WebKit natively, as a stream with their type and length, once; range requests
// (seeking audio) get just the range. Only the one web view is served; a handle the core does
// not know, or any other request, fails. The page cannot navigate to the scheme (the window's
// navigation allowlist), and a link to it is never handed to the desktop.
//
// Uploads go the other way: the page POSTs a file's bytes to "veltra-media:upload/<token>" with
// the token client_stage_media gave it, and the body's stream is read natively into that staged
// file; nothing crosses the command channel as text.

#include <webkit2/webkit2.h>

#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/messaging/media/media_messages.hpp"

namespace veltra::host {

// Reads the media a handle names; calls `done` on the main thread.
using MediaReader =
    std::function<void(std::string handleUri,
                       std::function<void(std::exception_ptr failure, messaging::MediaBytes media)> done)>;

// Adds a piece of an upload's body to the file staged under `token`; the failure's text, if any.
using UploadSink =
    std::function<std::optional<std::string>(std::string_view token, std::span<const unsigned char> piece)>;

class MediaScheme {
public:
    // Registers the scheme on the view's context: call before the view loads anything, once.
    MediaScheme(WebKitWebView* view, std::string pageOrigin, MediaReader reader, UploadSink uploads);
    ~MediaScheme();
    MediaScheme(const MediaScheme&) = delete;
    MediaScheme& operator=(const MediaScheme&) = delete;

private:
    static void onRequest(WebKitURISchemeRequest* request, gpointer self);
    void handle(WebKitURISchemeRequest* request);
    void receiveUpload(WebKitURISchemeRequest* request, std::string token);

    WebKitWebView* view_;
    std::string pageOrigin_;
    MediaReader reader_;
    UploadSink uploads_;
    std::shared_ptr<bool> alive_;
};

}  // namespace veltra::host
