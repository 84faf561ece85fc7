/*
 * Checks the conversion between date-time text and milliseconds since 1970 in both directions, and
 * the reading of a delay element's stamp. Parsing is strict and gives nullopt for anything
 * malformed or out of range, while formatting can't fail and moves such a time to the nearest end
 * of the range. Both sides share the range from 0 to LATEST_WIRE_TIME_MS, ends included, and
 * within it a formatted time parses back to the same number. The tests are tables of input and
 * expected value, most of them written relative to one sample instant.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "client/messaging/wire/timestamps.hpp"
#include "tests/client/messaging/wire/wire_fixtures.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {
namespace {

using testing::messageWith;

// A whole second, so a fraction in a row can be written as a plain sum: .123 is SAMPLE + 123.
constexpr std::int64_t SAMPLE = 1797334497000;  // 2026-12-15T11:34:57Z

TEST(Timestamps, ParsesDateTimesToMilliseconds) {
    // An offset is subtracted from the written time: 13:34:57+02:00 and 06:04:57-05:30 both come
    // to 11:34:57 UTC, and 01:34:57.5+14:00 on the 16th falls back to the 15th. Short fractions
    // are filled up on the right, so .1 means 100 ms and .12 means 120. Surrounding white space
    // and lower-case t and z are accepted.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"2026-12-15T11:34:57Z", SAMPLE},
        {"2026-12-15T11:34:57.123Z", SAMPLE + 123},
        {"2026-12-15T11:34:57.1Z", SAMPLE + 100},
        {"2026-12-15T11:34:57.12Z", SAMPLE + 120},
        {"2026-12-15T11:34:57.000Z", SAMPLE},
        // Longer fractions are cut to milliseconds, never rounded into the next second.
        {"2026-12-15T11:34:57.123456789Z", SAMPLE + 123},
        {"2026-12-15T11:34:57.9999999999999999999999Z", SAMPLE + 999},
        {"2026-12-15T13:34:57+02:00", SAMPLE},
        {"2026-12-15T06:04:57-05:30", SAMPLE},
        {"2026-12-15T11:34:57+00:00", SAMPLE},
        {"2026-12-15T11:34:57-00:00", SAMPLE},
        {"2026-12-16T01:34:57.5+14:00", SAMPLE + 500},
        {"2026-12-15t11:34:57z", SAMPLE},
        {" 2026-12-15T11:34:57Z\n", SAMPLE},
        {"2024-02-29T23:59:59.999Z", 1709251199999},
        {"2000-02-29T00:00:00Z", 951868800000 - 86400000},
        {"2026-12-31T23:59:59Z", 1798761600000 - 1000},
        {"2026-12-31T23:59:60Z", 1798761600000 - 1},  // a leap second: the minute's last millisecond
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T01:00:00+01:00", 0},
        {"9999-12-31T23:59:59.999Z", LATEST_WIRE_TIME_MS},
        {"9999-12-31T23:59:59.999-00:00", LATEST_WIRE_TIME_MS},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseDateTime(text), expected) << text;
}

// The range is checked after the offset is applied. 00:30 on 1 January 1970 at +01:00 is 23:30 the
// day before and is refused, although its written date looks valid; the last row but one
// overshoots the upper end by a minute in the same way.
TEST(Timestamps, RefusesWhatIsNotADateTimeInRange) {
    // A text without a zone is refused rather than read as local time or UTC. The row with
    // full-width digits would name the epoch if they were taken as digits, so only ASCII ones may
    // count. The last row is 20 + 60 + 1 = 81 bytes long.
    const std::vector<std::string> refused{
        "",
        "garbage",
        "2026-12-15",
        "2026-12-15T11:34:57",        // no zone
        "2026-12-15 11:34:57Z",       // space for T
        "2026-12-15T11:34Z",          // no seconds
        "2026-12-15T11:34:57.Z",      // empty fraction
        "2026-12-15T11:34:57,123Z",   // comma fraction
        "2026-12-15T11:34:57+0200",   // offset without colon
        "2026-12-15T11:34:57+02",     // offset without minutes
        "2026-12-15T11:34:57+24:00",  // offset hour
        "2026-12-15T11:34:57+02:60",  // offset minute
        "2026-12-15T11:34:57ZZ",      // trailing text
        "2026-12-15T11:34:57Z 1",
        "26-12-15T11:34:57Z",     // two-digit year
        "+2026-12-15T11:34:57Z",  // signed year
        "20261-12-15T11:34:57Z",  // five-digit year
        "2026-13-15T11:34:57Z",   // month
        "2026-00-15T11:34:57Z",
        "2026-12-00T11:34:57Z",  // day
        "2026-04-31T11:34:57Z",
        "2026-02-29T11:34:57Z",  // not a leap year
        "1900-02-29T00:00:00Z",  // century, not a leap year
        "2026-12-15T24:00:00Z",  // hour
        "2026-12-15T11:60:57Z",  // minute
        "2026-12-15T11:34:61Z",  // second
        "2026-1-15T11:34:57Z",   // one-digit month
        "2026-12-15T11:34:5Z",
        "2026-12-15T-1:34:57Z",
        "１９７０-01-01T00:00:00Z",   // digits outside ASCII
        "1969-12-31T23:59:59.999Z",   // before the epoch
        "1970-01-01T00:30:00+01:00",  // before the epoch once the offset applies
        "0000-01-01T00:00:00Z",
        "9999-12-31T23:59:59.999-00:01",                      // past the last day once the offset applies
        "2026-12-15T11:34:57." + std::string(60, '1') + "Z",  // over 64 bytes
    };
    for (const std::string& text : refused) EXPECT_EQ(parseDateTime(text), std::nullopt) << text;
    // The explicit length keeps the NUL inside the string: 19 characters, the NUL and the Z make
    // 21. Without it the string would end at the NUL and the row would only test a missing zone
    // again.
    EXPECT_EQ(parseDateTime(std::string("2026-12-15T11:34:57\0Z", 21)), std::nullopt);
}

// The fraction has three digits even when it is zero or small, so 7 ms is written .007. One
// millisecond separates the end of 29 February 2024 from 1 March, which checks the carry through
// every field up to the month.
TEST(Timestamps, FormatsUtcWithThreeDecimals) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {SAMPLE, "2026-12-15T11:34:57.000Z"},
        {SAMPLE + 7, "2026-12-15T11:34:57.007Z"},
        {SAMPLE + 999, "2026-12-15T11:34:57.999Z"},
        {0, "1970-01-01T00:00:00.000Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        {1709251200000, "2024-03-01T00:00:00.000Z"},
        {LATEST_WIRE_TIME_MS, "9999-12-31T23:59:59.999Z"},
        // Outside the range the nearest end is written.
        {-1, "1970-01-01T00:00:00.000Z"},
        {std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00.000Z"},
        {LATEST_WIRE_TIME_MS + 1, "9999-12-31T23:59:59.999Z"},
        {std::numeric_limits<std::int64_t>::max(), "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& [time, expected] : cases) EXPECT_EQ(formatDateTimeUtc(time), expected) << time;
}

TEST(Timestamps, FormattedTimesParseBackExactly) {
    // The braces round the small numbers are needed: a range-for over a braced list works only if
    // its elements have one type. Both ends of the range are included. A time outside it could not
    // pass, since -1 is written as the epoch and would come back as 0.
    for (std::int64_t time : {std::int64_t{0}, std::int64_t{1}, SAMPLE + 321, std::int64_t{951782400000},
                              std::int64_t{4102444799999}, LATEST_WIRE_TIME_MS}) {
        EXPECT_EQ(parseDateTime(formatDateTimeUtc(time)), time) << time;
    }
}

// A missing element, a missing stamp and a stamp that doesn't parse all give nullopt, so the
// caller can't tell which it was. The namespace must match exactly, and the older jabber:x:delay
// form is not read.
TEST(Timestamps, DelayStampIsReadFromItsElement) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"<delay xmlns='urn:xmpp:delay' from='localhost' stamp='2026-12-15T11:34:57Z'/>", SAMPLE},
        {"<delay xmlns='urn:xmpp:delay' stamp='2026-12-15T11:34:57.250+00:00'/>", SAMPLE + 250},
        {"<delay xmlns='urn:xmpp:delay' stamp='yesterday'/>", std::nullopt},
        {"<delay xmlns='urn:xmpp:delay'/>", std::nullopt},
        {"<delay xmlns='urn:xmpp:delay:1' stamp='2026-12-15T11:34:57Z'/>", std::nullopt},
        {"<x xmlns='jabber:x:delay' stamp='20261215T11:34:57'/>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [children, expected] : cases) {
        EXPECT_EQ(readDelayStamp(messageWith(children)), expected) << children;
    }
}

}  // namespace
}  // namespace veltra::messaging
