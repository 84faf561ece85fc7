#include "host/window/media_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string_view>

#include "client/messaging/model/media_handles.hpp"
#include "common/log.hpp"
#include "host/bridge/client_bridge.hpp"
#include "host/window/byte_range.hpp"

namespace veltra::host {
namespace {

constexpr std::string_view TAG = "media";

void fail(WebKitURISchemeRequest* request, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The bytes stay where the core put them; GLib holds a share of them until WebKit is done.
GBytes* sharedBytes(const std::shared_ptr<const messaging::MediaBuffer>& bytes, std::uint64_t first,
                    std::uint64_t count) {
    auto* holder = new std::shared_ptr<const messaging::MediaBuffer>(bytes);
    return g_bytes_new_with_free_func(
        bytes->data() + first, count,
        [](gpointer data) { delete static_cast<std::shared_ptr<const messaging::MediaBuffer>*>(data); },
        holder);
}

std::optional<std::string_view> rangeHeader(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return std::nullopt;
    const char* range = soup_message_headers_get_one(headers, "Range");
    if (range == nullptr) return std::nullopt;
    return std::string_view(range);
}

void respond(WebKitURISchemeRequest* request, const messaging::MediaBytes& media,
             const std::string& pageOrigin) {
    const std::uint64_t size = media.bytes->size();
    const ByteRangeAnswer range = answerByteRange(rangeHeader(request), size);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    // A handle's bytes never change within the run: the web process may keep what it decoded, so
    // the picture decoded off the main thread is the one drawn.
    soup_message_headers_append(headers, "Cache-Control", "private, max-age=86400, immutable");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", pageOrigin.c_str());
    std::uint64_t first = 0;
    std::uint64_t count = size;
    int status = 200;
    const char* reason = "OK";
    if (range.kind == ByteRangeAnswer::Kind::unsatisfiable) {
        status = 416;
        reason = "Range Not Satisfiable";
        count = 0;
        soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    } else if (range.kind == ByteRangeAnswer::Kind::partial) {
        status = 206;
        reason = "Partial Content";
        first = range.first;
        count = range.last - range.first + 1;
        std::string text = "bytes ";
        text.append(std::to_string(range.first)).append("-").append(std::to_string(range.last));
        text.append("/").append(std::to_string(size));
        soup_message_headers_append(headers, "Content-Range", text.c_str());
    }
    GBytes* bytes = sharedBytes(media.bytes, first, count);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(count));
    g_object_unref(stream);
    // Content a webview would run is only ever saved, never shown: it goes out as plain bytes.
    const std::string type = media.active ? std::string(messaging::FALLBACK_MEDIA_TYPE) : media.mime;
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

MediaScheme::MediaScheme(WebKitWebView* view, std::string pageOrigin, MediaReader reader)
    : view_(view),
      pageOrigin_(std::move(pageOrigin)),
      reader_(std::move(reader)),
      alive_(std::make_shared<bool>(true)) {
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    const std::string scheme(messaging::MEDIA_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), onRequest, this, nullptr);
    // The page decodes voice notes for their waveform: it may read the bytes, not only show them.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), scheme.c_str());
}

MediaScheme::~MediaScheme() {
    *alive_ = false;
}

void MediaScheme::onRequest(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<MediaScheme*>(self)->handle(request);
}

void MediaScheme::handle(WebKitURISchemeRequest* request) {
    if (!*alive_ || webkit_uri_scheme_request_get_web_view(request) != view_) {
        fail(request, "not served here");
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && std::string_view(method) != "GET") {
        fail(request, "not served here");
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    g_object_ref(request);
    reader_(uri ? uri : "", [request, alive = alive_, origin = pageOrigin_](std::exception_ptr failure,
                                                                            messaging::MediaBytes media) {
        if (!*alive) {
            fail(request, "the window is gone");
        } else if (failure || !media.bytes) {
            const std::string text = failure ? errorTextOf(failure) : "no media";
            log::debug(TAG, "media request refused: " + text);
            fail(request, text);
        } else {
            respond(request, media, origin);
        }
        g_object_unref(request);
    });
}

}  // namespace veltra::host
