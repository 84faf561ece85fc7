// The page's media: pictures, files and voice notes it read or recorded go to the core as
// base64 (the command channel carries text); a message's media goes to the page through the
// media scheme (readMedia), never as text. Sizes are checked on the text before anything is decoded.

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "client/messaging/service/messaging_service.hpp"
#include "client/messaging/wire/media_rules.hpp"
#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "host/bridge/client_arguments.hpp"
#include "host/bridge/client_bridge.hpp"
#include "host/window/save_location.hpp"

namespace veltra::host {

using boost::asio::awaitable;

namespace {

// The most the page may hand over at once: what a note to oneself may hold (the core refuses
// larger sends to a peer with the service's own limit).
constexpr std::size_t MAX_PAGE_MEDIA_BYTES = messaging::MAX_LOCAL_MEDIA_BYTES;
// Large files cross the channel in pieces, so that no single call holds the page up while the channel
// carries it: at most this much per piece.
constexpr std::size_t MAX_MEDIA_PIECE_BYTES = 4 << 20;
// Files handed over in pieces wait at most this long for their send, and only a few at once.
constexpr std::chrono::minutes STAGED_MEDIA_LIFETIME{10};
// A staged file reserves its full announced size at once, so this count also bounds the memory: at
// most four times MAX_PAGE_MEDIA_BYTES.
constexpr std::size_t MAX_STAGED_MEDIA = 4;

// Both bounds are inclusive: with a lowest of 1, a size of 0 is refused and 1 passes. It relies on
// the dispatcher having checked that the argument is an integer.
std::int64_t integerArgument(const Json& arguments, const char* name, std::int64_t lowest,
                             std::int64_t highest) {
    const auto value = arguments.at(name).get<std::int64_t>();
    if (value < lowest || value > highest) {
        throw Error("ArgumentError", std::string(name)
                                         .append(" must be between ")
                                         .append(std::to_string(lowest))
                                         .append(" and ")
                                         .append(std::to_string(highest)));
    }
    return value;
}

// Decodes the "data" argument of the commands that carry a whole file in one call. Malformed text
// is an ArgumentError, while a file that is too large or empty is a MediaError with a sentence
// meant for the user.
messaging::MediaBuffer mediaArgument(const Json& arguments) {
    const std::string& text = arguments.at("data").get_ref<const std::string&>();
    // Four base64 characters carry three bytes, so 8 characters count as 6 bytes; padding is
    // counted as if it were data. Dividing before multiplying keeps the product below the text's
    // own length, so it cannot overflow.
    if (text.size() / 4 * 3 > MAX_PAGE_MEDIA_BYTES) {
        throw Error("MediaError", "The file is too large: at most " +
                                      std::to_string(MAX_PAGE_MEDIA_BYTES >> 20) + " MiB can be sent.");
    }
    auto bytes = base64::decode(text);
    if (!bytes) throw Error("ArgumentError", "data is not base64");
    if (bytes->empty()) throw Error("MediaError", "The file is empty.");
    // Moves the decoded bytes out of the optional; returning *bytes would copy the whole file.
    return std::move(*bytes);
}

// The match is exact and case-sensitive. Voice notes are not a kind here, because they need a
// duration and have commands of their own.
messaging::MediaKind mediaKindArgument(const Json& arguments) {
    const std::string& kind = arguments.at("kind").get_ref<const std::string&>();
    if (kind != "image" && kind != "file") throw Error("ArgumentError", "kind must be \"image\" or \"file\"");
    return kind == "image" ? messaging::MediaKind::image : messaging::MediaKind::file;
}

}  // namespace

// The bytes travel beside the JSON result: the coroutine fills a shared MediaBytes on the core
// thread, and the main thread empties it after the coroutine has finished, so the two never touch
// it at once. On failure `done` gets the exception together with a MediaBytes that was never
// filled.
void ClientBridge::readMedia(std::string handleUri,
                             std::function<void(std::exception_ptr, messaging::MediaBytes)> done) {
    auto media = std::make_shared<messaging::MediaBytes>();
    core_->spawn(
        [handleUri = std::move(handleUri), media](core::CoreParts& parts) -> awaitable<Json> {
            *media = co_await parts.messaging->mediaBytesFor(handleUri);
            co_return nullptr;
        },
        [shared = shared_, media, done = std::move(done)](std::exception_ptr failure, Json) mutable {
            shared->tasks->postToMain([shared, media, failure, done = std::move(done)]() mutable {
                // Checked on the main thread, right before the call, so `done` is not run once the
                // bridge has shut down.
                if (shared->alive) done(failure, std::move(*media));
            });
        });
}

// Returns the failure as text instead of throwing, so that each caller can report it in its own
// way. An empty piece is accepted and still counts as a sign of life for the file.
std::optional<std::string> ClientBridge::addStagedMedia(std::string_view token,
                                                        std::span<const unsigned char> piece) {
    const auto found = staged_.find(token);
    if (found == staged_.end()) return "The file is no longer waiting to be sent.";
    StagedMedia& media = found->second;
    // Tested before anything is appended, so a staged buffer never exceeds its announced size.
    // With 10 bytes announced and 8 held, a piece of 2 fits, while a piece of 3 drops the whole
    // file.
    if (media.bytes->size() + piece.size() > media.expected) {
        // `media` refers into this entry and is dead after the erase, so nothing may use it before
        // the return.
        staged_.erase(found);
        return "The file grew while it was read.";
    }
    media.bytes->insert(media.bytes->end(), piece.begin(), piece.end());
    // Each piece renews the waiting time, so the lifetime counts from the last piece and a slow
    // but steady upload does not expire.
    media.touched = std::chrono::steady_clock::now();
    return std::nullopt;
}

messaging::MediaBuffer ClientBridge::takeStagedMedia(const Json& arguments) {
    const auto found = staged_.find(arguments.at("token").get_ref<const std::string&>());
    if (found == staged_.end()) throw Error("MediaError", "The file is no longer waiting to be sent.");
    // The entry leaves the map before its length is tested, so a token works once even when the
    // test fails. A file announced with 10 bytes that got only 7 is gone after the error, and the
    // page has to stage it anew.
    StagedMedia media = std::move(found->second);
    staged_.erase(found);
    if (media.bytes->size() != media.expected) throw Error("MediaError", "The file was not read whole.");
    return std::move(*media.bytes);
}

// Whole and staged files share their last step: sendFile and sendVoice take the finished bytes,
// and the commands differ only in where those come from. Both lambdas are copied into the
// handlers, so they may capture `this` but nothing local to this method.
void ClientBridge::registerMediaCommands(Dispatcher& dispatcher) {
    // A picture or file from the page, whole or handed over in pieces.
    const auto sendFile = [this](const Json& arguments, messaging::MediaBuffer bytes, Reply reply) {
        std::string jid = bareJidArgument(arguments, "jid");
        const auto kind = mediaKindArgument(arguments);
        // Held by shared_ptr because captures are const inside the coroutine's lambda; through the
        // pointer the file can still be moved into sendMedia without a copy. It is empty
        // afterwards, so the coroutine may use it only once.
        auto file = std::make_shared<messaging::MediaFile>();
        file->bytes = std::move(bytes);
        file->mime = arguments.at("mime").get<std::string>();
        file->name = optionalText(arguments, "name");
        // A missing caption becomes an empty text, while a missing name stays nullopt.
        file->caption = optionalText(arguments, "caption").value_or("");
        answer(std::move(reply),
               [jid = std::move(jid), kind, file](core::CoreParts& parts) -> awaitable<Json> {
                   co_return co_await parts.messaging->sendMedia(jid, kind, std::move(*file));
               });
    };

    dispatcher.addCommand("client_send_media",
                          {{"jid", ArgumentType::string},
                           {"kind", ArgumentType::string},
                           {"data", ArgumentType::string},
                           {"mime", ArgumentType::string},
                           {"name", ArgumentType::nullableString},
                           {"caption", ArgumentType::nullableString}},
                          [sendFile](const Json& arguments, Reply reply) {
                              sendFile(arguments, mediaArgument(arguments), std::move(reply));
                          });

    // A voice note from the page, whole or handed over as a request body.
    const auto sendVoice = [this](const Json& arguments, messaging::MediaBuffer bytes, Reply reply) {
        std::string jid = bareJidArgument(arguments, "jid");
        const Json& duration = arguments.at("durationSeconds");
        // The argument is declared as anyJson, so its type is checked here, and is_number has to
        // come first because get<double> needs a number. 0 and 1.5 pass; -1 and the text "3" are
        // refused.
        if (!duration.is_number() || !std::isfinite(duration.get<double>()) || duration.get<double>() < 0)
            throw Error("ArgumentError", "durationSeconds must be a number of seconds");
        // Shared for the same reason as the file in sendFile: the coroutine moves the recording
        // out of it once.
        auto recording = std::make_shared<messaging::MediaBuffer>(std::move(bytes));
        answer(std::move(reply),
               [jid = std::move(jid), recording, mime = arguments.at("mime").get<std::string>(),
                seconds = duration.get<double>()](core::CoreParts& parts) -> awaitable<Json> {
                   co_return co_await parts.messaging->sendVoiceMessage(jid, std::move(*recording), mime,
                                                                        seconds);
               });
    };

    dispatcher.addCommand("client_send_voice",
                          {{"jid", ArgumentType::string},
                           {"data", ArgumentType::string},
                           {"mime", ArgumentType::string},
                           {"durationSeconds", ArgumentType::anyJson}},
                          [sendVoice](const Json& arguments, Reply reply) {
                              sendVoice(arguments, mediaArgument(arguments), std::move(reply));
                          });

    dispatcher.addCommand(
        "client_stage_media", {{"size", ArgumentType::integer}}, [this](const Json& arguments, Reply reply) {
            // The range check guarantees a value of at least 1, so the cast to an unsigned type
            // cannot change it. An empty file is refused here already, before it gets a token.
            const auto size = static_cast<std::size_t>(
                integerArgument(arguments, "size", 1, static_cast<std::int64_t>(MAX_PAGE_MEDIA_BYTES)));
            const auto now = std::chrono::steady_clock::now();
            // Expired files are cleared when the next one is staged; this sweep comes before the
            // count below, so that a stale file makes room before one that may still be in use.
            std::erase_if(staged_, [now](const auto& entry) {
                return now - entry.second.touched > STAGED_MEDIA_LIFETIME;
            });
            // Makes room for the file about to be added: with four held, the one untouched for the
            // longest time is dropped, leaving three, and the new one brings the count back to
            // four. A page still sending pieces for the dropped file gets "no longer waiting".
            while (staged_.size() >= MAX_STAGED_MEDIA) {
                staged_.erase(std::min_element(
                    staged_.begin(), staged_.end(),
                    [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; }));
            }
            StagedMedia media;
            media.bytes = std::make_shared<std::vector<unsigned char>>();
            // Allocates the announced size up front. As addStagedMedia refuses anything beyond it,
            // appending pieces never has to reallocate and copy a large file.
            media.bytes->reserve(size);
            media.expected = size;
            media.touched = now;
            std::string token = newUuidV4();
            // The token is copied into the map because the reply below still needs it.
            staged_.emplace(token, std::move(media));
            reply(CommandResult::success(token));
        });

    dispatcher.addCommand(
        "client_stage_media_piece", {{"token", ArgumentType::string}, {"data", ArgumentType::string}},
        [this](const Json& arguments, Reply reply) {
            const std::string& text = arguments.at("data").get_ref<const std::string&>();
            // The same estimate as in mediaArgument, against the 4,194,304 bytes of a piece:
            // 5,592,404 characters count as 4,194,303 bytes and pass, four more count as 4,194,306
            // and are refused.
            if (text.size() / 4 * 3 > MAX_MEDIA_PIECE_BYTES)
                throw Error("ArgumentError", "data is too large");
            const auto piece = base64::decode(text);
            if (!piece) throw Error("ArgumentError", "data is not base64");
            // When the piece went past the announced size, the staged file is already gone, so
            // after this error the page has to start over with client_stage_media.
            if (auto failure = addStagedMedia(arguments.at("token").get_ref<const std::string&>(), *piece))
                throw Error("MediaError", *failure);
            reply(CommandResult::success());
        });

    dispatcher.addCommand("client_send_staged_media",
                          {{"jid", ArgumentType::string},
                           {"kind", ArgumentType::string},
                           {"token", ArgumentType::string},
                           {"mime", ArgumentType::string},
                           {"name", ArgumentType::nullableString},
                           {"caption", ArgumentType::nullableString}},
                          [this, sendFile](const Json& arguments, Reply reply) {
                              // These two calls only check; their results are dropped and sendFile
                              // reads the values again. They come first because takeStagedMedia
                              // uses up the token: without them a bad jid or kind would cost the
                              // page the file it has just uploaded.
                              bareJidArgument(arguments, "jid");
                              mediaKindArgument(arguments);
                              sendFile(arguments, takeStagedMedia(arguments), std::move(reply));
                          });

    dispatcher.addCommand("client_send_staged_voice",
                          {{"jid", ArgumentType::string},
                           {"token", ArgumentType::string},
                           {"mime", ArgumentType::string},
                           {"durationSeconds", ArgumentType::anyJson}},
                          [this, sendVoice](const Json& arguments, Reply reply) {
                              // Checked ahead of takeStagedMedia for the same reason as in
                              // client_send_staged_media.
                              bareJidArgument(arguments, "jid");
                              sendVoice(arguments, takeStagedMedia(arguments), std::move(reply));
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
            // Tested before the download starts, so no bytes are fetched that could not be saved.
            if (options_.saveLocations == nullptr)
                throw Error("SaveError", "Saving files is not available here.");
            auto media = std::make_shared<messaging::MediaBytes>();
            // Uses spawn instead of answer() because the end of the download is not the end of the
            // command. The path goes from the core thread to the main thread for the dialog, to
            // the background for writing, and back to the main thread for the reply. `reply` is
            // moved along, so each branch must answer once or pass it on.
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
                    // The dialog belongs to the main thread. `chooser` and `tasks` were copied
                    // from the options, so none of the later steps needs `this`.
                    tasks->postToMain([shared, reply = std::move(reply), media, name = std::move(name),
                                       chooser, tasks]() mutable {
                        // With the bridge gone nobody waits for the reply, so no dialog is opened.
                        if (!shared->alive) return;
                        chooser->choose(name, [shared, reply = std::move(reply), media,
                                               tasks](std::optional<std::filesystem::path> path) mutable {
                            if (!path) {
                                // Closing the dialog is not an error: the page gets false for "not
                                // saved" and true once the file is written.
                                reply(CommandResult::success(false));
                                return;
                            }
                            // Writing a large file could take long enough to freeze the window, so
                            // it happens away from the main thread; `media` stays alive through
                            // the captured pointer.
                            tasks->runInBackground([shared, reply = std::move(reply), media,
                                                    path = std::move(*path)]() mutable {
                                CommandResult result = CommandResult::success(true);
                                try {
                                    writeFileAtomically(path, *media->bytes);
                                } catch (const std::exception&) {
                                    // The exception is turned into a result here, inside the
                                    // handler, where std::current_exception still refers to it.
                                    // Let through, it would leave the background task without a
                                    // reply to the page.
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
