#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/random.hpp"

namespace veltra {
namespace {

TEST(Uuid, IsLowerCaseVersion4AndFresh) {
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = newUuidV4();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Base64, RoundTripsEveryTailLength) {
    const std::string source = "\x00\xff\x10 any bytes at all";
    for (std::size_t n = 0; n <= source.size(); ++n) {
        const auto encoded = base64::encode(std::string_view(source).substr(0, n));
        const auto decoded = base64::decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), source.substr(0, n));
    }
    EXPECT_EQ(base64::encode(std::string_view("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64::encode(std::string_view("fo")), "Zm8=");
}

TEST(Base64, RejectsMalformedText) {
    for (const char* bad : {"Zm9", "Zm9v\n", " Zm9v", "Zm=v", "Z===", "Zm9v!A==", "=Zm9"}) {
        EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
    }
}

TEST(Log, LinesCarryTheirTagAndGoToTheSink) {
    std::vector<std::string> lines;
    log::setSink([&](log::Level, const std::string& line) { lines.push_back(line); });
    log::info("xmpp", "online");
    log::debug("xmpp", "dropped below the minimum level");
    log::error("store", "write failed");
    log::setSink({});
    EXPECT_EQ(lines, (std::vector<std::string>{"[xmpp] online", "[store] write failed"}));
}

}  // namespace
}  // namespace veltra
