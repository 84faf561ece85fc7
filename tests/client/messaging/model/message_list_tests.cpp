// MessageList against a plain sorted vector: order, stability, chunk
// splitting and merging, and old versions that never change.

#include "client/messaging/model/message_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace veltra::messaging {
namespace {

using ::testing::ElementsAre;

// `arrival` gives both the id and the second half of the sort key, so arrival 3 becomes "m3" and
// tests can name a message by its number. Passing an arrival already used with the same timestamp
// makes a new object with an equal key, which is how replacements are built.
MessagePtr message(std::int64_t timestamp, std::uint64_t arrival, std::string body = {}) {
    auto result = std::make_shared<ChatMessage>();
    result->id = std::string("m").append(std::to_string(arrival));
    result->timestamp = timestamp;
    result->arrival = arrival;
    result->body = std::move(body);
    return result;
}

// Copies by walking the iterators. Comparing two such vectors compares shared pointers, thus
// object identity: a list that kept an old object after a replacement fails even though its keys
// are right.
std::vector<MessagePtr> contents(const MessageList& list) {
    return {list.begin(), list.end()};
}

// The plain model the list must agree with.
class Reference {
public:
    // lower_bound finds the first held key that is not less than the new one. If that key is
    // equal, the pointer is swapped in place and the size stays; otherwise the item goes in before
    // it. With keys (5,1) and (5,3) held, (5,2) lands between them.
    void insert(const MessagePtr& item) {
        const auto at = std::ranges::lower_bound(items_, sortKeyOf(*item), {},
                                                 [](const MessagePtr& held) { return sortKeyOf(*held); });
        // The end check must come first: for a key above all held ones `at` is end() and may not
        // be dereferenced.
        if (at != items_.end() && sortKeyOf(**at) == sortKeyOf(*item)) {
            *at = item;
        } else {
            items_.insert(at, item);
        }
    }
    // The result says whether the key was held, so that removeBoth can compare it with what the
    // list reports. lower_bound may stop at a larger key, hence the test for equality before
    // erasing.
    bool remove(SortKey key) {
        const auto at = std::ranges::lower_bound(items_, key, {},
                                                 [](const MessagePtr& held) { return sortKeyOf(*held); });
        if (at == items_.end() || sortKeyOf(**at) != key) return false;
        items_.erase(at);
        return true;
    }
    const std::vector<MessagePtr>& items() const { return items_; }

private:
    std::vector<MessagePtr> items_;
};

// Checks the contents against the model, then the shape of the storage. The ASSERT on the size
// leaves this function at once, which spares a long dump of two vectors that cannot match.
void expectSame(const MessageList& list, const Reference& reference) {
    ASSERT_EQ(list.size(), reference.items().size());
    EXPECT_EQ(contents(list), reference.items());
    std::size_t total = 0;
    // Each chunk holds between 1 and CHUNK_CAPACITY messages, so a removal that empties a chunk
    // must also drop it, and the sizes must add up to size().
    for (const std::size_t size : list.chunkSizes()) {
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, MessageList::CHUNK_CAPACITY);
        total += size;
    }
    EXPECT_EQ(total, list.size());
    // Nodes are counted in chunks, not messages: their sizes add up to the number of chunks, and
    // none may be empty or above NODE_CAPACITY.
    std::size_t chunks = 0;
    for (const std::size_t size : list.nodeSizes()) {
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, MessageList::NODE_CAPACITY);
        chunks += size;
    }
    EXPECT_EQ(chunks, list.chunkSizes().size());
    // On an empty list front() and back() must give null, where the vector's own front() would be
    // undefined; that is why the expected value is chosen first.
    EXPECT_EQ(list.front(), reference.items().empty() ? nullptr : reference.items().front());
    EXPECT_EQ(list.back(), reference.items().empty() ? nullptr : reference.items().back());
}

// Three messages share timestamp 500 and go in with arrivals 3, 1, 2; they must come out as 1, 2,
// 3. The negative timestamp checks that times compare as signed numbers, so -20 sorts before 100.
TEST(MessageList, EqualTimestampsKeepArrivalOrderWhateverTheInsertOrder) {
    MessageList list;
    list.insert(message(500, 3));
    list.insert(message(100, 9));
    list.insert(message(500, 1));
    list.insert(message(500, 2));
    list.insert(message(-20, 4));
    std::vector<std::string> ids;
    for (const auto& item : list) ids.push_back(item->id);
    EXPECT_THAT(ids, ElementsAre("m4", "m9", "m1", "m2", "m3"));
}

