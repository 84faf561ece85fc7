#pragma once
// What goes inside the encrypted envelope of one of the user's messages. The payload is
// rebuilt from the stored record alone, so a resend carries exactly what the first attempt
// did (reply reference and media included). Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/messaging/model/chat_message.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {

// The longest text the user may send, in characters (Unicode code points).
inline constexpr std::size_t MAX_OUTGOING_BODY_CHARS = 10000;

// Why this text cannot be sent (empty, only blanks, too long, not UTF-8), as a sentence
// for the user; nullopt when it can.
std::optional<std::string> outgoingBodyProblem(std::string_view body);

// [body when not empty, reply when answering, the media element when it has media].
std::vector<xmpp::Element> buildMessagePayload(const ChatMessage& message);

// [body with the new text, replace naming the corrected message's id].
std::vector<xmpp::Element> buildCorrectionPayload(std::string_view correctedId, std::string_view body);

}  // namespace veltra::messaging
