#pragma once
// Full-text search over the stored messages: the user's query text turned
// into an FTS5 expression, the hits with their matched words as plain text
// segments, and the background building of the index after an upgrade.
//
// The index (table message_search, unicode61 with diacritics removed) holds
// the body and the media name of every live, readable message. Triggers keep
// it current on every insert, correction, retraction and deletion; rows that
// were stored before the index existed are added by indexSearchBatch, newest
// rows first, until SearchIndexProgress::complete(). Nothing here ever leaves
// the local database.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace veltra::store {

struct SearchRequest {
    std::string text;                    // as the user typed it
    std::optional<std::string> chat_id;  // only this conversation
    int limit = 50;
};

struct HighlightSegment {
    std::string text;
    bool match = false;

    bool operator==(const HighlightSegment&) const = default;
};

struct SearchHit {
    std::string id;
    std::string chat_id;
    std::string sender;
    std::int64_t timestamp = 0;
    // Which text the segments show: "body", or "media_name" when only the
    // file name matched.
    std::string field;
    std::vector<HighlightSegment> segments;

    bool operator==(const SearchHit&) const = default;
};

struct SearchIndexProgress {
    std::int64_t indexed = 0;  // messages searchable
    std::int64_t total = 0;    // messages stored
    bool complete() const { return indexed >= total; }

    bool operator==(const SearchIndexProgress&) const = default;
};

// The FTS5 expression for what the user typed: every word is a prefix term
// ("hel" finds "hello"), text in double quotes is an exact phrase (an
// unclosed quote runs to the end), all of them must match. Words without a
// letter or digit are left out; "" when nothing is left to search. The
// user's text is always quoted, so it can never be FTS5 syntax.
std::string matchExpression(std::string_view text);

// Byte ranges [first, second) of matched words in `text`, cut into plain
// segments. A text longer than `maxBytes` is shown as a window that starts a
// little before the first match, with "…" where it was cut; cuts fall on
// UTF-8 character boundaries.
inline constexpr std::size_t SNIPPET_BYTES = 200;
std::vector<HighlightSegment> highlightSegments(std::string_view text,
                                                std::span<const std::pair<std::size_t, std::size_t>> ranges,
                                                std::size_t maxBytes = SNIPPET_BYTES);

namespace detail {

// Registers the auxiliary function the search reads its match positions
// with; once per connection.
void registerSearchFunctions(sqlite3* db);
// Newest first (timestamp, then storage order).
std::vector<SearchHit> searchMessages(sqlite3* db, const SearchRequest& request);
// Adds up to `rows` of the rows not yet indexed, newest rows first, in one
// transaction; returns the progress after it.
SearchIndexProgress indexSearchBatch(sqlite3* db, int rows);
SearchIndexProgress searchIndexProgress(sqlite3* db);

}  // namespace detail

}  // namespace veltra::store
