// visitRecentMessages: the rows of recentMessages, handed over in place,
// conversation by conversation.

#include "common/error.hpp"
#include "store/local_store.hpp"
#include "tests/store/store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace veltra::store {
namespace {

using boost::asio::use_future;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TemporaryDirectory;

// The visitor receives views into memory it does not own. Copying them into strings lets the
// recorded rows outlive the callback.
std::optional<std::string> copied(const std::optional<std::string_view>& value) {
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Keeps what it was shown: rows as MessageRow and the visit as "row <id>" /
// "end <chat>".
class Recorder final : public RecentMessagesVisitor {
public:
    // The initializer is positional, so its order must follow the fields of MessageRow. The bare
    // nullopt stands in the place of media_data: a view does not carry the media text, just
    // whether there is some.
    void row(const MessageRowView& view) override {
        steps.push_back("row " + std::string(view.id));
        MessageRow row{std::string(view.id),
                       std::string(view.chat_id),
                       std::string(view.sender),
                       std::string(view.body),
                       view.timestamp,
                       copied(view.status).value_or("delivered"),
                       copied(view.reply_to),
                       copied(view.edit_of),
                       view.marked_read,
                       copied(view.media_mime),
                       view.media_duration,
                       std::nullopt,
                       view.media_inline,
                       copied(view.media_url),
                       copied(view.media_kind),
                       copied(view.media_name),
                       copied(view.origin_id),
                       view.deleted,
                       view.encrypted,
                       view.notice,
                       view.signature_unverified,
                       view.media_size};
        // The map key is copied from chat_id by operator[] before push_back moves the row, so the
        // key is not read from a moved-from string.
        byChat[row.chat_id].push_back(std::move(row));
    }
    void conversationEnd(std::string_view chatId) override { steps.push_back("end " + std::string(chatId)); }

    std::vector<std::string> steps;
    std::map<std::string, std::vector<MessageRow>> byChat;
};

// The order of the moves matters: chat_id is copied before chatId is moved into sender, and the
// body is built from row.id because id is already empty. message("b1", bob, 1000) gets the body
// "text of b1".
MessageRow message(std::string id, std::string chatId, std::int64_t timestamp) {
    MessageRow row;
    row.id = std::move(id);
    row.chat_id = chatId;
    row.sender = std::move(chatId);
    row.body = "text of " + row.id;
    row.timestamp = timestamp;
    row.status = "delivered";
    return row;
}

class RecentHistoryTest : public ::testing::Test {
protected:
    // get() waits for the whole visit, so the recorder is complete when it is returned and is not
    // written to while a test reads it.
    std::shared_ptr<Recorder> visit(int limit) {
        auto recorder = std::make_shared<Recorder>();
        store.visitRecentMessages(limit, recorder, use_future).get();
        return recorder;
    }

    // Must stay declared before the store: members are destroyed in reverse order, so the store
    // closes its file before the folder is removed.
    TemporaryDirectory directory;
    LocalStore store{directory.path()};
};

TEST_F(RecentHistoryTest, EachConversationNewestFirstWithEveryColumnOfRecentMessages) {
    const std::string alice = "alice@example.org";
    const std::string bob = "bob@example.org";
    // Fills the optional text and media columns, so that a column left out or swapped in the view
    // shows up in the comparison with recentMessages.
    MessageRow full = message("b1", bob, 1000);
    full.sender = "me@example.org";
    full.status = "read";
    full.reply_to = "b0";
    full.edit_of = "b1";
    full.marked_read = true;
    full.media_mime = "image/png";
    full.media_duration = 2.5;
    full.media_data = "aGVsbG8=";
    full.media_url = "https://files.example.org/a.png";
    full.media_kind = "image";
    full.media_name = "a.png";
    full.origin_id = "o1";
    store.saveMessage(full);
    // The same time: storage order decides.
    store.saveMessage(message("b2", bob, 2000));
    store.saveMessage(message("b3", bob, 2000));
    store.saveMessage(message("a1", alice, 1500));
    store.saveMessage(message("a2", alice, 900));
    // Bob's newest entry by time, yet it must not appear in the visit or use up a place in the
    // limit.
    store.saveTombstone({"b4", bob, bob, 3000, "delivered", std::nullopt});
    store.saveMessage(message("a3", alice, 1600));
    store.flush(use_future).get();

    const auto recorder = visit(50);
    // Alice comes first although Bob was stored first and has the newer message. b2 and b3 share
    // the time 2000, so the later stored b3 leads.
    EXPECT_THAT(recorder->steps, ElementsAre("row a3", "row a1", "row a2", "end alice@example.org", "row b3",
                                             "row b2", "row b1", "end bob@example.org"));
    std::map<std::string, std::vector<MessageRow>> expected;
    for (auto& row : store.recentMessages(50, use_future).get()) expected[row.chat_id].push_back(row);
    // The visit runs from newest to oldest while recentMessages lists oldest first, so the
    // recorded rows are turned round before comparing.
    for (auto& [chat, rows] : recorder->byChat) std::ranges::reverse(rows);
    EXPECT_EQ(recorder->byChat, expected);

    // The limit counts per conversation: 2 gives two rows from both, dropping a2 and b1, rather
    // than two rows in total.
    EXPECT_THAT(visit(2)->steps, ElementsAre("row a3", "row a1", "end alice@example.org", "row b3", "row b2",
                                             "end bob@example.org"));
    // With a limit of 0 there is not even an end call, since a conversation without rows is not
    // announced.
    EXPECT_THAT(visit(0)->steps, IsEmpty());
}

TEST_F(RecentHistoryTest, NothingStoredVisitsNothing) {
    EXPECT_THAT(visit(50)->steps, IsEmpty());
    // A conversation holding nothing but a deleted message counts as empty, so neither a row nor
    // an end is reported.
    store.saveTombstone({"b1", "bob@example.org", "bob@example.org", 1000, "delivered", std::nullopt});
    EXPECT_THAT(visit(50)->steps, IsEmpty());
}

// Throws at the first row, while the store is still in the middle of its read.
class Failing final : public RecentMessagesVisitor {
public:
    void row(const MessageRowView&) override { throw Error("HydrationError", "no room for records"); }
    void conversationEnd(std::string_view) override {}
};

TEST_F(RecentHistoryTest, AFailingVisitorFailsTheReadAndTheStoreGoesOn) {
    store.saveMessage(message("b1", "bob@example.org", 1000));
    try {
        store.visitRecentMessages(50, std::make_shared<Failing>(), use_future).get();
        FAIL() << "the visit should fail";
    } catch (const Error& error) {
        // The visitor's own error text has to reach the caller through the future unchanged.
        EXPECT_EQ(error.text(), "no room for records");
    }
    // The read transaction ended with the failure: writes and reads go on.
    store.saveMessage(message("b2", "bob@example.org", 2000));
    // Both messages being there shows that the write queued after the failure was carried out and
    // that a new visit starts afresh.
    EXPECT_THAT(visit(50)->steps, ElementsAre("row b2", "row b1", "end bob@example.org"));
}

}  // namespace
}  // namespace veltra::store
