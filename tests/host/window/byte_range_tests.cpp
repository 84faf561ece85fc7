// The Range header of media requests: one range answered, anything else whole.

#include <gtest/gtest.h>

#include "host/window/byte_range.hpp"

namespace veltra::host {
namespace {

using Kind = ByteRangeAnswer::Kind;

// Feeds answerByteRange a table of Range headers and sizes and checks whether the answer is
// partial, whole or unsatisfiable, with both ends of a partial range inclusive.
TEST(ByteRange, OneRangeIsAnsweredAndTheRestWhole) {
    struct Case {
        std::optional<std::string_view> header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first;
        std::uint64_t last;
    };
    // A suffix counts from the end: "bytes=-30" of 100 gives 100 - 30 = 70 to 99. Ends past the
    // data are clipped, so 90-500 becomes 90-99, while a start at 100 is unsatisfiable.
    // 18446744073709551616 is 2^64, one more than the type holds, and counts as malformed.
    const std::vector<Case> cases = {
        {std::nullopt, 100, Kind::whole, 0, 0},
        {"bytes=0-", 100, Kind::partial, 0, 99},
        {"bytes=10-19", 100, Kind::partial, 10, 19},
        {"bytes=90-500", 100, Kind::partial, 90, 99},
        {"bytes=-30", 100, Kind::partial, 70, 99},
        {"bytes=-300", 100, Kind::partial, 0, 99},
        {" bytes= 5 - 6 ", 100, Kind::partial, 5, 6},
        {"bytes=100-", 100, Kind::unsatisfiable, 0, 0},
        {"bytes=-0", 100, Kind::unsatisfiable, 0, 0},
        {"bytes=0-1,5-6", 100, Kind::whole, 0, 0},
        {"bytes=9-3", 100, Kind::whole, 0, 0},
        {"bytes=a-b", 100, Kind::whole, 0, 0},
        {"bytes=-", 100, Kind::whole, 0, 0},
        {"items=0-1", 100, Kind::whole, 0, 0},
        {"bytes=18446744073709551616-", 100, Kind::whole, 0, 0},
        {"bytes=0-", 0, Kind::whole, 0, 0},
    };
    for (const Case& c : cases) {
        const ByteRangeAnswer answer = answerByteRange(c.header, c.size);
        const std::string label(c.header.value_or("(none)"));
        EXPECT_EQ(answer.kind, c.kind) << label;
        // The ends mean something only for a partial answer; the zeros in other rows are not
        // compared.
        if (c.kind == Kind::partial) {
            EXPECT_EQ(answer.first, c.first) << label;
            EXPECT_EQ(answer.last, c.last) << label;
        }
    }
}

}  // namespace
}  // namespace veltra::host
