#include "client/messaging/service/inbound_router.hpp"

#include <memory>
#include <utility>

#include "client/messaging/model/conversation_json.hpp"
#include "client/messaging/wire/chat_markers.hpp"
#include "client/messaging/wire/delivery_receipts.hpp"
#include "client/messaging/wire/media_rules.hpp"
#include "common/log.hpp"
#include "xmpp/jid.hpp"

namespace veltra::messaging {

namespace {

constexpr std::string_view TAG = "xmpp";

// A peer's id as a log line may carry it: printable ASCII, shortened.
std::string shownId(std::string_view id) {
    constexpr std::size_t SHOWN = 64;
    std::string shown;
    for (const char c : id.substr(0, SHOWN)) shown.push_back(c > ' ' && c < 0x7f ? c : '?');
    if (id.size() > SHOWN) shown.append("...");
    return shown;
}

bool isLiveOrigin(InboundOrigin origin) {
    return origin != InboundOrigin::archive;
}

std::string tooLargeNotice(MediaKind kind) {
    const char* what = kind == MediaKind::voice   ? "A voice message"
                       : kind == MediaKind::image ? "A picture"
                                                  : "A file";
    return std::string(what)
        .append(" larger than ")
        .append(describeSize(MAX_INLINE_FILE_BYTES))
        .append(" came inside this message and was not loaded.");
}

}  // namespace

session::EventPayload messageEventPayload(const MessagePtr& record, bool fresh,
                                          const std::string& conversation, bool delayed) {
    auto render = [record, fresh, conversation, delayed] {
        nlohmann::json payload = messageJson(*record, conversation);
        payload["fresh"] = fresh;
        payload["conversation"] = conversation;
        payload["delayed"] = delayed;
        return payload;
    };
    return session::EventPayload::rendered(std::move(render), record);
}

MessageSource messageSourceOf(InboundOrigin origin) {
    switch (origin) {
        case InboundOrigin::live:
            return MessageSource::live;
        case InboundOrigin::carbonSent:
        case InboundOrigin::carbonReceived:
            return MessageSource::carbon;
        case InboundOrigin::archive:
            return MessageSource::archive;
    }
    return MessageSource::archive;
}

void InboundRouter::apply(const InboundStanza& stanza, bool encrypted) {
    if (stanza.encryptedPayload && !encrypted) {
        log::debug(TAG, "encrypted message not decrypted: dropped");
        return;
    }
    if (own().empty()) {
        log::debug(TAG, "message before the own address is known: dropped");
        return;
    }
    const std::string peer = stanza.peer(own());
    if (peer.empty()) {
        log::debug(TAG, "own message without an addressee: dropped");
        return;
    }
    if (stanza.bounce) {
        applyBounce(stanza, peer);
        return;
    }
    if (stanza.origin == InboundOrigin::archive && stanza.archiveId && stanza.archiveStampMs) {
        effects_.archiveResultApplied(*stanza.archiveId, *stanza.archiveStampMs);
    }

    // Receipts, markers and chat states first: a stanza with content may carry them too.
    if (stanza.receiptFor) {
        applyStatus(stanza, peer, *stanza.receiptFor, DeliveryStatus::delivered, "receipt");
    }
    if (stanza.displayedFor) applyReadMarker(stanza, peer, *stanza.displayedFor);
    if (stanza.chatState) applyChatState(stanza, peer);

    if (stanza.conversationDeleted) {
        applyConversationDeleted(stanza);
        return;
    }
    if (stanza.retractionTarget) {
        applyRetraction(stanza, peer, *stanza.retractionTarget);
        return;
    }
    if (stanza.archiveTombstone) {
        const auto& target =
            stanza.archiveTombstone->retractedId ? stanza.archiveTombstone->retractedId : stanza.id;
        if (target) applyRetraction(stanza, peer, *target);
        return;
    }
    applyMessage(stanza, encrypted);
}

void InboundRouter::applyBounce(const InboundStanza& stanza, const std::string& peer) {
    // Only the id names the bounced message; a bounce is never a message of its own.
    if (!stanza.id) {
        log::debug(TAG, "bounce without an id: ignored");
        return;
    }
    const MessagePtr held = model_.findMessage(peer, *stanza.id);
    if (held == nullptr || held->from != own()) {
        log::debug(TAG, "bounce names no message of the user: ignored");
        return;
    }
    if (stanza.fromResource && stanza.origin != InboundOrigin::archive) {
        log::debug(TAG, "bounce from one of the peer's sessions, not for the stanza sent: ignored");
        return;
    }
    if (statusRank(held->status) >= statusRank(DeliveryStatus::delivered)) return;
    if (MessagePtr changed = model_.markFailed(peer, *stanza.id)) emitStatus(changed, peer);
}

void InboundRouter::applyStatus(const InboundStanza& stanza, const std::string& peer, const std::string& id,
                                DeliveryStatus status, const char* event) {
    // The user's own devices tell the peer what the user read; that changes nothing here.
    if (stanza.fromSelf(own())) return;
    effects_.emit(event, nlohmann::json{{"id", id}, {"from", stanza.sender}});
    if (MessagePtr changed = model_.updateStatus(peer, id, status, stanza.sender)) {
        emitStatus(changed, peer);
    } else {
        log::debug(TAG, std::string(event) + " changed nothing");
    }
}

void InboundRouter::applyReadMarker(const InboundStanza& stanza, const std::string& peer,
                                    const std::string& id) {
    if (stanza.fromSelf(own())) return;
    effects_.emit("read-marker", nlohmann::json{{"id", id}, {"from", stanza.sender}});
    // The peer read up to this message, so it read the user's earlier ones too.
    const auto changed = model_.markReadUpTo(peer, id, stanza.sender);
    if (changed.empty()) log::debug(TAG, "read-marker changed nothing");
    for (const auto& record : changed) emitStatus(record, peer);
}

void InboundRouter::applyChatState(const InboundStanza& stanza, const std::string& peer) {
    // A replayed state is long over; the own devices' states are not the peer typing.
    if (!isLiveOrigin(stanza.origin) || stanza.fromSelf(own())) return;
    if (model_.conversation(peer) == nullptr) return;
    model_.setTyping(peer, *stanza.chatState == ChatState::composing, stanza.sender);
    effects_.emit("chat-state",
                  nlohmann::json{{"from", stanza.sender}, {"state", chatStateName(*stanza.chatState)}});
}

void InboundRouter::applyConversationDeleted(const InboundStanza& stanza) {
    // A replayed notice reaches a device that was offline at the deletion: it removes what
    // the conversation held up to the archive's time of it, since it may have started again.
    // What came after it follows it in the replay, archive-stamped, so a live arrival stamped
    // by a clock behind the server's comes back at once.
    const bool replayed = stanza.origin == InboundOrigin::archive;
    if (replayed && !stanza.archiveStampMs) {
        log::debug(TAG, "conversation deletion notice in an archive result without a time: ignored");
        return;
    }
    // The user's own notice must name the conversation (nothing else may stand in for it);
    // a peer can only end the one with the user.
    std::string key = stanza.sender;
    if (stanza.fromSelf(own())) {
        const auto& named = stanza.conversationDeleted->conversationId;
        auto jid = named ? xmpp::Jid::parse(*named) : std::nullopt;
        if (!jid) {
            log::debug(TAG, "conversation deletion notice names no valid conversation: ignored");
            return;
        }
        key = jid->bareString();
    }
    // Saved messages are the user's alone: no notice removes them.
    if (key == own()) {
        log::debug(TAG, "conversation deletion notice for the own conversation: ignored");
        return;
    }
    if (replayed) {
        if (model_.removeConversationUpTo(key, *stanza.archiveStampMs)) {
            log::info(TAG, "a conversation deleted while this device was away is removed");
        }
        return;
    }
    if (!model_.removeConversation(key)) log::debug(TAG, "conversation deletion notice for no conversation");
}

void InboundRouter::applyRetraction(const InboundStanza& stanza, const std::string& peer,
                                    const std::string& target) {
    // Only the author's own messages can be withdrawn by them.
    const DeleteResult result = model_.markDeleted(peer, target, stanza.sender);
    if (result.removed.empty() && !result.remembered) log::debug(TAG, "retraction changed nothing");
}

ChatMessage InboundRouter::buildMessage(const InboundStanza& stanza, bool encrypted) {
    ChatMessage message;
    message.id = stanza.id ? *stanza.id : effects_.newId();
    message.originId = stanza.originId;
    message.from = stanza.sender;
    message.to = stanza.addressee;
    message.body = stanza.body.value_or("");
    // Live messages get their arrival time (an offline message's own delay is not used);
    // archive results keep the archive's time.
    message.timestamp = stanza.origin == InboundOrigin::archive && stanza.archiveStampMs
                            ? *stanza.archiveStampMs
                            : effects_.nowMs();
    // A copy of the user's own message (from another device or the archive) only says the
    // server has it.
    const bool ownCopy = stanza.origin == InboundOrigin::carbonSent ||
                         (stanza.origin == InboundOrigin::archive && stanza.fromSelf(own()));
    message.status = ownCopy ? DeliveryStatus::sent : DeliveryStatus::delivered;
    message.encryption = encrypted ? Encryption::openpgp : Encryption::plain;
    message.signatureUnverified = encrypted && stanza.signatureUnverified;
    if (stanza.reply) message.replyTo = stanza.reply->id;
    if (stanza.media) {
        const MediaReference& media = *stanza.media;
        message.mediaKind = std::string(mediaKindName(media.kind));
        if (media.mime) message.mediaMime = validateMediaType(media.mime).value;
        if (media.kind == MediaKind::voice) message.mediaDuration = media.durationSeconds;
        if (media.kind == MediaKind::file) message.mediaName = media.name;
        // A URL this client would never fetch (not https, user info, ...) is not kept at all.
        const bool fetchable = media.src && !mediaUrlProblem(*media.src, BUILD_URL_POLICY);
        if (media.src && !fetchable) log::debug(TAG, "media address not accepted; ignored");
        if (fetchable) {
            message.mediaUrl = media.src;
        } else if (media.inlineBase64) {
            message.mediaData = media.inlineBase64;
        }
    }
    return message;
}

void InboundRouter::applyMessage(const InboundStanza& stanza, bool encrypted) {
    const bool correction = stanza.correctionTarget.has_value();
    if (correction && !stanza.body) return;  // a correction needs its new text
    // Text in the clear could come from anybody who knows an id: only a signed payload
    // may change a message.
    if (correction && (!encrypted || stanza.signatureUnverified)) {
        log::debug(TAG, "correction outside a verified encrypted payload: ignored");
        return;
    }
    const bool voice = stanza.media && stanza.media->kind == MediaKind::voice;
    if (!stanza.body && !voice) return;

    ChatMessage message = buildMessage(stanza, encrypted);
    if (message.replyTo && !encrypted) {
        // Text in the clear is not threaded into what only an encrypted message could say.
        const MessagePtr target = model_.findMessage(stanza.peer(own()), *message.replyTo);
        if (target == nullptr || target->encryption == Encryption::openpgp) {
            log::debug(TAG, "reply in the clear to an encrypted or unknown message: not threaded");
            message.replyTo.reset();
        }
    }
    const bool fromPeer = !stanza.fromSelf(own());
    std::optional<DeliveryStatus> heldStatus;
    if (!fromPeer && !correction) {
        if (const MessagePtr held = model_.findMessage(stanza.peer(own()), message.id))
            heldStatus = held->status;
    }
    const MessagePtr previous = model_.findMessage(stanza.peer(own()), message.id);
    const bool opensPlaceholder = fromPeer && !correction && previous != nullptr && previous->undecryptable;
    if (correction) {
        // The correction stands for the corrected message: merged into it when held, and
        // otherwise kept under its id, so that the original merges into it when it comes.
        message.id = *stanza.correctionTarget;
        message.editOf = stanza.correctionTarget;
    }
    const std::string id = message.id;
    const UpsertResult result = model_.upsert(std::move(message), messageSourceOf(stanza.origin));
    using Outcome = UpsertResult::Outcome;
    if (result.idCollision) {
        log::warn(TAG, "message " + shownId(id) + " from " + stanza.sender +
                           " refused: its id is the other author's in the conversation with " +
                           result.conversation);
        return;
    }
    if (result.outcome == Outcome::refused) {
        log::debug(TAG, "message refused: it was retracted");
        return;
    }
    if (result.record == nullptr) return;  // retracted before it came: kept as a tombstone only
    if (heldStatus && *heldStatus != result.record->status) emitStatus(result.record, result.conversation);

    const bool fresh = result.fresh && fromPeer && !correction;
    if (!correction || result.outcome == Outcome::merged) {
        effects_.emit("message",
                      messageEventPayload(result.record, fresh, result.conversation, stanza.delayed));
    }
    // A correction's receipt names the correction's own stanza, not the corrected message.
    if (correction && fromPeer && stanza.receiptRequested && stanza.origin == InboundOrigin::live &&
        stanza.id) {
        effects_.send(buildReceipt(stanza.sender, *stanza.id));
    }
    // A placeholder read on screen had no marker; its readable copy gets one.
    if (opensPlaceholder && !result.record->undecryptable &&
        effects_.conversationOnScreen(result.conversation)) {
        markRead(result.conversation);
    }
    // A live copy of a message already held is the sender sending it again: its first receipt
    // did not reach it, so this one is answered too (and is not news).
    const bool resent = !result.fresh && fromPeer && !correction && stanza.origin == InboundOrigin::live;
    if ((fresh || resent) && stanza.receiptRequested && stanza.origin == InboundOrigin::live && stanza.id) {
        effects_.send(buildReceipt(stanza.sender, *stanza.id));
    }
    if (result.outcome == Outcome::added && stanza.media && stanza.media->inlineTooLarge &&
        !result.record->hasMedia()) {
        addNotice(result.conversation, tooLargeNotice(stanza.media->kind), result.record->timestamp);
    }
    if (!fresh) return;
    if (effects_.conversationOnScreen(result.conversation)) markRead(result.conversation);
}

void InboundRouter::addNotice(const std::string& peer, std::string text, std::int64_t timestamp) {
    ChatMessage notice;
    notice.id = "notice-" + effects_.newId();
    notice.notice = true;  // the client's words, not the peer's: no author
    notice.to = peer;
    notice.encryption = Encryption::plain;
    notice.body = std::move(text);
    notice.timestamp = timestamp;
    // Not live: a notice neither chimes nor counts as unread.
    const UpsertResult result = model_.upsert(std::move(notice), MessageSource::archive);
    if (result.record != nullptr) effects_.emit("message", messageEventPayload(result.record, false, peer));
}

void InboundRouter::applyUndecryptable(const InboundStanza& stanza) {
    if (stanza.origin == InboundOrigin::archive || stanza.bounce || own().empty()) return;
    const std::string peer = stanza.peer(own());
    if (peer.empty()) return;
    ChatMessage message;
    message.id = stanza.id ? *stanza.id : effects_.newId();
    message.originId = stanza.originId;
    message.from = stanza.sender;
    message.to = stanza.addressee;
    message.body = std::string(UNDECRYPTABLE_BODY);
    message.timestamp = effects_.nowMs();
    message.status =
        stanza.origin == InboundOrigin::carbonSent ? DeliveryStatus::sent : DeliveryStatus::delivered;
    message.encryption = Encryption::openpgp;
    message.undecryptable = true;
    const UpsertResult result = model_.upsert(std::move(message), messageSourceOf(stanza.origin));
    if (result.record == nullptr) return;
    const bool fresh = result.fresh && !stanza.fromSelf(own());
    effects_.emit("message", messageEventPayload(result.record, fresh, result.conversation, stanza.delayed));
    if (fresh && effects_.conversationOnScreen(result.conversation)) markRead(result.conversation);
}

void InboundRouter::markRead(const std::string& peer) {
    if (auto id = model_.markRead(peer)) effects_.send(buildDisplayedMarker(peer, *id));
}

void InboundRouter::emitStatus(const MessagePtr& record, const std::string& peer) {
    effects_.emit("message-status",
                  nlohmann::json{{"id", record->id}, {"status", statusText(record->status)}, {"peer", peer}});
}

}  // namespace veltra::messaging
