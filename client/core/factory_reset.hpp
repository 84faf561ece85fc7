#pragma once
// A factory reset of one installation: what it would remove, for the user's confirmation, and
// the reset itself. Everything local goes (history, keys, media, the unsent); the session then
// starts afresh, so the roster, the key and the archive come back from the server.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "client/core/core_services.hpp"

namespace veltra::core {

struct ResetPreview {
    std::size_t conversations = 0;  // the own conversation is not counted
    std::int64_t messages = 0;      // stored ones
    bool hasKey = false;            // an own key is on this device
    // Whether its escrow is on the server; unknown while offline.
    std::optional<bool> keyBackedUp;
};

// On the core thread.
boost::asio::awaitable<ResetPreview> previewFactoryReset(CoreParts& parts);

// On the core thread. Refused (Error "ResetError") while a key is being made or published: it
// would be lost without its escrow.
boost::asio::awaitable<void> factoryReset(CoreParts& parts);

}  // namespace veltra::core
