/*
 * Turns ciphertext into a chat stanza and back: buildEnvelope wraps it for sending,
 * envelopeCiphertext takes it out on receipt, and rebuildDecrypted joins the envelope's addressing
 * to the decrypted content. The functions share no state, and what each returns depends on its
 * arguments alone.
 */
#include "client/e2e/envelope.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::e2e {

xmpp::Element buildEnvelope(const std::string& to, const std::string& id, const std::string& originId,
                            const std::string& ciphertext) {
    xmpp::Element message = messaging::clientMessage();
    message.setAttribute("type", "chat");
    message.setAttribute("to", to);
    message.setAttribute("id", id);
    message.addChild("origin-id", std::string(xmpp::ns::sid)).setAttribute("id", originId);
    // A hint for clients that cannot read the openpgp element: it names the encryption scheme, so
    // they can say the message is encrypted.
    message.addChild("encryption", std::string(xmpp::ns::eme))
        .setAttribute("namespace", std::string(OPENPGP_NS));
    message.addChild("openpgp", std::string(OPENPGP_NS)).setText(ciphertext);
    return message;
}

std::optional<std::string> envelopeCiphertext(const xmpp::Element& message) {
    const xmpp::Element* openpgp = message.findChild("openpgp", OPENPGP_NS);
    if (openpgp == nullptr) return std::nullopt;
    const std::string_view text = messaging::trimAsciiSpace(openpgp->text());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

xmpp::Element rebuildDecrypted(const xmpp::Element& envelope, const SigncryptPayload& payload) {
    xmpp::Element message = messaging::clientMessage();
    message.setAttribute("type", "chat");
    for (const char* name : {"from", "to", "id"}) {
        // An attribute the envelope lacks stays absent here; it is not set to an empty string.
        if (const std::string* value = envelope.findAttribute(name)) message.setAttribute(name, *value);
    }
    if (const xmpp::Element* originId = envelope.findChild("origin-id", xmpp::ns::sid)) {
        message.addChild(*originId);
    }
    for (const auto& element : payload.content) message.addChild(element);
    return message;
}

}  // namespace veltra::e2e
