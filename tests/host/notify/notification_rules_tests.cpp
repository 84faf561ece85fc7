// What desktop notifications say and when they are raised or replaced.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/notify/notification_rules.hpp"

namespace veltra::host {
namespace {

using Json = nlohmann::json;

// Follows a desktop notification from its settings record and incoming event to the text shown and
// the moment it is raised. An event first becomes a notice or nothing, the notice becomes a title
// and a body with or without previews, and the burst keeper decides whether that content is shown
// now, later or as a replacement. The rules are called directly, and the burst test passes in its
// own times, so nothing here sleeps or needs a desktop.
TEST(NotificationSettingsRecord, MissingOrMalformedFieldsReadAsDefaults) {
    struct Case {
        const char* name;
        Json record;
        bool granted, badgeEnabled, onboarded, previews;
    };
    // The defaults are false, true, false, true. In the last row the string "true", the number 0
    // and a null are not converted: each wrong type gives the default, as does the absent
    // "onboarded".
    const std::vector<Case> cases{
        {"absent", Json(), false, true, false, true},
        {"not an object", Json("yes"), false, true, false, true},
        {"all set",
         Json{{"notifGranted", true}, {"badgeEnabled", false}, {"onboarded", true}, {"previews", false}},
         true, false, true, false},
        {"wrong types", Json{{"notifGranted", "true"}, {"badgeEnabled", 0}, {"previews", nullptr}}, false,
         true, false, true},
    };
    for (const auto& c : cases) {
        const auto settings = NotificationSettings::fromJson(c.record);
        EXPECT_EQ(settings.granted, c.granted) << c.name;
        EXPECT_EQ(settings.badgeEnabled, c.badgeEnabled) << c.name;
        EXPECT_EQ(settings.onboarded, c.onboarded) << c.name;
        EXPECT_EQ(settings.previews, c.previews) << c.name;
    }
    // The two records differ in the second and third values. A false second value turns
    // notifications off though the rest are true, while a false third value leaves them on.
    EXPECT_FALSE((NotificationSettings{true, false, true, true}.notificationsOn()));
    EXPECT_TRUE((NotificationSettings{true, true, false, true}.notificationsOn()));
}

TEST(NotificationIdentifier, DigitsWithOneOptionalPlusFittingThirtyTwoBits) {
    // 4294967295 is 2^32 - 1, the largest value that fits. One more gives nothing instead of
    // wrapping to 0, and so does the twenty-digit number, which would not fit 64 bits either. The
    // trailing space shows that the whole text must be used up.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
        {"7", 7U},
        {"+7", 7U},
        {"x7", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++7", std::nullopt},
        {"-7", std::nullopt},
        {"4294967295", 4294967295U},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"7 ", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseNotificationId(text), expected) << text;
}

TEST(MessageIdHash, ThirtyOneTimesOverUtf16UnitsAbsoluteWithTheTopBitCleared) {
    // Values worked out with 32-bit signed arithmetic over UTF-16 code units.
    const std::vector<std::pair<std::string, std::uint32_t>> cases{
        {"", 0U},
        {"a", 97U},
        {"ab", 3105U},
        // Wraps negative: the absolute value is taken.
        {"message-id-0001", 838695507U},
        // Exactly the lowest 32-bit value: its absolute value does not fit, the cleared top bit gives 0.
        {"polygenelubricants", 0U},
        // Outside the basic plane: two surrogate units.
        {"\xF0\x9F\x98\x80", 1772899U},
        {"\xC3\xA9", 233U},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(messageIdHash(id), expected) << id;
    // 2147483647 is 2^31 - 1, the largest value with the top bit clear.
    EXPECT_LE(messageIdHash("a long identifier that wraps many times over"), 2147483647U);
}

TEST(NotificationText, MarkupEscapedInTheBodyControlCharactersBlankedLongTextCut) {
    // Angle brackets and ampersands become entities, while quotes stay as they are.
    EXPECT_EQ(plainNotificationText("<b>bold</b> & <a href='x'>link</a>"),
              "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href='x'&gt;link&lt;/a&gt;");
    // The body keeps its line breaks. The tab and the \x01 each become one space.
    EXPECT_EQ(plainNotificationText("two\nlines\ttab\x01"), "two\nlines tab ");
    // A title is not treated as markup, so the brackets stay unescaped, and it is a single line,
    // so here the newline becomes a space.
    EXPECT_EQ(notificationTitleText("a <b> title\nsplit"), "a <b> title split");
    // A byte that is not valid UTF-8 is replaced by U+FFFD, and the text around it is kept.
    EXPECT_EQ(plainNotificationText("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
    // The ellipsis is added after the limit, so the result is one character longer than
    // NOTIFICATION_TEXT_LIMIT.
    const std::string cut = plainNotificationText(std::string(1000, 'x'));
    EXPECT_EQ(cut, std::string(NOTIFICATION_TEXT_LIMIT, 'x') + "\u2026");
}

// Starts from a message that does notify, so a case names only what it changes. A field given as
// null is overwritten with null and not removed, which is why the test of a missing "delayed"
// calls erase.
Json messageEvent(Json fields) {
    Json event{{"id", "m1"},
               {"from", "alice@localhost"},
               {"to", "me@localhost"},
               {"body", "hello"},
               {"fresh", true},
               {"delayed", false},
               {"conversation", "alice@localhost"}};
    for (auto& [key, value] : fields.items()) event[key] = value;
    return event;
}

TEST(Notice, OnlyFreshLiveMessagesFromAPeerNotify) {
    const std::vector<std::pair<const char*, Json>> silent{
        {"replayed or duplicate", messageEvent({{"fresh", false}})},
        {"held by the server while away", messageEvent({{"delayed", true}})},
        {"the user's own from another device", messageEvent({{"from", "me@localhost"}})},
        {"no sender", messageEvent({{"from", nullptr}})},
        {"not an object", Json::array()},
    };
    for (const auto& [name, event] : silent) EXPECT_FALSE(noticeOf(event, "me@localhost")) << name;
    // The unchanged event notifies, which shows that the cases above are silent because of the one
    // field each of them changes.
    EXPECT_TRUE(noticeOf(messageEvent({}), "me@localhost"));
    // No "delayed" at all reads as live.
    Json withoutDelayed = messageEvent({});
    withoutDelayed.erase("delayed");
    EXPECT_TRUE(noticeOf(withoutDelayed, "me@localhost"));
}

TEST(Notice, TheBodyLineByKindOfMessage) {
    // The media kind decides before the body does, so an image shows "Photo" and not its address.
    // A file without a name falls back to "File", and an empty text to "New message", so the line
    // is never blank.
    const std::vector<std::pair<Json, std::string>> cases{
        {{{"body", "hi there"}}, "hi there"},
        {{{"body", ""}}, "New message"},
        {{{"body", "[encrypted message]"}, {"undecryptable", true}}, "Encrypted message"},
        {{{"mediaKind", "image"}, {"body", "https://x/y.jpg"}}, "Photo"},
        {{{"mediaKind", "file"}, {"mediaName", "report.pdf"}}, "File: report.pdf"},
        {{{"mediaKind", "file"}}, "File"},
        {{{"mediaKind", "voice"}}, "Voice message"},
    };
    for (const auto& [fields, text] : cases) {
        const auto notice = noticeOf(messageEvent(fields), "me@localhost");
        // Stops before the notice is read if the event gave none.
        ASSERT_TRUE(notice) << fields.dump();
        EXPECT_EQ(notice->text, text) << fields.dump();
    }
}

TEST(NotificationContentOf, SenderAndTextOnlyWithPreviews) {
    // The title keeps the part of the address before the "@", and the "<" in the text comes out
    // escaped in the body.
    const IncomingNotice notice{"alice@localhost", "alice@localhost", "<3 you"};
    const auto one = notificationContent(notice, 1, true);
    EXPECT_EQ(one.title, "alice");
    EXPECT_EQ(one.body, "&lt;3 you");
    EXPECT_EQ(notificationContent(notice, 3, true).title, "alice (3 new messages)");
    // With previews off, neither the sender nor the text may appear; only the number of messages
    // still shows.
    const auto hidden = notificationContent(notice, 1, false);
    EXPECT_EQ(hidden.title, "Veltra");
    EXPECT_EQ(hidden.body, "New message");
    EXPECT_EQ(notificationContent(notice, 4, false).body, "4 new messages");
}

TEST(Bursts, OneNotificationPerChatReplacedAtMostOncePerSpacing) {
    using namespace std::chrono_literals;
    NotificationBursts bursts;
    // Well away from the clock's zero point, so a time that was never set cannot look like a
    // recent show.
    const auto start = NotificationBursts::Clock::time_point{} + 1h;
    const IncomingNotice alice{"alice@localhost", "alice@localhost", "one"};
    const IncomingNotice bob{"bob@localhost", "bob@localhost", "hey"};

    const auto first = bursts.arrived(alice, true, start);
    EXPECT_TRUE(first.showNow);
    EXPECT_EQ(first.content.body, "one");

    // Nine more within the spacing: one deferred show, at the end of the spacing.
    std::optional<NotificationBursts::Clock::time_point> deferred;
    for (int i = 2; i <= 10; ++i) {
        IncomingNotice next = alice;
        next.text = std::string("message ").append(std::to_string(i));
        // These arrive 100 to 500 ms after the first, so the loop relies on
        // NOTIFICATION_UPDATE_SPACING being longer than 500 ms.
        const auto step = bursts.arrived(next, true, start + std::chrono::milliseconds(50 * i));
        EXPECT_FALSE(step.showNow) << i;
        // Only one of the nine steps may ask for a timer. The later ones just update what that
        // timer will show.
        if (step.showAt) {
            EXPECT_FALSE(deferred) << "a second timer for one chat";
            deferred = step.showAt;
        }
    }
    ASSERT_TRUE(deferred);
    // Counted from the last show and not from the latest message, so a steady stream cannot keep
    // pushing the update back.
    EXPECT_EQ(*deferred, start + NOTIFICATION_UPDATE_SPACING);
    // The content is put together when the timer fires: one message shown plus nine waiting makes
    // 10, with the text of the newest.
    const auto due = bursts.due("alice@localhost", *deferred);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->title, "alice (10 new messages)");
    EXPECT_EQ(due->body, "message 10");
    EXPECT_FALSE(bursts.due("alice@localhost", *deferred)) << "nothing waits any more";

    // Another chat is its own notification.
    EXPECT_TRUE(bursts.arrived(bob, true, start + 100ms).showNow);

    // After the spacing, a message replaces at once; after the notification ended, one starts anew.
    EXPECT_TRUE(bursts.arrived(alice, true, *deferred + NOTIFICATION_UPDATE_SPACING).showNow);
    // Ending a chat's notification forgets both its count and its last show. The next message
    // comes 1 ms after that show, yet it is raised at once and its title has no count.
    bursts.ended("alice@localhost");
    EXPECT_FALSE(bursts.showing("alice@localhost"));
    const auto fresh = bursts.arrived(alice, true, *deferred + NOTIFICATION_UPDATE_SPACING + 1ms);
    EXPECT_TRUE(fresh.showNow);
    EXPECT_EQ(fresh.content.title, "alice");
}

}  // namespace
}  // namespace veltra::host
