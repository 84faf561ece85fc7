#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "client/messaging/wire/media_elements.hpp"
#include "common/base64.hpp"
#include "tests/client/messaging/wire/wire_fixtures.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {
namespace {

using testing::messageWith;
using testing::repeated;

TEST(MediaElements, ReadsEachKindWithItsOwnAttributes) {
    struct Case {
        std::string description;
        std::string children;
        MediaReference expected;
    };
    const std::vector<Case> cases{
        {"uploaded voice note",
         "<body>[voice message]</body><audio xmlns='veltra:media' mime='audio/webm' duration='12' "
         "src='https://upload.localhost/a/media-1.webm'/>",
         {MediaKind::voice, "audio/webm", "https://upload.localhost/a/media-1.webm", 12.0, std::nullopt,
          std::nullopt}},
        {"inline voice note, text trimmed",
         "<audio xmlns='veltra:media' mime='audio/ogg' duration='2.5'>\n  QUJD\r\n</audio>",
         {MediaKind::voice, "audio/ogg", std::nullopt, 2.5, std::nullopt, "QUJD"}},
        {"image ignores name and duration",
         "<image xmlns='veltra:media' mime='image/png' name='x.png' duration='3' src='https://u/x.png'/>",
         {MediaKind::image, "image/png", "https://u/x.png", std::nullopt, std::nullopt, std::nullopt}},
        {"file with its name",
         "<file xmlns='veltra:media' mime='application/pdf' name='Отчёт.pdf'>JVBERi0=</file>",
         {MediaKind::file, "application/pdf", std::nullopt, std::nullopt, "Отчёт.pdf", "JVBERi0="}},
        {"blank content is no content",
         "<file xmlns='veltra:media' mime='text/plain' name='a.txt'> \n\t </file>",
         {MediaKind::file, "text/plain", std::nullopt, std::nullopt, "a.txt", std::nullopt}},
        {"bare element still counts",
         "<audio xmlns='veltra:media'/>",
         {MediaKind::voice, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"empty attributes read as absent",
         "<file xmlns='veltra:media' mime='' name='' src=''/>",
         {MediaKind::file, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"audio comes first whatever the order",
         "<image xmlns='veltra:media' mime='image/png'/><audio xmlns='veltra:media' mime='audio/webm' "
         "duration='1'/>",
         {MediaKind::voice, "audio/webm", std::nullopt, 1.0, std::nullopt, std::nullopt}},
        {"image before file",
         "<file xmlns='veltra:media' name='a'/><image xmlns='veltra:media' mime='image/gif'/>",
         {MediaKind::image, "image/gif", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"oversized attributes read as absent",
         "<file xmlns='veltra:media' mime='" + repeated(MAX_MEDIA_MIME_BYTES + 1) + "' name='" +
             repeated(MAX_MEDIA_NAME_BYTES + 1) + "' src='" + repeated(MAX_MEDIA_URL_BYTES + 1) + "'/>",
         {MediaKind::file, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"attributes at their bounds",
         "<file xmlns='veltra:media' mime='" + repeated(MAX_MEDIA_MIME_BYTES) + "' name='" +
             repeated(MAX_MEDIA_NAME_BYTES) + "' src='" + repeated(MAX_MEDIA_URL_BYTES) + "'/>",
         {MediaKind::file, repeated(MAX_MEDIA_MIME_BYTES), repeated(MAX_MEDIA_URL_BYTES), std::nullopt,
          repeated(MAX_MEDIA_NAME_BYTES), std::nullopt}},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(readMediaReference(messageWith(testCase.children)), testCase.expected)
            << testCase.description;
    }
}

TEST(MediaElements, NoMediaOutsideItsNamespace) {
    for (const std::string children :
         {"<audio xmlns='urn:other' mime='audio/webm'/>", "<image mime='image/png'/>",
          "<video xmlns='veltra:media' mime='video/mp4'/>",
          "<x xmlns='urn:other'><audio xmlns='veltra:media'/></x>", "<body>hi</body>"}) {
        EXPECT_EQ(readMediaReference(messageWith(children)), std::nullopt) << children;
    }
}

TEST(MediaElements, DurationIsAFiniteNonNegativeNumberOrAbsent) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"12", 12.0},
        {"12.75", 12.75},
        {"0", 0.0},
        {" 7 ", 7.0},
        {"1e3", 1000.0},
        {"-0", 0.0},
        {"-1", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"infinity", std::nullopt},
        {"1e400", std::nullopt},
        {"12s", std::nullopt},
        {"1 2", std::nullopt},
        {"+3", std::nullopt},
        {"0x1A", std::nullopt},
        {"", std::nullopt},
        {"٣", std::nullopt},
        {std::string("1").append(40, '0'), std::nullopt},  // over the text bound
    };
    for (const auto& [text, expected] : cases) {
        const auto media = readMediaReference(
            messageWith("<audio xmlns='veltra:media' mime='audio/webm' duration='" + text + "'/>"));
        ASSERT_TRUE(media.has_value()) << text;
        EXPECT_EQ(media->durationSeconds, expected) << text;
        if (media->durationSeconds) {
            EXPECT_FALSE(std::signbit(*media->durationSeconds)) << text;
        }
    }
}

TEST(MediaElements, InlineContentIsBoundedByWhatThisClientSendsInline) {
    const auto encoded = [](std::size_t size) { return base64::encode(std::vector<unsigned char>(size, 7)); };
    // The base64 of the largest file this client sends inline, and not a byte more.
    EXPECT_EQ(MAX_INLINE_MEDIA_BYTES, encoded(MAX_INLINE_FILE_BYTES).size());
    struct Case {
        std::string description;
        std::string text;
        bool kept;
    };
    // Appended, not " " + encoded(...): GCC 12 at -O3 reports a false -Wrestrict for that.
    std::string spaced = " ";
    spaced.append(encoded(MAX_INLINE_FILE_BYTES)).append(" ");
    const std::vector<Case> cases{
        {"the largest file, with spaces around", spaced, true},
        {"one byte more (text of the same length)", encoded(MAX_INLINE_FILE_BYTES + 1), false},
        {"longer text", repeated(MAX_INLINE_MEDIA_BYTES + 1, 'Q'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        xmpp::Element message = messageWith("");
        message.addChild("image", "veltra:media").setText(c.text);
        const auto media = readMediaReference(message);
        ASSERT_TRUE(media.has_value());
        EXPECT_EQ(media->inlineBase64.has_value(), c.kept);
        EXPECT_EQ(media->inlineTooLarge, !c.kept);
        if (c.kept) {
            EXPECT_EQ(media->inlineBase64->size(), MAX_INLINE_MEDIA_BYTES);
        }
    }
}

TEST(MediaElements, BuildersWriteUploadedOrInlineForms) {
    const std::vector<std::pair<xmpp::Element, std::string>> cases{
        {buildVoiceElement("audio/webm", 12, {.uploadedUrl = "https://u/m.webm", .inlineBase64 = "QUJD"}),
         "<audio xmlns=\"veltra:media\" mime=\"audio/webm\" duration=\"12\" src=\"https://u/m.webm\"/>"},
        {buildVoiceElement("audio/webm", 3, {.inlineBase64 = "QUJD"}),
         "<audio xmlns=\"veltra:media\" mime=\"audio/webm\" duration=\"3\">QUJD</audio>"},
        {buildImageElement("image/png", {.uploadedUrl = "https://u/p.png"}),
         "<image xmlns=\"veltra:media\" mime=\"image/png\" src=\"https://u/p.png\"/>"},
        {buildImageElement("image/png", {.inlineBase64 = "iVBORw=="}),
         "<image xmlns=\"veltra:media\" mime=\"image/png\">iVBORw==</image>"},
        {buildFileElement("application/pdf", "a&b.pdf", {.uploadedUrl = "https://u/a.pdf?x=1&y=2"}),
         "<file xmlns=\"veltra:media\" mime=\"application/pdf\" name=\"a&amp;b.pdf\" "
         "src=\"https://u/a.pdf?x=1&amp;y=2\"/>"},
        {buildFileElement("text/plain", "", {.inlineBase64 = "aGk="}),
         "<file xmlns=\"veltra:media\" mime=\"text/plain\" name=\"\">aGk=</file>"},
    };
    for (const auto& [element, expected] : cases) EXPECT_EQ(xmpp::serialize(element), expected);
}

TEST(MediaElements, VoiceDurationIsWrittenInWholeSeconds) {
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0"},
        {2.4, "2"},
        {2.5, "3"},
        {59.99, "60"},
        {-4, "0"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
        {1e300, "1000000000000"},
    };
    for (const auto& [duration, expected] : cases) {
        EXPECT_EQ(buildVoiceElement("audio/webm", duration, {}).attribute("duration"), expected) << duration;
    }
}

TEST(MediaElements, WhatIsBuiltReadsBack) {
    xmpp::Element message = messageWith("<body>[voice message]</body>");
    message.addChild(buildVoiceElement("audio/webm", 7, {.inlineBase64 = "QUJD"}));
    const auto read = readMediaReference(xmpp::parseElement(xmpp::serialize(message)));
    EXPECT_EQ(read,
              (MediaReference{MediaKind::voice, "audio/webm", std::nullopt, 7.0, std::nullopt, "QUJD"}));
    EXPECT_EQ(mediaKindName(MediaKind::voice), "voice");
    EXPECT_EQ(mediaKindName(MediaKind::image), "image");
    EXPECT_EQ(mediaKindName(MediaKind::file), "file");
}

}  // namespace
}  // namespace veltra::messaging
