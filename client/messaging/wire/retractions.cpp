/*
 * Finds which message a retraction or tombstone refers to, and builds outgoing retractions. All
 * reading goes through readId, which separates a missing id from an overlong one. A missing id
 * lets the search in readRetractionTarget go on to the next candidate, while an overlong one ends
 * it.
 */
#include "client/messaging/wire/retractions.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

namespace {

bool isRetract(const xmpp::Element& element) {
    return element.name() == "retract" &&
           (element.ns() == xmpp::ns::retract || element.ns() == xmpp::ns::retractNew);
}

const xmpp::Element* findRetract(const xmpp::Element& parent) {
    for (const xmpp::Element& child : parent.children()) {
        if (isRetract(child)) return &child;
    }
    return nullptr;
}

// How an element's id reads: a target, nothing, or malformed.
struct IdRead {
    // Empty with `refused` false means the id is missing or empty.
    std::optional<std::string> id;
    bool refused = false;
};

IdRead readId(const xmpp::Element& element) {
    // The length check has to come first: boundedAttribute gives nullopt for overlong and missing
    // ids alike, which would lose the difference.
    if (attributeTooLong(element, "id", MAX_ID_BYTES)) return {std::nullopt, true};
    return {boundedAttribute(element, "id", MAX_ID_BYTES), false};
}

}  // namespace

std::optional<std::string> readRetractionTarget(const xmpp::Element& message) {
    // A `retract` without an id does not end the search. Followed by an `apply-to` with id "m1"
    // that wraps another `retract`, it yields "m1".
    for (const xmpp::Element& child : message.children()) {
        if (!isRetract(child)) continue;
        IdRead read = readId(child);
        // Refusal is final, even when a later element carries a usable id.
        if (read.refused) return std::nullopt;
        if (read.id) return read.id;
    }
    for (const xmpp::Element* applyTo : message.findChildren("apply-to", xmpp::ns::fasten)) {
        const xmpp::Element* inner = findRetract(*applyTo);
        if (inner == nullptr) continue;
        // The order sets the precedence: the wrapper's id is tried before the inner one.
        for (const xmpp::Element* source : {applyTo, inner}) {
            IdRead read = readId(*source);
            if (read.refused) return std::nullopt;
            if (read.id) return read.id;
        }
    }
    return std::nullopt;
}

std::optional<ArchiveTombstone> readArchiveTombstone(const xmpp::Element& message) {
    const xmpp::Element* retracted = message.findChild("retracted", xmpp::ns::retractNew);
    if (retracted == nullptr) return std::nullopt;
    IdRead read = readId(*retracted);
    if (read.refused) return std::nullopt;
    return ArchiveTombstone{std::move(read.id)};
}

xmpp::Element buildRetraction(std::string_view to, std::string_view from, std::string_view targetId) {
    xmpp::Element message = clientMessage();
    message.setAttribute("type", "chat");
    message.setAttribute("to", std::string(to));
    message.setAttribute("from", std::string(from));
    // Both namespaces are understood when reading, but only the newer one is sent.
    message.addChild("retract", std::string(xmpp::ns::retractNew)).setAttribute("id", std::string(targetId));
    message.addChild("store", std::string(xmpp::ns::hints));
    return message;
}

}  // namespace veltra::messaging
