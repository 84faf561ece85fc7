#pragma once
// Hydration's read of the stored history: each conversation's newest rows
// become records on the store thread and reach the model's thread one
// conversation at a time, so the model can load one while the store reads
// the next.

#include "client/messaging/model/conversation_model.hpp"
#include "store/local_store.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace veltra::messaging {

// Reads the newest `perConversation` live messages of every conversation.
// `deliver` runs on `executor` once per conversation, with its messages
// oldest first; every call has run when the awaitable completes. Throws
// veltra::Error when the store fails (the conversations delivered so far
// stay delivered).
boost::asio::awaitable<void> readStoredHistory(store::LocalStore& store, int perConversation,
                                               boost::asio::any_io_executor executor,
                                               std::function<void(StoredHistory)> deliver);

// One page of one conversation's stored history older than a message, as
// readStoredHistory delivers it (nothing is delivered when there is none).
boost::asio::awaitable<void> readOlderHistory(store::LocalStore& store, store::OlderMessagesQuery query,
                                              boost::asio::any_io_executor executor,
                                              std::function<void(StoredHistory)> deliver);

}  // namespace veltra::messaging
