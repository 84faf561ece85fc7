// Showing a stored message that is older than the history held in memory (a search result):
// it and its neighbours come back from the store as stored history.

#include <boost/asio/use_awaitable.hpp>

#include "client/messaging/model/chat_message.hpp"
#include "client/messaging/service/messaging_service.hpp"
#include "common/error.hpp"
#include "xmpp/jid.hpp"

namespace veltra::messaging {

namespace asio = boost::asio;

asio::awaitable<bool> MessagingService::revealMessage(std::string jid, std::string messageId) {
    auto parsed = xmpp::Jid::parse(jid);
    if (!parsed) throw Error("JIDError", "invalid JID for a conversation");
    const std::string conversation = parsed->bareString();
    const auto rows = co_await store_.messagesAround(conversation, std::move(messageId), REVEAL_ROWS);
    if (rows.empty()) co_return false;
    // Stored history never changes a message held already: memory is ahead of the store.
    for (const auto& row : rows) model_.upsert(fromRow(row), MessageSource::hydration);
    changed();
    co_return true;
}

}  // namespace veltra::messaging
