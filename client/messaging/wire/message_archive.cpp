/*
 * Writes the request for one page of archived messages and reads what the archive sends back. The
 * functions keep nothing between calls, so paging state lives with the caller. The query id given
 * to buildArchiveQuery ties the messages read by readArchiveResult to their request, and
 * readArchiveFin then yields the ids at the page's two ends. Its `last` serves as the next query's
 * `after`, or its `first` as `before` when paging backwards.
 */
#include "client/messaging/wire/message_archive.hpp"

#include "client/messaging/wire/timestamps.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

namespace {

// An empty `type` leaves the attribute off, as the filter fields do; FORM_TYPE alone is sent as
// hidden.
void addFormField(xmpp::Element& form, std::string_view var, std::string_view type, std::string value) {
    xmpp::Element& field = form.addChild("field", std::string(xmpp::ns::dataForms));
    field.setAttribute("var", std::string(var));
    if (!type.empty()) field.setAttribute("type", std::string(type));
    field.addChild("value", std::string(xmpp::ns::dataForms)).setText(std::move(value));
}

// Missing, empty and overlong text all give nullopt, so callers cannot tell them apart. Text of
// exactly MAX_ID_BYTES bytes still passes.
std::optional<std::string> boundedText(const xmpp::Element& parent, std::string_view name,
                                       std::string_view ns) {
    const xmpp::Element* child = parent.findChild(name, ns);
    if (child == nullptr || child->text().empty() || child->text().size() > MAX_ID_BYTES) return std::nullopt;
    return child->text();
}

}  // namespace

xmpp::Element buildArchiveQuery(const ArchiveQuery& query) {
    xmpp::Element element("query", std::string(xmpp::ns::mam));
    element.setAttribute("queryid", query.queryId);

    xmpp::Element& form = element.addChild("x", std::string(xmpp::ns::dataForms));
    form.setAttribute("type", "submit");
    addFormField(form, "FORM_TYPE", "hidden", std::string(xmpp::ns::mam));
    if (query.with) addFormField(form, "with", {}, *query.with);
    // Formatting clamps the time, so a start of -5 goes out as 1970-01-01T00:00:00.000Z.
    if (query.startMs) addFormField(form, "start", {}, formatDateTimeUtc(*query.startMs));
    if (query.endMs) addFormField(form, "end", {}, formatDateTimeUtc(*query.endMs));

    xmpp::Element& set = element.addChild("set", std::string(xmpp::ns::rsm));
    set.addChild("max", std::string(xmpp::ns::rsm)).setText(std::to_string(query.pageSize));
    // Presence picks the direction, not content: an empty `before` still wins over `after` and is
    // sent as an element without text.
    if (query.before) {
        xmpp::Element& before = set.addChild("before", std::string(xmpp::ns::rsm));
        if (!query.before->empty()) before.setText(*query.before);
    } else if (query.after) {
        set.addChild("after", std::string(xmpp::ns::rsm)).setText(*query.after);
    }
    return element;
}

bool holdsArchiveResult(const xmpp::Element& message) {
    return message.findChild("result", xmpp::ns::mam) != nullptr;
}

std::optional<ArchiveResult> readArchiveResult(const xmpp::Element& message) {
    const xmpp::Element* result = message.findChild("result", xmpp::ns::mam);
    if (result == nullptr) return std::nullopt;
    std::optional<ForwardedMessage> forwarded = readForwarded(*result);
    if (!forwarded) return std::nullopt;
    // An unusable id does not discard the message; only a missing or unreadable forwarded message
    // does.
    return ArchiveResult{boundedAttribute(*result, "queryid", MAX_ID_BYTES),
                         boundedAttribute(*result, "id", MAX_ID_BYTES), std::move(*forwarded)};
}

std::optional<ArchiveFin> readArchiveFin(const xmpp::Element& resultIq) {
    const xmpp::Element* fin = resultIq.findChild("fin", xmpp::ns::mam);
    if (fin == nullptr) return std::nullopt;
    ArchiveFin read;
    const std::string& complete = fin->attribute("complete");
    read.complete = complete == "true" || complete == "1";
    // A `fin` without a `set` is still returned, with both ids absent.
    if (const xmpp::Element* set = fin->findChild("set", xmpp::ns::rsm)) {
        read.first = boundedText(*set, "first", xmpp::ns::rsm);
        read.last = boundedText(*set, "last", xmpp::ns::rsm);
    }
    return read;
}

}  // namespace veltra::messaging
