#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <optional>
#include <string>
#include <vector>

#include "client/messaging/wire/media_elements.hpp"
#include "client/messaging/wire/media_rules.hpp"

namespace veltra::messaging {
namespace {

constexpr UrlPolicy RELEASE{};
constexpr UrlPolicy DEVELOPMENT{.allowLoopbackHttp = true};

TEST(MediaRules, OnlyHttpsUrlsWithoutUserInfoAreFetched) {
    struct Case {
        std::string url;
        bool release;      // accepted under the release policy
        bool development;  // accepted when loopback http is allowed
    };
    const std::vector<Case> cases{
        {"https://upload.localhost/file_share/abc/cat.png", true, true},
        {"HTTPS://Upload.Example.org:8443/a?b=c&d=e#f", true, true},
        {"https://[2001:db8::1]/a", true, true},
        {"https://example.org", true, true},
        {"http://example.org/a.png", false, false},
        {"http://127.0.0.1:5280/a.png", false, true},
        {"http://localhost/a.png", false, true},
        {"http://[::1]:8080/a", false, true},
        {"http://127.0.0.2/a", false, false},
        {"http://localhost.example.org/a", false, false},
        {"http://[::1]x/a", false, false},
        {"file:///etc/passwd", false, false},
        {"ftp://example.org/a", false, false},
        {"data:image/png;base64,AAAA", false, false},
        {"javascript:alert(1)", false, false},
        {"//example.org/a", false, false},
        {"/relative/path", false, false},
        {"https://user:secret@example.org/a", false, false},
        {"https://user@example.org/a", false, false},
        {"https://@example.org/a", false, false},
        {"https://example.org/a@b", true, true},  // an @ in the path is no user info
        {"https:///a", false, false},
        {"https://:443/a", false, false},
        {"https://example.org/a b", false, false},
        {"https://example.org/a\\b", false, false},
        {"https://example.org/a\"b", false, false},
        {"https://example.org/<script>", false, false},
        {"https://example.org/a\r\nX-Injected: 1", false, false},
        {"https://примеры.рф/a", false, false},  // unencoded non-ASCII
        {"", false, false},
        {"https://example.org/" + std::string(MAX_MEDIA_URL_BYTES, 'a'), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!mediaUrlProblem(c.url, RELEASE).has_value(), c.release) << c.url;
        EXPECT_EQ(!mediaUrlProblem(c.url, DEVELOPMENT).has_value(), c.development) << c.url;
    }
}

TEST(MediaRules, OnlyPublicAddressesAreFetchedFromInARelease) {
    const auto parsed = [](const char* text) {
        std::vector<unsigned char> bytes(16);
        if (inet_pton(AF_INET, text, bytes.data()) == 1)
            bytes.resize(4);
        else
            EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
        return bytes;
    };
    for (const char* address : {"93.184.216.34", "8.8.8.8", "172.32.0.1", "100.128.0.1", "192.169.0.1",
                                "2606:2800:220:1:248:1893:25c8:1946", "::ffff:8.8.8.8", "64:ff9b::808:808"}) {
        EXPECT_TRUE(isPublicAddress(parsed(address))) << address;
    }
    for (const char* address : {"127.0.0.1",
                                "127.1.2.3",
                                "0.0.0.0",
                                "10.0.0.1",
                                "172.16.0.1",
                                "172.31.255.255",
                                "192.168.1.1",
                                "169.254.169.254",
                                "100.64.0.1",
                                "224.0.0.1",
                                "255.255.255.255",
                                "240.0.0.1",
                                "192.0.0.8",
                                "198.18.0.1",
                                "::",
                                "::1",
                                "fe80::1",
                                "fc00::1",
                                "fd12:3456::1",
                                "ff02::1",
                                "::ffff:127.0.0.1",
                                "::ffff:10.1.2.3",
                                "64:ff9b::7f00:1"}) {
        EXPECT_FALSE(isPublicAddress(parsed(address))) << address;
    }
    EXPECT_FALSE(isPublicAddress(std::vector<unsigned char>(5, 8)));
}

TEST(MediaRules, MediaTypesAreValidatedAndActiveOnesFlagged) {
    struct Case {
        std::optional<std::string> given;
        MediaType expected;
    };
    const std::string fallback(FALLBACK_MEDIA_TYPE);
    const std::vector<Case> cases{
        {"image/png", {"image/png", false}},
        {"Image/PNG", {"image/png", false}},
        {"  audio/webm ", {"audio/webm", false}},
        {"audio/webm;codecs=opus", {"audio/webm;codecs=opus", false}},
        {"audio/webm; Codecs=\"opus\"", {"audio/webm;codecs=\"opus\"", false}},
        {"text/plain; charset=utf-8; format=flowed", {"text/plain;charset=utf-8;format=flowed", false}},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", false}},
        {"text/html", {"text/html", true}},
        {"TEXT/HTML; charset=utf-8", {"text/html;charset=utf-8", true}},
        {"application/xhtml+xml", {"application/xhtml+xml", true}},
        {"image/svg+xml", {"image/svg+xml", true}},
        {"text/xml", {"text/xml", true}},
        {"application/xml", {"application/xml", true}},
        {"application/rss+xml", {"application/rss+xml", true}},
        {"application/javascript", {"application/javascript", true}},
        {"text/javascript", {"text/javascript", true}},
        {"application/x-javascript", {"application/x-javascript", true}},
        {"text/ecmascript", {"text/ecmascript", true}},
        {"text/css", {"text/css", true}},
        {"application/wasm", {"application/wasm", true}},
        {std::nullopt, {fallback, false}},
        {"", {fallback, false}},
        {"png", {fallback, false}},
        {"image/", {fallback, false}},
        {"/png", {fallback, false}},
        {"image/png/x", {fallback, false}},
        {"image/p ng", {fallback, false}},
        {"text/html\r\nX-Injected: 1", {fallback, false}},
        {"image/png; charset", {fallback, false}},
        {"image/png; a=\"unterminated", {fallback, false}},
        {"image/png; a=b c", {fallback, false}},
        {"изображение/png", {fallback, false}},
        {"image/" + std::string(MAX_MEDIA_MIME_BYTES, 'a'), {fallback, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validateMediaType(c.given), c.expected) << c.given.value_or("(none)");
    }
}

TEST(MediaRules, ExtensionsFollowTheTypeBeforeItsParameters) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"image/png", ".png"},
        {"image/jpeg", ".jpg"},
        {"image/gif", ".gif"},
        {"image/webp", ".webp"},
        {"image/svg+xml", ".svg"},
        {"audio/webm", ".webm"},
        {"audio/webm;codecs=opus", ".webm"},
        {" Audio/WebM ; codecs=opus", ".webm"},
        {"audio/mpeg", ".mp3"},
        {"audio/ogg", ".ogg"},
        {"audio/mp4", ".m4a"},
        {"video/mp4", ".mp4"},
        {"video/webm", ".webm"},
        {"application/pdf", ".pdf"},
        {"text/plain", ".txt"},
        {"application/zip", ".zip"},
        {"audio/x-flac", ".x-flac"},
        {"octet", ""},
        {"", ""},
    };
    for (const auto& [mime, extension] : cases) EXPECT_EQ(extensionForMediaType(mime), extension) << mime;
}

TEST(MediaRules, SizesReadAsTheUserWouldSayThem) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {1536, "1 KiB"},
        {4 * 1024 * 1024, "4 MiB"},
        {4 * 1024 * 1024 + 1, "4.0 MiB"},
        {4 * 1024 * 1024 + 512 * 1024, "4.5 MiB"},
        {16ULL * 1024 * 1024 + 1, "16.0 MiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(describeSize(bytes), text) << bytes;
}

}  // namespace
}  // namespace veltra::messaging
