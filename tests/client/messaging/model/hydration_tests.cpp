// Hydration in bulk against the one-by-one upsert it replaces: the same
// stored rows (a real SQLite file) must give the same model, the same first
// delta and the same behaviour afterwards.

#include "client/messaging/model/conversation_json.hpp"
#include "client/messaging/model/hydration.hpp"
#include "tests/client/messaging/model/model_test_support.hpp"
#include "tests/store/store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>

namespace veltra::messaging {
namespace {

using boost::asio::use_future;
using namespace testing;
using store::testing::RawDatabase;
using store::testing::TemporaryDirectory;

// Fills a real store with rows and tombstones, loads it into two models, one by single upserts and
// one in bulk, and requires that nobody can tell them apart. The helpers here build rows, the
// fixture functions combine them into awkward histories, and each case adds a limit and a starting
// state. SetUp writes the store and prepares both models alike; the test then hydrates each its
// own way. It compares deltas and snapshots first, then puts both models through the same later
// calls and compares the answers, since a faulty index would show only there.
store::MessageRow row(std::string id, std::string chat, std::string sender, std::int64_t timestamp) {
    store::MessageRow stored;
    stored.id = std::move(id);
    stored.chat_id = std::move(chat);
    stored.sender = std::move(sender);
    stored.body = "text of " + stored.id;
    stored.timestamp = timestamp;
    stored.status = "delivered";
    return stored;
}

// Takes the row by value and sets all three links, so an argument left out clears its field. For
// example, edited(row, "ob2") leaves no origin id and no reply.
store::MessageRow edited(store::MessageRow stored, std::optional<std::string> editOf,
                         std::optional<std::string> originId = std::nullopt,
                         std::optional<std::string> replyTo = std::nullopt) {
    stored.edit_of = std::move(editOf);
    stored.origin_id = std::move(originId);
    stored.reply_to = std::move(replyTo);
    return stored;
}

store::MessageRow withMedia(store::MessageRow stored) {
    stored.body = "";
    stored.media_kind = "image";
    stored.media_name = "cat.png";
    stored.media_mime = "image/png";
    stored.media_data = "aGVsbG8=";
    stored.media_url = "https://files.example.org/cat.png";
    stored.media_duration = 3;
    return stored;
}

// What one case puts into the store. It is built by a function when the test runs, not when the
// cases are registered.
struct Fixture {
    std::vector<store::MessageRow> rows;
    std::vector<store::TombstoneRow> tombstones;
    std::string sql;  // run on the file after the writes
};

// The cases are filled by position, so the order of these members matters to the list at the end.
// A name must be unique and made of letters and digits, as it becomes part of the test's name.
struct HydrationCase {
    std::string name;
    std::function<Fixture()> fixture;
    int limit = 50;
    bool ownJidKnown = true;
    bool rosterFirst = false;   // Bob's conversation exists, named, before hydration
    bool messageFirst = false;  // and holds one of the stored messages already
};

// One history with most of the awkward rows at once: equal times, corrections, a shared origin id,
// media, and conversations that tie for their place in the list. Both models must settle each of
// these the same way.
Fixture mixed() {
    Fixture fixture;
    auto& rows = fixture.rows;
    rows.push_back(row("m1", BOB, ME, 1000));
    rows.push_back(row("b1", BOB, BOB, 1000));  // same time as m1
    rows.push_back(edited(row("b2", BOB, BOB, 2000), std::nullopt, "ob2", "m1"));
    // Here edit_of is the row's own id, unlike the next row, which names b2 through its origin id
    // ob2.
    rows.push_back(edited(row("m2", BOB, ME, 2000), "m2", "om2"));  // corrected in place
    rows.push_back(edited(row("b3", BOB, BOB, 2500), "ob2"));       // a correction stored as its own row
    rows.push_back(edited(row("b4", BOB, BOB, 2600), std::nullopt, "ob2"));  // shares an origin id
    rows.push_back(withMedia(row("b5", BOB, BOB, 3000)));
    rows.push_back(row("c1", CAROL, CAROL, 2600));
    rows.push_back(row("c2", CAROL, ME, 2600));
    rows.push_back(row("n1", ME, ME, 500));                                   // notes to self
    rows.push_back(row("d1", "dave@example.org", "dave@example.org", 3000));  // ties Bob's last message
    // Already read, so the unread counts are compared over a mix of read and unread rows from
    // others.
    rows.back().marked_read = true;
    rows.push_back(row("a1", "adam@example.org", "adam@example.org", 3000));  // stored after, listed first
    rows.push_back(row("e1", "", "eve@example.org", 100));                    // no conversation
    rows.push_back(edited(row("c3", CAROL, CAROL, 2700), "m1"));  // corrects another author's message
    rows.push_back(row("c4", CAROL, CAROL, 2800));
    rows.back().body = std::string(UNDECRYPTABLE_BODY);
    rows.push_back(row("m3", BOB, ME, 2900));
    rows.back().status = "sending";
    // These values go straight into the file, past saveMessage: a status the code has no name for,
    // and empty strings where a link would otherwise be null.
    fixture.sql =
        "UPDATE messages SET status = 'bogus' WHERE id = 'c1';"
        "UPDATE messages SET edit_of = '', reply_to = '', origin_id = '' WHERE id = 'c2';";
    return fixture;
}

Fixture tombstones() {
    Fixture fixture;
    fixture.rows.push_back(edited(row("b1", BOB, BOB, 1000), std::nullopt, "o1"));
    fixture.rows.push_back(edited(row("b2", BOB, BOB, 2000), std::nullopt, "o2"));
    fixture.rows.push_back(edited(row("b3", BOB, BOB, 3000), "b9"));  // corrects a retracted message
    fixture.rows.push_back(row("m1", BOB, ME, 4000));
    // Retracted: its own row, and by origin id another row of Bob's.
    fixture.tombstones.push_back({"b9", BOB, BOB, 500, "delivered", std::nullopt});
    // The tombstone's own id, b0, matches no row. Only its origin id o2 leads to b2, so a lookup
    // by id alone would bring that message back.
    fixture.tombstones.push_back({"b0", BOB, BOB, 600, "delivered", std::string("o2")});
    // Carol has a tombstone but no rows, so the comparison also covers a retraction in a chat
    // without messages.
    fixture.tombstones.push_back({"c9", CAROL, CAROL, 700, "delivered", std::nullopt});
    return fixture;
}

// Rows alternate between Bob and Carol, and every third is the user's own, starting with the
// first.
Fixture longHistories() {
    Fixture fixture;
    for (int index = 0; index < 140; ++index) {
        const std::string peer = index % 2 == 0 ? BOB : CAROL;
        const std::string sender = index % 3 == 0 ? ME : peer;
        // Pairs of rows share a time; the limit cuts between them.
        std::string id = "r";  // appended: GCC 12 -O3 misreads "literal" + temporary
        id.append(std::to_string(index));
        // Integer division gives four rows in succession the same time, two for each peer: 136 to
        // 139 all get 1000 + 34 * 10 = 1340. The case's limit of 25 is no multiple of two or four,
        // so it ends inside such a group and both ways of loading must break the tie alike.
        fixture.rows.push_back(row(id, peer, sender, 1000 + index / 4 * 10));
    }
    return fixture;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HydrationCase. Without it a failure would print the raw bytes of the parameter.
void PrintTo(const HydrationCase& value, std::ostream* out) {
    *out << value.name;
}

// Arrival numbers are the model's own; only their order inside a
// conversation is seen. Each message's becomes its place in its list.
nlohmann::json withPlaces(nlohmann::json value) {
    // Anything without a messages object passes through unchanged, including the null that stands
    // for no delta.
    if (value.is_object() && value.contains("messages") && value["messages"].is_object()) {
        for (auto& [jid, messages] : value["messages"].items()) {
            for (std::size_t index = 0; index < messages.size(); ++index) messages[index]["arrival"] = index;
        }
    }
    // Arrivals of 5, 9 and 12 become 0, 1 and 2. Messages in a different order still differ,
    // because their other fields sit at other places.
    return value;
}

// Both models read from the same store, and each has a sink of its own so that their writes can be
// compared separately.
class BulkHydration : public ::testing::TestWithParam<HydrationCase> {
protected:
    // The flush is waited for before the raw SQL runs, since the updates need the saved rows to be
    // in the file. Every preparation is applied to both models, so a later difference can only
    // come from the way they were hydrated.
    void SetUp() override {
        const Fixture fixture = GetParam().fixture();
        for (const auto& stored : fixture.rows) store.saveMessage(stored);
        for (const auto& tombstone : fixture.tombstones) store.saveTombstone(tombstone);
        store.flush(use_future).get();
        if (!fixture.sql.empty()) RawDatabase(directory.path() / "veltra.db").execute(fixture.sql);
        for (auto* model : {&oneByOne, &bulk}) {
            if (GetParam().ownJidKnown) model->setOwnJid(ME);
            if (GetParam().rosterFirst) model->ensureConversation(BOB, "Bobby");
            if (GetParam().messageFirst) {
                // Same id and origin id as the stored row b2 but another body, so hydration meets
                // a message the model already holds.
                ChatMessage held = fromBob("b2", "already held", 2000);
                held.originId = "ob2";
                model->upsert(held, MessageSource::live);
                // Takes the change made by the held message out of the way; the first delta
                // compared later then starts from hydration.
                model->takeDelta();
            }
        }
        // Empties both sinks, so writes caused by the preparation are not taken for writes of
        // hydration.
        oneByOneSink.take();
        bulkSink.take();
    }

    // The reference side. Tombstones are restored first, because a retracted row has to be
    // recognised at the moment it is upserted.
    void hydrateOneByOne() {
        oneByOne.restoreTombstones(store.recentTombstones(1000, use_future).get());
        for (const auto& stored : store.recentMessages(GetParam().limit, use_future).get()) {
            oneByOne.upsert(fromRow(stored), MessageSource::hydration);
        }
    }

    // Restores the tombstones first as well, then only stages what the read delivers;
    // commitHistory puts it into the model.
    void hydrateInBulk() {
        bulk.restoreTombstones(store.recentTombstones(1000, use_future).get());
        boost::asio::io_context core;
        auto read = boost::asio::co_spawn(
            core,
            readStoredHistory(store, GetParam().limit, core.get_executor(),
                              [this](StoredHistory history) { bulk.stageHistory(std::move(history)); }),
            use_future);
        // Runs the coroutine on this thread until it has finished. The get after it rethrows an
        // error of the read, so a partial history is not committed as if it were whole.
        core.run();
        read.get();
        bulk.commitHistory();
    }

    // The order of these members matters, as they are destroyed in reverse: the store goes before
    // the directory that holds its file, and the models go before the sinks they were built on.
    TemporaryDirectory directory;
    store::LocalStore store{directory.path()};
    RecordingSink oneByOneSink;
    RecordingSink bulkSink;
    ConversationModel oneByOne{oneByOneSink};
    ConversationModel bulk{bulkSink};
};

TEST_P(BulkHydration, GivesTheModelOfOneByOneUpserts) {
    hydrateOneByOne();
    hydrateInBulk();

    EXPECT_EQ(bulk.order(), oneByOne.order());
    EXPECT_EQ(bulk.totalUnread(), oneByOne.totalUnread());
    // An empty store may leave nothing to take, so a missing delta becomes a null JSON value and
    // both sides can still be compared.
    const auto firstDelta = [](ConversationModel& model) {
        auto delta = model.takeDelta();
        return delta ? withPlaces(deltaJson(*delta)) : nlohmann::json();
    };
    EXPECT_EQ(firstDelta(bulk), firstDelta(oneByOne));
    EXPECT_EQ(withPlaces(snapshotJson(bulk.snapshot())), withPlaces(snapshotJson(oneByOne.snapshot())));
    for (const auto& jid : oneByOne.order()) {
        const auto held = [&](const ConversationModel& model) {
            std::vector<ChatMessage> messages;
            for (const auto& message : model.conversation(jid)->messages) messages.push_back(*message);
            return messages;
        };
        // Arrivals included: the same number of messages took the same count.
        EXPECT_EQ(held(bulk).size(), held(oneByOne).size()) << jid;
        EXPECT_EQ(bulk.conversation(jid)->name, oneByOne.conversation(jid)->name) << jid;
    }
    // Loading stored rows must not send them back to be written.
    EXPECT_THAT(bulkSink.writes, ::testing::IsEmpty());

    // Afterwards both behave alike: indexes, read marks, order, tombstones.
    for (auto* model : {&oneByOne, &bulk}) model->setOwnJid(ME);
    // One list of text lines per model, index 0 for one by one and 1 for bulk. Lines rather than
    // single checks mean that a failure shows the step at which the two part.
    std::vector<std::string> results[2];
    int side = 0;
    for (auto* model : {&oneByOne, &bulk}) {
        auto& out = results[side++];
        // An added message is recorded by its arrival number, which shows whether both models
        // counted the hydrated rows alike. For other outcomes the id and body tell which message
        // was hit; a dash means there was none.
        const auto outcome = [&](const UpsertResult& result) {
            // Arrivals of new messages follow the hydrated count on both sides.
            const bool added = result.outcome == UpsertResult::Outcome::added;
            out.push_back(std::to_string(static_cast<int>(result.outcome)) + " " + result.conversation + " " +
                          (!result.record ? std::string("-")
                           : added        ? std::to_string(result.record->arrival)
                                          : result.record->id + " " + result.record->body));
        };
        for (const auto& jid : model->order()) {
            out.push_back(jid + " marker " + model->markRead(jid).value_or("-"));
            // The ids come from different fixtures, so many are absent in a given case. Absence is
            // recorded too and has to agree.
            for (const auto& id : {"b1", "b2", "b3", "m1", "m2", "c1", "r139", "r138"}) {
                const auto found = model->findMessage(jid, id);
                out.push_back(jid + " " + id + (found ? " held" : " absent"));
            }
        }
        // The same ids arrive again from Bob: some are held, b9 is retracted in the tombstone
        // case, c1 is stored in Carol's chat, and m3 is stored as the user's own.
        for (const auto& id : {"b1", "b2", "b3", "b4", "b9", "c1", "r136", "m3"}) {
            outcome(model->upsert(fromBob(id, "again", 9000), MessageSource::archive));
        }
        ChatMessage correction = fromBob("b7", "corrected", 9100);
        // In the mixed rows both b2 and b4 carry the origin id ob2, so this shows whether the two
        // models resolve a shared origin id to the same message.
        correction.editOf = "ob2";
        outcome(model->upsert(correction, MessageSource::live));
        outcome(model->upsert(fromBob("live", "new", 9200), MessageSource::live));
        // Retracts by origin id, not by id; in the tombstone case o1 belongs to b1. The count is
        // compared, not fixed, as the other cases may remove nothing.
        out.push_back(std::string("retracted ")
                          .append(std::to_string(model->markDeleted(BOB, "o1", BOB).removed.size())));
        // A read marker reads the user's earlier messages too: needs the own-message index.
        std::string readUpTo = "read up to m3:";
        for (const auto& read : model->markReadUpTo(BOB, "m3", BOB)) readUpTo += " " + read->id;
        out.push_back(readUpTo);
        out.push_back(std::string("status ").append(
            std::to_string(model->updateStatus(BOB, "m3", DeliveryStatus::read, BOB) != nullptr)));
        outcome(model->upsert(toBob("m4", "mine", 9300), MessageSource::ownSend));
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(withPlaces(snapshotJson(bulk.snapshot())), withPlaces(snapshotJson(oneByOne.snapshot())));
    // By now the later calls may have caused writes, so the two sinks are compared with each other
    // and not with an empty list.
    EXPECT_EQ(bulkSink.writes, oneByOneSink.writes);
}

// The values after the fixture are limit, ownJidKnown, rosterFirst and messageFirst. The three
// rows with 50 spell out the default limit only to reach the flags behind it.
INSTANTIATE_TEST_SUITE_P(
    Hydration, BulkHydration,
    ::testing::Values(HydrationCase{"MixedRows", mixed},
                      HydrationCase{"MixedRowsBeforeTheOwnJidIsKnown", mixed, 50, false},
                      HydrationCase{"MixedRowsIntoARosterConversation", mixed, 50, true, true},
                      HydrationCase{"MixedRowsIntoAConversationWithMessages", mixed, 50, true, true, true},
                      HydrationCase{"TombstonesStaySticky", tombstones},
                      HydrationCase{"NewestRowsOfLongHistories", longHistories, 25},
                      HydrationCase{"EmptyStore", [] { return Fixture{}; }}),
    [](const auto& tested) { return tested.param.name; });

}  // namespace
}  // namespace veltra::messaging
