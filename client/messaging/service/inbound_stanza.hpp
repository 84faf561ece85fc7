#pragma once
// InboundStanza: everything the messaging core reads from one incoming message stanza, read
// once through the wire modules, with the checks on who may send what. Pure: no clock, no
// randomness, no state; the service applies the result to the conversation model.
//
// Wrappers are unpacked here: a carbon copy (XEP-0280) is accepted only from the user's own
// bare JID, an archive result (XEP-0313) only without `from` or from that JID; what is read
// is then the forwarded message, with the wrapper's direction or archive data kept beside it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/messaging/wire/chat_states.hpp"
#include "client/messaging/wire/conversation_deletion.hpp"
#include "client/messaging/wire/media_elements.hpp"
#include "client/messaging/wire/replies.hpp"
#include "client/messaging/wire/retractions.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {

// A longer body refuses the stanza: no text this client shows needs more.
inline constexpr std::size_t MAX_BODY_BYTES = 256 * 1024;

enum class InboundOrigin {
    live,            // sent to this resource (or the account) directly
    carbonSent,      // the user sent it from another device
    carbonReceived,  // a peer sent it to another device of the user
    archive,         // replayed from the user's archive
};

// The decryption path marks a payload whose signature it could not verify with an element of
// this name and namespace on the rebuilt stanza. It never comes from the network: it is read only
// from what the decryptor hands back.
inline constexpr std::string_view UNVERIFIED_SIGNATURE_ELEMENT = "unverified-signature";
inline constexpr std::string_view UNVERIFIED_SIGNATURE_NS = "urn:veltra:local:0";

struct InboundStanza {
    InboundOrigin origin = InboundOrigin::live;
    // type="error": the server or the peer bounced one of the user's messages.
    bool bounce = false;
    // The sender's address names a resource. The user's messages go to the bare JID, so a
    // bounce from one resource (a session of the peer's that is gone) answers a copy, not
    // the stanza sent.
    bool fromResource = false;
    // Holds an encrypted payload (urn:xmpp:openpgp:0): it goes to decryption, and only the
    // decrypted payload is applied.
    bool encryptedPayload = false;
    // Not archived but carrying a `delay`: the server held it while the user was away (offline
    // storage). Catch-up, like the archive: it counts, but does not chime or notify.
    bool delayed = false;
    // Set by the decryption path only (see UNVERIFIED_SIGNATURE_ELEMENT).
    bool signatureUnverified = false;

    std::string sender;     // the author's bare JID
    std::string addressee;  // the addressee's bare JID; "" when the stanza names none

    // The message's identity: its `id`, else its origin-id, else the `stanza-id` the user's
    // own server stamped, else the archive result's id. nullopt: the stanza has none of them
    // (the caller draws a random one).
    std::optional<std::string> id;
    std::optional<std::string> originId;

    // Archive results only.
    std::optional<std::string> archiveId;
    std::optional<std::string> queryId;
    std::optional<std::int64_t> archiveStampMs;  // nullopt: no stamp or a bad one (the caller uses now)

    std::optional<std::string> body;  // nullopt when absent or empty
    bool receiptRequested = false;
    std::optional<std::string> receiptFor;    // the id a delivery receipt acknowledges
    std::optional<std::string> displayedFor;  // the id a displayed marker names
    std::optional<ChatState> chatState;
    std::optional<ConversationDeletedNotice> conversationDeleted;
    std::optional<std::string> retractionTarget;
    std::optional<ArchiveTombstone> archiveTombstone;
    std::optional<std::string> correctionTarget;
    std::optional<ReplyReference> reply;
    std::optional<MediaReference> media;

    // The message as it arrived, unwrapped, kept only when it holds an encrypted payload:
    // the decryption path needs it.
    std::optional<xmpp::Element> encryptedMessage;

    // The conversation the stanza belongs to for the user: the addressee when the user wrote
    // it, else the sender.
    std::string peer(std::string_view ownBareJid) const { return sender == ownBareJid ? addressee : sender; }
    bool fromSelf(std::string_view ownBareJid) const { return !ownBareJid.empty() && sender == ownBareJid; }
};

// Reads a message stanza as it came from the connection. `ownBareJid` is the user's
// normalised bare JID ("" before sign-in: then carbons and archive results are refused).
// nullopt when the stanza is refused; `reason` (when given) then gets a short fixed text for
// a debug line, never the stanza's content.
std::optional<InboundStanza> readInboundStanza(const xmpp::Element& stanza, std::string_view ownBareJid,
                                               std::string* reason = nullptr);

}  // namespace veltra::messaging
