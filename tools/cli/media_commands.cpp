/*
 * Moves media between local files and conversations. A file to send is measured against the limits
 * before it is loaded, given a type and a kind, and handed to the messaging service; its id is
 * printed once the server has acknowledged the message, or right after storing when the peer is
 * the own account. Saving goes the other way: the archive is caught up, the bytes are fetched, and
 * only then is the target file created. The core's work is awaited through the session, so a stop
 * signal or the time limit ends those waits.
 */
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "client/messaging/media/media_messages.hpp"
#include "common/ascii.hpp"
#include "tools/cli/commands.hpp"

namespace veltra::cli {

namespace {

namespace fs = std::filesystem;

// The type a file of that name is sent as when --mime does not say.
std::string typeByExtension(const fs::path& path) {
    // The keys carry the leading dot because path.extension() returns it, and are lower case
    // because the lookup lowers the name's extension first. A .webm counts as audio here, so a
    // video in that container needs --mime.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> TYPES{{
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".webm", "audio/webm"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".m4a", "audio/mp4"},
        {".mp4", "video/mp4"},
        {".pdf", "application/pdf"},
        {".txt", "text/plain"},
        {".zip", "application/zip"},
        {".html", "text/html"},
    }};
    // "Photo.JPG" gives ".jpg" and so image/jpeg. "backup.tar.gz" gives just ".gz", which is not
    // in the table and ends at the fallback type, as does a name without an extension.
    const std::string extension = ascii::lowered(path.extension().string());
    for (const auto& [known, type] : TYPES) {
        if (known == extension) return std::string(type);
    }
    return std::string(messaging::FALLBACK_MEDIA_TYPE);
}

// `expected` is the size the limits were checked against. A file that shrank since then is refused
// just like one that grew.
messaging::MediaBuffer readWhole(const fs::path& path, std::uintmax_t expected) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("InputError", "cannot open " + path.string());
    messaging::MediaBuffer bytes;
    bytes.reserve(static_cast<std::size_t>(expected));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw Error("InputError", "cannot read " + path.string());
    // A file that grew meanwhile is not sent past what was checked.
    if (bytes.size() != expected) throw Error("InputError", path.string() + " changed while it was read");
    return bytes;
}

}  // namespace

int runSendFile(CliSession& session, const CliOptions& options, LinePrinter& out) {
    session::EventQueue events;
    // Subscribed before anything is sent, so an acknowledgement that comes in before the wait
    // below begins is already in the queue.
    auto unsubscribe = session.core().subscribe(events);
    // Ends the subscription on every way out, the throws included. It is declared after `events`
    // and therefore destroyed first, while the queue still exists.
    struct Unsubscribe {
        std::function<void()>& done;
        ~Unsubscribe() { done(); }
    } unsubscribeOnReturn{unsubscribe};
    auto& core = session.core();

    const fs::path path(options.path);
    std::error_code error;
    // With the error code given, a missing path yields false instead of an exception, so it gets
    // the same message as a directory.
    if (!fs::is_regular_file(path, error)) throw Error("InputError", options.path + " is not a file");
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) throw Error("InputError", "cannot read the size of " + options.path + ": " + error.message());
    const std::string peer = options.peer;
    const bool toSelf = core.invoke([&](core::CoreParts& parts) { return parts.client->isSelf(peer); });
    // Checked before the file is read: a file the service cannot take is never loaded.
    if (size > messaging::MAX_LOCAL_MEDIA_BYTES && toSelf) {
        throw Error(
            "InputError",
            std::string("The file is too large to keep (").append(messaging::describeSize(size)) + ").");
    }
    // For another user the upload service's own limits decide, and they have to be asked for over
    // the connection. A note to oneself has already been held against the local limit.
    if (!toSelf) {
        const auto limits =
            session.await(core.run([](core::CoreParts& parts) { return parts.messaging->mediaLimits(); }),
                          "asking the upload service");
        if (auto problem = messaging::sendSizeProblem(size, limits)) throw Error("InputError", *problem);
    }

    const std::string mime = options.mime.value_or(typeByExtension(path));
    // Without --kind, image/png becomes "image" while audio/mpeg and video/mp4 become "file".
    // "voice" is never derived from the type: it has to be asked for.
    const std::string kind = options.kind.value_or(mime.starts_with("image/") ? "image" : "file");
    messaging::MediaBuffer bytes = readWhole(path, size);
    std::string id;
    if (kind == "voice") {
        // The lambda is mutable so that it can move the bytes on: captured values are const
        // otherwise, and std::move would then make a copy of the whole file. It can therefore run
        // only once.
        id = session.await(core.run([peer, mime, bytes = std::move(bytes),
                                     seconds = options.durationSeconds](core::CoreParts& parts) mutable {
            return parts.messaging->sendVoiceMessage(peer, std::move(bytes), mime,
                                                     static_cast<double>(seconds));
        }),
                           "sending the voice note");
    } else {
        // Only the last part of the path is passed on as the name: pictures/cat.png goes out as
        // cat.png.
        messaging::MediaFile file{std::move(bytes), mime, path.filename().string(),
                                  options.caption.value_or("")};
        const auto mediaKind = kind == "image" ? messaging::MediaKind::image : messaging::MediaKind::file;
        id =
            session.await(core.run([peer, mediaKind, file = std::move(file)](core::CoreParts& parts) mutable {
                return parts.messaging->sendMedia(peer, mediaKind, std::move(file));
            }),
                          "sending the file");
    }
    if (!toSelf) {
        // The time limit starts afresh here, after the send has returned, so a slow upload does
        // not use up the time for the acknowledgement.
        const bool acknowledged =
            events
                .waitFor(
                    [&](const session::Event& event) {
                        return event.name == "message-acknowledged" &&
                               event.payload.value().value("id", "") == id;
                    },
                    std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout))
                .has_value();
        if (!acknowledged) throw Error("TimeoutError", "no acknowledgement of the server for message " + id);
    }
    out.text(id);
    return EXIT_OK;
}

int runSaveMedia(CliSession& session, const CliOptions& options, LinePrinter& out) {
    auto& core = session.core();
    session.await(core.run([](core::CoreParts& parts) -> boost::asio::awaitable<void> {
        co_await parts.messaging->syncHistory();
        co_await parts.messaging->drain();
    }),
                  "catching up with the archive");
    // Fetched before the target is opened, so a failed or cancelled fetch leaves no empty file
    // behind.
    const auto media =
        session.await(core.run([peer = options.peer, id = options.messageId](core::CoreParts& parts) {
            return parts.messaging->mediaBytes(peer, id);
        }),
                      "fetching the media");
    // "x": never replaces a file that is there.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(options.path.c_str(), "wbx"),
                                                         std::fclose);
    if (!file) throw Error("InputError", "cannot create " + options.path + " (it must not exist yet)");
    const auto& bytes = *media.bytes;
    // fwrite may leave data in the stream's buffer. The flush brings a full disk to light here,
    // where it can be reported; the result of the closing fclose is dropped by the unique_ptr.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fflush(file.get()) != 0) {
        // Closed first, then removed: a partial file left in place would make the next try fail at
        // the exclusive open. An error of the removal is ignored so that the write failure is the
        // one reported.
        file.reset();
        std::error_code ignored;
        fs::remove(options.path, ignored);
        throw Error("InputError", "cannot write " + options.path);
    }
    out.json({{"mime", media.mime}, {"size", bytes.size()}, {"active", media.active}});
    return EXIT_OK;
}

}  // namespace veltra::cli
