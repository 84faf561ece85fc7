/*
 * Holds the fixed strings that elements are built with and their namespaces compared against. XML
 * compares namespace names character by character, so a version digit, a "#owner" ending or a
 * letter's case is part of the identity, and editing one changes both what is sent and what is
 * recognised. The views point at string literals, so they stay valid for the whole run.
 */
#pragma once
// The XML namespaces this program speaks, in one table: the XMPP core protocols of the
// connection layer, then the extensions of the client core, by short key.

#include <string_view>

namespace veltra::xmpp::ns {

// Core protocols.
inline constexpr std::string_view framing = "urn:ietf:params:xml:ns:xmpp-framing";
// withStreamPrefixBound pastes this between single quotes without escaping, so it must hold no
// single quote, ampersand or angle bracket.
inline constexpr std::string_view streams = "http://etherx.jabber.org/streams";
inline constexpr std::string_view streamErrors = "urn:ietf:params:xml:ns:xmpp-streams";
// isStanza accepts only elements in this namespace; with another value here, sent messages would
// never enter the unacknowledged queue.
inline constexpr std::string_view client = "jabber:client";
inline constexpr std::string_view stanzaErrors = "urn:ietf:params:xml:ns:xmpp-stanzas";
inline constexpr std::string_view sasl = "urn:ietf:params:xml:ns:xmpp-sasl";
inline constexpr std::string_view sasl2 = "urn:xmpp:sasl:2";
inline constexpr std::string_view bind = "urn:ietf:params:xml:ns:xmpp-bind";
inline constexpr std::string_view bind2 = "urn:xmpp:bind:0";
inline constexpr std::string_view session = "urn:ietf:params:xml:ns:xmpp-session";
// Stream management's own elements live here and not in jabber:client, so they are not stanzas and
// do not belong in either side's count.
inline constexpr std::string_view streamManagement = "urn:xmpp:sm:3";
inline constexpr std::string_view ping = "urn:xmpp:ping";
inline constexpr std::string_view roster = "jabber:iq:roster";

// Extensions of the client core.
inline constexpr std::string_view receipts = "urn:xmpp:receipts";
inline constexpr std::string_view markers = "urn:xmpp:chat-markers:0";
inline constexpr std::string_view chatStates = "urn:xmpp:chatstates";
inline constexpr std::string_view reply = "urn:xmpp:reply:0";
inline constexpr std::string_view replace = "urn:xmpp:message-correct:0";
inline constexpr std::string_view retract = "urn:xmpp:message-retract:0";
// A separate name from retract: an element in version 1 does not match a comparison with version
// 0.
inline constexpr std::string_view retractNew = "urn:xmpp:message-retract:1";
inline constexpr std::string_view sid = "urn:xmpp:sid:0";
inline constexpr std::string_view fasten = "urn:xmpp:fasten:0";
inline constexpr std::string_view conversationDelete = "urn:yourapp:conversation-delete:1";
inline constexpr std::string_view mam = "urn:xmpp:mam:2";
inline constexpr std::string_view rsm = "http://jabber.org/protocol/rsm";
inline constexpr std::string_view delay = "urn:xmpp:delay";
// Archive results and carbons both wrap the original message in a forwarded element of this
// namespace.
inline constexpr std::string_view forwarded = "urn:xmpp:forward:0";
inline constexpr std::string_view httpUpload = "urn:xmpp:http:upload:0";
inline constexpr std::string_view standard = "veltra:standard";
inline constexpr std::string_view xstatus = "veltra:xstatus";
inline constexpr std::string_view carbons = "urn:xmpp:carbons:2";
inline constexpr std::string_view media = "veltra:media";
inline constexpr std::string_view openpgp = "urn:xmpp:openpgp:0";
inline constexpr std::string_view eme = "urn:xmpp:eme:0";
inline constexpr std::string_view dataForms = "jabber:x:data";  // the archive query's and pubsub's forms
inline constexpr std::string_view hints = "urn:xmpp:hints";     // `store` on retractions
inline constexpr std::string_view discoInfo = "http://jabber.org/protocol/disco#info";
inline constexpr std::string_view pubsub = "http://jabber.org/protocol/pubsub";
inline constexpr std::string_view pubsubOwner = "http://jabber.org/protocol/pubsub#owner";
inline constexpr std::string_view search = "jabber:iq:search";
inline constexpr std::string_view blocking = "urn:xmpp:blocking";

}  // namespace veltra::xmpp::ns
