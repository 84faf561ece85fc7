// The media cache as the Settings section sees it: how much it holds, and emptying it. Disk
// work leaves the core thread.

#include "client/messaging/media/media_cache.hpp"
#include "client/messaging/media/media_transfer.hpp"
#include "client/messaging/service/messaging_service.hpp"
#include "common/offload.hpp"

namespace veltra::messaging {

namespace asio = boost::asio;

asio::awaitable<std::uint64_t> MessagingService::mediaCacheBytes() {
    auto measure = [cache = mediaCache_] { return cache->totalBytes(); };
    co_return co_await offload(transfers_->cacheWorkers(), measure);
}

asio::awaitable<void> MessagingService::clearMediaCache() {
    auto empty = [cache = mediaCache_] { cache->clear(); };
    co_await offload(transfers_->cacheWorkers(), empty);
}

}  // namespace veltra::messaging
