// The key history of contacts: what is current, what is kept, and what is refused.

#include <gtest/gtest.h>

#include <string>

#include "client/e2e/peer_key_history.hpp"
#include "common/error.hpp"

namespace veltra::e2e {
namespace {

// Exercises PeerKeyHistory in memory, with made-up fingerprints and small integers as times, so
// that every expectation can be worked out by hand. The first test feeds in sightings of one
// contact's keys and follows which key becomes current, what each update reports and which lookups
// match. The second shows that a key held for one contact is refused for another, by record with
// an exception and by load with false. Each test builds its own histories, and the order of the
// calls inside it decides the outcome.
constexpr const char* BOB = "bob@example.org";
constexpr const char* CAROL = "carol@example.org";

// A fingerprint made of one repeated digit; its key id is the last 16 digits.
std::string fingerprint(char digit) {
    return std::string(40, digit);
}

// The times are left out because record takes the moment of the sighting as its own argument.
PeerKey key(char digit) {
    return {std::string("armored ") + digit, fingerprint(digit)};
}

TEST(PeerKeyHistory, TheLastSeenKeyIsCurrentAndOlderOnesStay) {
    PeerKeyHistory history;
    struct Step {
        char key;
        std::int64_t at;
        PeerKeyUpdate::Change change;
        // Null stands for "no key before this one"; otherwise only the first character is read.
        const char* oldFingerprintDigit;
    };
    const Step steps[] = {
        {'1', 100, PeerKeyUpdate::Change::added, nullptr},
        {'1', 150, PeerKeyUpdate::Change::unchanged, nullptr},
        {'2', 200, PeerKeyUpdate::Change::replaced, "1"},
        {'1', 300, PeerKeyUpdate::Change::replaced, "2"},  // published again: current again
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        const PeerKeyUpdate update = history.record(BOB, key(step.key), step.at);
        EXPECT_EQ(update.change, step.change);
        EXPECT_EQ(update.newFingerprint, fingerprint(step.key));
        EXPECT_EQ(update.oldFingerprint, step.oldFingerprintDigit == nullptr
                                             ? std::string()
                                             : fingerprint(*step.oldFingerprintDigit));
        ASSERT_NE(history.current(BOB), nullptr);
        EXPECT_EQ(history.current(BOB)->fingerprint, fingerprint(step.key));
    }
    // Four sightings of two keys leave two entries. Key 1 came back at 300 and moved behind key 2,
    // so index 0 now holds key 2.
    ASSERT_EQ(history.keysOf(BOB).size(), 2u);
    EXPECT_EQ(history.keysOf(BOB)[0].fingerprint, fingerprint('2'));
    EXPECT_EQ(history.current(BOB)->firstSeen, 100) << "first seen stays the first sighting";
    EXPECT_EQ(history.current(BOB)->lastSeen, 300);

    // Found by fingerprint or by the key id a signature names.
    EXPECT_NE(history.find(BOB, fingerprint('2'), {}), nullptr);
    // From 40 digits, substr(24) leaves the 16 of a key id, while substr(20) leaves 20 and must
    // not match.
    EXPECT_NE(history.find(BOB, {}, fingerprint('2').substr(24)), nullptr);
    EXPECT_EQ(history.find(BOB, {}, fingerprint('2').substr(20)), nullptr) << "a key id is 16 digits";
    EXPECT_EQ(history.find(BOB, fingerprint('3'), {}), nullptr);
    EXPECT_EQ(history.find(CAROL, fingerprint('2'), {}), nullptr);
}

TEST(PeerKeyHistory, AKeyIsOneContactsOnly) {
    PeerKeyHistory history;
    history.record(BOB, key('1'), 100);
    history.record(BOB, key('2'), 200);
    // Key 1 stopped being bob's current key at 200 and is still refused to carol. The refusal must
    // also leave no entry for her.
    EXPECT_THROW(history.record(CAROL, key('1'), 300), Error) << "bob's older key";
    EXPECT_EQ(history.current(CAROL), nullptr);
    EXPECT_EQ(history.holderOf(fingerprint('1'), {}), BOB);
    EXPECT_EQ(history.holderOf({}, fingerprint('2').substr(24)), BOB);
    EXPECT_EQ(history.holderOf(fingerprint('9'), {}), std::nullopt);

    // Stored keys load oldest first; the same refusal holds.
    PeerKeyHistory loaded;
    EXPECT_TRUE(loaded.load(BOB, {"a", fingerprint('1'), 10, 20}));
    EXPECT_TRUE(loaded.load(BOB, {"b", fingerprint('2'), 30, 40}));
    EXPECT_FALSE(loaded.load(CAROL, {"a", fingerprint('1'), 50, 60}));
    // The repeated key joins its old entry: 10 to 20 and 15 to 70 become first seen 10 and last
    // seen 70, with still two keys in all.
    EXPECT_TRUE(loaded.load(BOB, {"a", fingerprint('1'), 15, 70}));  // the current key, seen again
    EXPECT_EQ(loaded.current(BOB)->fingerprint, fingerprint('1'));
    EXPECT_EQ(loaded.current(BOB)->firstSeen, 10);
    EXPECT_EQ(loaded.current(BOB)->lastSeen, 70);
    EXPECT_EQ(loaded.keysOf(BOB).size(), 2u);
}

}  // namespace
}  // namespace veltra::e2e
