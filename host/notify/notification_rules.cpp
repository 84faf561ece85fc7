/*
 * Holds the decisions behind notifications, apart from the desktop and the timers: which events
 * deserve one, what it says and when it may change. An event becomes a notice, arrived() adds the
 * notice to its chat's burst, and the resulting step tells the caller to show now, to come back at
 * a given time for due(), or to do nothing. The current time is passed in by the caller. Text from
 * messages goes through one cleaning routine, which works on code points and puts out well-formed
 * UTF-8.
 */
#include "host/notify/notification_rules.hpp"

#include <cstdlib>
#include <limits>

#include "client/messaging/model/chat_message.hpp"

namespace veltra::host {

namespace {

// A record that is no object, a missing member and a member of another type all give the fallback,
// so a damaged record cannot throw here.
bool flag(const nlohmann::json& record, const char* name, bool fallback) {
    if (!record.is_object()) return fallback;
    const auto found = record.find(name);
    return found != record.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

std::string stringField(const nlohmann::json& record, const char* name) {
    const auto found = record.find(name);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The next code point of UTF-8 text; U+FFFD for a malformed sequence (one byte consumed).
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    // The caller guarantees that at is inside the text. The unsigned type matters, as a plain char
    // may be negative and would spoil the comparisons.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // The lead byte gives the length and the first bits; minimum is the smallest value that needs
    // this length. E2 82 AC starts with 2, then becomes 0x82 and finally 0x20AC.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++at;
        return 0xFFFD;
    }
    // A sequence cut off by the end gives one U+FFFD per byte: after E2 is consumed, a lone 82 is
    // no lead byte and fails by itself.
    if (at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, such as C0 80 with value 0 below the minimum 0x80, as well as
    // surrogates and values beyond Unicode's end.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return 0xFFFD;
    }
    at += length;
    return value;
}

// Expects a valid code point, as nextCodePoint returns. 0x20AC takes the three-byte branch and
// comes out as E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string localPart(std::string_view jid) {
    // A JID without "@" is returned whole, so a bare domain still gives a title.
    const auto at = jid.find('@');
    return std::string(at == std::string_view::npos ? jid : jid.substr(0, at));
}

std::string messagesText(int count) {
    return count == 1 ? std::string("New message") : std::to_string(count).append(" new messages");
}

}  // namespace

NotificationSettings NotificationSettings::fromJson(const nlohmann::json& record) {
    // Starts from the struct's own defaults, and each is kept where the record has no usable
    // boolean.
    NotificationSettings settings;
    settings.granted = flag(record, "notifGranted", settings.granted);
    settings.badgeEnabled = flag(record, "badgeEnabled", settings.badgeEnabled);
    settings.onboarded = flag(record, "onboarded", settings.onboarded);
    settings.previews = flag(record, "previews", settings.previews);
    return settings;
}

std::optional<std::uint32_t> parseNotificationId(std::string_view text) {
    // One leading plus sign is accepted: "+42" gives 42, while "+" alone and "-1" give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after every digit, so the 64-bit value never comes near overflowing. 4294967295
        // passes and 4294967296 is refused.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t messageIdHash(std::string_view utf8) {
    std::uint32_t h = 0;  // unsigned arithmetic wraps exactly like 32-bit two's complement
    // Each UTF-16 unit is added to 31 times the hash so far: "ab" gives 97 * 31 + 98 = 3105.
    const auto add = [&h](std::uint32_t unit) { h = h * 31U + unit; };
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t c = nextCodePoint(utf8, at);
        // Characters beyond 0xFFFF count as two units, a surrogate pair, as in UTF-16 strings.
        // U+1F600 adds 0xD83D and then 0xDE00.
        if (c >= 0x10000) {
            add(0xD800 + ((c - 0x10000) >> 10));
            add(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            add(c);
        }
    }
    // Widened to 64 bits because the smallest 32-bit value has no positive counterpart there.
    // 0xFFFFFFFF is read as -1 and gives 1; 0x80000000 gives 2147483648, which the mask turns into
    // 0.
    const std::int64_t signedValue = static_cast<std::int32_t>(h);
    return static_cast<std::uint32_t>(std::llabs(signedValue)) & 0x7FFFFFFFU;
}

