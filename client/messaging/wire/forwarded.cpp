/*
 * Unwraps a forwarded message in two steps, `forwarded` and then its `message`. The stamp comes
 * from the `forwarded` element, not from the inner message, and a missing one does not refuse the
 * result.
 */
#include "client/messaging/wire/forwarded.hpp"

#include "client/messaging/wire/timestamps.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

std::optional<ForwardedMessage> readForwarded(const xmpp::Element& wrapper) {
    const xmpp::Element* forwarded = wrapper.findChild("forwarded", xmpp::ns::forwarded);
    if (forwarded == nullptr) return std::nullopt;
    const xmpp::Element* message = forwarded->findChild("message", xmpp::ns::client);
    if (message == nullptr) return std::nullopt;
    return ForwardedMessage{readDelayStamp(*forwarded), *message};
}

}  // namespace veltra::messaging
