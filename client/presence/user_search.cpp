#include "client/presence/user_search.hpp"

#include "client/messaging/wire/wire_values.hpp"
#include "client/presence/roster_items.hpp"
#include "client/presence/wire_text.hpp"
#include "common/utf8.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::presence {

namespace {

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t ignored = 0;
        const std::size_t length = utf8::decodeAt(text, at, ignored);
        // A byte that does not decode has length 0 and counts as one character, so the loop still
        // moves forward and ends.
        at += length == 0 ? 1 : length;
        ++count;
    }
    return count;
}

std::string trimmedChild(const xmpp::Element& item, std::string_view name) {
    return std::string(messaging::trimAsciiSpace(item.childText(name, xmpp::ns::search)));
}

std::string nameOf(const xmpp::Element& item, const std::string& bareJid) {
    if (auto nick = trimmedChild(item, "nick"); !nick.empty()) return truncateUtf8(nick, MAX_NAME_BYTES);
    std::string joined = trimmedChild(item, "first");
    // The blank is added only between two non-empty parts: "Ann" and "Lee" give "Ann Lee", while
    // "Lee" alone gets no leading blank.
    if (auto last = trimmedChild(item, "last"); !last.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += last;
    }
    if (!joined.empty()) return truncateUtf8(joined, MAX_NAME_BYTES);
    return localPartName(bareJid);
}

}  // namespace

std::optional<std::string> searchText(std::string_view query) {
    std::string text = truncateUtf8(messaging::trimAsciiSpace(query), MAX_SEARCH_QUERY_BYTES);
    // The cut may leave blanks at the end.
    text = std::string(messaging::trimAsciiSpace(text));
    // Counts characters, not bytes: a lone "é" takes two bytes but is one character, so it is
    // refused.
    if (characterCount(text) < MIN_SEARCH_QUERY_CHARACTERS) return std::nullopt;
    return text;
}

xmpp::Element buildSearchQuery(std::string_view text) {
    xmpp::Element query("query", std::string(xmpp::ns::search));
    query.addChild("nick", std::string(xmpp::ns::search)).setText(std::string(text));
    query.addChild("email", std::string(xmpp::ns::search)).setText(std::string(text));
    return query;
}

SearchReading readSearchResults(const xmpp::Element& iq, const xmpp::Jid& ownBareJid) {
    SearchReading reading;
    const xmpp::Element* query = iq.findChild("query", xmpp::ns::search);
    if (query == nullptr) return reading;
    for (const xmpp::Element* item : query->findChildren("item", xmpp::ns::search)) {
        const std::string& value = item->attribute("jid");
        if (value.empty()) {
            reading.skipped.push_back("no JID");
            continue;
        }
        std::string reason;
        const auto jid = xmpp::Jid::parse(value, &reason);
        if (!jid) {
            reading.skipped.push_back(reason);
            continue;
        }
        const xmpp::Jid bare = jid->bare();
        if (!ownBareJid.empty() && bare == ownBareJid) continue;
        const std::string bareText = bare.bareString();
        reading.results.push_back(SearchResult{bareText, nameOf(*item, bareText)});
    }
    return reading;
}

}  // namespace veltra::presence
