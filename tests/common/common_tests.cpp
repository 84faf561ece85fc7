#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/utf8.hpp"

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

TEST(Utf8, AcceptsWellFormedTextOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xEF\xBF\xBF", true},      // U+FFFF is a character (XML may not carry it)
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {std::string("a\0b", 3), true},
        {"\x80", false},                  // stray continuation byte
        {"\xC3", false},                  // truncated
        {"\xE2\x82", false},              // truncated
        {"\xC3\x28", false},              // continuation missing
        {"\xC0\xAF", false},              // overlong "/"
        {"\xE0\x80\xAF", false},          // overlong "/"
        {"\xF0\x80\x80\xAF", false},      // overlong "/"
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},      // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},  // five-byte form
        {"\xFF", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(utf8::isValid(text), valid) << testing::PrintToString(text);

    char32_t c = 0;
    EXPECT_EQ(utf8::decodeAt("a\xE2\x82\xAC", 1, c), 3u);
    EXPECT_EQ(c, U'\u20AC');
    EXPECT_EQ(utf8::decodeAt("a", 1, c), 0u) << "past the end";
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