namespace {

std::string cleanText(std::string_view text, bool body) {
    std::string out;
    out.reserve(text.size());
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        // The limit counts code points read, not bytes written, so "&amp;" costs one. The test
        // runs only while text is left, so a text of exactly the limit gets no ellipsis.
        if (characters == NOTIFICATION_TEXT_LIMIT) {
            out += "\u2026";
            break;
        }
        char32_t c = nextCodePoint(text, at);
        ++characters;
        // Notification servers may read markup in the body, so its special characters are escaped;
        // a title is passed on without escaping.
        if (body && c == '&') {
            out += "&amp;";
        } else if (body && c == '<') {
            out += "&lt;";
        } else if (body && c == '>') {
            out += "&gt;";
        } else if (body && c == '\n') {
            // Line breaks survive only in a body. In a title they fall to the next branch and
            // become a space, like other control characters; a NUL among them would otherwise cut
            // the text short at c_str().
            out.push_back('\n');
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            out.push_back(' ');
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

}  // namespace

std::string plainNotificationText(std::string_view text) {
    return cleanText(text, true);
}

std::string notificationTitleText(std::string_view text) {
    return cleanText(text, false);
}

std::optional<IncomingNotice> noticeOf(const nlohmann::json& messageEvent, std::string_view ownBareJid) {
    if (!messageEvent.is_object()) return std::nullopt;
    // A missing "fresh" counts as false and a missing "delayed" too, so an event has to say that
    // it is fresh to be shown.
    if (!flag(messageEvent, "fresh", false) || flag(messageEvent, "delayed", false)) return std::nullopt;
    IncomingNotice notice;
    notice.sender = stringField(messageEvent, "from");
    notice.conversation = stringField(messageEvent, "conversation");
    if (notice.sender.empty() || notice.conversation.empty()) return std::nullopt;
    // With no own JID known yet this check is skipped.
    if (!ownBareJid.empty() && notice.sender == ownBareJid) return std::nullopt;

    const std::string mediaKind = stringField(messageEvent, "mediaKind");
    const std::string body = stringField(messageEvent, "body");
    // Media goes before the body, so the body text of a media message is not shown. Kinds other
    // than image and file read as a voice message.
    if (!mediaKind.empty()) {
        const std::string name = stringField(messageEvent, "mediaName");
        if (mediaKind == "image") {
            notice.text = "Photo";
        } else if (mediaKind == "file") {
            notice.text = name.empty() ? std::string("File") : std::string("File: ").append(name);
        } else {
            notice.text = "Voice message";
        }
    } else if (body == messaging::UNDECRYPTABLE_BODY) {
        notice.text = "Encrypted message";
    } else {
        notice.text = body.empty() ? std::string("New message") : body;
    }
    return notice;
}

NotificationContent notificationContent(const IncomingNotice& latest, int count, bool previews) {
    // The reply field's hint names the sender only where the notification itself does.
    if (!previews) return {"Veltra", messagesText(count), true, "Reply"};
    // One message from a@b is titled "a", three are titled "a (3 new messages)"; the text is that
    // of the latest message alone.
    std::string title = localPart(latest.sender);
    std::string placeholder = "Reply to " + title;
    if (count > 1) title.append(" (").append(std::to_string(count)).append(" new messages)");
    return {notificationTitleText(title), plainNotificationText(latest.text), true,
            notificationTitleText(placeholder)};
}

NotificationBursts::Step NotificationBursts::arrived(const IncomingNotice& notice, bool previews,
                                                     Clock::time_point now) {
    // The entry outlives single messages, so the count grows over the whole burst until the chat
    // is ended.
    auto [found, isNew] = chats_.try_emplace(notice.conversation);
    Chat& chat = found->second;
    ++chat.count;
    chat.latest = notice;
    chat.previews = previews;
    Step step;
    step.content = notificationContent(chat.latest, chat.count, chat.previews);
    // A new chat is shown at once, and isNew is tested first because its shownAt means nothing
    // yet. Later messages are shown at once only if the spacing has passed and no update is
    // waiting.
    if (isNew || (!chat.waiting && now - chat.shownAt >= NOTIFICATION_UPDATE_SPACING)) {
        chat.shownAt = now;
        chat.waiting = false;
        step.showNow = true;
    } else if (!chat.waiting) {
        chat.waiting = true;
        // Counted from the last showing, not from now: shown at 10 s with a message at 10.5 s, the
        // update is due at 10 s plus the spacing. Further messages until then only change count
        // and latest.
        step.showAt = chat.shownAt + NOTIFICATION_UPDATE_SPACING;
    }
    return step;
}

std::vector<std::string> NotificationBursts::showingConversations() const {
    std::vector<std::string> conversations;
    conversations.reserve(chats_.size());
    // Chats with a waiting update are included; they have been shown before, since a chat's first
    // message asks for showing at once.
    for (const auto& [conversation, chat] : chats_) conversations.push_back(conversation);
    return conversations;
}

std::optional<NotificationContent> NotificationBursts::due(const std::string& conversation,
                                                           Clock::time_point now) {
    const auto found = chats_.find(conversation);
    // A timer that comes too late, for a chat already ended or with nothing waiting, gets no
    // content and so shows nothing.
    if (found == chats_.end() || !found->second.waiting) return std::nullopt;
    Chat& chat = found->second;
    chat.waiting = false;
    // The spacing starts again from this showing, while the count goes on.
    chat.shownAt = now;
    return notificationContent(chat.latest, chat.count, chat.previews);
}

}  // namespace veltra::host
