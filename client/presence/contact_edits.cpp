/*
 * Builds the request children for roster and blocklist changes and reads what the server reports
 * about the blocklist. Two private helpers make the shape the edits share, a command around one
 * item with a jid, and the rename and removal builders add their attribute to that item. The
 * builders write the JID as given, so callers normalise it first; the readers parse JIDs
 * themselves and keep the bare ones.
 */
#include "client/presence/contact_edits.hpp"

#include "common/error.hpp"
#include "common/utf8.hpp"
#include "xmpp/jid.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::presence {
namespace {

xmpp::Element rosterItem(const std::string& bareJid) {
    xmpp::Element query("query", std::string(xmpp::ns::roster));
    query.addChild("item", std::string(xmpp::ns::roster)).setAttribute("jid", bareJid);
    return query;
}

xmpp::Element blockingCommand(const char* name, const std::string& bareJid) {
    xmpp::Element command(name, std::string(xmpp::ns::blocking));
    command.addChild("item", std::string(xmpp::ns::blocking)).setAttribute("jid", bareJid);
    return command;
}

bool isSpace(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

}  // namespace

xmpp::Element buildRosterRename(const std::string& bareJid, const std::string& name) {
    xmpp::Element query = rosterItem(bareJid);
    // front() is the one item rosterItem has just added, so the query is never without children
    // here.
    if (!name.empty()) query.children().front().setAttribute("name", name);
    return query;
}

xmpp::Element buildRosterRemoval(const std::string& bareJid) {
    xmpp::Element query = rosterItem(bareJid);
    query.children().front().setAttribute("subscription", "remove");
    return query;
}

xmpp::Element buildBlock(const std::string& bareJid) {
    return blockingCommand("block", bareJid);
}

xmpp::Element buildUnblock(const std::string& bareJid) {
    return blockingCommand("unblock", bareJid);
}

xmpp::Element buildBlocklistQuery() {
    return xmpp::Element("blocklist", std::string(xmpp::ns::blocking));
}

std::optional<std::vector<std::string>> readBlocklist(const xmpp::Element& iq) {
    const xmpp::Element* list = iq.findChild("blocklist", xmpp::ns::blocking);
    // A missing blocklist is kept apart from an empty one: on the first a caller can keep what it
    // knew, the second says that nobody is blocked.
    if (list == nullptr) return std::nullopt;
    std::vector<std::string> jids;
    for (const xmpp::Element* item : list->findChildren("item", xmpp::ns::blocking)) {
        const auto jid = xmpp::Jid::parse(item->attribute("jid"));
        if (jid && jid->isBare()) jids.push_back(jid->bareString());
    }
    return jids;
}

std::optional<BlocklistPush> readBlocklistPush(const xmpp::Element& iq) {
    BlocklistPush push;
    const xmpp::Element* command = iq.findChild("block", xmpp::ns::blocking);
    if (command != nullptr) {
        push.blocked = true;
    } else {
        command = iq.findChild("unblock", xmpp::ns::blocking);
        if (command == nullptr) return std::nullopt;
    }
    const auto items = command->findChildren("item", xmpp::ns::blocking);
    for (const xmpp::Element* item : items) {
        const auto jid = xmpp::Jid::parse(item->attribute("jid"));
        if (jid && jid->isBare()) push.jids.push_back(jid->bareString());
    }
    // Judged by the items, not by the JIDs kept: an unblock whose only item does not parse leaves
    // jids empty but everyone false, so it is not taken for unblocking everybody.
    push.everyone = !push.blocked && items.empty();
    return push;
}

std::string contactNameFrom(const std::string& typed) {
    std::size_t first = 0;
    std::size_t last = typed.size();
    while (first < last && isSpace(typed[first])) ++first;
    while (last > first && isSpace(typed[last - 1])) --last;
    std::string name = typed.substr(first, last - first);
    // Both checks see the trimmed text, so outer spaces do not count. The limit is in bytes: 100
    // two-byte letters fit into 200, 101 do not. Spaces alone come out as an empty name, which
    // passes.
    if (!utf8::isValid(name)) throw Error("the name is not valid text");
    if (name.size() > MAX_CONTACT_NAME_BYTES) {
        throw Error("the name is longer than " + std::to_string(MAX_CONTACT_NAME_BYTES) + " bytes");
    }
    return name;
}

}  // namespace veltra::presence
