/*
 * Turns one message stanza into the flat record the router applies, or refuses it with a short
 * reason. readInboundStanza first settles which message is meant: the stanza itself, or the one
 * forwarded inside a carbon copy or archive result. It then reads the addresses, picks an id and
 * collects the payloads through the wire modules, without deciding what they change. Addresses
 * come before the check on a carbon's direction, because that check compares them with the own
 * JID.
 */
#include "client/messaging/service/inbound_stanza.hpp"

#include "client/messaging/wire/chat_markers.hpp"
#include "client/messaging/wire/corrections.hpp"
#include "client/messaging/wire/delivery_receipts.hpp"
#include "client/messaging/wire/forwarded.hpp"
#include "client/messaging/wire/message_archive.hpp"
#include "client/messaging/wire/stable_ids.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/jid.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

namespace {

// Lets a check record its reason and leave in one statement; the text is dropped when the caller
// gave no place for it.
std::optional<InboundStanza> refuse(std::string* reason, std::string_view why) {
    if (reason != nullptr) *reason = std::string(why);
    return std::nullopt;
}

// The bare form of an address attribute; nullopt when it does not parse.
std::optional<std::string> bareOf(const std::string& text) {
    // Measured before parsing, so an overlong address is turned away without being parsed.
    if (text.size() > MAX_JID_BYTES) return std::nullopt;
    auto jid = xmpp::Jid::parse(text);
    if (!jid) return std::nullopt;
    return jid->bareString();
}

// A wrapper's `from` names the user's account itself: the bare JID, no resource.
bool fromOwnAccount(const xmpp::Element& stanza, std::string_view ownBareJid) {
    // An address with a resource fails even when its bare part is the user's: wrappers come from
    // the account, not from one of its sessions.
    const std::string* from = stanza.findAttribute("from");
    if (from == nullptr || from->size() > MAX_JID_BYTES) return false;
    auto jid = xmpp::Jid::parse(*from);
    return jid && jid->isBare() && jid->full() == ownBareJid;
}

}  // namespace

std::optional<InboundStanza> readInboundStanza(const xmpp::Element& stanza, std::string_view ownBareJid,
                                               std::string* reason) {
    if (!stanza.is("message", xmpp::ns::client)) return refuse(reason, "not a message");

    InboundStanza read;
    // The element everything below reads from. For a wrapper it points into forwarded, so
    // forwarded must stay in place until the reading is done.
    const xmpp::Element* message = &stanza;
    std::optional<ForwardedMessage> forwarded;  // holds the unwrapped message

    const xmpp::Element* carbon = stanza.findChild("sent", xmpp::ns::carbons);
    const bool sentCarbon = carbon != nullptr;
    // The sent form is looked for first, so a stanza holding both forms is read as a sent carbon.
    if (carbon == nullptr) carbon = stanza.findChild("received", xmpp::ns::carbons);
    if (carbon != nullptr) {
        // Anybody but the own account could forge messages "from" the user's contacts this way.
        if (ownBareJid.empty() || !fromOwnAccount(stanza, ownBareJid)) {
            return refuse(reason, "carbon copy not from the own account");
        }
        forwarded = readForwarded(*carbon);
        if (!forwarded) return refuse(reason, "carbon copy without a message");
        message = &forwarded->message;
        read.origin = sentCarbon ? InboundOrigin::carbonSent : InboundOrigin::carbonReceived;
    } else if (holdsArchiveResult(stanza)) {
        // A missing from is accepted here, unlike for a carbon copy, where fromOwnAccount refuses
        // it.
        if (ownBareJid.empty() || (stanza.hasAttribute("from") && !fromOwnAccount(stanza, ownBareJid))) {
            return refuse(reason, "archive result not from the own archive");
        }
        auto result = readArchiveResult(stanza);
        if (!result) return refuse(reason, "archive result without a message");
        read.origin = InboundOrigin::archive;
        read.archiveId = result->archiveId;
        read.queryId = result->queryId;
        read.archiveStampMs = result->forwarded.delayStampMs;
        forwarded = std::move(result->forwarded);
        message = &forwarded->message;
    }

    if (message->attribute("type") == "groupchat") return refuse(reason, "group chat message");
    // Both places count, since the delay may sit on the wrapper or on the message inside. For an
    // archive result the stamp is kept in archiveStampMs instead.
    read.delayed =
        read.origin != InboundOrigin::archive && (stanza.findChild("delay", xmpp::ns::delay) != nullptr ||
                                                  message->findChild("delay", xmpp::ns::delay) != nullptr);
    read.bounce = message->attribute("type") == "error";
    if (auto from = xmpp::Jid::parse(message->attribute("from"))) read.fromResource = !from->isBare();

    auto sender = bareOf(message->attribute("from"));
    if (!sender) return refuse(reason, "bad or missing sender address");
    read.sender = std::move(*sender);
    if (const std::string* to = message->findAttribute("to")) {
        auto addressee = bareOf(*to);
        if (!addressee) return refuse(reason, "bad addressee address");
        read.addressee = std::move(*addressee);
    }
    // A copy must say the same as its wrapper: the user wrote what was sent from another
    // device, and was the addressee of what another device received.
    if (read.origin == InboundOrigin::carbonSent && read.sender != ownBareJid) {
        return refuse(reason, "sent carbon not written by the user");
    }
    if (read.origin == InboundOrigin::carbonReceived && read.addressee != ownBareJid) {
        return refuse(reason, "received carbon not addressed to the user");
    }

    // An overlong id refuses the stanza; the fallbacks below are for a missing one. A message with
    // only the origin-id a1 gets a1, and an archive result with neither that nor a stanza-id from
    // the own server gets its archive id.
    if (attributeTooLong(*message, "id", MAX_ID_BYTES)) return refuse(reason, "overlong stanza id");
    read.originId = readOriginId(*message);
    read.id = boundedAttribute(*message, "id", MAX_ID_BYTES);
    if (!read.id) read.id = read.originId;
    if (!read.id) read.id = readStanzaIdBy(*message, ownBareJid);
    if (!read.id) read.id = read.archiveId;

    if (const xmpp::Element* body = message->findChild("body", xmpp::ns::client)) {
        // The limit itself still passes: 262144 bytes are read, 262145 refuse the whole stanza.
        if (body->text().size() > MAX_BODY_BYTES) return refuse(reason, "oversized body");
        if (!body->text().empty()) read.body = body->text();
    }

    read.encryptedPayload = message->findChild("openpgp", xmpp::ns::openpgp) != nullptr;
    // A copy, because message may point into forwarded, which is gone once this function returns.
    if (read.encryptedPayload) read.encryptedMessage = *message;

    // These readings do not exclude one another: a stanza may fill several fields, and the router
    // settles which of them count.
    read.receiptRequested = requestsReceipt(*message);
    read.receiptFor = receiptAcknowledgedId(*message);
    read.displayedFor = displayedMarkerId(*message);
    read.chatState = readChatState(*message);
    read.conversationDeleted = readConversationDeleted(*message);
    read.retractionTarget = readRetractionTarget(*message);
    read.archiveTombstone = readArchiveTombstone(*message);
    read.correctionTarget = readCorrectionTarget(*message);
    read.reply = readReply(*message);
    read.media = readMediaReference(*message);
    return read;
}

}  // namespace veltra::messaging
