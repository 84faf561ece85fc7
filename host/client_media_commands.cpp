// The page's media: pictures, files and voice notes it read or recorded go to the core as
// base64 (the command channel carries text), and a message's media comes back the same way.
// Sizes are checked on the text before anything is decoded.

#include <boost/asio/awaitable.hpp>

#include <cmath>

#include "client/messaging/media_rules.hpp"
#include "client/messaging/messaging_service.hpp"
#include "common/base64.hpp"
#include "common/error.hpp"
#include "host/client_arguments.hpp"
#include "host/client_bridge.hpp"
#include "host/save_location.hpp"

namespace veltra::host {

using boost::asio::awaitable;

namespace {

// The most the page may hand over at once: what a note to oneself may hold (the core refuses
// larger sends to a peer with the service's own limit).
constexpr std::size_t MAX_PAGE_MEDIA_BYTES = messaging::MAX_LOCAL_MEDIA_BYTES;

// Turns the "data" argument into bytes for both send commands. The size is judged from the text
// length: four characters carry at most three bytes, and padding counts as data, so the eight
// characters "QUJDRA==" count as 6 although they decode to 4. Every refusal is a thrown Error, so
// a caller that gets a value has a non-empty buffer.
messaging::MediaBuffer mediaArgument(const Json& arguments) {
    // Held by reference, since the text can be many megabytes; it stays valid only as long as
    // `arguments` does.
    const std::string& text = arguments.at("data").get_ref<const std::string&>();
    if (text.size() / 4 * 3 > MAX_PAGE_MEDIA_BYTES) {
        // The shift by 20 turns bytes into whole MiB: 3145728 >> 20 is 3.
        throw Error("MediaError", "The file is too large: at most " +
                                      std::to_string(MAX_PAGE_MEDIA_BYTES >> 20) + " MiB can be sent.");
    }
    auto bytes = base64::decode(text);
    if (!bytes) throw Error("ArgumentError", "data is not base64");
    if (bytes->empty()) throw Error("MediaError", "The file is empty.");
    // `*bytes` is not itself a local variable, so without the explicit move the return would copy
    // the whole buffer.
    return std::move(*bytes);
}

}  // namespace

// Each handler checks its arguments first and throws before `reply` is moved away; only then does
// it start work on the core. The handlers capture `this`, so the bridge must outlive any call the
// dispatcher makes to them.
void ClientBridge::registerMediaCommands(Dispatcher& dispatcher) {
    dispatcher.addCommand(
        "client_send_media",
        {{"jid", ArgumentType::string},
         {"kind", ArgumentType::string},
         {"data", ArgumentType::string},
         {"mime", ArgumentType::string},
         {"name", ArgumentType::nullableString},
         {"caption", ArgumentType::nullableString}},
        [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            const std::string kindName = arguments.at("kind").get<std::string>();
            if (kindName != "image" && kindName != "file")
                throw Error("ArgumentError", "kind must be \"image\" or \"file\"");
            // Only two spellings get past the check above, so whatever is not "image" is "file"
            // here.
            const auto kind = kindName == "image" ? messaging::MediaKind::Image : messaging::MediaKind::File;
            messaging::MediaFile file;
            file.bytes = mediaArgument(arguments);
            file.mime = arguments.at("mime").get<std::string>();
            file.name = optionalText(arguments, "name");
            // A null caption becomes empty text, while the name above keeps the difference between
            // null and empty.
            file.caption = optionalText(arguments, "caption").value_or("");
            // Held through a shared pointer so that copies of the lambda share one buffer, and so
            // that the lambda, whose own captures are const, can still move the file out.
            auto shared = std::make_shared<messaging::MediaFile>(std::move(file));
            answer(std::move(reply),
                   [jid = std::move(jid), kind, shared](core::CoreParts& parts) -> awaitable<Json> {
                       // The move empties the shared file, so this body can run only once. `jid`
                       // and `kind` live in the lambda object and not in the coroutine's frame, so
                       // that object has to last until the send has finished.
                       co_return co_await parts.messaging->sendMedia(jid, kind, std::move(*shared));
                   });
        });

    dispatcher.addCommand(
        "client_send_voice",
        {{"jid", ArgumentType::string},
         {"data", ArgumentType::string},
         {"mime", ArgumentType::string},
         {"durationSeconds", ArgumentType::anyJson}},
        [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            const Json& duration = arguments.at("durationSeconds");
            // The dispatcher lets any JSON through for this argument, so the number is checked
            // here. is_number() comes first because get<double>() throws its own error on a string
            // or null. 0 and 2.5 pass, -1 does not.
            if (!duration.is_number() || !std::isfinite(duration.get<double>()) || duration.get<double>() < 0)
                throw Error("ArgumentError", "durationSeconds must be a number of seconds");
            auto recording = std::make_shared<messaging::MediaBuffer>(mediaArgument(arguments));
            answer(std::move(reply),
                   [jid = std::move(jid), recording, mime = arguments.at("mime").get<std::string>(),
                    seconds = duration.get<double>()](core::CoreParts& parts) -> awaitable<Json> {
                       co_return co_await parts.messaging->sendVoiceMessage(jid, std::move(*recording), mime,
                                                                            seconds);
                   });
        });

    dispatcher.addCommand(
        "client_media_bytes", {{"jid", ArgumentType::string}, {"messageId", ArgumentType::string}},
        [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            std::string id = messageIdArgument(arguments, "messageId");
            answer(std::move(reply),
                   [jid = std::move(jid), id = std::move(id)](core::CoreParts& parts) -> awaitable<Json> {
                       const messaging::MediaBytes media = co_await parts.messaging->mediaBytes(jid, id);
                       // Base64 makes the answer a third larger than the media: 3 MiB of bytes
                       // become 4 MiB of text.
                       co_return Json{{"data", base64::encode(*media.bytes)},
                                      {"mime", media.mime},
                                      {"active", media.active}};
                   });
        });

    // The bytes are fetched first, so a download that fails says so before any dialog; they are
    // written natively and never cross the channel.
    dispatcher.addCommand(
        "client_save_media",
        {{"jid", ArgumentType::string}, {"messageId", ArgumentType::string}, {"name", ArgumentType::string}},
        [this](const Json& arguments, Reply reply) {
            std::string jid = bareJidArgument(arguments, "jid");
            std::string id = messageIdArgument(arguments, "messageId");
            std::string name = cleanSaveName(arguments.at("name").get<std::string>());
            // Checked before the fetch, so nothing is downloaded when there is no way to choose a
            // place for it.
            if (options_.saveLocations == nullptr)
                throw Error("SaveError", "Saving files is not available here.");
            // Filled by the coroutine and read by the later steps; this is how the bytes get past
            // the Json result, which stays null.
            auto media = std::make_shared<messaging::MediaBytes>();
            // Uses spawn() and not answer(), because the reply has to wait for more than the
            // coroutine: the fetch, then the dialog on the main thread, then the write in the
            // background. `reply` is moved along from step to step, and each path uses it at most
            // once.
            core_->spawn(
                [jid = std::move(jid), id = std::move(id), media](core::CoreParts& parts) -> awaitable<Json> {
                    *media = co_await parts.messaging->mediaBytes(jid, id);
                    co_return nullptr;
                },
                [shared = shared_, reply = std::move(reply), media, name = std::move(name),
                 chooser = options_.saveLocations,
                 tasks = options_.tasks](std::exception_ptr failure, Json) mutable {
                    if (failure) {
                        Shared::reply(shared, std::move(reply), CommandResult::failure(errorTextOf(failure)));
                        return;
                    }
                    tasks->postToMain([shared, reply = std::move(reply), media, name = std::move(name),
                                       chooser, tasks]() mutable {
                        // When `alive` has gone false by the time this task runs, no dialog opens
                        // and no answer is sent.
                        if (!shared->alive) return;
                        chooser->choose(name, [shared, reply = std::move(reply), media,
                                               tasks](std::optional<std::filesystem::path> path) mutable {
                            // Cancelling is a normal outcome: the page gets false, not an error.
                            if (!path) {
                                reply(CommandResult::success(false));
                                return;
                            }
                            tasks->runInBackground([shared, reply = std::move(reply), media,
                                                    path = std::move(*path)]() mutable {
                                // Assumes success; the catch below replaces it with the error's
                                // text, so both outcomes leave through the one reply at the end.
                                CommandResult result = CommandResult::success(true);
                                try {
                                    writeFileAtomically(path, *media->bytes);
                                } catch (const std::exception&) {
                                    result = CommandResult::failure(errorTextOf(std::current_exception()));
                                }
                                Shared::reply(shared, std::move(reply), std::move(result));
                            });
                        });
                    });
                });
        });
}

}  // namespace veltra::host
