/*
 * Exercises message search from the words a user types to the hits a LocalStore returns. Two tests
 * call the text helpers directly: one turns typed text into a match expression, the other cuts a
 * text into highlighted and plain segments. The fixture tests write rows into a temporary store
 * and then search it, so they depend on a search seeing the writes issued before it. The last test
 * builds a database at an earlier schema, opens it with LocalStore and indexes the old rows batch
 * by batch, while new writes can be found at once.
 */
#include "store/local_store.hpp"
#include "store/migrations.hpp"
#include "store/search_index.hpp"
#include "tests/store/store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

namespace veltra::store {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// HighlightSegment and not in the unnamed one below. A match prints as [world] and plain text in
// quotes, which makes stray spaces visible in a failure.
void PrintTo(const HighlightSegment& segment, std::ostream* out) {
    *out << (segment.match ? "[" : "\"") << segment.text << (segment.match ? "]" : "\"");
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RawDatabase;
using testing::TemporaryDirectory;

constexpr const char* BOB = "bob@example.org";
constexpr const char* CAROL = "carol@example.org";
constexpr const char* ME = "me@example.org";

// Fields not set here keep the defaults of MessageRow; a test that needs a correction or a picture
// sets edit_of or the media fields on the returned row.
MessageRow message(std::string id, std::string chat, std::string sender, std::string body,
                   std::int64_t timestamp) {
    MessageRow row;
    row.id = std::move(id);
    row.chat_id = std::move(chat);
    row.sender = std::move(sender);
    row.body = std::move(body);
    row.timestamp = timestamp;
    row.status = "delivered";
    return row;
}

// Keeps the order of the hits, so comparing the ids checks the newest-first order too.
std::vector<std::string> idsOf(const std::vector<SearchHit>& hits) {
    std::vector<std::string> ids;
    for (const auto& hit : hits) ids.push_back(hit.id);
    return ids;
}

// Gives one entry per matching segment, in text order and in the message's own spelling: a hit for
// "creme brulee" yields "crème" and "brûlée".
std::vector<std::string> matchedWords(const SearchHit& hit) {
    std::vector<std::string> words;
    for (const auto& segment : hit.segments)
        if (segment.match) words.push_back(segment.text);
    return words;
}

// Blocks until the store has answered. An error the search ends with is rethrown by get() and
// fails the test.
std::vector<SearchHit> search(LocalStore& store, std::string text, std::optional<std::string> chat = {},
                              int limit = 50) {
    return store.searchMessages({std::move(text), std::move(chat), limit}, boost::asio::use_future).get();
}

TEST(SearchText, WhatTheUserTypesBecomesQuotedTerms) {
    struct Case {
        std::string typed;
        std::string expression;
    };
    // A bare word becomes a quoted prefix term, a quoted phrase must match whole and gets no star.
    // Quoting turns operators such as NOT and signs such as : and ^ into plain text. In a"b the
    // quote ends the bare word a and opens a phrase that runs to the end of the input, hence no
    // star after b. Input without a letter or digit gives an empty expression.
    const std::vector<Case> cases = {
        {"hel", "\"hel\"*"},
        {"  hello   world ", "\"hello\"* \"world\"*"},
        {"\"good morning\" bob", "\"good morning\" \"bob\"*"},
        {"\"unclosed phrase", "\"unclosed phrase\""},
        {"it's", "\"it's\"*"},
        {"NOT OR AND", "\"NOT\"* \"OR\"* \"AND\"*"},
        {"col:umn ^start", "\"col:umn\"* \"^start\"*"},
        {"a\"b", "\"a\"* \"b\""},
        {"!!! -- ...", ""},
        {"\"\"", ""},
        {"", ""},
        {"привет", "\"привет\"*"},
    };
    for (const auto& item : cases) EXPECT_EQ(matchExpression(item.typed), item.expression) << item.typed;
}

// Ranges are byte offsets, the end exclusive: {6, 11} in "hello world" is "world". An end past the
// text is clamped, so {1, 99} in "abc" marks "bc".
TEST(SearchText, SegmentsCutLongTextsOnCharacterBoundaries) {
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        std::string text;
        Ranges ranges;
        std::size_t maxBytes;
        std::vector<HighlightSegment> segments;
    };
    const std::string ELLIPSIS = "\xE2\x80\xA6";
    // The needle starts after 60 letters and a space, at byte 61. With 30 bytes allowed the window
    // is 55 to 85: 6 bytes before the match, 6 of match and 18 after. The ellipses come on top of
    // the limit.
    const std::string longText = std::string(60, 'a') + " needle " + std::string(60, 'b');
    // 40 letters, five two-byte letters and a space put the needle at byte 51. The window of 20
    // bytes runs from 48 to 68, so one whole two-byte letter is left in front of the match.
    const std::string cyrillic =
        std::string(40, 'x') + "\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6 needle " + std::string(20, 'y');
    const std::vector<Case> cases = {
        {"hello world", {{6, 11}}, 200, {{"hello ", false}, {"world", true}}},
        {"hello world", {{0, 5}, {6, 11}}, 200, {{"hello", true}, {" ", false}, {"world", true}}},
        {"hello", {}, 200, {{"hello", false}}},
        {"abc", {{1, 99}}, 200, {{"a", false}, {"bc", true}}},
        {longText,
         {{61, 67}},
         30,
         {{ELLIPSIS + "aaaaa ", false},
          {"needle", true},
          {" " + std::string(17, 'b') + "\xE2\x80\xA6", false}}},
        // The window would start inside a two-byte letter: it moves to the next letter.
        {cyrillic,
         {{51, 57}},
         20,
         {{ELLIPSIS + "\xD0\xB6 ", false},
          {"needle", true},
          {" " + std::string(10, 'y') + "\xE2\x80\xA6", false}}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(highlightSegments(item.text, item.ranges, item.maxBytes), item.segments) << item.text;
    }
}

// GoogleTest builds a new fixture for each test, so each starts with an empty store. The directory
// is declared first because members are destroyed in reverse: the store has to go before the
// folder that holds its file.
class SearchStore : public ::testing::Test {
protected:
    void save(MessageRow row) { store.saveMessage(std::move(row)); }

    TemporaryDirectory directory;
    LocalStore store{directory.path()};
};

TEST_F(SearchStore, RankingAndHighlighting) {
    save(message("b1", BOB, BOB, "Hello there, how are you?", 1000));
    save(message("b2", BOB, ME, "Fine, thanks. Good morning!", 2000));
    save(message("b3", BOB, BOB, "See the crème brûlée recipe", 3000));
    save(message("c1", CAROL, CAROL, "hello from Carol", 1500));
    save(message("c2", CAROL, ME, "morning good, or good morning", 4000));
    save(message("c3", CAROL, CAROL, "Привет, как дела? Ёлка", 5000));
    // This placeholder body must stay out of the results; the "encrypted" case below expects no
    // hit.
    save(message("c4", CAROL, CAROL, "[encrypted message]", 6000));
    // With an empty body, this row can be found by its media name alone.
    auto picture = message("c5", CAROL, CAROL, "", 7000);
    picture.media_kind = "image";
    picture.media_name = "holiday-beach.jpg";
    save(picture);

    struct Case {
        std::string query;
        std::optional<std::string> chat;
        std::vector<std::string> ids;            // newest first
        std::vector<std::string> firstHitWords;  // highlighted in the first hit
    };
    // Terms are combined with AND in any order, so good morning marks four words in c2, while the
    // quoted phrase marks just its last two. Case and accents are ignored, and a prefix marks the
    // whole word: "hel" highlights "hello". A lone quote gives an empty expression, which finds
    // nothing and raises no error.
    const std::vector<Case> cases = {
        {"hel", {}, {"c1", "b1"}, {"hello"}},
        {"HELLO", {}, {"c1", "b1"}, {"hello"}},
        {"hello", BOB, {"b1"}, {"Hello"}},
        {"good morning", {}, {"c2", "b2"}, {"morning", "good", "good", "morning"}},
        {"\"good morning\"", {}, {"c2", "b2"}, {"good", "morning"}},
        {"\"morning good\"", {}, {"c2"}, {"morning", "good"}},
        {"creme brulee", {}, {"b3"}, {"crème", "brûlée"}},
        {"привет", {}, {"c3"}, {"Привет"}},
        {"ПРИВ", {}, {"c3"}, {"Привет"}},
        {"ёлка", {}, {"c3"}, {"Ёлка"}},
        {"encrypted", {}, {}, {}},
        {"beach", {}, {"c5"}, {"beach"}},
        {"nothing-like-this", {}, {}, {}},
        {"\"", {}, {}, {}},
        {"hello \"no such phrase\"", {}, {}, {}},
    };
    for (const auto& item : cases) {
        const auto hits = search(store, item.query, item.chat);
        EXPECT_EQ(idsOf(hits), item.ids) << item.query;
        // front() on an empty vector is undefined; a missing hit has been reported by the id check
        // above.
        if (!hits.empty()) {
            EXPECT_EQ(matchedWords(hits.front()), item.firstHitWords) << item.query;
        }
    }
    const auto picture_hit = search(store, "beach");
    ASSERT_EQ(picture_hit.size(), 1u);
    EXPECT_EQ(picture_hit[0].field, "media_name");
    EXPECT_EQ(picture_hit[0].chat_id, CAROL);
    EXPECT_EQ(picture_hit[0].timestamp, 7000);
    // Both b1 (1000) and c1 (1500) match, so a limit of 1 has to keep the newer one.
    EXPECT_THAT(idsOf(search(store, "hello", {}, 1)), ElementsAre("c1"));
}

// Each step changes stored rows in another way and then searches for words that should have gone
// or stayed. A leftover index entry shows up as an extra hit, a lost one as a missing hit.
TEST_F(SearchStore, TheIndexFollowsCorrectionsRetractionsAndDeletions) {
    save(message("m1", BOB, BOB, "the old wording", 1000));
    save(message("m2", BOB, BOB, "second line here", 2000));
    save(message("m3", CAROL, CAROL, "carol says here", 3000));
    save(message("m4", CAROL, CAROL, "carol again here", 4000));
    EXPECT_THAT(idsOf(search(store, "here")), ElementsAre("m4", "m3", "m2"));

    // The correction carries the id of the row it edits, so the new body replaces the old one and
    // the old words must leave the index.
    auto corrected = message("m1", BOB, BOB, "the new phrasing", 1000);
    corrected.edit_of = "m1";
    save(corrected);
    EXPECT_THAT(search(store, "wording"), IsEmpty());
    EXPECT_THAT(idsOf(search(store, "phrasing")), ElementsAre("m1"));

    // A status change rewrites the row but not its words.
    store.updateMessageStatus({"m1", BOB, BOB}, "read");
    EXPECT_THAT(idsOf(search(store, "phrasing")), ElementsAre("m1"));

    store.saveTombstone({"m2", BOB, BOB, 2000, "delivered", std::nullopt});
    EXPECT_THAT(idsOf(search(store, "here")), ElementsAre("m4", "m3"));
    // A replayed copy of the retracted message is refused and stays unfound.
    save(message("m2", BOB, BOB, "second line here", 2000));
    store.flush(boost::asio::use_future).get();
    EXPECT_THAT(idsOf(search(store, "second")), IsEmpty());

    store.deleteMessage({"m3", CAROL, CAROL});
    EXPECT_THAT(idsOf(search(store, "carol")), ElementsAre("m4"));
    store.deleteChat(CAROL);
    EXPECT_THAT(search(store, "carol"), IsEmpty());
    store.clearAll(boost::asio::use_future).get();
    EXPECT_THAT(search(store, "phrasing"), IsEmpty());

    // A second connection to the same file asks SQLite's full-text table to check itself. It
    // catches index damage that the searches above would not show.
    RawDatabase raw(store.databasePath());
    raw.execute("INSERT INTO message_search (message_search) VALUES ('integrity-check')");
}

TEST_F(SearchStore, MessagesAroundAFoundOne) {
    // Timestamps run from 1000 to 6000. The two rows added next test a tie with m3 and a neighbour
    // in time from another chat.
    for (int number = 1; number <= 6; ++number) {
        save(message("m" + std::to_string(number), BOB, BOB, "line", 1000 * number));
    }
    save(message("same-time", BOB, ME, "line", 3000));
    save(message("c1", CAROL, CAROL, "line", 3500));
    store.saveTombstone({"m4", BOB, BOB, 4000, "delivered", std::nullopt});
    struct Case {
        std::string chat;
        std::string id;
        int count;
        std::vector<std::string> ids;
    };
    // The count applies to each side separately and is not made up on the other: m1 with 2 has
    // nothing before it and gets just m2 and m3 after it. Around same-time, m3 comes first in the
    // tie, and the retracted m4 is skipped without using up a place, so m5 and m6 follow.
    const std::vector<Case> cases = {
        {BOB, "m3", 1, {"m2", "m3", "same-time"}},
        {BOB, "same-time", 2, {"m2", "m3", "same-time", "m5", "m6"}},
        {BOB, "m1", 2, {"m1", "m2", "m3"}},
        {BOB, "m6", 0, {"m6"}},
        {BOB, "m4", 2, {}},  // retracted
        {BOB, "c1", 2, {}},  // of another conversation
        {BOB, "nothing", 2, {}},
    };
    for (const auto& item : cases) {
        std::vector<std::string> ids;
        for (const auto& row :
             store.messagesAround(item.chat, item.id, item.count, boost::asio::use_future).get())
            ids.push_back(row.id);
        EXPECT_EQ(ids, item.ids) << item.id;
    }
}

TEST(SearchMigration, AFileOfThePreviousVersionIsIndexedInBatchesNewestFirst) {
    TemporaryDirectory directory;
    const auto& all = schemaMigrations();
    // A file of the versions before the search index came, written as that build wrote it
    // (today's statements name columns it did not have).
    {
        // The inner scope closes this connection before LocalStore opens the same file and brings
        // its schema up to date.
        RawDatabase old(directory.path() / "veltra.db");
        migrate(old.handle(), std::span(all).first(9));
        std::string rows;
        // Gives old0 to old24 the timestamps 1000 to 1024, so a higher number is a newer message.
        for (int number = 0; number < 25; ++number) {
            const std::string n = std::to_string(number);
            rows += std::string(rows.empty() ? "" : ",") + "('old" + n + "', '" + std::string(BOB) + "', '" +
                    std::string(BOB) + "', 'archived note " + n + "', " + std::to_string(1000 + number) +
                    ", 'delivered', 0)";
        }
        rows += ",('gone', '" + std::string(BOB) + "', '" + std::string(BOB) + "', '', 500, 'delivered', 1)";
        old.execute("INSERT INTO messages (id, chat_id, sender, body, timestamp, status, deleted) VALUES " +
                    rows + ";");
    }

    LocalStore store(directory.path());
    EXPECT_THAT(search(store, "archived"), IsEmpty());
    // Written after the upgrade, before the old rows are indexed: found at once.
    store.saveMessage(message("new", BOB, BOB, "archived today", 9000));
    EXPECT_THAT(idsOf(search(store, "archived")), ElementsAre("new"));
    // Changed and removed while still unindexed: nothing stale is left behind.
    store.saveMessage(message("old24", BOB, BOB, "rewritten before indexing", 1024));
    store.deleteMessage({"old23", BOB, BOB});

    const auto first = store.indexSearchBatch(10, boost::asio::use_future).get();
    EXPECT_EQ(first.total, 26);  // 24 old, the new one and the tombstone
    EXPECT_FALSE(first.complete());
    SearchIndexProgress progress = first;
    int batches = 1;
    while (!progress.complete()) {
        progress = store.indexSearchBatch(10, boost::asio::use_future).get();
        ++batches;
    }
    // 26 rows in batches of 10 take three calls: 10, 10 and 6.
    EXPECT_EQ(batches, 3);
    EXPECT_EQ(progress, (SearchIndexProgress{26, 26}));
    // Once complete, a further call changes nothing and reports the same progress.
    EXPECT_EQ(store.indexSearchBatch(10, boost::asio::use_future).get(), progress);

    const auto hits = search(store, "archived", {}, 100);
    // Of the 25 old notes, old23 was deleted and old24 no longer contains the word; 23 remain,
    // plus the new one.
    ASSERT_EQ(hits.size(), 24u);  // the new one and old0 … old22
    EXPECT_EQ(hits.front().id, "new");
    EXPECT_EQ(hits.back().id, "old0");
    EXPECT_THAT(idsOf(search(store, "rewritten")), ElementsAre("old24"));

    RawDatabase raw(store.databasePath());
    raw.execute("INSERT INTO message_search (message_search) VALUES ('integrity-check')");
}

}  // namespace
}  // namespace veltra::store
