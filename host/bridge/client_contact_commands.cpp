// The Contacts section's commands: the list, renaming, removing, blocking. The core checks the
// JIDs and names and answers with the server's reason when it refuses.

#include <boost/asio/awaitable.hpp>

#include "client/presence/presence_service.hpp"
#include "host/bridge/client_arguments.hpp"
#include "host/bridge/client_bridge.hpp"

namespace veltra::host {

using boost::asio::awaitable;

// All four commands work alike: the handler reads its arguments on the main thread, the coroutine
// awaits the presence service on the core thread, and answer() turns an exception into the error
// text the page shows. Since each call is awaited, a success reply means that the operation came
// to its end.
void ClientBridge::registerContactCommands(Dispatcher& dispatcher) {
    dispatcher.addCommand("client_contacts", {}, [this](const Json&, Reply reply) {
        answer(std::move(reply), [](core::CoreParts& parts) -> awaitable<Json> {
            // The whole list is awaited before any JSON is built, so the page gets either all
            // entries or an error, never a part.
            const auto entries = co_await parts.presence->contacts();
            Json list = Json::array();
            for (const auto& entry : entries) {
                // A contact without a name is sent with null, so the page can tell it from one
                // whose name is an empty text and choose its own fallback.
                list.push_back({{"jid", entry.jid},
                                {"name", entry.name ? Json(*entry.name) : Json(nullptr)},
                                {"subscription", entry.subscription},
                                {"ask", entry.askSubscribe},
                                {"blocked", entry.blocked}});
            }
            co_return list;
        });
    });

    dispatcher.addCommand(
        "client_rename_contact", {{"jid", ArgumentType::string}, {"name", ArgumentType::string}},
        [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            std::string name = arguments.at("name").get<std::string>();
            // An empty name is not refused here; the core decides whether it is acceptable.
            answer(std::move(reply),
                   [jid = std::move(jid), name = std::move(name)](core::CoreParts& parts) -> awaitable<Json> {
                       co_await parts.presence->renameContact(jid, name);
                       co_return nullptr;
                   });
        });

    dispatcher.addCommand(
        "client_remove_contact", {{"jid", ArgumentType::string}}, [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            answer(std::move(reply), [jid = std::move(jid)](core::CoreParts& parts) -> awaitable<Json> {
                co_await parts.presence->removeContact(jid);
                co_return nullptr;
            });
        });

    dispatcher.addCommand(
        "client_set_blocked", {{"jid", ArgumentType::string}, {"blocked", ArgumentType::boolean}},
        [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            // One command serves both directions: true blocks the contact and false lifts the
            // block.
            const bool blocked = arguments.at("blocked").get<bool>();
            answer(std::move(reply),
                   [jid = std::move(jid), blocked](core::CoreParts& parts) -> awaitable<Json> {
                       co_await parts.presence->setBlocked(jid, blocked);
                       co_return nullptr;
                   });
        });
}

}  // namespace veltra::host
