// The SQLite half of search: the match-position function, the query and the
// batches that index rows stored before the index existed.

#include "store/search_index.hpp"

#include "common/error.hpp"
#include "store/sqlite_statement.hpp"

#include <array>
#include <charconv>
#include <set>

namespace veltra::store::detail {
namespace {

// The function the search reads match positions with.
constexpr const char* MATCH_FUNCTION = "search_match_ranges";
constexpr int INDEXED_COLUMNS = 2;  // body, media_name

struct TokenWalk {
    const std::set<int>* wanted;
    int position = 0;
    std::string ranges;  // "start end " pairs
};

int collectToken(void* context, int flags, const char*, int, int start, int end) {
    auto& walk = *static_cast<TokenWalk*>(context);
    // A colocated token shares the position of the one before it.
    const int position = (flags & FTS5_TOKEN_COLOCATED) != 0 ? walk.position - 1 : walk.position++;
    if (walk.wanted->contains(position)) {
        walk.ranges.append(std::to_string(start)).append(" ").append(std::to_string(end)).append(" ");
    }
    return SQLITE_OK;
}

// Returns "<column> <start> <end> ..." for the first column with a match: the
// byte ranges of the matched tokens (a phrase marks each of its tokens).
// Called as search_match_ranges(message_search, body, media_name): the index
// holds no copy of the texts, so the caller passes them. Returns
// "<column> <start> <end> ..." for the first column with a match: the byte
// ranges of the matched tokens (a phrase marks each of its tokens).
void matchRanges(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int count,
                 sqlite3_value** values) {
    int instances = 0;
    if (count != INDEXED_COLUMNS || api->xInstCount(fts, &instances) != SQLITE_OK) {
        sqlite3_result_error(result, "cannot read match positions", -1);
        return;
    }
    std::array<std::set<int>, INDEXED_COLUMNS> tokens;
    for (int index = 0; index < instances; ++index) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        if (api->xInst(fts, index, &phrase, &column, &offset) != SQLITE_OK) continue;
        if (column < 0 || column >= INDEXED_COLUMNS) continue;
        const int size = api->xPhraseSize(fts, phrase);
        for (int token = 0; token < size; ++token)
            tokens[static_cast<std::size_t>(column)].insert(offset + token);
    }
    for (int column = 0; column < INDEXED_COLUMNS; ++column) {
        const auto& wanted = tokens[static_cast<std::size_t>(column)];
        if (wanted.empty()) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[column]));
        const int bytes = sqlite3_value_bytes(values[column]);
        if (text == nullptr) continue;
        TokenWalk walk{&wanted, 0, {}};
        if (api->xTokenize(fts, text, bytes, &walk, collectToken) != SQLITE_OK) continue;
        const std::string answer = std::to_string(column) + " " + walk.ranges;
        sqlite3_result_text(result, answer.c_str(), static_cast<int>(answer.size()), SQLITE_TRANSIENT);
        return;
    }
    sqlite3_result_text(result, "", 0, SQLITE_STATIC);
}

fts5_api* fts5Api(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite::Statement query(db, "SELECT fts5($1)");
    sqlite3_bind_pointer(query.get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    query.step();
    return api;
}

struct Ranges {
    int column = -1;
    std::vector<std::pair<std::size_t, std::size_t>> bytes;
};

Ranges parseRanges(std::string_view text) {
    Ranges ranges;
    std::vector<std::size_t> numbers;
    const char* position = text.data();
    const char* end = text.data() + text.size();
    while (position < end) {
        if (*position == ' ') {
            ++position;
            continue;
        }
        std::size_t value = 0;
        const auto [stop, failure] = std::from_chars(position, end, value);
        if (failure != std::errc{}) break;
        numbers.push_back(value);
        position = stop;
    }
    if (numbers.empty()) return ranges;
    ranges.column = static_cast<int>(numbers.front());
    for (std::size_t index = 1; index + 1 < numbers.size(); index += 2)
        ranges.bytes.emplace_back(numbers[index], numbers[index + 1]);
    return ranges;
}

// The index's keys follow the message time: walking them backwards finds the
// newest matches without reading the others, and the match positions (a
// tokenizer pass) are worked out only for the rows returned.
constexpr std::string_view NEWEST_MATCHES =
    "SELECT messages.id, messages.chat_id, messages.sender, messages.timestamp, messages.body, "
    "messages.media_name, search_match_ranges(message_search, messages.body, messages.media_name) "
    "FROM message_search JOIN search_rows ON search_rows.search_key = message_search.rowid "
    "JOIN messages ON messages.rowid = search_rows.message_rowid "
    "WHERE message_search MATCH $1 AND ($2 IS NULL OR messages.chat_id = $2) "
    "ORDER BY message_search.rowid DESC LIMIT max($3, 0)";

// As the insert trigger does: a key from the message time, unique within it.
constexpr std::string_view ADD_SEARCH_ROW =
    "INSERT OR IGNORE INTO search_rows (message_rowid, search_key) "
    "SELECT $1, (SELECT IFNULL(MAX(search_key) + 1, base) FROM search_rows "
    "WHERE search_key >= base AND search_key < base + 4096) "
    "FROM (SELECT MIN(MAX($2, 0), 2000000000000000) * 4096 AS base)";

constexpr std::string_view ADD_SEARCH_TEXT =
    "INSERT INTO message_search (rowid, body, media_name) "
    "SELECT search_key, messages.body, messages.media_name FROM search_rows "
    "JOIN messages ON messages.rowid = search_rows.message_rowid WHERE message_rowid = $1";

// The placeholder of a message that could not be decrypted, as stored; the
// index triggers leave it out the same way.
constexpr std::string_view UNREADABLE_BODY = "[encrypted message]";

}  // namespace

