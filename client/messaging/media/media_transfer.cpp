/*
 * Uploads and downloads media over HTTP with libcurl, on thread pools so that the calling
 * coroutine is not blocked. put and get check the URL and the stop flag, take a Slot that bounds
 * the waiting transfers, then offload a blocking curl call. That call reports back through
 * callbacks: watchProgress ends it on stop or deadline, collect and supply move the bytes,
 * openPublicSocket vets addresses. The callbacks can only make curl fail, so they leave flags in
 * Progress and Download, from which the error text is chosen afterwards.
 */
#include "client/messaging/media/media_transfer.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

#include "common/error.hpp"
#include "common/offload.hpp"

namespace veltra::messaging {

namespace asio = boost::asio;

namespace {

constexpr long MAX_GET_REDIRECTS = 3;
constexpr std::size_t MAX_PUT_ANSWER_BYTES = 64 * 1024;

// Global set-up belongs to the process, not to one MediaTransfers, so several instances share a
// single call.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one curl handle with its header list and error buffer. Copying is disabled because two
// owners would free the same handle.
struct Easy {
    Easy() : handle(curl_easy_init()) {
        if (handle == nullptr) throw Error("NetworkError", "cannot start an HTTP transfer");
    }
    ~Easy() {
        // The handle goes first, as it still refers to the header list until it is cleaned up.
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    CURL* handle;
    curl_slist* headers = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
};

// Adds the configured CA to the verification store curl has already filled with the system's.
CURLcode addExtraCa(CURL*, void* context, void* caFile) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    const auto* path = static_cast<const std::string*>(caFile);
    // Returning an error makes the transfer fail, so an unreadable CA file is reported and not
    // silently ignored.
    return X509_STORE_load_file(store, path->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Watches one transfer: ends it when the transfers stop or its deadline has passed.
struct Progress {
    // Both pointers are borrowed from the work that runs the transfer and must stay valid until
    // curl_easy_perform returns.
    const std::atomic<bool>* stopped = nullptr;
    const TransferSettings* settings = nullptr;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::optional<std::uint64_t> size;  // known before it starts (an upload's body)
    // Tells a missed deadline from a stop: curl reports both as aborted by the callback.
    bool overdue = false;
    std::chrono::milliseconds deadline{0};
};

// curl calls this repeatedly during a transfer, and a non-zero result aborts it. A download's size
// is unknown until the server announces it, with 0 meaning not yet, so the deadline is worked out
// anew on each call and kept for failureText.
int watchProgress(void* target, curl_off_t announced, curl_off_t, curl_off_t, curl_off_t) {
    auto* progress = static_cast<Progress*>(target);
    if (progress->stopped->load()) return 1;
    std::optional<std::uint64_t> size = progress->size;
    if (!size && announced > 0) size = static_cast<std::uint64_t>(announced);
    progress->deadline = transferDeadline(*progress->settings, size);
    if (std::chrono::steady_clock::now() - progress->started <= progress->deadline) return 0;
    progress->overdue = true;
    return 1;
}

std::string describeDuration(std::chrono::milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    // Seconds up to 119, then whole minutes rounded down: 150 seconds reads as "2 min".
    if (seconds < 120) return std::to_string(seconds).append(" s");
    return std::to_string(seconds / 60).append(" min");
}

struct Download {
    MediaBuffer bytes;
    std::uint64_t maxBytes = 0;
    bool tooLarge = false;
    bool privateAddress = false;  // a connection, first or after a redirect, was refused
};

// Opens each connection a fetch makes, the redirects' included, only to a public address.
curl_socket_t openPublicSocket(void* target, curlsocktype, curl_sockaddr* address) {
    // The check is made on the resolved address curl is about to connect to, not on the host name,
    // so a public name that points to a private address is refused too.
    std::span<const unsigned char> bytes;
    if (address->family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&address->addr);
        bytes = {reinterpret_cast<const unsigned char*>(&ipv4->sin_addr), 4};
    } else if (address->family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        bytes = {reinterpret_cast<const unsigned char*>(&ipv6->sin6_addr), 16};
    }
    if (!isPublicAddress(bytes)) {
        // The flag lets get explain the refusal; curl itself would report just a failed
        // connection.
        static_cast<Download*>(target)->privateAddress = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    auto* download = static_cast<Download*>(target);
    const std::size_t length = size * count;
    // Checked before the bytes are stored, so the buffer never exceeds maxBytes; a file of exactly
    // that size passes. This catches servers that announce no size or send more than they
    // announced.
    if (download->bytes.size() + length > download->maxBytes) {
        download->tooLarge = true;
        return 0;  // ends the transfer
    }
    download->bytes.insert(download->bytes.end(), data, data + length);
    return length;
}

// State of one PUT, shared by supply, which advances offset, and discard, which counts answered.
// The body is borrowed and must outlive the transfer.
struct Upload {
    const MediaBuffer* body = nullptr;
    std::size_t offset = 0;
    std::size_t answered = 0;
};

std::size_t supply(char* buffer, std::size_t size, std::size_t count, void* source) {
    auto* upload = static_cast<Upload*>(source);
    // Hands out what fits and then the rest: a body of 100000 bytes with a 65536-byte buffer goes
    // as 65536 and 34464. After that the length is 0, which tells curl the body has ended.
    const std::size_t length = std::min(size * count, upload->body->size() - upload->offset);
    std::memcpy(buffer, upload->body->data() + upload->offset, length);
    upload->offset += length;
    return length;
}

// The service's answer to a PUT is not needed; a little of it is read and dropped.
std::size_t discard(char*, std::size_t size, std::size_t count, void* source) {
    auto* upload = static_cast<Upload*>(source);
    // Counts across calls, since the answer arrives in pieces. Past 65536 bytes the 0 returned
    // makes curl stop with a write error, which put accepts if the status was a success.
    upload->answered += size * count;
    return upload->answered > MAX_PUT_ANSWER_BYTES ? 0 : size * count;
}

// Options shared by both directions. curl copies the strings but keeps the pointers to progress,
// caFile and the error buffer, so these must live until the transfer is over.
void setCommon(Easy& easy, const std::string& url, const TransferSettings& settings, Progress* progress,
               const std::string* caFile) {
    CURL* handle = easy.handle;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR,
                     settings.urlPolicy.allowLoopbackHttp ? "https,http" : "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Transfers run on pool threads, where curl must not use signals for its timeouts.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connectTimeout.count()));
    // Gives up on a stalled transfer: less than one byte per second throughout lowSpeedTime ends
    // it, well before a long deadline would.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.lowSpeedTime.count()));
    // The outer limit for the whole transfer. watchProgress may apply a shorter one once the size
    // is known.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(settings.longestDeadline).count()));
    // curl leaves the progress callback off by default; without this line neither stop nor the
    // scaled deadline would take effect.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, progress);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, easy.errorText);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Veltra");
    if (!caFile->empty()) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
        // The cast only fits curl's untyped parameter; addExtraCa reads the path as const.
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(caFile));
    }
}

std::string failureText(const Easy& easy, CURLcode code, const Progress& progress) {
    if (progress.overdue || code == CURLE_OPERATION_TIMEDOUT) {
        const auto limit = progress.overdue ? progress.deadline : progress.settings->longestDeadline;
        return std::string("not finished within ").append(describeDuration(limit));
    }
    // The buffer stays empty when curl has no detail to add, and the general text for the code is
    // used in its place.
    std::string text = easy.errorText[0] != '\0' ? std::string(easy.errorText) : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

long statusOf(const Easy& easy) {
    // Stays 0 when no response arrived, which the callers' 200 to 299 check treats as a failure.
    long status = 0;
    curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Runs before a slot is taken or work is queued, so a refused URL costs no transfer. The error is
// an InputError, unlike the failures of the transfer itself.
void checkUrl(const std::string& url, const TransferSettings& settings, const char* what) {
    if (auto problem = mediaUrlProblem(url, settings.urlPolicy)) {
        std::string text = what;
        text.append(" refused: ").append(*problem);
        throw Error("InputError", text);
    }
}

std::size_t threadsOf(int wanted) {
    // Zero or a negative setting still gives one thread, as a pool without threads would leave its
    // work waiting.
    return static_cast<std::size_t>(std::max(1, wanted));
}

}  // namespace

// The shortest deadline plus the time the size takes at the slowest rate, capped at the longest.
// With 30 s shortest, 50000 bytes per second and 10000000 bytes, that is 30 + 200 = 230 s, or the
// longest if that is less.
std::chrono::milliseconds transferDeadline(const TransferSettings& settings,
                                           std::optional<std::uint64_t> size) {
    const std::chrono::milliseconds longest = settings.longestDeadline;
    // Without a size there is nothing to scale by, and a rate of 0 would divide by zero below;
    // both get the longest deadline.
    if (!size || settings.slowestRateBytesPerSecond == 0) return longest;
    const std::uint64_t rate = settings.slowestRateBytesPerSecond;
    const std::uint64_t longestMs = static_cast<std::uint64_t>(longest.count());
    // Whole seconds first: size * 1000 could overflow for an absurd announced size.
    const std::uint64_t sizeMs = *size / rate >= longestMs / 1000 ? longestMs : *size * 1000 / rate;
    const std::chrono::milliseconds scaled =
        std::chrono::milliseconds(settings.shortestDeadline) + std::chrono::milliseconds(sizeMs);
    return std::min(scaled, longest);
}

// Counts one transfer from before it is queued until the coroutine leaves put or get, by return or
// by exception. It shares ownership of the counter, which therefore outlives the last slot.
class MediaTransfers::Slot {
public:
    Slot(std::shared_ptr<std::atomic<std::size_t>> count, std::size_t bound, const char* kind)
        : count_(std::move(count)) {
        // Adding first and judging by the previous value leaves no gap between check and count:
        // with a bound of 2, the third caller gets 2 back and is refused, even when callers race.
        if (count_->fetch_add(1) >= bound) {
            // The destructor does not run for an object whose constructor throws, so the count is
            // taken back by hand.
            count_->fetch_sub(1);
            count_.reset();
            throw Error(std::string(kind) == "upload" ? "UploadError" : "DownloadError",
                        std::string(kind).append(" refused: too many transfers are waiting"));
        }
    }
    ~Slot() {
        if (count_) count_->fetch_sub(1);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

// The thread counts are read from settings_ because the parameter has been moved from, so
// settings_ must be initialised ahead of the pools.
MediaTransfers::MediaTransfers(TransferSettings settings)
    : settings_(std::move(settings)),
      downloadPool_(threadsOf(settings_.downloadThreads)),
      uploadPool_(threadsOf(settings_.uploadThreads)),
      cachePool_(threadsOf(settings_.cacheThreads)) {
    initialiseCurl();
}

MediaTransfers::~MediaTransfers() {
    // Set before the joins, so that running transfers abort at their next progress call; otherwise
    // the joins could wait for full deadlines.
    stop();
    downloadPool_.join();
    uploadPool_.join();
    cachePool_.join();
}

// Only sets the flag and does not wait. New calls to put and get then throw, while running
// transfers notice it in watchProgress.
void MediaTransfers::stop() {
    stopped_->store(true);
}

asio::awaitable<void> MediaTransfers::put(std::string url, std::vector<HttpHeader> headers,
                                          std::shared_ptr<const MediaBuffer> body) {
    checkUrl(url, settings_, "upload");
    if (stopped_->load()) throw Error("UploadError", "upload failed: stopped");
    const Slot slot(uploadsQueued_, settings_.maxQueuedTransfers, "upload");
    // The work carries its own copy of the settings and shares the body and the stop flag, so it
    // does not reach back into this object from the pool thread. The body must not be null, as its
    // size is read straight away.
    auto work = [url = std::move(url), headers = std::move(headers), body = std::move(body),
                 settings = settings_, stopped = stopped_] {
        Easy easy;
        Progress progress{.stopped = stopped.get(), .settings = &settings, .size = body->size()};
        setCommon(easy, url, settings, &progress, &settings.extraCaFile);
        for (const HttpHeader& header : headers) {
            std::string line = header.name;
            line.append(": ").append(header.value);
            // A failed append returns null and leaves the old list as it was, so the result is
            // checked before it replaces easy.headers, and the destructor can still free the list.
            curl_slist* grown = curl_slist_append(easy.headers, line.c_str());
            if (grown == nullptr) throw Error("UploadError", "upload failed: out of memory");
            easy.headers = grown;
        }
        Upload upload{body.get()};
        curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);
        curl_easy_setopt(easy.handle, CURLOPT_UPLOAD, 1L);
        // Announces the length up front; it has to match what supply delivers in total.
        curl_easy_setopt(easy.handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(easy.handle, CURLOPT_READFUNCTION, supply);
        curl_easy_setopt(easy.handle, CURLOPT_READDATA, &upload);
        curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &upload);
        // Redirects are not followed, so a 3xx answer ends up as a failure in the status check
        // below.
        curl_easy_setopt(easy.handle, CURLOPT_FOLLOWLOCATION, 0L);
        const CURLcode code = curl_easy_perform(easy.handle);
        const long status = statusOf(easy);
        // A large answer to a finished upload is the service's business, not a failure.
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && status >= 200 && status < 300)) {
            throw Error("UploadError",
                        std::string("upload failed: ").append(failureText(easy, code, progress)));
        }
        // curl counts an HTTP error answer as a completed transfer, so the status needs its own
        // check.
        if (status < 200 || status >= 300) {
            throw Error("UploadError", std::string("upload failed: HTTP ").append(std::to_string(status)));
        }
    };
    co_await offload(uploadPool_.get_executor(), work);
}

asio::awaitable<MediaBuffer> MediaTransfers::get(std::string url, std::uint64_t maxBytes) {
    checkUrl(url, settings_, "download");
    if (stopped_->load()) throw Error("DownloadError", "download failed: stopped");
    const Slot slot(downloadsQueued_, settings_.maxQueuedTransfers, "download");
    auto work = [url = std::move(url), maxBytes, settings = settings_, stopped = stopped_] {
        Easy easy;
        // The size is open until the response announces one; until then the longest deadline
        // applies.
        Progress progress{.stopped = stopped.get(), .settings = &settings, .size = std::nullopt};
        setCommon(easy, url, settings, &progress, &settings.extraCaFile);
        Download download;
        download.maxBytes = maxBytes;
        curl_easy_setopt(easy.handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy.handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy.handle, CURLOPT_MAXREDIRS, MAX_GET_REDIRECTS);
        // Ends the transfer early when the announced size is already too large; collect enforces
        // the same limit on the bytes that really arrive.
        curl_easy_setopt(easy.handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
        curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &download);
        if (!settings.urlPolicy.allowPrivateAddresses) {
            curl_easy_setopt(easy.handle, CURLOPT_OPENSOCKETFUNCTION, openPublicSocket);
            curl_easy_setopt(easy.handle, CURLOPT_OPENSOCKETDATA, &download);
        }
        const CURLcode code = curl_easy_perform(easy.handle);
        // The flag alone is not a failure: a host may have several addresses, and curl can succeed
        // with another one after this one was refused.
        if (download.privateAddress && code != CURLE_OK) {
            throw Error("DownloadError",
                        "download refused: the file's server is on this computer or a private network");
        }
        // Comes before the general check because a transfer ended by collect carries just a write
        // error, which would tell the user nothing about the size.
        if (download.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            throw Error(
                "DownloadError",
                std::string("download failed: the file is larger than ").append(describeSize(maxBytes)));
        }
        if (code != CURLE_OK)
            throw Error("DownloadError",
                        std::string("download failed: ").append(failureText(easy, code, progress)));
        const long status = statusOf(easy);
        if (status < 200 || status >= 300) {
            throw Error("DownloadError",
                        std::string("download failed: HTTP ").append(std::to_string(status)));
        }
        // The explicit move is needed: returning a member of a local object would otherwise copy
        // the whole file.
        return std::move(download.bytes);
    };
    co_return co_await offload(downloadPool_.get_executor(), work);
}

}  // namespace veltra::messaging
