/*
 * Fetches a URL over HTTPS with libcurl and hands the body piece by piece to a receiver, following
 * redirects itself so that each new address is checked and the token goes to the update host
 * alone. For each request get() fills a Hop, which the libcurl callbacks update during the
 * blocking curl_easy_perform and get() then reads to choose the result. Results are plain strings:
 * empty means success, otherwise the text says what went wrong. getText builds on get() to collect
 * a small answer in memory.
 */
#include "host/update/update_transfer.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

namespace veltra::host {

namespace {

// Three redirects mean up to four requests; a fourth redirect ends in "too many redirects".
constexpr int MAX_REDIRECTS = 3;

void initialiseCurl() {
    // curl_global_init is meant to run once, before other libcurl use. The flag keeps it to one
    // call even if transfers are constructed on several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLcode addExtraCa(CURL*, void* context, void* caFile) {
    // Adds the certificates to the context's store instead of replacing it. A file that cannot be
    // loaded fails the connection rather than being passed over.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    const auto* path = static_cast<const std::string*>(caFile);
    return X509_STORE_load_file(store, path->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// One request's state, seen by the callbacks.
struct Hop {
    CURL* handle = nullptr;
    const TransferReceiver* receiver = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    bool passing = false;  // the body goes to the receiver (2xx)
    // Keeps receiver->started to one call per request, as decide runs for each piece of the body.
    bool decided = false;
    std::optional<std::uint64_t> contentLength;
    std::uint64_t received = 0;
    // Set when the receiver or the length check ends the transfer; get() returns it in place of
    // libcurl's generic write error.
    std::string stopReason;
};

// Runs at the first body bytes, when the status and headers are known. Outside 2xx it returns with
// passing still false, so the receiver never sees an error page or a redirect's body.
void decide(Hop& hop) {
    if (hop.decided) return;
    hop.decided = true;
    long status = 0;
    curl_easy_getinfo(hop.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) return;
    hop.passing = true;
    // libcurl reports -1 when the server gave no length; contentLength then stays empty and the
    // length checks are skipped.
    curl_off_t length = -1;
    if (curl_easy_getinfo(hop.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        hop.contentLength = static_cast<std::uint64_t>(length);
    hop.stopReason = hop.receiver->started(hop.contentLength);
}

std::size_t receive(char* data, std::size_t size, std::size_t count, void* target) {
    auto& hop = *static_cast<Hop*>(target);
    const std::size_t length = size * count;
    decide(hop);
    // Returning fewer bytes than were delivered makes libcurl abort. Here started() has refused
    // the transfer, for example because of its announced size.
    if (!hop.stopReason.empty()) return 0;
    // The bytes are claimed as handled though they are dropped, so the transfer ends normally and
    // get() can judge the status.
    if (!hop.passing) return length;  // an error page or a redirect's body
    hop.received += length;
    // Checked before the piece is passed on, so the receiver never gets more than was announced:
    // with 1000 announced and 900 received, a piece of 200 is held back whole.
    if (hop.contentLength && hop.received > *hop.contentLength) {
        hop.stopReason = "the server sent more than the length it announced";
        return 0;
    }
    hop.stopReason = hop.receiver->piece(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data), length));
    return hop.stopReason.empty() ? length : 0;
}

int progress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& hop = *static_cast<Hop*>(target);
    // A nonzero result aborts the transfer. libcurl calls this while waiting as well, so
    // cancelling does not depend on data arriving.
    return hop.cancelled != nullptr && hop.cancelled->load() ? 1 : 0;
}

std::string statusText(long status) {
    if (status == 401 || status == 403)
        return "the update server refused the access token (HTTP " + std::to_string(status) + ")";
    if (status == 404) return "not found on the update server (HTTP 404)";
    return "the update server answered HTTP " + std::to_string(status);
}

}  // namespace

UpdateTransfer::UpdateTransfer(UpdateTransferSettings settings, std::optional<UpdateToken> token)
    : settings_(std::move(settings)), token_(std::move(token)) {
    initialiseCurl();
}

std::string UpdateTransfer::get(const std::string& firstUrl, const TransferReceiver& receiver,
                                const std::atomic<bool>* cancelled) const {
    std::string url = firstUrl;
    for (int redirects = 0;; ++redirects) {
        // Checked inside the loop, so a redirect target has to pass the same rules as the first
        // address.
        if (const auto problem = updateUrlProblem(url, settings_.allowLoopbackHttp))
            return "the address is refused: " + *problem;

        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
        if (!handle) return "cannot start an HTTP transfer";
        CURL* easy = handle.get();
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
        // Decided anew for each hop, on a fresh handle: a redirect to another host is requested
        // without the token.
        if (token_ && isUpdateHost(url, settings_.updateEndpoint)) {
            const std::string header = "Authorization: " + token_->authorizationValue();
            headers.reset(curl_slist_append(nullptr, header.c_str()));
        }
        Hop hop;
        hop.handle = easy;
        hop.receiver = &receiver;
        hop.cancelled = cancelled;
        char errorText[CURL_ERROR_SIZE] = {};

        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, settings_.allowLoopbackHttp ? "https,http" : "https");
        // Left to the loop, because libcurl following redirects by itself would skip the address
        // check and the choice of header above.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings_.extraCaFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &settings_.extraCaFile);
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Veltra updater");
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, settings_.connectTimeoutSeconds);
        // Gives up when the speed stays below one byte per second for the configured time. There
        // is no limit on the total time, so a slow but moving download can finish.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings_.lowSpeedTimeSeconds);
        // Keeps libcurl from using signals for timeouts, which is needed when transfers run on
        // threads other than the main one.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
        // The progress callback is off by default; without this line cancelling would have no
        // effect.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);

