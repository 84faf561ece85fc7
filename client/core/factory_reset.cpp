/*
 * Counts what a reset would remove and carries out the reset, both through the services in
 * CoreParts. The reset forgets the keys first, then resets messaging, discards what the connection
 * had not sent, and only then reconnects.
 */
#include "client/core/factory_reset.hpp"

#include "common/error.hpp"
#include "common/log.hpp"

namespace veltra::core {

boost::asio::awaitable<ResetPreview> previewFactoryReset(CoreParts& parts) {
    ResetPreview preview;
    const auto& model = parts.messaging->model();
    for (const auto& jid : model.order()) {
        if (jid != model.ownJid()) ++preview.conversations;
    }
    preview.messages = co_await parts.store->countMessages();
    preview.hasKey = parts.e2e->keys().state() != e2e::KeyState::disabled;
    // Asked only while online; otherwise keyBackedUp stays nullopt, so a missing answer is not
    // shown as a missing backup.
    if (parts.client->status() == session::SessionStatus::online) {
        preview.keyBackedUp = co_await parts.e2e->escrowOnServer();
    }
    co_return preview;
}

boost::asio::awaitable<void> factoryReset(CoreParts& parts) {
    if (parts.e2e->initialising()) {
        throw Error("ResetError", "the encryption key is still being set up; try again in a moment");
    }
    parts.e2e->forgetSession(true);
    co_await parts.messaging->reset();
    parts.client->connection().discardUnsent();
    // Read after the messaging reset, which can suspend, so the decision uses the current status.
    const session::SessionStatus status = parts.client->status();
    if (status == session::SessionStatus::online || status == session::SessionStatus::reconnecting) {
        co_await parts.client->forceReconnect();
    }
    log::info("core", "factory reset done");
}

}  // namespace veltra::core
