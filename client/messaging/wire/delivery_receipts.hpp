#pragma once
// Delivery receipts (XEP-0184): whether a message asks for a receipt, which message a
// receipt acknowledges, and the receipt this client answers with.

#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

// Whether the message holds a receipt `request`.
bool requestsReceipt(const xmpp::Element& message);

// The id named by the message's `received` receipt; nullopt without a receipt, or when
// its id is missing, empty or longer than MAX_ID_BYTES.
std::optional<std::string> receiptAcknowledgedId(const xmpp::Element& message);

// <message to="..."><received xmlns="urn:xmpp:receipts" id="..."/></message>
// No type and no stanza id of its own.
xmpp::Element buildReceipt(std::string_view to, std::string_view acknowledgedId);

}  // namespace veltra::messaging
