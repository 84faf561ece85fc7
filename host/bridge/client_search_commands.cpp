// The page's search over the local history: the query and the progress of the index built
// after an upgrade. The core reads the query text; here only the shapes are checked.

#include <boost/asio/awaitable.hpp>

#include <filesystem>

#include "client/messaging/service/messaging_service.hpp"
#include "client/search/search_service.hpp"
#include "host/bridge/client_arguments.hpp"
#include "host/bridge/client_bridge.hpp"

namespace veltra::host {

using boost::asio::awaitable;

// Registers the search and its progress, and also revealing a message, the storage figures and
// clearing the media cache. The handlers keep a plain this, as the messaging ones do, and do their
// work in coroutines handed to answer().
void ClientBridge::registerSearchCommands(Dispatcher& dispatcher) {
    dispatcher.addCommand("client_search_messages",
                          {{"query", ArgumentType::string},
                           {"jid", ArgumentType::nullableString},
                           {"limit", ArgumentType::integer}},
                          [this](const Json& arguments, Reply reply) {
                              std::string query = arguments.at("query").get<std::string>();
                              // Stays empty when the page names no chat, and the search then
                              // receives no jid at all rather than an empty string.
                              std::optional<std::string> jid;
                              // A missing key and an explicit null count as the same. contains()
                              // has to come first, since at() throws on a key that is not there.
                              if (arguments.contains("jid") && !arguments.at("jid").is_null())
                                  jid = bareJidArgument(arguments, "jid");
                              const auto limit = arguments.at("limit").get<std::int64_t>();
                              // Clamped as a 64-bit number and narrowed only afterwards. A limit
                              // of 0 or -5 becomes 1, and 5000000000 becomes MAX_RESULT_LIMIT.
                              // Narrowed first, 4294967296 would turn into 0 and end up as 1
                              // instead of the maximum.
                              const int bounded = static_cast<int>(
                                  std::clamp<std::int64_t>(limit, 1, search::MAX_RESULT_LIMIT));
                              answer(std::move(reply),
                                     [query = std::move(query), jid = std::move(jid),
                                      bounded](core::CoreParts& parts) -> awaitable<Json> {
                                         const auto hits = co_await parts.search->search(query, jid, bounded);
                                         // The hits are turned into JSON inside the coroutine, so
                                         // only plain JSON leaves the core.
                                         co_return search::hitsJson(hits);
                                     });
                          });

    // Before the page opens a found message: the core then holds it and its neighbours.
    dispatcher.addCommand(
        "client_reveal_message", {{"jid", ArgumentType::string}, {"messageId", ArgumentType::string}},
        [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            std::string id = messageIdArgument(arguments, "messageId");
            answer(std::move(reply),
                   [jid = std::move(jid), id = std::move(id)](core::CoreParts& parts) -> awaitable<Json> {
                       co_return co_await parts.messaging->revealMessage(jid, id);
                   });
        });

    // The Settings section's storage figures: the local database (with its journal) and the media cache.
    dispatcher.addCommand("client_storage_usage", {}, [this](const Json&, Reply reply) {
        answer(std::move(reply), [](core::CoreParts& parts) -> awaitable<Json> {
            std::uint64_t database = 0;
            const auto file = parts.store->databasePath();
            // SQLite keeps its write-ahead log and shared-memory index beside the database under
            // these suffixes; the empty suffix is the database file itself. With a 4096-byte
            // database, an 8192-byte log and no -shm file the sum is 12288.
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::error_code failure;
                // The overload with an error code does not throw, so a side file that does not
                // exist at the moment cannot fail the command.
                const auto size = std::filesystem::file_size(file.string() + suffix, failure);
                // On failure file_size returns the largest possible value, which must not reach
                // the sum.
                if (!failure) database += size;
            }
            const std::uint64_t media = co_await parts.messaging->mediaCacheBytes();
            co_return Json{{"databaseBytes", database}, {"mediaCacheBytes", media}};
        });
    });
    dispatcher.addCommand("client_clear_media_cache", {}, [this](const Json&, Reply reply) {
        answer(std::move(reply), [](core::CoreParts& parts) -> awaitable<Json> {
            co_await parts.messaging->clearMediaCache();
            co_return nullptr;
        });
    });

    dispatcher.addCommand("client_search_progress", {}, [this](const Json&, Reply reply) {
        answer(std::move(reply), [](core::CoreParts& parts) -> awaitable<Json> {
            // Reports the state at the moment of the call and does not wait for the index, so the
            // page has to ask again to see it advance.
            co_return search::progressJson(parts.search->progress(), parts.search->complete());
        });
    });
}

}  // namespace veltra::host
