// The sending side of MessagingService: the user's messages, replies, corrections and
// retractions, conversation deletion, read markers and chat states.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "client/messaging/outbound/outbound_payload.hpp"
#include "client/messaging/service/messaging_service.hpp"
#include "client/messaging/wire/chat_states.hpp"
#include "client/messaging/wire/conversation_deletion.hpp"
#include "client/messaging/wire/retractions.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/one_shot.hpp"
#include "common/random.hpp"
#include "xmpp/jid.hpp"

namespace veltra::messaging {

namespace asio = boost::asio;

namespace {

// Turns what the user does into stanzas and model changes. A new message enters the model in a
// queued job, then startDelivery reserves its turn for that peer, deliver encrypts it in a
// coroutine of its own, and dispatch sends whatever sendOrder_ releases. Corrections share those
// turns, while retractions and chat states go straight to the connection. Three containers keyed
// by message id follow a message on its way: delivering_ until dispatch has dealt with it,
// outboxWaiting_ while it waits for a session, awaitingAck_ until acknowledged() hears that the
// server has it.
constexpr std::string_view TAG = "messaging";

// Runs in the callers before their first suspension, so a body that is refused has changed nothing
// in the model or on the wire.
void checkBody(const std::string& body) {
    if (auto problem = outgoingBodyProblem(body)) throw Error("InputError", *problem);
}

// An id that is empty or too long gets the same text as an id that is not found, so callers handle
// one kind of "not there".
void checkMessageId(const std::string& id) {
    if (id.empty() || id.size() > MAX_ID_BYTES) throw Error("InputError", "No such message.");
}

}  // namespace

// ---------------------------------------------------------------- checks

std::string MessagingService::peerKey(const std::string& peer, const char* what) {
    // The length is tested first, so an overlong string never reaches the parser; it ends in the
    // same error as one that does not parse.
    auto jid = peer.size() <= MAX_JID_BYTES ? xmpp::Jid::parse(peer) : std::nullopt;
    if (!jid) {
        std::string text = "Not a valid address for ";
        // At most the first 64 bytes of the input are quoted, which keeps a huge argument out of
        // the error text.
        text.append(what).append(": \"").append(peer.substr(0, 64)).append("\".");
        throw Error("JIDError", text);
    }
    // The resource is dropped, so a full address and its bare form lead to the same conversation,
    // send order and composing entry.
    return jid->bareString();
}

// The reference points at the model's own value, so a caller that suspends before using it takes a
// copy, as sendNew and sendEdit do. resendMessage calls it for the checks alone.
const std::string& MessagingService::ownForSending() {
    if (stopped_) throw Error("StateError", "Messaging has stopped.");
    refreshOwnJid();
    if (model_.ownJid().empty())
        throw Error("StateError", "Sign in first: the own address is not known yet.");
    return model_.ownJid();
}

// A guard that returns a value gives the reason for refusing, and that text reaches the user as it
// is. No guard, or a guard that returns nothing, lets the send go on.
void MessagingService::checkCanEncrypt() const {
    if (!encryptor_) throw Error("EncryptionError", "Encryption is not available: nothing can be sent.");
    if (sendGuard_) {
        if (auto problem = sendGuard_()) throw Error("EncryptionError", *problem);
    }
}

// ---------------------------------------------------------------- new messages

asio::awaitable<std::string> MessagingService::sendMessage(std::string peer, std::string body) {
    co_return co_await sendNew(std::move(peer), std::move(body), std::nullopt);
}

asio::awaitable<std::string> MessagingService::sendReply(std::string peer, std::string body,
                                                         std::string repliedId) {
    // Only the form of the id is checked; whether the replied-to message is held is not asked
    // here.
    checkMessageId(repliedId);
    co_return co_await sendNew(std::move(peer), std::move(body), std::move(repliedId));
}

// Returns once the message is in the model, not once it is sent: the outcome of the send arrives
// later as status events. The checks come before the message is built, so one that throws leaves
// no half-written message behind.
asio::awaitable<std::string> MessagingService::sendNew(std::string peer, std::string body,
                                                       std::optional<std::string> replyTo) {
    // Holds the service for as long as the coroutine is suspended, because the queued job below
    // captures a bare this.
    auto self = shared_from_this();
    const std::string key = peerKey(peer, "the recipient");
    checkBody(body);
    const std::string own = ownForSending();
    const bool toSelf = key == own;
    // A note to self works without an encryptor and with a locked key, since nothing is encrypted
    // for it.
    if (!toSelf) checkCanEncrypt();

    ChatMessage message;
    message.id = newUuidV4();
    // The origin id is the one later corrections and retractions name, so it is fixed here with
    // the message and not made anew on a resend.
    message.originId = newUuidV4();
    message.from = own;
    message.to = key;
    message.body = std::move(body);
    message.timestamp = nowMs();
    message.replyTo = std::move(replyTo);
    // A note to self never leaves the device.
    message.status = toSelf ? DeliveryStatus::delivered : DeliveryStatus::sending;
    message.encryption = toSelf ? Encryption::plain : Encryption::openpgp;
    // Copied now because message is moved into the job below, and the id is still needed for the
    // lookup and the result.
    const std::string id = message.id;

    // In the queue: after the hydration and any stanza that arrived before.
    std::function<void()> store = [this, message = std::move(message), key, toSelf]() mutable {
        const UpsertResult result = model_.upsert(std::move(message), MessageSource::ownSend);
        // Nothing is announced or sent for a message the model did not take; the lookup after the
        // job then reports it to the caller.
        if (result.record == nullptr) return;
        client_->emit("message", messageEventPayload(result.record, false, result.conversation));
        emitStatus(result.record, key);
        changed();
        if (toSelf) return;
        // Ends the composing state first, so that its pause timer cannot send a "paused" after the
        // message.
        composingSent(key);
        // Started inside the job, so turns are reserved in the order in which messages entered the
        // model.
        startDelivery(key, result.record->id);
    };
    co_await runInQueue(std::move(store));
    // The job has no result to hand back, so the model is asked whether the message is really
    // there.
    if (model_.findMessage(key, id) == nullptr) throw Error("StateError", "The message could not be stored.");
    co_return id;
}

// Covers two cases under the same message id: one still "sending" is only pushed out again, with
// its status untouched, while a failed one is first put back by the model and announced. Any other
// status is refused.
asio::awaitable<void> MessagingService::resendMessage(std::string peer, std::string messageId) {
    auto self = shared_from_this();
    const std::string key = peerKey(peer, "the conversation");
    checkMessageId(messageId);
    ownForSending();
    const MessagePtr held = model_.findMessage(key, messageId);
    if (held == nullptr) throw Error("InputError", "No such message.");
    if (held->from != model_.ownJid()) throw Error("InputError", "Only your own messages can be sent again.");
    if (held->status == DeliveryStatus::sending) {
        // Still in the outbox: it goes out now unless it is already on its way.
        checkCanEncrypt();
        // A second copy would be a duplicate while the first is being encrypted or the connection
        // will repeat it by itself, so this ends quietly, without an error.
        if (delivering_.contains(messageId) || client_->connection().willResend(messageId)) co_return;
        // awaitSession keeps a deadline that is already there. Removing the entry gives the
        // message a full new bound if the connection refuses it again.
        outboxWaiting_.erase(messageId);
        startDelivery(key, messageId);
        co_return;
    }
    if (held->status != DeliveryStatus::failed)
        throw Error("InputError", "Only a failed or unsent message can be sent again.");
    checkCanEncrypt();
    // The model has the last word: a null result stops here, before a status event or a delivery.
    const MessagePtr again = model_.resend(key, messageId);
    if (again == nullptr) throw Error("InputError", "Only a failed or unsent message can be sent again.");
    emitStatus(again, key);
    changed();
    if (retryKeyRequest_) retryKeyRequest_(key);
    startDelivery(key, messageId);
    co_return;
}

// Marking the id and reserving the ticket happen at once, before the coroutine runs. If A and then
// B are written to one peer and B is encrypted first, B is held back until A's turn is handed in,
// and both then leave as A, B.
void MessagingService::startDelivery(const std::string& peer, const std::string& id) {
    delivering_.insert(id);
    const auto ticket = sendOrder_.reserve(peer);
    asio::co_spawn(executor_, deliver(peer, id, ticket), asio::detached);
}

// Peer and id are taken by value because the coroutine outlives the call that spawned it. A failed
// encryption is carried in outgoing.failure instead of thrown, so the ticket is still completed
// and later messages to this peer can move.
asio::awaitable<void> MessagingService::deliver(std::string peer, std::string id, std::uint64_t ticket) {
    auto self = shared_from_this();
    // Read before the first suspension and compared after the last one, which shows whether the
    // model was reset while the store or the encryptor was working.
    const std::uint64_t generation = model_.generation();
    Outgoing outgoing;
    outgoing.messageId = id;
    const MessagePtr record = model_.findMessage(peer, id);
    // Held records carry no inline bytes: a resend reads them back from the store.
    std::optional<ChatMessage> withBytes;
    if (record != nullptr && record->mediaInline && !record->mediaUrl) {
        store::MessageKey row{record->id, peer, record->from};
        std::optional<std::string> stored = co_await store_.mediaData(std::move(row));
        if (stored) {
            // The bytes go into a copy that lives only for this delivery, so the record in memory
            // stays small.
            withBytes = *record;
            withBytes->mediaData = std::move(stored);
        }
    }
    // The null test has to come first, since the branches after it read the record.
    if (record == nullptr) {
        outgoing.failure = "the message is gone";
    } else if (!encryptor_) {
        outgoing.failure = "encryption is not available";
    } else if (record->mediaInline && !record->mediaUrl && !withBytes) {
        // Fails instead of sending a media message without its content.
        outgoing.failure = "the media is no longer stored";
    } else {
        // The whole payload comes from the stored record: a resend sends what the first try did.
        try {
            outgoing.stanza = co_await encryptor_(peer, buildMessagePayload(withBytes ? *withBytes : *record),
                                                  record->id, record->originId.value_or(record->id));
        } catch (const std::exception& error) {
            outgoing.failure = textOf(error);
        }
    }
    if (generation != model_.generation()) {
        // A reset: the message belonged to the old state. Its turn is still handed in, or
        // everything written to this peer afterwards would wait behind it for good.
        outgoing.stanza.reset();
        // A non-empty done makes dispatch call it and move on. Without it, the missing stanza
        // would count as a failure and a message of the old state would be marked failed.
        outgoing.done = [](std::exception_ptr) {};
    }
    // May release nothing, if an earlier ticket is still out, or several at once, if this was the
    // one the others waited for.
    dispatch(peer, sendOrder_.complete(peer, ticket, std::move(outgoing)));
}

// Three endings for a message: sent, refused by the connection, or never built because encryption
// or its input failed. Only the last becomes "failed" at once. A sent one stays "sending" here,
// since acknowledged() is what raises it.
void MessagingService::dispatch(const std::string& peer, std::vector<Outgoing> due) {
    for (Outgoing& outgoing : due) {
        std::exception_ptr failure;
        bool refused = false;
        if (outgoing.stanza) {
            try {
                client_->connection().send(std::move(*outgoing.stanza));
            } catch (const std::exception& error) {
                outgoing.failure = textOf(error);
                failure = std::current_exception();
                // Tells a stanza the connection would not take, worth another try in the next
                // session, from one that could not be built.
                refused = true;
            }
        } else {
            failure = std::make_exception_ptr(Error("EncryptionError", outgoing.failure));
        }
        // Corrections and turns from before a reset report through their callback and skip the
        // outbox bookkeeping below.
        if (outgoing.done) {
            outgoing.done(failure);
            continue;
        }
        // Cleared before the outcome is handled: while the id is listed, Retry does nothing and
        // the overdue check will not fail the message.
        delivering_.erase(outgoing.messageId);
        if (!failure) {
            outboxWaiting_.erase(outgoing.messageId);
            // Only a stream with acknowledgements ever clears it.
            if (client_->connection().features().streamManagement) awaitingAck_.insert(outgoing.messageId);
        } else if (refused) {
            // Refused by the connection: nothing left, so it stays in the outbox for the next
            // session, within the bound.
            log::info(TAG, "message to " + peer + " waits for a session: " + outgoing.failure);
            // An entry that already exists keeps its deadline. With a bound of 60 s, a message
            // first refused at 0 s and refused again by an outbox run at 40 s still fails at 60 s.
            awaitSession(peer, outgoing.messageId);
        } else {
            // Waiting for a session would not help a message that could not be built, so it leaves
            // the waiting list and fails now.
            outboxWaiting_.erase(outgoing.messageId);
            failMessage(peer, outgoing.messageId, outgoing.failure);
        }
    }
}

void MessagingService::failMessage(const std::string& peer, const std::string& id, const std::string& why) {
    log::warn(TAG, "sending a message to " + peer + " failed: " + why);
    // A null result means the model changed nothing, so no status event goes out.
    if (const MessagePtr failed = model_.markFailed(peer, id, why)) {
        emitStatus(failed, peer);
        changed();
    }
}

// Reads the status from the record at the moment of the call, so the model must be changed before
// this.
void MessagingService::emitStatus(const MessagePtr& record, const std::string& peer) {
    client_->emit("message-status",
                  nlohmann::json{{"id", record->id}, {"status", statusText(record->status)}, {"peer", peer}});
}

// Finds the message by the stanza's id and the bare form of its "to", the same key under which it
// was delivered. Stanzas other than messages, and those without an id or a valid recipient, are
// passed over.
void MessagingService::acknowledged(const xmpp::Element& stanza) {
    if (stanza.name() != "message" || model_.ownJid().empty()) return;
    const std::string* id = stanza.findAttribute("id");
    auto to = xmpp::Jid::parse(stanza.attribute("to"));
    if (id == nullptr || !to) return;
    const std::string peer = to->bareString();
    // Erased before the lookup, so the id leaves the set whether or not the message is still held.
    // A correction travels under a stanza id that was never put in this set and matches no held
    // message, so its acknowledgement ends just below.
    const bool awaited = awaitingAck_.erase(*id) > 0;
    const MessagePtr held = model_.findMessage(peer, *id);
    if (held == nullptr) {
        // Sent by this service but no longer held in memory (older than the page kept): the
        // store hears it is sent, and so does whoever waits for the acknowledgement.
        if (!awaited) return;
        persist_.updateStatus({*id, peer, model_.ownJid()}, statusText(DeliveryStatus::sent));
        outboxWaiting_.erase(*id);
        client_->emit("message-acknowledged", nlohmann::json{{"id", *id}, {"peer", peer}});
        return;
    }
    if (held->from != model_.ownJid()) return;
    // The server has it: it leaves the outbox, and waits for the peer's receipt as "sent".
    if (const MessagePtr sent = model_.markSent(to->bareString(), *id)) {
        outboxWaiting_.erase(*id);
        emitStatus(sent, to->bareString());
        changed();
    }
    client_->emit("message-acknowledged", nlohmann::json{{"id", *id}, {"peer", to->bareString()}});
}

// ---------------------------------------------------------------- corrections and retractions

asio::awaitable<void> MessagingService::sendEdit(std::string peer, std::string messageId,
                                                 std::string newBody) {
    // Unlike a new message, a correction is sent first and shown afterwards: it has no outbox
    // entry, so a failed send throws and leaves the old text in place.
    auto self = shared_from_this();
    const std::string key = peerKey(peer, "the conversation");
    checkMessageId(messageId);
    checkBody(newBody);
    const std::string own = ownForSending();
    const MessagePtr held = model_.findMessage(key, messageId);
    if (held == nullptr) throw Error("InputError", "No such message.");
    if (held->from != own) throw Error("InputError", "Only your own messages can be edited.");
    const bool toSelf = key == own;

    if (!toSelf) {
        checkCanEncrypt();
        // A correction carries the origin id of the message it corrects, under a stanza id
        // of its own; it takes its turn behind what was written before it.
        const std::string originId = held->originId.value_or(messageId);
        // Reserved before the encryption suspends, so messages written meanwhile line up behind
        // the correction.
        const auto ticket = sendOrder_.reserve(key);
        Outgoing outgoing;
        try {
            outgoing.stanza =
                co_await encryptor_(key, buildCorrectionPayload(messageId, newBody), newUuidV4(), originId);
        } catch (const std::exception& error) {
            // Recorded instead of thrown, because the ticket must still be completed or the peer's
            // later messages would stay blocked.
            outgoing.failure = textOf(error);
        }
        // Both are shared because done may run much later, from the dispatch of another message
        // whose earlier turn was still open when this one was completed.
        auto finished = std::make_shared<OneShot>(executor_);
        auto outcome = std::make_shared<std::exception_ptr>();
        outgoing.done = [finished, outcome](std::exception_ptr failure) {
            *outcome = failure;
            finished->set();
        };
        dispatch(key, sendOrder_.complete(key, ticket, std::move(outgoing)));
        // Waits for the connection to take or refuse the stanza, not for the server to acknowledge
        // it.
        co_await finished->wait();
        if (*outcome) {
            try {
                std::rethrow_exception(*outcome);
            } catch (const std::exception& error) {
                log::warn(TAG, "correction to " + key + " not sent: " + textOf(error));
                throw Error("SendError", "The correction could not be sent: " + textOf(error));
            }
        }
    }

    ChatMessage corrected;
    corrected.id = messageId;
    corrected.from = own;
    corrected.to = key;
    corrected.body = std::move(newBody);
    // Time and status come from the held message, so the correction changes the text but not the
    // place or the delivery state.
    corrected.timestamp = held->timestamp;
    corrected.status = held->status;
    corrected.editOf = messageId;
    corrected.encryption = toSelf ? Encryption::plain : Encryption::openpgp;
    std::function<void()> apply = [this, corrected = std::move(corrected)]() mutable {
        const UpsertResult result = model_.upsert(std::move(corrected), MessageSource::ownSend);
        if (result.record != nullptr) {
            client_->emit("message", messageEventPayload(result.record, false, result.conversation));
        }
        changed();
    };
    co_await runInQueue(std::move(apply));
}

asio::awaitable<void> MessagingService::sendRetract(std::string peer, std::string messageId) {
    auto self = shared_from_this();
    const std::string key = peerKey(peer, "the conversation");
    checkMessageId(messageId);
    const std::string own = ownForSending();
    const MessagePtr held = model_.findMessage(key, messageId);
    if (held == nullptr) throw Error("InputError", "No such message.");
    if (held->from != own) throw Error("InputError", "Only your own messages can be deleted for everyone.");
    // The same id goes to the peer and into the local deletion, so both sides name one message.
    // Without an origin id, the message's own id stands in.
    const std::string target = held->originId.value_or(messageId);

    // Sent before anything changes here: a refused send leaves the message as it was, with
    // its status and its place.
    if (key != own) {
        try {
            client_->connection().send(buildRetraction(key, own, target));
        } catch (const std::exception& error) {
            log::warn(TAG, "retraction to " + key + " not sent: " + textOf(error));
            throw Error("SendError", "The message could not be deleted: " + textOf(error));
        }
    }
    std::function<void()> apply = [this, key, target, own] {
        model_.markDeleted(key, target, own);
        changed();
    };
    co_await runInQueue(std::move(apply));
}

// ---------------------------------------------------------------- conversation deletion

asio::awaitable<void> MessagingService::deleteConversation(std::string peer) {
    auto self = shared_from_this();
    const std::string key = peerKey(peer, "the conversation");
    const std::string own = ownForSending();
    if (key != own) {
        try {
            co_await client_->sendRawIq(buildDeleteConversationRequest(key), own, "set");
        } catch (const std::exception& error) {
            log::warn(TAG, "deleting the conversation with " + key + " failed: " + textOf(error));
            throw Error("DeleteError", "The conversation could not be deleted: " + textOf(error));
        }
    }
    std::function<void()> apply = [this, key] {
        model_.removeConversation(key);
        changed();
    };
    co_await runInQueue(std::move(apply));
}

// ---------------------------------------------------------------- read markers and chat states

asio::awaitable<void> MessagingService::markRead(std::string peer) {
    auto self = shared_from_this();
    const std::string key = peerKey(peer, "the conversation");
    // Queued so that messages which arrived earlier are in the model before the conversation is
    // marked as read.
    std::function<void()> mark = [this, key] {
        router_.markRead(key);
        changed();
    };
    co_await runInQueue(std::move(mark));
}

// May be called on every keystroke: the tracker decides whether a state has to be sent, and the
// pause is set anew each time. A malformed address throws, but a stopped service, an unknown own
// address or a note to self just ends it.
void MessagingService::noteComposing(const std::string& peer) {
    const std::string key = peerKey(peer, "the conversation");
    refreshOwnJid();
    if (stopped_ || model_.ownJid().empty() || key == model_.ownJid()) return;
    auto& composing = composing_[key];
    if (!composing) composing = std::make_unique<Composing>(executor_);
    if (auto state = composing->tracker.typed(std::chrono::steady_clock::now())) sendChatState(key, *state);
    armPause(key);
}

void MessagingService::armPause(const std::string& peer) {
    const auto found = composing_.find(peer);
    if (found == composing_.end()) return;
    Composing& composing = *found->second;
    const auto due = composing.tracker.pauseDue();
    if (!due) return;
    // Setting a new time cancels the wait already pending on this timer, and its handler then
    // leaves through the error check. So repeated typing does not pile up pauses.
    composing.pause.expires_at(*due);
    // A weak pointer, so a pending pause does not keep the service alive.
    std::weak_ptr<MessagingService> weak = weak_from_this();
    composing.pause.async_wait([weak, peer](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || self->stopped_) return;
        // Looked up again by peer, because the entry seen when the timer was set may be gone by
        // now.
        const auto entry = self->composing_.find(peer);
        if (entry == self->composing_.end()) return;
        if (auto state = entry->second->tracker.elapsed(std::chrono::steady_clock::now())) {
            self->sendChatState(peer, *state);
        } else {
            // A handler already queued when the timer is moved can no longer be cancelled and
            // arrives without an error. If the pause was due at 5 s and a key at 4.9 s moved it,
            // the tracker reports nothing yet and the wait is set for the new time.
            self->armPause(peer);  // typed again meanwhile
        }
    });
}

// Sends no state itself; it resets the tracker and stops the timer, while the entry stays for the
// next time the user types.
void MessagingService::composingSent(const std::string& peer) {
    const auto found = composing_.find(peer);
    if (found == composing_.end()) return;
    found->second->tracker.sent();
    found->second->pause.cancel();
}

// A chat state is worth nothing later, so a refused one is logged and dropped, not kept for the
// next session. Catching here also keeps the exception out of the timer handler, where no caller
// could take it.
void MessagingService::sendChatState(const std::string& peer, ChatState state) {
    try {
        client_->connection().send(buildChatStateMessage(peer, state));
    } catch (const std::exception& error) {
        log::debug(TAG, "chat state not sent: " + textOf(error));
    }
}

}  // namespace veltra::messaging
