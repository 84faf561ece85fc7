#pragma once
// MediaTransfers: the HTTP side of media — the upload's PUT and the fetch of a peer's file —
// over libcurl on worker threads of its own, so the core's loop never waits on the network.
// The awaitables resume on the caller's executor and throw veltra::Error with a readable text
// ("upload failed: HTTP 413", "download failed: ...").
//
// Every transfer: only the URLs mediaUrlProblem accepts, libcurl limited to https (and http
// when the policy lets loopback through), certificate and host name verified against the
// system's CAs plus the configured CA file, a connect time-out and a low-speed limit. A PUT
// never follows a redirect; a GET follows at most three, to https only, and unless the policy
// allows private addresses connects only to public ones, at the first address and every redirect. stop()
// cancels what runs; the destructor waits for the worker threads.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/messaging/wire/media_rules.hpp"
#include "client/messaging/wire/upload_slot.hpp"

namespace veltra::messaging {

using MediaBuffer = std::vector<unsigned char>;

struct TransferSettings {
    std::string extraCaFile;  // trusted besides the system's CAs; empty: none
    UrlPolicy urlPolicy = BUILD_URL_POLICY;
    std::chrono::seconds connectTimeout{15};
    // A transfer slower than one byte per second for this long is given up.
    std::chrono::seconds lowSpeedTime{30};
    int threads = 2;
};

class MediaTransfers {
public:
    explicit MediaTransfers(TransferSettings settings);
    ~MediaTransfers();
    MediaTransfers(const MediaTransfers&) = delete;
    MediaTransfers& operator=(const MediaTransfers&) = delete;

    // PUTs the bytes with exactly these headers; completes on a 2xx answer.
    boost::asio::awaitable<void> put(std::string url, std::vector<HttpHeader> headers,
                                     std::shared_ptr<const MediaBuffer> body);
    // GETs the URL; fails on an answer outside 2xx and once more than maxBytes arrive.
    boost::asio::awaitable<MediaBuffer> get(std::string url, std::uint64_t maxBytes);

    // Cancels running transfers and refuses new ones.
    void stop();

    // The worker threads, for other slow work of media (the disk cache).
    boost::asio::any_io_executor workers() { return pool_.get_executor(); }

private:
    TransferSettings settings_;
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    boost::asio::thread_pool pool_;
};

}  // namespace veltra::messaging