TEST(MessageList, FindReplaceAndRemoveByKey) {
    MessageList list;
    // Integer division gives up to three neighbours the same timestamp: arrivals 150, 151 and 152
    // all get 50, while 149 gets 49. A lookup by timestamp alone would therefore find the wrong
    // message.
    for (std::uint64_t arrival = 1; arrival <= 300; ++arrival) {
        list.insert(message(static_cast<std::int64_t>(arrival / 3), arrival));
    }
    EXPECT_EQ(list.find({50, 150})->id, "m150");
    EXPECT_EQ(list.find({50, 149}), nullptr);  // timestamp 49
    // This key lies beyond the last one held (timestamp 100), so the search runs off the end and
    // must still answer null.
    EXPECT_EQ(list.find({1000, 1}), nullptr);

    // replace swaps the object under an existing key. For a key not held, such as (50, 9999), it
    // returns false and adds nothing, unlike insert; the size of 300 confirms that.
    EXPECT_TRUE(list.replace(message(50, 150, "changed")));
    EXPECT_EQ(list.find({50, 150})->body, "changed");
    EXPECT_FALSE(list.replace(message(50, 9999)));
    EXPECT_EQ(list.size(), 300u);

    EXPECT_TRUE(list.remove({50, 150}));
    // A second removal of the same key has to report false and leave the size at 299.
    EXPECT_FALSE(list.remove({50, 150}));
    EXPECT_EQ(list.find({50, 150}), nullptr);
    EXPECT_EQ(list.size(), 299u);
}

