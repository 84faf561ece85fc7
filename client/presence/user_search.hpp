#pragma once
// The user directory search (XEP-0055 without data forms): the query and the results.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xmpp/jid.hpp"
#include "xmpp/xml.hpp"

namespace veltra::presence {

// Queries shorter than this (after trimming) are not sent.
inline constexpr std::size_t MIN_SEARCH_QUERY_CHARACTERS = 2;

struct SearchResult {
    std::string jid;   // normalised bare JID
    std::string name;  // never empty

    bool operator==(const SearchResult&) const = default;
};

// The text that is sent: trimmed and cut to MAX_SEARCH_QUERY_BYTES; nothing when fewer than
// MIN_SEARCH_QUERY_CHARACTERS characters remain.
std::optional<std::string> searchText(std::string_view query);

// <query xmlns="jabber:iq:search"><nick>text</nick><email>text</email></query>; the text
// travels as element text only.
xmpp::Element buildSearchQuery(std::string_view text);

struct SearchReading {
    std::vector<SearchResult> results;  // the server's order; duplicates stay
    std::vector<std::string> skipped;   // why items were left out, one short text each
};

// The items of the reply's `query` child (none: no results). Items without a JID that parses
// are skipped, full JIDs become bare, and the user's own JID is dropped. The name is the
// first non-empty of: the trimmed nick; the trimmed first and last joined by a blank; the
// local part of the JID.
SearchReading readSearchResults(const xmpp::Element& iq, const xmpp::Jid& ownBareJid);

}  // namespace veltra::presence
