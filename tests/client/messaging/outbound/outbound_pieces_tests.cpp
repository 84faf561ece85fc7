// The pure pieces of sending: the payload rebuilt from a stored message (what a resend
// carries), the checks on the text, the per-peer send order, and the chat states the
// composer sends.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/e2e/signcrypt.hpp"
#include "client/messaging/outbound/composing_tracker.hpp"
#include "client/messaging/outbound/outbound_payload.hpp"
#include "client/messaging/outbound/send_order.hpp"
#include "client/messaging/service/inbound_stanza.hpp"

namespace veltra::messaging {
namespace {

using namespace std::chrono_literals;

// A minimal record of a message that failed to go out, the state from which a resend starts. Tests
// fill in the reply or media fields they need; the addresses match those readAsPeer() uses.
ChatMessage stored(std::string body) {
    ChatMessage message;
    message.id = "m1";
    message.originId = "o1";
    message.from = "me@localhost";
    message.to = "peer@localhost";
    message.body = std::move(body);
    message.status = DeliveryStatus::failed;
    return message;
}

// What the peer reads after the payload went through the encrypted envelope.
InboundStanza readAsPeer(const ChatMessage& message) {
    const std::string text =
        e2e::buildSigncrypt("peer@localhost", 1'700'000'000, buildMessagePayload(message));
    auto payload = e2e::readSigncrypt(text);
    EXPECT_TRUE(payload);
    xmpp::Element stanza("message", "jabber:client");
    stanza.setAttribute("type", "chat");
    stanza.setAttribute("from", "me@localhost/desk");
    stanza.setAttribute("to", "peer@localhost");
    stanza.setAttribute("id", message.id);
    // The elements from the envelope become children of the outer stanza, because the inbound
    // reader takes a single stanza with the content in it.
    for (const auto& element : payload->content) stanza.addChild(element);
    auto read = readInboundStanza(stanza, "peer@localhost");
    EXPECT_TRUE(read);
    return *read;
}

// Since a resend has nothing but the stored record to work from, a field lost between record and
// payload would be lost to the peer. The cases cover plain text, a reply and media by URL and
// inline.
TEST(OutboundPayload, IsRebuiltWhollyFromTheStoredRecord) {
    ChatMessage reply = stored("yes");
    reply.replyTo = "their-1";
    ChatMessage image = stored("");
    image.mediaKind = "image";
    image.mediaMime = "image/png";
    image.mediaUrl = "https://upload.example/a.png";
    ChatMessage file = stored("the report");
    file.mediaKind = "file";
    file.mediaMime = "application/pdf";
    file.mediaName = "report.pdf";
    file.mediaData = "JVBERi0=";
    ChatMessage voice = stored("");
    voice.mediaMime = "audio/ogg";  // no kind with media: a voice note
    voice.mediaDuration = 3.4;
    voice.mediaUrl = "https://upload.example/v.ogg";

    struct Case {
        const char* name;
        ChatMessage message;
        std::optional<std::string> body;
        std::optional<std::string> replyTo;
        std::optional<MediaKind> media;
    };
    // An empty stored body must come back as no body at all, not as an empty one, which is why the
    // image and the voice note expect nullopt.
    const std::vector<Case> cases = {
        {"text", stored("hello"), "hello", std::nullopt, std::nullopt},
        {"reply keeps its reference", reply, "yes", "their-1", std::nullopt},
        {"image by URL", image, std::nullopt, std::nullopt, MediaKind::image},
        {"file inline with a caption", file, "the report", std::nullopt, MediaKind::file},
        {"voice note", voice, std::nullopt, std::nullopt, MediaKind::voice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InboundStanza read = readAsPeer(c.message);
        EXPECT_EQ(read.body, c.body);
        // Reduces the optional reply to its optional id, so a missing reference and a wrong one
        // both fail in the same comparison.
        EXPECT_EQ(read.reply ? std::optional(read.reply->id) : std::nullopt, c.replyTo);
        EXPECT_EQ(read.media ? std::optional(read.media->kind) : std::nullopt, c.media);
        EXPECT_TRUE(read.receiptRequested);
        if (read.media) {
            EXPECT_EQ(read.media->mime, c.message.mediaMime);
            // Both sources are compared in every media case. For the inline file the stored URL is
            // empty, so the peer must read an empty src, and the other way round for media sent by
            // URL.
            EXPECT_EQ(read.media->src, c.message.mediaUrl);
            EXPECT_EQ(read.media->inlineBase64, c.message.mediaData);
        }
    }
}

TEST(OutboundPayload, CorrectionNamesTheCorrectedMessage) {
    auto payload = buildCorrectionPayload("m1", "fixed");
    // Exactly the new text and the reference, in this order; the fixed size also guards the
    // indexing below.
    ASSERT_EQ(payload.size(), 2U);
    EXPECT_EQ(payload[0].text(), "fixed");
    EXPECT_EQ(payload[1].name(), "replace");
    EXPECT_EQ(payload[1].attribute("id"), "m1");
}

TEST(OutboundPayload, TextChecks) {
    // The limit counts characters, not bytes: `longestWide` takes twice as many bytes as `longest`
    // and must still be accepted.
    const std::string longest(MAX_OUTGOING_BODY_CHARS, 'a');
    std::string longestWide;
    for (std::size_t i = 0; i < MAX_OUTGOING_BODY_CHARS; ++i)
        longestWide += "\xc3\xa9";  // é: 2 bytes, 1 character
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> problemMentions;
    };
    // Blanks, tabs and line breaks alone count as empty. "a\xc3" ends in a lead byte without its
    // continuation byte, and "\xc0\xaf" encodes in two bytes a character that fits in one; both
    // are invalid UTF-8.
    const std::vector<Case> cases = {
        {"ordinary", "hi", std::nullopt},
        {"empty", "", "empty"},
        {"only blanks", " \n\t ", "empty"},
        {"at the limit", longest, std::nullopt},
        {"at the limit in two-byte characters", longestWide, std::nullopt},
        {"one over", longest + "a", std::to_string(MAX_OUTGOING_BODY_CHARS)},
        {"broken UTF-8", "a\xc3", "UTF-8"},
        {"overlong encoding", "\xc0\xaf", "UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problem = outgoingBodyProblem(c.body);
        // Fatal, because the check below dereferences the expected fragment whenever a problem is
        // reported.
        ASSERT_EQ(problem.has_value(), c.problemMentions.has_value()) << problem.value_or("");
        if (problem) {
            EXPECT_NE(problem->find(*c.problemMentions), std::string::npos) << *problem;
        }
    }
}

// Reserving a ticket fixes an item's place, and completing it releases whatever is no longer held
// back by an earlier ticket.
TEST(SendOrder, ItemsLeaveInCreationOrderWhateverOrderTheyFinishIn) {
    struct Case {
        const char* name;
        std::vector<int> finishing;                 // indexes of the reserved items, as they finish
        std::vector<std::vector<int>> dueEachTime;  // what each completion releases
    };
    // In "last first", item 2 finishes and releases nothing, item 0 then leaves alone, and item 1
    // takes the waiting item 2 with it, giving {}, {0}, {1, 2}.
    const std::vector<Case> cases = {
        {"in order", {0, 1, 2}, {{0}, {1}, {2}}},
        {"reversed", {2, 1, 0}, {{}, {}, {0, 1, 2}}},
        {"middle first", {1, 0, 2}, {{}, {0, 1}, {2}}},
        {"last first", {2, 0, 1}, {{}, {0}, {1, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendOrder<int> order;
        std::vector<SendOrder<int>::Ticket> tickets;
        // All places are taken before anything finishes, so item i holds the ticket at index i and
        // the number alone identifies it.
        for (std::size_t i = 0; i < c.finishing.size(); ++i) tickets.push_back(order.reserve("peer"));
        for (std::size_t step = 0; step < c.finishing.size(); ++step) {
            const int item = c.finishing[step];
            EXPECT_EQ(order.complete("peer", tickets[static_cast<std::size_t>(item)], item),
                      c.dueEachTime[step])
                << "step " << step;
        }
        EXPECT_EQ(order.pending("peer"), 0U);
    }
}

TEST(SendOrder, PeersDoNotWaitForEachOtherAndTicketsCountOnce) {
    SendOrder<std::string> order;
    const auto slowToA = order.reserve("a");
    const auto toB = order.reserve("b");
    // Leaves at once although the ticket for "a" was reserved earlier and is still open.
    EXPECT_EQ(order.complete("b", toB, "b1"), std::vector<std::string>{"b1"});
    EXPECT_TRUE(order.complete("b", toB, "again").empty());
    // A ticket used with the wrong peer releases nothing and is not used up: "a" still has one
    // item pending, and the same ticket works for it afterwards.
    EXPECT_TRUE(order.complete("b", slowToA, "wrong peer").empty());
    EXPECT_EQ(order.pending("a"), 1U);
    EXPECT_EQ(order.complete("a", slowToA, "a1"), std::vector<std::string>{"a1"});
}

TEST(ComposingTracker, SendsStatesOnTransitionsOnly) {
    enum class Step { type, tick, send };
    // One step at a time counted from the start of the case, with the state the tracker must
    // return for it, or nullopt for silence.
    struct Event {
        Step step;
        std::chrono::milliseconds at;
        std::optional<ChatState> sends;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    using enum Step;
    const auto composing = std::optional(ChatState::composing);
    const auto paused = std::optional(ChatState::paused);
    // A pause is reported from 1500 ms after the last keystroke: nothing at 1499, paused at 1500.
    // With keystrokes at 0 and 1000 ms, the tick at 1500 comes just 500 ms after the last one and
    // stays silent, while the tick at 2500 reports the pause.
    const std::vector<Case> cases = {
        {"one composing for a burst",
         {{type, 0ms, composing}, {type, 200ms, std::nullopt}, {type, 1400ms, std::nullopt}}},
        {"paused after the pause, once",
         {{type, 0ms, composing},
          {tick, 1499ms, std::nullopt},
          {tick, 1500ms, paused},
          {tick, 4000ms, std::nullopt}}},
        {"the pause runs from the last keystroke",
         {{type, 0ms, composing},
          {type, 1000ms, std::nullopt},
          {tick, 1500ms, std::nullopt},
          {tick, 2500ms, paused}}},
        {"typing again after a pause is a new burst",
         {{type, 0ms, composing}, {tick, 1500ms, paused}, {type, 1600ms, composing}}},
        {"nothing after a send",
         {{type, 0ms, composing}, {send, 100ms, std::nullopt}, {tick, 5000ms, std::nullopt}}},
        {"typing after a send composes again",
         {{type, 0ms, composing}, {send, 100ms, std::nullopt}, {type, 200ms, composing}}},
    };
    // Starts an hour past the clock's zero point, so no keystroke falls on the value of a default
    // time_point. The times are computed, so the test does not sleep.
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComposingTracker tracker;
        for (const auto& event : c.events) {
            const auto now = start + event.at;
            std::optional<ChatState> sent;
            if (event.step == type) sent = tracker.typed(now);
            if (event.step == tick) sent = tracker.elapsed(now);
            // sent() yields no state to compare, so `sent` stays empty and the expectation for
            // this step is nullopt.
            if (event.step == send) tracker.sent();
            EXPECT_EQ(sent, event.sends) << "at " << event.at.count() << " ms";
        }
    }
    ComposingTracker idle;
    // No deadline exists before the first keystroke; typing sets it to that moment plus
    // COMPOSING_PAUSE, which tells a caller when to ask elapsed() next.
    EXPECT_FALSE(idle.pauseDue());
    idle.typed(start);
    EXPECT_EQ(idle.pauseDue(), start + COMPOSING_PAUSE);
}

}  // namespace
}  // namespace veltra::messaging
