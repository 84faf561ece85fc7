/*
 * Answers the web view's media requests: a GET is looked up through the reader and streamed back,
 * a POST is read piece by piece into the upload sink. Both finish later than the call that started
 * them, so the pending work holds its own reference on the request and a shared flag that the
 * destructor clears. An upload first asks the sink about its token, then alternates between
 * starting a read and handling its result until an empty read marks the end.
 */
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

// Finishing with an error hands the page a failed load rather than an HTTP status. WebKit does not
// take the error over, so it is freed here.
void fail(WebKitURISchemeRequest* request, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The bytes stay where the core put them; GLib holds a share of them until WebKit is done.
GBytes* sharedBytes(const std::shared_ptr<const messaging::MediaBuffer>& bytes, std::uint64_t first,
                    std::uint64_t count) {
    // The heap copy of the shared pointer is what keeps the buffer alive. GLib deletes it through
    // the free function when the last reference on the GBytes goes, so no media bytes are copied,
    // even for a range.
    auto* holder = new std::shared_ptr<const messaging::MediaBuffer>(bytes);
    return g_bytes_new_with_free_func(
        bytes->data() + first, count,
        [](gpointer data) { delete static_cast<std::shared_ptr<const messaging::MediaBuffer>*>(data); },
        holder);
}

// The returned view points into the request's own headers, so it may be used no longer than the
// request lives. No headers and no Range header both come back as nullopt.
std::optional<std::string_view> rangeHeader(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return std::nullopt;
    const char* range = soup_message_headers_get_one(headers, "Range");
    if (range == nullptr) return std::nullopt;
    return std::string_view(range);
}

// Needs a non-null media.bytes, which handle checks before it calls. The answer to the Range
// header decides three things together: the status, the Content-Range text and the slice put in
// the stream.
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
        // Both ends of the range are inclusive, hence the one added: 100 to 199 of 1000 bytes
        // gives a count of 100 and the header "bytes 100-199/1000".
        count = range.last - range.first + 1;
        std::string text = "bytes ";
        text.append(std::to_string(range.first)).append("-").append(std::to_string(range.last));
        text.append("/").append(std::to_string(size));
        soup_message_headers_append(headers, "Content-Range", text.c_str());
    }
    GBytes* bytes = sharedBytes(media.bytes, first, count);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference on the bytes, and the response later holds one on the
    // stream, so the local references are dropped as soon as each is handed on.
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

constexpr std::string_view UPLOAD_PREFIX = "upload/";
// The upper limit for one read, so a large upload is never held in memory whole here. A 600 KiB
// body takes at least three reads with data, then an empty one that ends it.
constexpr gsize UPLOAD_READ_BYTES = 256 * 1024;

