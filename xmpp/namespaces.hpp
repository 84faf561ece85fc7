/*
 * Holds the namespace names as compile-time string views, which the negotiation code compares with
 * the namespaces of received elements and copies into strings when it builds its own.
 */
#pragma once
// XML namespaces of the XMPP core protocols the connection layer speaks.

#include <string_view>

namespace veltra::xmpp::ns {

inline constexpr std::string_view framing = "urn:ietf:params:xml:ns:xmpp-framing";
inline constexpr std::string_view streams = "http://etherx.jabber.org/streams";
inline constexpr std::string_view streamErrors = "urn:ietf:params:xml:ns:xmpp-streams";
inline constexpr std::string_view client = "jabber:client";
inline constexpr std::string_view stanzaErrors = "urn:ietf:params:xml:ns:xmpp-stanzas";
inline constexpr std::string_view sasl = "urn:ietf:params:xml:ns:xmpp-sasl";
inline constexpr std::string_view sasl2 = "urn:xmpp:sasl:2";
inline constexpr std::string_view bind = "urn:ietf:params:xml:ns:xmpp-bind";
inline constexpr std::string_view bind2 = "urn:xmpp:bind:0";
inline constexpr std::string_view session = "urn:ietf:params:xml:ns:xmpp-session";
// Names are compared as whole strings, so the trailing version number counts: an element of
// another version is simply not found.
inline constexpr std::string_view streamManagement = "urn:xmpp:sm:3";
inline constexpr std::string_view ping = "urn:xmpp:ping";

}  // namespace veltra::xmpp::ns
