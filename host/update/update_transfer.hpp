#pragma once
// HTTPS GETs of the updater, blocking (run them on a worker thread). libcurl with certificate and
// host name checks against the system's CAs (plus one extra CA file in test builds), https only
// (plain http to loopback only when the policy allows it, for tests), redirects followed by hand
// — at most three, each new address checked like the first — and the access token sent only to
// the update endpoint's own origin, never to a package host or a redirect elsewhere.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "host/update/update_rules.hpp"

namespace veltra::host {

struct UpdateTransferSettings {
    std::string updateEndpoint;  // the token goes only to this URL's origin
    std::string extraCaFile;     // trusted besides the system's CAs; empty: none
    bool allowLoopbackHttp = false;
    long connectTimeoutSeconds = 15;
    // A transfer slower than one byte per second for this long is given up.
    long lowSpeedTimeSeconds = 30;
};

// What to do with the answer's body. Each returns an error text to stop the transfer, or "".
struct TransferReceiver {
    // The server answered 2xx; the length is its Content-Length when it sent one.
    std::function<std::string(std::optional<std::uint64_t> contentLength)> started;
    std::function<std::string(std::span<const unsigned char> piece)> piece;
};

class UpdateTransfer {
public:
    UpdateTransfer(UpdateTransferSettings settings, std::optional<UpdateToken> token);

    // "" when the whole body arrived; otherwise a readable reason (never the token). Stops
    // early, with "cancelled", once `cancelled` becomes true.
    std::string get(const std::string& url, const TransferReceiver& receiver,
                    const std::atomic<bool>* cancelled = nullptr) const;

    // The whole body as text, refused beyond maxBytes.
    std::string getText(const std::string& url, std::size_t maxBytes, std::string& body) const;

private:
    UpdateTransferSettings settings_;
    std::optional<UpdateToken> token_;
};

}  // namespace veltra::host