// An upload taken whole: no content, readable by the page's origin so that its fetch resolves.
void respondUploaded(WebKitURISchemeRequest* request, const std::string& pageOrigin) {
    // The response is built from a stream even when there is nothing to send, so an empty one with
    // length 0 stands in for the body.
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    g_object_unref(empty);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", pageOrigin.c_str());
    webkit_uri_scheme_response_set_status(response, 204, "No Content");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// One upload being read: the request, its body and where the pieces go.
struct UploadRead {
    WebKitURISchemeRequest* request;
    GInputStream* body;
    std::string token;
    std::string pageOrigin;
    // The sink and the flag below are copies, so a read in progress never reaches back into the
    // MediaScheme that started it.
    UploadSink sink;
    std::shared_ptr<bool> alive;

    // Releases the body stream and the reference receiveUpload took on the request. It runs once
    // the request has been answered, whichever way the upload ended.
    ~UploadRead() {
        g_object_unref(body);
        g_object_unref(request);
    }
};

// Declared ahead because the two functions call each other: a finished read starts the next one.
void readNextPiece(std::unique_ptr<UploadRead> read);

// Takes back the ownership that readNextPiece gave up to GLib. Each early return therefore frees
// the whole read, and only the last line passes it on.
void pieceArrived(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<UploadRead> read(static_cast<UploadRead*>(data));
    GError* error = nullptr;
    GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    // Null means the read failed. The end of the body is not null but a piece of size zero,
    // handled further down.
    if (piece == nullptr) {
        const std::string text = error != nullptr ? error->message : "the upload could not be read";
        if (error != nullptr) g_error_free(error);
        fail(read->request, text);
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const unsigned char*>(g_bytes_get_data(piece, &size));
    // The flag is looked at before the sink is called, since the window may have gone while the
    // read was pending.
    if (!*read->alive) {
        g_bytes_unref(piece);
        fail(read->request, "the window is gone");
        return;
    }
    // This must come before the sink call: an empty piece is how receiveUpload asks about a token,
    // not data to add.
    if (size == 0) {
        g_bytes_unref(piece);
        respondUploaded(read->request, read->pageOrigin);
        return;
    }
    // The span borrows the piece's memory, so the piece is released only after the sink has
    // returned.
    auto failure = read->sink(read->token, std::span<const unsigned char>(bytes, size));
    g_bytes_unref(piece);
    if (failure) {
        fail(read->request, *failure);
        return;
    }
    // The next read starts only after this piece was accepted, which keeps the pieces in order and
    // at most one of them in flight.
    readNextPiece(std::move(read));
}

void readNextPiece(std::unique_ptr<UploadRead> read) {
    // The body pointer is fetched first because release() empties the unique_ptr, and the order in
    // which call arguments are evaluated is not fixed.
    GInputStream* body = read->body;
    g_input_stream_read_bytes_async(body, UPLOAD_READ_BYTES, G_PRIORITY_DEFAULT, nullptr, pieceArrived,
                                    read.release());
}

}  // namespace

MediaScheme::MediaScheme(WebKitWebView* view, std::string pageOrigin, MediaReader reader, UploadSink uploads)
    : view_(view),
      pageOrigin_(std::move(pageOrigin)),
      reader_(std::move(reader)),
      uploads_(std::move(uploads)),
      alive_(std::make_shared<bool>(true)) {
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    const std::string scheme(messaging::MEDIA_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), onRequest, this, nullptr);
    // The page decodes voice notes for their waveform: it may read the bytes, not only show them.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), scheme.c_str());
}

// Callbacks still waiting share this flag and fail their request once it turns false.
MediaScheme::~MediaScheme() {
    *alive_ = false;
}

void MediaScheme::onRequest(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<MediaScheme*>(self)->handle(request);
}

void MediaScheme::handle(WebKitURISchemeRequest* request) {
    // The scheme is registered on the context, which other views may share, so the view is
    // compared for each request.
    if (!*alive_ || webkit_uri_scheme_request_get_web_view(request) != view_) {
        fail(request, "not served here");
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string_view pathText = path != nullptr ? path : "";
    // With "veltra-media:upload/abc" the path is "upload/abc" without a leading slash, and the
    // token becomes "abc".
    if (method != nullptr && std::string_view(method) == "POST" && pathText.starts_with(UPLOAD_PREFIX)) {
        receiveUpload(request, std::string(pathText.substr(UPLOAD_PREFIX.size())));
        return;
    }
    // A missing method is treated as GET. Any other method, including a POST outside the upload
    // prefix, is refused here.
    if (method != nullptr && std::string_view(method) != "GET") {
        fail(request, "not served here");
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The reader may answer after this function has returned, so the request is kept alive until
    // the callback's last line gives the reference back. The lambda captures copies instead of
    // `this` for the same reason.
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

void MediaScheme::receiveUpload(WebKitURISchemeRequest* request, std::string token) {
    // An empty piece tells an unknown token before any body is read.
    if (auto failure = uploads_(token, {})) {
        fail(request, *failure);
        return;
    }
    // The page sends bytes: for a file-backed body WebKit blocks this thread until it is read.
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // No body stream counts as an empty upload: the token was accepted above, so the page gets the
    // same 204 as after a full read.
    if (body == nullptr) {
        respondUploaded(request, pageOrigin_);
        return;
    }
    g_object_ref(request);
    readNextPiece(std::unique_ptr<UploadRead>(
        new UploadRead{request, body, std::move(token), pageOrigin_, uploads_, alive_}));
}

}  // namespace veltra::host
