// The page's sends: messages, replies, corrections, retractions, retries, chat deletion and
// the typing notes. The core checks the texts (empty, too long, not UTF-8) and answers with
// its readable reason; here only the shapes of the arguments are checked.

#include <boost/asio/awaitable.hpp>

#include "client/messaging/service/messaging_service.hpp"
#include "common/log.hpp"
#include "host/bridge/client_arguments.hpp"
#include "host/bridge/client_bridge.hpp"

namespace veltra::host {

using boost::asio::awaitable;

// Has no reply to give: a missing core makes it a no-op, and a failure ends as a warning in the
// log. Both lambdas copy the jid, because the work may finish after the caller's string is gone.
void ClientBridge::markRead(const std::string& bareJid) {
    if (!core_) return;
    answer(
        [bareJid](CommandResult result) {
            if (!result.ok) log::warn("notify", "marking a chat read failed: " + result.error);
        },
        [bareJid](core::CoreParts& parts) -> awaitable<Json> {
            co_await parts.messaging->markRead(bareJid);
            // The service call yields no value, so the answer is a JSON null; every command here
            // whose operation returns nothing does the same.
            co_return nullptr;
        });
}

// The same send as client_send_message, but for callers in C++: the jid goes to the service as
// given, without bareJidArgument, and the outcome goes to done. Without a core, done is called at
// once, before this method returns.
void ClientBridge::sendMessage(const std::string& bareJid, std::string text, Reply done) {
    if (!core_) return done(CommandResult::failure("the client is not running"));
    answer(std::move(done), [bareJid, text = std::move(text)](core::CoreParts& parts) -> awaitable<Json> {
        co_return co_await parts.messaging->sendMessage(bareJid, text);
    });
}

// Each command gets a name, a table of argument names with their types, and a handler. The handler
// copies what it needs out of the JSON, then passes answer() a coroutine that runs against the
// core's parts. The handlers hold a plain this, so the bridge must outlive every call the
// dispatcher makes to them.
void ClientBridge::registerMessagingCommands(Dispatcher& dispatcher) {
    dispatcher.addCommand(
        "client_send_message", {{"jid", ArgumentType::string}, {"text", ArgumentType::string}},
        [this](const Json& arguments, Reply reply) {
            // The arguments are read before reply is moved into answer(), so an exception while
            // reading them leaves the reply unused and the core untouched.
            std::string jid = bareJidArgument(arguments, "jid");
            std::string text = arguments.at("text").get<std::string>();
            // The closure owns its strings because arguments is only a reference to the caller's
            // JSON. The coroutine reads them through the closure, so they must stay there until it
            // ends, not just until its first suspension.
            answer(std::move(reply),
                   [jid = std::move(jid), text = std::move(text)](core::CoreParts& parts) -> awaitable<Json> {
                       co_return co_await parts.messaging->sendMessage(jid, text);
                   });
        });

    dispatcher.addCommand(
        "client_send_reply",
        {{"jid", ArgumentType::string}, {"text", ArgumentType::string}, {"replyTo", ArgumentType::string}},
        [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            std::string text = arguments.at("text").get<std::string>();
            std::string replyTo = messageIdArgument(arguments, "replyTo");
            answer(std::move(reply),
                   [jid = std::move(jid), text = std::move(text),
                    replyTo = std::move(replyTo)](core::CoreParts& parts) -> awaitable<Json> {
                       // Like sendMessage, this returns JSON from the service, which is passed on
                       // unchanged as the command's result.
                       co_return co_await parts.messaging->sendReply(jid, text, replyTo);
                   });
        });

    dispatcher.addCommand(
        "client_send_edit",
        {{"jid", ArgumentType::string}, {"messageId", ArgumentType::string}, {"text", ArgumentType::string}},
        [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            std::string id = messageIdArgument(arguments, "messageId");
            std::string text = arguments.at("text").get<std::string>();
            answer(std::move(reply),
                   [jid = std::move(jid), id = std::move(id),
                    text = std::move(text)](core::CoreParts& parts) -> awaitable<Json> {
                       // An edit names two things, the conversation and the message in it; the new
                       // text comes last, unlike in sendReply, where the id does. All three are
                       // strings, so the compiler would not notice a swap.
                       co_await parts.messaging->sendEdit(jid, id, text);
                       co_return nullptr;
                   });
        });

    // Retract and resend name a message of the conversation by id; the core ignores ids it
    // does not hold.
    using ByMessage = awaitable<void> (messaging::MessagingService::*)(std::string, std::string);
    // Builds the handler for any service method that takes a jid and a message id and returns
    // nothing. The inner lambda copies this and the method pointer, so it stays valid after
    // byMessage itself goes out of scope at the end of the registration. A method with another
    // signature, such as sendMessage with its JSON result, does not convert to ByMessage.
    const auto byMessage = [this](ByMessage operation) {
        return [this, operation](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            std::string id = messageIdArgument(arguments, "messageId");
            answer(std::move(reply),
                   [jid = std::move(jid), id = std::move(id),
                    operation](core::CoreParts& parts) -> awaitable<Json> {
                       // The inner parentheses are needed because a call binds tighter than .*
                       // does. The captured strings are const here, so the by-value parameters
                       // receive copies.
                       co_await ((*parts.messaging).*operation)(jid, id);
                       co_return nullptr;
                   });
        };
    };
    dispatcher.addCommand("client_send_retract",
                          {{"jid", ArgumentType::string}, {"messageId", ArgumentType::string}},
                          byMessage(&messaging::MessagingService::sendRetract));
    dispatcher.addCommand("client_resend_message",
                          {{"jid", ArgumentType::string}, {"messageId", ArgumentType::string}},
                          byMessage(&messaging::MessagingService::resendMessage));

    dispatcher.addCommand("client_delete_conversation", {{"jid", ArgumentType::string}},
                          [this](const Json& arguments, Reply reply) {
                              std::string jid = bareJidArgument(arguments, "jid");
                              answer(std::move(reply),
                                     [jid = std::move(jid)](core::CoreParts& parts) -> awaitable<Json> {
                                         // Takes only the jid: the whole conversation is the
                                         // target, so there is no message id to check.
                                         co_await parts.messaging->deleteConversation(jid);
                                         co_return nullptr;
                                     });
                          });

    dispatcher.addCommand(
        "client_note_composing", {{"jid", ArgumentType::string}}, [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            answer(std::move(reply), [jid = std::move(jid)](core::CoreParts& parts) -> awaitable<Json> {
                // A plain call, not awaited. The co_return below is what makes this lambda a
                // coroutine, the shape answer() takes, and going through answer() is how it
                // reaches the core's parts.
                parts.messaging->noteComposing(jid);
                co_return nullptr;
            });
        });
}

}  // namespace veltra::host
