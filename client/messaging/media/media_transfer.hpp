#pragma once
// MediaTransfers: the HTTP side of media — the upload's PUT and the fetch of a peer's file —
// over libcurl on worker threads of its own, so the core's loop never waits on the network.
// The awaitables resume on the caller's executor and throw veltra::Error with a readable text
// ("upload failed: HTTP 413", "download failed: ...").
//
// Every transfer: only the URLs mediaUrlProblem accepts, libcurl limited to https (and http
// when the policy lets loopback through), certificate and host name verified against the
// system's CAs plus the configured CA file, a connect time-out, a low-speed limit and an
// overall deadline that grows with the transfer's size (the PUT's body, the GET's announced
// length; a GET that announces none gets the ceiling). A PUT never follows a redirect; a GET
// follows at most three, to https only, and unless the policy allows private addresses
// connects only to public ones, at the first address and every redirect. stop() cancels what
// runs; the destructor waits for the worker threads.
//
// Pools. Downloads, uploads and the cache's disk work each have threads of their own, so a
// server that answers slowly holds up only downloads; downloads and uploads refuse to queue
// beyond a bound.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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
    // deadline = shortestDeadline + size / slowestRate, at most longestDeadline.
    std::chrono::seconds shortestDeadline{30};
    std::chrono::seconds longestDeadline{600};
    std::uint64_t slowestRateBytesPerSecond = 32 * 1024;
    int downloadThreads = 4;
    int uploadThreads = 2;
    int cacheThreads = 2;
    // Transfers of one kind waiting or running at once; more are refused.
    std::size_t maxQueuedTransfers = 64;
};

// How long a transfer of `size` bytes (nullopt: not known) may take in all.
std::chrono::milliseconds transferDeadline(const TransferSettings& settings,
                                           std::optional<std::uint64_t> size);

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

    // The threads for the media cache's disk work and decoding, apart from the network's.
    boost::asio::any_io_executor cacheWorkers() { return cachePool_.get_executor(); }

private:
    // Counts a transfer of one kind in for as long as it lives; refuses one over the bound.
    class Slot;

    TransferSettings settings_;
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::size_t>> downloadsQueued_ =
        std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<std::atomic<std::size_t>> uploadsQueued_ = std::make_shared<std::atomic<std::size_t>>(0);
    boost::asio::thread_pool downloadPool_;
    boost::asio::thread_pool uploadPool_;
    boost::asio::thread_pool cachePool_;
};

}  // namespace veltra::messaging
