#pragma once
// Forwarded messages (XEP-0297), as carbons and archive results carry them: the inner
// message and the time its `delay` gives.

#include <cstdint>
#include <optional>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

struct ForwardedMessage {
    std::optional<std::int64_t> delayStampMs;  // nullopt without a `delay` or with a bad stamp
    xmpp::Element message;                     // the forwarded `message` in the client namespace

    bool operator==(const ForwardedMessage&) const = default;
};

// Reads the `forwarded` child of the wrapper (a carbon's `sent` / `received`, an archive
// `result`). nullopt when there is no `forwarded` or it holds no client `message`.
std::optional<ForwardedMessage> readForwarded(const xmpp::Element& wrapper);

}  // namespace veltra::messaging
