/*
 * Compile-time string constants with no state or behaviour, giving each XML namespace one spelling
 * for both building and matching stanzas.
 */
#pragma once
// XML namespaces of the extensions the client core speaks, by short key.
// Core protocol namespaces (ping, roster, pubsub, ...) are written where used.

#include <string_view>

namespace veltra::session {

// XML namespaces match by exact text, so a changed character, even in the trailing version number,
// names a different protocol to the other side. The views point at string literals and stay valid
// for the whole run.
struct Namespaces {
    static constexpr std::string_view receipts = "urn:xmpp:receipts";
    static constexpr std::string_view markers = "urn:xmpp:chat-markers:0";
    static constexpr std::string_view chatStates = "urn:xmpp:chatstates";
    static constexpr std::string_view reply = "urn:xmpp:reply:0";
    static constexpr std::string_view replace = "urn:xmpp:message-correct:0";
    // The two retract entries differ only in their final number, 0 against 1, so a comparison with
    // one does not match the other.
    static constexpr std::string_view retract = "urn:xmpp:message-retract:0";
    static constexpr std::string_view retractNew = "urn:xmpp:message-retract:1";
    static constexpr std::string_view sid = "urn:xmpp:sid:0";
    static constexpr std::string_view fasten = "urn:xmpp:fasten:0";
    static constexpr std::string_view conversationDelete = "urn:yourapp:conversation-delete:1";
    static constexpr std::string_view mam = "urn:xmpp:mam:2";
    static constexpr std::string_view rsm = "http://jabber.org/protocol/rsm";
    static constexpr std::string_view delay = "urn:xmpp:delay";
    // Message carbons and archive results both wrap the copied message in an element of this
    // namespace.
    static constexpr std::string_view forwarded = "urn:xmpp:forward:0";
    static constexpr std::string_view httpUpload = "urn:xmpp:http:upload:0";
    static constexpr std::string_view standard = "veltra:standard";
    static constexpr std::string_view xstatus = "veltra:xstatus";
    static constexpr std::string_view carbons = "urn:xmpp:carbons:2";
    static constexpr std::string_view media = "veltra:media";
    static constexpr std::string_view openpgp = "urn:xmpp:openpgp:0";
    static constexpr std::string_view eme = "urn:xmpp:eme:0";
};

}  // namespace veltra::session
