// The media side of MessagingService: voice notes, pictures and files sent through the
// upload service or inline, and the bytes of a message's media handed over once.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <deque>
#include <utility>

#include "client/messaging/model/conversation_json.hpp"
#include "client/messaging/model/media_handles.hpp"
#include "client/messaging/outbound/outbound_payload.hpp"
#include "client/messaging/service/messaging_service.hpp"
#include "client/messaging/wire/upload_slot.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "common/base64.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/offload.hpp"
#include "common/one_shot.hpp"
#include "common/random.hpp"
#include "common/utf8.hpp"

namespace veltra::messaging {

namespace asio = boost::asio;

namespace {

// Sends pictures, files and recordings as chat messages and hands their bytes back on request.
// Both send paths check the input and fill a ChatMessage; one addressed to the own account is
// stored locally as base64, the rest are uploaded, or carried inline if that fails, then
// encrypted, stored and sent in the peer's order. Reading reverses this: inline data is decoded
// from the store, an address goes through the cache or a download. Model writes run as queue jobs.
// Running fetches and per-sender turns sit in two maps whose entries exist just while work is
// under way, so each fetch and turn has to be closed after use.
constexpr std::string_view TAG = "messaging";
constexpr std::string_view VOICE_BODY = "[voice message]";

void checkBytes(const MediaBuffer& bytes) {
    if (bytes.empty()) throw Error("InputError", "The file is empty.");
}

// A missing or blank name is replaced by a generated one, so the result is never empty. Blankness
// is judged on the trimmed text, but an accepted name is returned as given, outer spaces included.
std::string fileNameOf(const std::optional<std::string>& name) {
    if (!name || trimAsciiSpace(*name).empty()) return "file-" + newUuidV4();
    if (name->size() > MAX_MEDIA_NAME_BYTES) throw Error("InputError", "The file name is too long.");
    if (!utf8::isValid(*name)) throw Error("InputError", "The file name is not valid UTF-8 text.");
    return *name;
}

// The body of a picture or file: its caption, or the placeholder.
std::string mediaBody(MediaKind kind, const std::string& caption, const std::string& name) {
    // A caption of spaces alone counts as none. Without one, an image gets "[photo]" and its name
    // is left out, while a file called report.pdf gets "[file] report.pdf".
    const std::string_view trimmed = trimAsciiSpace(caption);
    if (!trimmed.empty()) {
        if (auto problem = outgoingBodyProblem(trimmed)) throw Error("InputError", "Caption: " + *problem);
        return std::string(trimmed);
    }
    if (kind == MediaKind::image) return "[photo]";
    std::string body = "[file] ";
    body.append(name);
    return body;
}

}  // namespace

// A fetch of one message's media; later requests for the same message wait for it.
struct MessagingService::MediaFetch {
    explicit MediaFetch(const asio::any_io_executor& executor) : finished(executor) {}
    OneShot finished;
    // Filled before finished is set: bytes on success, failure otherwise. Waiters read the two
    // only after finished, and check failure first.
    std::shared_ptr<const MediaBuffer> bytes;
    std::exception_ptr failure;
};

// One sender's downloads: the running one and those waiting their turn, in order.
struct MessagingService::SenderDownloads {
    // The running download is not in this queue. An entry in senderDownloads_ with an empty queue
    // therefore means one download is running and nobody waits; an idle sender has no entry at
    // all.
    std::deque<std::shared_ptr<asio::steady_timer>> waiting;  // cancelled: its turn now
};

// ---------------------------------------------------------------- sending

asio::awaitable<std::string> MessagingService::sendMedia(std::string peer, MediaKind kind, MediaFile file) {
    auto self = shared_from_this();
    // Voice has its own entry point because it needs a duration, which MediaFile is not asked for
    // here, and a different body and fallback logging.
    if (kind == MediaKind::voice) throw Error("InputError", "A voice note is sent as a recording.");
    const std::string key = peerKey(peer, "the recipient");
    const std::string own = ownForSending();
    checkBytes(file.bytes);
    const std::string name = fileNameOf(file.name);

    ChatMessage record;
    record.from = own;
    record.to = key;
    record.mediaKind = std::string(mediaKindName(kind));
    record.mediaName = name;
    record.mediaMime = validateMediaType(file.mime).value;
    // A note to self skips upload and encryption. Its caption is kept untrimmed and may be empty:
    // no placeholder is put in, and the checks of mediaBody do not apply, so UTF-8 is checked
    // here.
    if (key == own) {
        if (!file.caption.empty() && !utf8::isValid(file.caption))
            throw Error("InputError", "The caption is not valid UTF-8 text.");
        record.body = std::move(file.caption);
        // The limit counts raw bytes and is checked before encoding; base64 then makes 4
        // characters of every 3 bytes, so the stored text is about a third longer.
        if (file.bytes.size() > MAX_LOCAL_MEDIA_BYTES) {
            throw Error(
                "InputError",
                std::string("The file is too large to keep (").append(describeSize(file.bytes.size())) +
                    std::string("): at most ").append(describeSize(MAX_LOCAL_MEDIA_BYTES)) + ".");
        }
        record.mediaData = base64::encode(file.bytes);
        co_return co_await storeNoteToSelf(key, std::move(record));
    }
    record.body = mediaBody(kind, file.caption, name);
    // One shared, read-only buffer serves the upload, the cache write and the inline fallback, so
    // a large file is not copied for each of them.
    auto bytes = std::make_shared<const MediaBuffer>(std::move(file.bytes));
    co_return co_await sendMediaMessage(key, std::move(record), std::move(bytes), name, false);
}

asio::awaitable<std::string> MessagingService::sendVoiceMessage(std::string peer, MediaBuffer recording,
                                                                std::string mime, double durationSeconds) {
    auto self = shared_from_this();
    const std::string key = peerKey(peer, "the recipient");
    const std::string own = ownForSending();
    checkBytes(recording);
    // NaN and infinity fail isfinite and negative values are refused too; a duration of 0 passes.
    if (!std::isfinite(durationSeconds) || durationSeconds < 0)
        throw Error("InputError", "The voice note's duration is not valid.");

    ChatMessage record;
    record.from = own;
    record.to = key;
    record.body = std::string(VOICE_BODY);
    record.mediaMime = validateMediaType(mime).value;
    record.mediaDuration = durationSeconds;
    if (key == own) {
        if (recording.size() > MAX_LOCAL_MEDIA_BYTES)
            throw Error("InputError", "The recording is too large to keep.");
        record.mediaData = base64::encode(recording);
        co_return co_await storeNoteToSelf(key, std::move(record));
    }
    auto bytes = std::make_shared<const MediaBuffer>(std::move(recording));
    // No name is passed, so uploadFileName works without one, and the last argument has a failed
    // upload logged at debug level instead of as a warning.
    co_return co_await sendMediaMessage(key, std::move(record), std::move(bytes), std::nullopt, true);
}

// Stores the record without any network step, which is why it is marked delivered and plain at
// once. The upsert runs as a queue job, in order with other model changes, and its success is
// judged afterwards by looking the message up.
asio::awaitable<std::string> MessagingService::storeNoteToSelf(std::string key, ChatMessage record) {
    auto self = shared_from_this();
    record.id = newUuidV4();
    record.originId = newUuidV4();
    record.timestamp = nowMs();
    record.status = DeliveryStatus::delivered;
    record.encryption = Encryption::plain;
    // Copied out now because the record is moved into the job below, and the id is still needed
    // for the lookup and the return value.
    const std::string id = record.id;
    std::function<void()> store = [this, record = std::move(record), key]() mutable {
        const UpsertResult result = model_.upsert(std::move(record), MessageSource::ownSend);
        // The job cannot report to the caller directly: it just leaves without events, and the
        // lookup after runInQueue turns the absent message into an error.
        if (result.record == nullptr) return;
        client_->emit("message", messageEventPayload(result.record, false, result.conversation));
        emitStatus(result.record, key);
        changed();
    };
    co_await runInQueue(std::move(store));
    if (model_.findMessage(key, id) == nullptr) throw Error("StateError", "The message could not be stored.");
    co_return id;
}

// Takes a checked record through upload or inlining, encryption, storing and sending. Errors up to
// the encryption step throw before the message is in the model; an error while sending leaves it
// there, marked as failed. quietFallback changes the log level alone, not the outcome.
asio::awaitable<std::string> MessagingService::sendMediaMessage(std::string key, ChatMessage record,
                                                                std::shared_ptr<const MediaBuffer> bytes,
                                                                std::optional<std::string> uploadName,
                                                                bool quietFallback) {
    auto self = shared_from_this();
    checkCanEncrypt();
    const std::uint64_t size = bytes->size();
    const MediaLimits limits = co_await mediaLimits();
    if (auto problem = sendSizeProblem(size, limits)) throw Error("InputError", *problem);

    // The reason an upload was skipped or failed is kept as text rather than thrown, since the
    // file may still fit inline. It surfaces in the log, or in the error if the inline limit is
    // exceeded as well.
    std::string uploadFailure;
    if (fitsUpload(size, limits)) {
        try {
            record.mediaUrl =
                co_await uploadMedia(bytes, record.mediaMime.value_or(""), std::move(uploadName));
        } catch (const std::exception& error) {
            uploadFailure = textOf(error);
        }
    } else {
        uploadFailure =
            limits.uploadAvailable ? "larger than the upload service takes" : limits.uploadProblem;
    }
    // The address is assigned only once uploadMedia has returned, so an unset mediaUrl covers both
    // cases: upload not tried and upload failed. The record ends up with either an address or
    // inline data, not both.
    if (!record.mediaUrl) {
        if (size > limits.inlineMaxBytes) {
            throw Error("UploadError", "The file could not be uploaded (" + uploadFailure +
                                           ") and is too large to travel inside a message (at most " +
                                           describeSize(limits.inlineMaxBytes) + ").");
        }
        if (quietFallback) {
            log::debug(TAG, "voice note upload failed; sent inline: " + uploadFailure);
        } else {
            log::warn(TAG, "sendMedia upload failed; falling back to inline base64: " + uploadFailure);
        }
        record.mediaData = base64::encode(*bytes);
    }
    bytes.reset();  // from here on the record holds what is sent
    if (stopped_) throw Error("StateError", "Messaging has stopped.");
    // Asked a second time because the upload may have suspended this coroutine for long, and the
    // conditions found at the start may have changed since.
    checkCanEncrypt();

    record.id = newUuidV4();
    record.originId = newUuidV4();
    record.timestamp = nowMs();
    record.status = DeliveryStatus::sending;
    record.encryption = Encryption::openpgp;
    const std::string id = record.id;
    // Remembered so that a model reset during the encryption is noticed; a message begun before
    // the reset must not be stored in the model after it.
    const std::uint64_t generation = model_.generation();

    // Its place in the peer's order is taken now; the envelope is built before anything is
    // stored, so a failure leaves no trace.
    const auto ticket = sendOrder_.reserve(key);
    std::optional<xmpp::Element> stanza;
    std::string envelopeFailure;
    try {
        stanza = co_await encryptor_(key, buildMessagePayload(record), id, *record.originId);
    } catch (const std::exception& error) {
        envelopeFailure = textOf(error);
    }
    if (!stanza || generation != model_.generation()) {
        // The reserved place still has to be completed, here without a stanza, or it would stay
        // open in the peer's order. Nobody waits for this entry, so its done callback does
        // nothing.
        Outgoing nothingToSend;
        nothingToSend.failure = envelopeFailure;
        nothingToSend.done = [](std::exception_ptr) {};
        dispatch(key, sendOrder_.complete(key, ticket, std::move(nothingToSend)));
        if (!stanza) {
            log::warn(TAG, "media message to " + key + " not encrypted: " + envelopeFailure);
            throw Error("EncryptionError", "The message could not be encrypted: " + envelopeFailure);
        }
        throw Error("StateError", "Messaging was reset.");
    }

    // Stored before sending, so the conversation shows the message as sending and failMessage has
    // a record to mark if the send goes wrong.
    std::function<void()> store = [this, record = std::move(record), key]() mutable {
        const UpsertResult result = model_.upsert(std::move(record), MessageSource::ownSend);
        if (result.record == nullptr) return;
        client_->emit("message", messageEventPayload(result.record, false, result.conversation));
        emitStatus(result.record, key);
        changed();
        composingSent(key);
    };
    co_await runInQueue(std::move(store));
    try {
        co_await sendInTurn(key, ticket, std::move(*stanza));
    } catch (const std::exception& error) {
        // The message stays in the conversation with its failure, and the caller gets the error
        // too.
        failMessage(key, id, textOf(error));
        throw Error("SendError", std::string("The message could not be sent: ").append(textOf(error)));
    }
    co_return id;
}

// Turns the callback of the send order into something a coroutine can await: completes the ticket,
// dispatches what complete returns, then waits until done reports for this stanza and rethrows its
// failure, if there is one.
asio::awaitable<void> MessagingService::sendInTurn(std::string key, std::uint64_t ticket,
                                                   xmpp::Element stanza) {
    auto self = shared_from_this();
    // Both are shared with the callback, so they outlive this coroutine's frame if done is called
    // later than that. done writes the outcome before it sets finished, since the waiter reads it
    // right after waking.
    auto finished = std::make_shared<OneShot>(executor_);
    auto outcome = std::make_shared<std::exception_ptr>();
    Outgoing outgoing;
    outgoing.stanza = std::move(stanza);
    outgoing.done = [finished, outcome](std::exception_ptr failure) {
        *outcome = failure;
        finished->set();
    };
    dispatch(key, sendOrder_.complete(key, ticket, std::move(outgoing)));
    co_await finished->wait();
    if (*outcome) std::rethrow_exception(*outcome);
}

// ---------------------------------------------------------------- the upload service

asio::awaitable<MediaLimits> MessagingService::mediaLimits() {
    auto self = shared_from_this();
    MediaLimits limits;
    const std::string connection = client_->jid();
    // The service's answer is reused as long as the connection's JID is the same; another JID
    // means asking again.
    if (uploadInfo_ && uploadInfo_->fetchedFor == connection) co_return uploadInfo_->limits;
    const auto service = uploadServiceJid(client_->config().httpUploadUrl);
    if (!service) {
        limits.uploadProblem = "no upload service is configured";
        co_return limits;
    }
    try {
        const xmpp::Element reply = co_await client_->sendRawIq(buildServiceInfoQuery(), *service, "get");
        limits.uploadAvailable = true;
        limits.uploadMaxBytes = readMaxFileSize(reply);
        // Only an answer is remembered. A failed query returns limits with the problem text, and
        // the next call asks the service again.
        uploadInfo_ = UploadServiceInfo{connection, limits};
    } catch (const std::exception& error) {
        limits.uploadProblem = std::string("the upload service did not answer: ").append(textOf(error));
    }
    co_return limits;
}

// Requests a slot, puts the bytes to its first address and returns the second, which goes into the
// message. Problems are thrown; sendMediaMessage catches them and tries inline.
asio::awaitable<std::string> MessagingService::uploadMedia(std::shared_ptr<const MediaBuffer> bytes,
                                                           std::string mime,
                                                           std::optional<std::string> name) {
    auto self = shared_from_this();
    if (!bytes || bytes->empty()) throw Error("InputError", "The file is empty.");
    const auto service = uploadServiceJid(client_->config().httpUploadUrl);
    if (!service) throw Error("UploadError", "no upload service is configured");
    const std::string type = validateMediaType(mime).value;
    const std::string fileName = uploadFileName(name, type, newUuidV4());
    UploadSlot slot;
    try {
        const xmpp::Element reply =
            co_await client_->sendRawIq(buildSlotRequest(fileName, bytes->size(), type), *service, "get");
        slot = readSlot(reply);
    } catch (const Error& error) {
        // An UploadError passes unchanged; other Errors are renamed to it with their text and
        // condition kept, so failures of the slot request share one name.
        if (error.name() == "UploadError") throw;
        throw Error("UploadError", "no upload slot: " + error.text(), error.condition());
    }
    // Both addresses come from the service's reply, so they are checked before a byte is sent: one
    // receives the file, the other is passed on to the recipient.
    for (const std::string* url : {&slot.putUrl, &slot.getUrl}) {
        if (auto problem = mediaUrlProblem(*url, BUILD_URL_POLICY))
            throw Error("UploadError", "upload slot refused: " + *problem);
    }
    co_await transfers_->put(slot.putUrl, uploadHeaders(type, slot.putHeaders), bytes);
    // The sender's own copy is then read from the cache instead of fetched again.
    auto keep = [cache = mediaCache_, url = slot.getUrl, bytes] { cache->write(url, *bytes); };
    co_await offload(transfers_->cacheWorkers(), keep);
    co_return slot.getUrl;
}

// ---------------------------------------------------------------- reading

asio::awaitable<MediaBytes> MessagingService::mediaBytes(std::string peer, std::string messageId) {
    auto self = shared_from_this();
    const std::string key = peerKey(peer, "the conversation");
    // An empty or overlong id is answered like an unknown one, without a lookup.
    if (messageId.empty() || messageId.size() > MAX_ID_BYTES) throw Error("InputError", "No such message.");
    const MessagePtr record = model_.findMessage(key, messageId);
    if (record == nullptr) throw Error("InputError", "No such message.");
    if (!record->hasMedia()) throw Error("InputError", "This message carries no media.");
    const MediaType type = validateMediaType(record->mediaMime);
    MediaBytes result;
    result.mime = type.value;
    result.active = type.active;
    // Inline data is read from the store by message id, conversation and sender, not from the
    // record. Decoding runs on the cache workers so that a large file does not hold up the
    // service's executor.
    if (record->mediaInline) {
        store::MessageKey row{record->id, key, record->from};
        std::optional<std::string> text = co_await store_.mediaData(std::move(row));
        if (!text) throw Error("MediaError", "The media of this message is no longer stored.");
        auto decode = [text = std::move(*text)] { return base64::decode(text); };
        std::optional<MediaBuffer> decoded = co_await offload(transfers_->cacheWorkers(), decode);
        if (!decoded) throw Error("MediaError", "The media of this message is damaged.");
        result.bytes = std::make_shared<const MediaBuffer>(std::move(*decoded));
        co_return result;
    }
    const std::string url = *record->mediaUrl;
    // For a received message the address was chosen by its sender, so it is checked again at
    // reading, before the cache or the network is used.
    if (auto problem = mediaUrlProblem(url, BUILD_URL_POLICY))
        throw Error("MediaError", "The media address is not allowed (" + *problem + ").");
    std::string fetchKey = key;
    // The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise
    // both give "abc" and share one fetch.
    fetchKey.append("\n").append(messageId);
    result.bytes = co_await fetchMedia(std::move(fetchKey), url, record->from);
    co_return result;
}

asio::awaitable<MediaBytes> MessagingService::mediaBytesFor(std::string handleUri) {
    auto self = shared_from_this();
    std::optional<MediaHandleTarget> target = runMediaHandles().resolve(handleUri);
    if (!target) throw Error("InputError", "No such media.");
    co_return co_await mediaBytes(std::move(target->conversation), std::move(target->messageId));
}

// Returning normally means the caller holds the sender's turn and must give it back with
// endDownloadTurn; after a throw it holds none. The first caller creates the entry and goes ahead.
// With queuedDownloadsPerSender at 2, one download runs, two wait and a fourth request is refused.
asio::awaitable<void> MessagingService::awaitDownloadTurn(const std::string& sender) {
    auto self = shared_from_this();
    auto& downloads = senderDownloads_[sender];
    if (!downloads) {
        downloads = std::make_shared<SenderDownloads>();
        co_return;
    }
    if (downloads->waiting.size() >= options_.queuedDownloadsPerSender)
        throw Error("MediaError", "Too many files from this sender are waiting to download.");
    // The timer is set to the end of time and serves as a signal: cancelling it wakes the waiter.
    // The resulting error code is the normal case, so it is redirected and ignored.
    auto turn = std::make_shared<asio::steady_timer>(executor_, asio::steady_timer::time_point::max());
    downloads->waiting.push_back(turn);
    boost::system::error_code ignored;
    co_await turn->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // cancelDownloadTurns wakes waiters the same way as a granted turn does; stopped_ tells the
    // two apart.
    if (stopped_) throw Error("StateError", "Messaging has stopped.");
}

// With A running and B waiting, A's end wakes B and removes it from the queue but keeps the entry,
// so a newcomer still queues behind B. When B ends the queue is empty and the entry goes. If the
// map was cleared meanwhile, there is nothing to do.
void MessagingService::endDownloadTurn(const std::string& sender) {
    const auto found = senderDownloads_.find(sender);
    if (found == senderDownloads_.end()) return;
    auto& waiting = found->second->waiting;
    if (waiting.empty()) {
        senderDownloads_.erase(found);
        return;
    }
    // The turn passes straight to the next in line, so nobody overtakes it.
    waiting.front()->cancel();
    waiting.pop_front();
}

// Wakes everyone who waits for a turn. Asio does not run the waiters inside cancel(), so the map
// can be walked and cleared before any of them resumes.
void MessagingService::cancelDownloadTurns() {
    for (const auto& [sender, downloads] : senderDownloads_) {
        for (const auto& turn : downloads->waiting) turn->cancel();
    }
    senderDownloads_.clear();
}

// The first request for a key does the work; requests arriving meanwhile wait for it and get the
// same buffer or the same exception.
asio::awaitable<std::shared_ptr<const MediaBuffer>> MessagingService::fetchMedia(std::string fetchKey,
                                                                                 std::string url,
                                                                                 std::string sender) {
    auto self = shared_from_this();
    if (const auto running = mediaFetches_.find(fetchKey); running != mediaFetches_.end()) {
        const std::shared_ptr<MediaFetch> fetch = running->second;
        co_await fetch->finished.wait();
        if (fetch->failure) std::rethrow_exception(fetch->failure);
        co_return fetch->bytes;
    }
    auto fetch = std::make_shared<MediaFetch>(executor_);
    // Entered before the first suspension below, so a request that comes during the cache read
    // joins this fetch instead of starting another.
    mediaFetches_[fetchKey] = fetch;
    try {
        auto readCached = [cache = mediaCache_, url] { return cache->read(url); };
        std::optional<MediaBuffer> cached = co_await offload(transfers_->cacheWorkers(), readCached);
        if (cached) {
            fetch->bytes = std::make_shared<const MediaBuffer>(std::move(*cached));
        } else {
            // Reached on a cache miss alone, so cached media takes no place in the sender's queue.
            // It stands outside the inner try because a refused turn must not be given back: that
            // would end someone else's.
            co_await awaitDownloadTurn(sender);
            MediaBuffer fetched;
            try {
                fetched = co_await transfers_->get(url, options_.maxDownloadBytes);
            } catch (const std::exception&) {
                endDownloadTurn(sender);
                throw;
            }
            // Given back before the cache write, so the sender's next download need not wait for
            // the disk.
            endDownloadTurn(sender);
            auto downloaded = std::make_shared<const MediaBuffer>(std::move(fetched));
            auto keep = [cache = mediaCache_, url, downloaded] { cache->write(url, *downloaded); };
            co_await offload(transfers_->cacheWorkers(), keep);
            fetch->bytes = std::move(downloaded);
        }
    } catch (const std::exception&) {
        // Held instead of thrown, so that the waiters are woken and the map entry removed first.
        fetch->failure = std::current_exception();
    }
    fetch->finished.set();
    // Waiters hold their own pointer to the fetch, so removing the entry does not take the result
    // from them. A failure is not remembered: the next request tries afresh.
    mediaFetches_.erase(fetchKey);
    if (fetch->failure) std::rethrow_exception(fetch->failure);
    co_return fetch->bytes;
}

}  // namespace veltra::messaging