void registerSearchFunctions(sqlite3* db) {
    fts5_api* api = fts5Api(db);
    if (api == nullptr) throw Error("StoreError", "this SQLite has no full-text search (FTS5)");
    if (api->xCreateFunction(api, MATCH_FUNCTION, nullptr, &matchRanges, nullptr) != SQLITE_OK) {
        sqlite::throwError(db, "registering the search function");
    }
}

std::vector<SearchHit> searchMessages(sqlite3* db, const SearchRequest& request) {
    const std::string expression = matchExpression(request.text);
    if (expression.empty() || request.limit <= 0) return {};
    sqlite::Statement newest(db, NEWEST_MATCHES);
    newest.bind(1, std::string_view(expression));
    newest.bind(2, request.chat_id);
    newest.bind(3, static_cast<std::int64_t>(request.limit));
    std::vector<SearchHit> hits;
    while (newest.step()) {
        SearchHit hit;
        hit.id = newest.text(0);
        hit.chat_id = newest.text(1);
        hit.sender = newest.text(2);
        hit.timestamp = newest.integer(3);
        const Ranges ranges = parseRanges(newest.isNull(6) ? std::string() : newest.text(6));
        hit.field = ranges.column == 1 ? "media_name" : "body";
        const std::string text = ranges.column == 1 ? newest.optionalText(5).value_or("") : newest.text(4);
        hit.segments = highlightSegments(text, ranges.bytes);
        hits.push_back(std::move(hit));
    }
    return hits;
}

SearchIndexProgress searchIndexProgress(sqlite3* db) {
    sqlite::Statement count(db,
                            "SELECT (SELECT COUNT(*) FROM messages), (SELECT COUNT(*) FROM messages WHERE "
                            "rowid < (SELECT unindexed_below FROM search_index_state))");
    if (!count.step()) return {};
    const std::int64_t total = count.integer(0);
    return {total - count.integer(1), total};
}

SearchIndexProgress indexSearchBatch(sqlite3* db, int rows) {
    sqlite::execute(db, "BEGIN IMMEDIATE");
    try {
        std::int64_t mark = 0;
        {
            sqlite::Statement state(db, "SELECT unindexed_below FROM search_index_state");
            if (state.step()) mark = state.integer(0);
        }
        if (mark > 0) {
            std::int64_t low = 0;
            {
                sqlite::Statement lowest(db,
                                         "SELECT rowid FROM messages WHERE rowid < $1 "
                                         "ORDER BY rowid DESC LIMIT 1 OFFSET max($2 - 1, 0)");
                lowest.bind(1, mark);
                lowest.bind(2, static_cast<std::int64_t>(rows));
                if (lowest.step()) low = lowest.integer(0);
            }
            sqlite::Statement candidates(
                db,
                "SELECT rowid, timestamp FROM messages WHERE rowid >= $1 AND rowid < $2 "
                "AND deleted = 0 AND body <> $3");
            candidates.bind(1, low);
            candidates.bind(2, mark);
            candidates.bind(3, UNREADABLE_BODY);
            sqlite::Statement addRow(db, ADD_SEARCH_ROW);
            sqlite::Statement addText(db, ADD_SEARCH_TEXT);
            while (candidates.step()) {
                const std::int64_t rowid = candidates.integer(0);
                {
                    sqlite::ResetOnExit reset(addRow);
                    addRow.bind(1, rowid);
                    addRow.bind(2, candidates.integer(1));
                    addRow.run();
                }
                sqlite::ResetOnExit reset(addText);
                addText.bind(1, rowid);
                addText.run();
            }
            sqlite::Statement lower(db, "UPDATE search_index_state SET unindexed_below = $1");
            lower.bind(1, low);
            lower.run();
        }
        auto progress = searchIndexProgress(db);
        sqlite::execute(db, "COMMIT");
        return progress;
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace veltra::store::detail
