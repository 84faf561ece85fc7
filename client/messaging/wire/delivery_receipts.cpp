/*
 * Covers both sides of a receipt exchange through the `request` and `received` children of one
 * namespace. The functions share no state: a caller that finds a request takes the message's id
 * itself and passes it to buildReceipt, whose result the peer can read with receiptAcknowledgedId.
 */
#include "client/messaging/wire/delivery_receipts.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

bool requestsReceipt(const xmpp::Element& message) {
    return message.findChild("request", xmpp::ns::receipts) != nullptr;
}

std::optional<std::string> receiptAcknowledgedId(const xmpp::Element& message) {
    const xmpp::Element* received = message.findChild("received", xmpp::ns::receipts);
    if (received == nullptr) return std::nullopt;
    return boundedAttribute(*received, "id", MAX_ID_BYTES);
}

xmpp::Element buildReceipt(std::string_view to, std::string_view acknowledgedId) {
    xmpp::Element message = clientMessage();
    message.setAttribute("to", std::string(to));
    message.addChild("received", std::string(xmpp::ns::receipts))
        .setAttribute("id", std::string(acknowledgedId));
    return message;
}

}  // namespace veltra::messaging