        const CURLcode code = curl_easy_perform(easy);
        // The order of these tests matters: a cancel comes first, then our own stop reason, which
        // libcurl reports merely as a failed write, then a short body, and last libcurl's other
        // errors.
        if (code == CURLE_ABORTED_BY_CALLBACK) return "cancelled";
        if (!hop.stopReason.empty()) return hop.stopReason;
        // The second half compares the counts itself, even if libcurl saw no error. A body cut at
        // 500 of 1000 bytes gives "the download ended early (500 of 1000 bytes)".
        if (code == CURLE_PARTIAL_FILE ||
            (code == CURLE_OK && hop.passing && hop.contentLength && hop.received < *hop.contentLength)) {
            std::string text = "the download ended early (";
            text.append(std::to_string(hop.received));
            if (hop.contentLength) text.append(" of ").append(std::to_string(*hop.contentLength));
            return text.append(" bytes)");
        }
        if (code != CURLE_OK) return errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code);

        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400) {
            const char* next = nullptr;
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr) return statusText(status);
            if (redirects >= MAX_REDIRECTS) return "too many redirects";
            // Copies the address, since next points to memory owned by the handle, which is freed
            // when this pass of the loop ends.
            url = next;
            continue;
        }
        if (status < 200 || status >= 300) return statusText(status);
        // An empty body never reached the write callback.
        if (!hop.decided) {
            // Lets started() run for an empty 2xx answer too, so the receiver can prepare for it
            // or refuse it.
            decide(hop);
            if (!hop.stopReason.empty()) return hop.stopReason;
        }
        return {};
    }
}

// The limit is tested twice: on the announced length, to stop before any data is stored, and on
// each piece, because a server may announce none. Exactly maxBytes is accepted. After an error
// body may hold part of the answer, so look at the returned text first.
std::string UpdateTransfer::getText(const std::string& url, std::size_t maxBytes, std::string& body) const {
    body.clear();
    TransferReceiver receiver;
    receiver.started = [maxBytes](std::optional<std::uint64_t> length) -> std::string {
        if (length && *length > maxBytes) return "the answer is too large";
        return {};
    };
    receiver.piece = [&body, maxBytes](std::span<const unsigned char> piece) -> std::string {
        if (body.size() + piece.size() > maxBytes) return "the answer is too large";
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return {};
    };
    return get(url, receiver);
}

}  // namespace veltra::host