// Each scenario drives the list and the reference with the same operations.
struct Scenario {
    const char* name;
    // Must apply each change to both arguments, normally through both() and removeBoth(); a change
    // to one side alone shows up as a mismatch in expectSame.
    std::function<void(MessageList&, Reference&)> run;
    std::vector<std::size_t> chunkSizes;  // expected layout; empty: not checked
    // A lower bound, not an exact count, since random inserts split nodes at places that are
    // awkward to predict.
    std::size_t minimumNodes = 1;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class MessageListScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(MessageListScenarios, AgreesWithASortedVector) {
    MessageList list;
    Reference reference;
    GetParam().run(list, reference);
    expectSame(list, reference);
    if (!GetParam().chunkSizes.empty()) {
        EXPECT_EQ(list.chunkSizes(), GetParam().chunkSizes);
    }
    // The node count is skipped for an empty list, since the default minimum of 1 need not hold
    // there.
    if (!list.empty()) {
        EXPECT_GE(list.nodeSizes().size(), GetParam().minimumNodes);
    }
}

// One and the same pointer goes to both sides. Making two equal messages instead would break the
// identity comparison in expectSame.
void both(MessageList& list, Reference& reference, const MessagePtr& item) {
    list.insert(item);
    reference.insert(item);
}

// Both sides must also agree on whether the key was there, so removing an absent key is a valid
// step of a scenario.
void removeBoth(MessageList& list, Reference& reference, SortKey key) {
    EXPECT_EQ(list.remove(key), reference.remove(key));
}

constexpr std::size_t CAPACITY = MessageList::CHUNK_CAPACITY;
constexpr std::size_t NODE_CAPACITY = MessageList::NODE_CAPACITY;

// Builds the expected layout of in-order appends: fullChunksThen(NODE_CAPACITY, 1) is
// NODE_CAPACITY entries of CAPACITY followed by a 1.
std::vector<std::size_t> fullChunksThen(std::size_t full, std::size_t last) {
    std::vector<std::size_t> sizes(full, CAPACITY);
    sizes.push_back(last);
    return sizes;
}

INSTANTIATE_TEST_SUITE_P(
    MessageList, MessageListScenarios,
    ::testing::Values(
        // Live messages arrive in order: full chunks, a new one started each time.
        Scenario{"AppendsFillWholeChunks",
                 [](MessageList& list, Reference& reference) {
                     for (std::uint64_t arrival = 1; arrival <= 2 * CAPACITY + 5; ++arrival) {
                         both(list, reference, message(static_cast<std::int64_t>(arrival), arrival));
                     }
                 },
                 {CAPACITY, CAPACITY, 5}},
        // Archive pages land before everything held: the first chunk splits.
        Scenario{"InsertsAtTheFrontSplitInHalves",
                 [](MessageList& list, Reference& reference) {
                     // Timestamps start at 1001, which leaves room in front, and exactly CAPACITY
                     // messages fill one chunk without splitting it.
                     for (std::uint64_t arrival = 1; arrival <= CAPACITY; ++arrival) {
                         both(list, reference, message(1000 + static_cast<std::int64_t>(arrival), arrival));
                     }
                     // One more message at timestamp 1 makes CAPACITY + 1 to share out. The first
                     // chunk keeps CAPACITY / 2 and the second gets the odd one, although the new
                     // message itself went to the front.
                     both(list, reference, message(1, CAPACITY + 1));
                 },
                 {CAPACITY / 2, CAPACITY / 2 + 1}},
        // A long history: whole nodes of whole chunks, a new node started.
        Scenario{"AppendsFillWholeNodes",
                 [](MessageList& list, Reference& reference) {
                     // The extra message after CAPACITY * NODE_CAPACITY finds the last node full,
                     // so a chunk of one opens a second node. That is the 1 in the expected sizes
                     // and the minimum of 2 nodes.
                     for (std::uint64_t arrival = 1; arrival <= CAPACITY * NODE_CAPACITY + 1; ++arrival) {
                         both(list, reference, message(static_cast<std::int64_t>(arrival), arrival));
                     }
                 },
                 fullChunksThen(NODE_CAPACITY, 1), 2},
        Scenario{"RandomInsertsAndReplacements",
                 [](MessageList& list, Reference& reference) {
                     // The fixed seed gives the same sequence on each run, so a failure can be
                     // repeated.
                     std::mt19937 random(7);
                     for (std::uint64_t arrival = 1; arrival <= 20000; ++arrival) {
                         // 20000 messages over 500 timestamps put about 40 on each, so the order
                         // rests heavily on arrival, and inserts land throughout the list.
                         const auto timestamp = static_cast<std::int64_t>(random() % 500);
                         both(list, reference, message(timestamp, arrival));
                         if (arrival % 7 == 0) {
                             // `held` refers into the reference's own vector. The new message is
                             // built from it before both() runs, which matters because the insert
                             // then overwrites that very element.
                             const auto& held = reference.items()[random() % reference.items().size()];
                             both(list, reference, message(held->timestamp, held->arrival, "replaced"));
                         }
                     }
                 },
                 {},
                 4},
        Scenario{"RemovingEverythingLeavesAnEmptyList",
                 [](MessageList& list, Reference& reference) {
                     // Only eleven distinct timestamps are used, so consecutive inserts jump
                     // between eleven distant places and split chunks throughout.
                     for (std::uint64_t arrival = 1; arrival <= 3 * CAPACITY * NODE_CAPACITY; ++arrival) {
                         both(list, reference, message(static_cast<std::int64_t>(arrival % 11), arrival));
                     }
                     std::mt19937 random(11);
                     while (!reference.items().empty()) {
                         // The key is copied out first; it must outlive the removal of the element
                         // it was read from.
                         const auto key = sortKeyOf(*reference.items()[random() % reference.items().size()]);
                         removeBoth(list, reference, key);
                     }
                     // Key (1, 1) was held earlier and is gone by now, so this removal runs
                     // against an empty list and both sides must answer false.
                     removeBoth(list, reference, {1, 1});
                 },
                 {}},
        // Random removals from a long history: thinned nodes join their neighbour.
        Scenario{"ThinnedNodesMerge",
                 [](MessageList& list, Reference& reference) {
                     for (std::uint64_t arrival = 1; arrival <= 2 * CAPACITY * NODE_CAPACITY; ++arrival) {
                         both(list, reference, message(static_cast<std::int64_t>(arrival), arrival));
                     }
                     std::mt19937 random(13);
                     // Stops at 2 * CAPACITY messages left out of 2 * CAPACITY * NODE_CAPACITY,
                     // scattered at random over the former nodes.
                     while (reference.items().size() > 2 * CAPACITY) {
                         const auto key = sortKeyOf(*reference.items()[random() % reference.items().size()]);
                         removeBoth(list, reference, key);
                     }
                     // Checked here because a Scenario can state only a minimum number of nodes,
                     // and the point is that merging brings them down to one.
                     EXPECT_EQ(list.nodeSizes().size(), 1u);
                 },
                 {}},
        // Small chunks left by removals join their neighbour.
        Scenario{"ThinnedChunksMerge",
                 [](MessageList& list, Reference& reference) {
                     for (std::uint64_t arrival = 1; arrival <= 2 * CAPACITY; ++arrival) {
                         both(list, reference, message(static_cast<std::int64_t>(arrival), arrival));
                     }
                     // Thins the second chunk first, to CAPACITY - 20, so that it has room for
                     // what will remain of the first.
                     for (std::uint64_t arrival = CAPACITY + 1; arrival <= CAPACITY + 20; ++arrival) {
                         removeBoth(list, reference, {static_cast<std::int64_t>(arrival), arrival});
                     }
                     // Leaves the last 10 messages of the first chunk. Joined with the CAPACITY -
                     // 20 of the second they make the single chunk of CAPACITY - 10 that is
                     // expected.
                     for (std::uint64_t arrival = 1; arrival <= CAPACITY - 10; ++arrival) {
                         removeBoth(list, reference, {static_cast<std::int64_t>(arrival), arrival});
                     }
                 },
                 {CAPACITY - 10}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(MessageList, OldVersionsNeverChange) {
    std::mt19937 random(3);
    MessageList list;
    Reference reference;
    // Each entry pairs a copy of the list with a plain vector of the same moment. The vector
    // shares no storage with the list, so later changes cannot reach the expected value.
    std::vector<std::pair<MessageList, std::vector<MessagePtr>>> versions;
    for (std::uint64_t arrival = 1; arrival <= 1500; ++arrival) {
        // Draws 0 to 6 insert, 7 and 8 replace and 9 removes. An empty reference forces an insert,
        // which also keeps the modulo by its size below from dividing by zero.
        const auto choice = random() % 10;
        if (choice < 7 || reference.items().empty()) {
            both(list, reference, message(static_cast<std::int64_t>(random() % 300), arrival));
        } else if (choice < 9) {
            const auto& held = reference.items()[random() % reference.items().size()];
            both(list, reference, message(held->timestamp, held->arrival, "edited"));
        } else {
            removeBoth(list, reference, sortKeyOf(*reference.items()[random() % reference.items().size()]));
        }
        // Keeps 30 versions in all, one after each 50 steps, so each is followed by many kinds of
        // change, except the last.
        if (arrival % 50 == 0) versions.emplace_back(list, reference.items());
    }
    // The comparison is by pointer, so an "edited" object that leaked into an older version is
    // caught although its key is unchanged.
    for (const auto& [version, expected] : versions) EXPECT_EQ(contents(version), expected);
}

// Appends in time order grow unshared storage in place; a copy taken at any
// point (a delta, a snapshot) must still see exactly what it saw.
TEST(MessageList, InOrderAppendsLeaveEarlierCopiesAlone) {
    MessageList list;
    Reference reference;
    std::vector<std::pair<MessageList, std::vector<MessagePtr>>> versions;
    for (std::uint64_t arrival = 1; arrival <= 3 * CAPACITY * CAPACITY / 2; ++arrival) {
        // Up to three arrivals in a row share a timestamp, but the rising arrival keeps the keys
        // strictly increasing, so each insert is still an append.
        both(list, reference, message(static_cast<std::int64_t>(arrival / 3), arrival));
        // Multiples of 37 take copies at many different fill levels; multiples of CAPACITY take
        // them just as a chunk becomes full, where the next append has to start a new one.
        if (arrival % 37 == 0 || arrival % CAPACITY == 0) versions.emplace_back(list, reference.items());
    }
    EXPECT_EQ(contents(list), reference.items());
    // ASSERT stops at the first wrong version, since with this many copies one fault would
    // otherwise print page after page.
    for (const auto& [version, expected] : versions) ASSERT_EQ(contents(version), expected);
}

}  // namespace
}  // namespace veltra::messaging
