#pragma once
// The encrypted envelope: the chat message that carries a signcrypt payload (signcrypt.hpp)
// as base64 OpenPGP text, and the stanza the reader rebuilds around a decrypted payload.
//
//   <message type="chat" to="bob@example.org" id="…">
//     <origin-id xmlns="urn:xmpp:sid:0" id="…"/>
//     <encryption xmlns="urn:xmpp:eme:0" namespace="urn:xmpp:openpgp:0"/>
//     <openpgp xmlns="urn:xmpp:openpgp:0">base64…</openpgp>
//   </message>
//
// No body and nothing else: content never travels in the clear. Pure.

#include <optional>
#include <string>

#include "client/e2e/signcrypt.hpp"
#include "xmpp/xml.hpp"

namespace veltra::e2e {

xmpp::Element buildEnvelope(const std::string& to, const std::string& id, const std::string& originId,
                            const std::string& ciphertext);

// The trimmed text of the message's `openpgp` element; nullopt when it has none or it is
// empty.
std::optional<std::string> envelopeCiphertext(const xmpp::Element& message);

// The message the inbound path applies in the envelope's place: type "chat", the
// envelope's from, to and id, its origin-id, then the payload's content.
xmpp::Element rebuildDecrypted(const xmpp::Element& envelope, const SigncryptPayload& payload);

}  // namespace veltra::e2e
