#pragma once
// InboundRouter: applies one read stanza (InboundStanza) to the conversation model, and says
// what follows from it — events for the page, receipts and read markers to send. Synchronous:
// it never waits; the service calls it from its serial queue, one stanza at a time, in the
// order the stanzas arrived.
//
// The rules it keeps:
// - A correction counts only from a decrypted payload, and only for its author's message.
// - A read marker raises the named message of the user and every earlier one to "read".
// - A conversation deletion notice from the user's own account must name the conversation;
//   notices about the own conversation are ignored. A replayed one (from the archive) removes
//   only the messages up to its archive time: what came after the deletion stays.
// - A bounce (type "error") only marks the user's own message with that id "failed", only
//   when it comes from the address the message went to (the bare JID, not one resource's
//   session), and only while no delivery evidence exists (below "delivered"). It never adds
//   a message or answers anything.
// - Delivery evidence (a receipt, a read marker) raises a "failed" message too: the peer has it.
// - Replays are not news: only a message newly added from a live stanza is fresh, and only a
//   fresh message from a peer with a receipt request is answered with a receipt; so is a live
//   copy of one already held (the sender resends what it has no receipt for).
// - The user's own devices act in the addressee's conversation; their receipts, markers and
//   chat states change nothing.
// - Inline media larger than this client sends is not kept: the message stays, with a notice
//   beside it, once.
// - A read marker goes out only while the conversation is on screen and the window is
//   visible and focused (the outside tells, through Effects::conversationOnScreen).

#include <cstdint>
#include <string>
#include <string_view>

#include "client/messaging/model/conversation_model.hpp"
#include "client/messaging/service/inbound_stanza.hpp"
#include "client/session/event_bus.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {

class InboundRouter {
public:
    // What the router needs from its surroundings.
    class Effects {
    public:
        virtual ~Effects() = default;
        virtual void emit(const std::string& name, const session::EventPayload& payload) = 0;
        // Writes one stanza; failures are the implementation's to log.
        virtual void send(xmpp::Element stanza) = 0;
        virtual std::int64_t nowMs() = 0;
        // A fresh random id for a stanza that carries none.
        virtual std::string newId() = 0;
        // The user sees this conversation now: it is the active one and the window is
        // visible and focused.
        virtual bool conversationOnScreen(const std::string& peer) = 0;
        // An archive result was applied (for the archive cursor).
        virtual void archiveResultApplied(const std::string& archiveId, std::int64_t stampMs) = 0;
    };

    InboundRouter(ConversationModel& model, Effects& effects) : model_(model), effects_(effects) {}

    // Applies a stanza whose encrypted payload, if any, has been replaced by its decrypted
    // content (`encrypted` then says so). A stanza still holding an encrypted payload is the
    // caller's to decrypt first; given here it changes nothing.
    void apply(const InboundStanza& stanza, bool encrypted);

    // An encrypted message that could not be opened (or was refused): a live one becomes the
    // "[encrypted message]" placeholder under the stanza's id, which a readable copy may
    // replace later; an archived one leaves no trace. Nothing is answered.
    void applyUndecryptable(const InboundStanza& stanza);

    // Sends a read marker for the conversation when it has something unmarked.
    void markRead(const std::string& peer);

private:
    void applyBounce(const InboundStanza& stanza, const std::string& peer);
    void applyStatus(const InboundStanza& stanza, const std::string& peer, const std::string& id,
                     DeliveryStatus status, const char* event);
    void applyReadMarker(const InboundStanza& stanza, const std::string& peer, const std::string& id);
    void applyChatState(const InboundStanza& stanza, const std::string& peer);
    void applyConversationDeleted(const InboundStanza& stanza);
    void applyRetraction(const InboundStanza& stanza, const std::string& peer, const std::string& target);
    void applyMessage(const InboundStanza& stanza, bool encrypted);
    ChatMessage buildMessage(const InboundStanza& stanza, bool encrypted);
    void emitStatus(const MessagePtr& record, const std::string& peer);
    void addNotice(const std::string& peer, std::string text, std::int64_t timestamp);

    const std::string& own() const { return model_.ownJid(); }

    ConversationModel& model_;
    Effects& effects_;
};

// The payload of a "message" event, rendered when first read.
session::EventPayload messageEventPayload(const MessagePtr& record, bool fresh,
                                          const std::string& conversation, bool delayed = false);

// The source of a stanza's messages for the model.
MessageSource messageSourceOf(InboundOrigin origin);

}  // namespace veltra::messaging
