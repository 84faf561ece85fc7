/*
 * Checks the text the user wants to send and builds the XML elements that carry it. The two
 * builders work from their arguments alone and do not call outgoingBodyProblem(), so they accept
 * text it would turn down. A message may consist of media or a reply without text, while a
 * correction always has a body.
 */
#include "client/messaging/outbound/outbound_payload.hpp"

#include "client/messaging/wire/corrections.hpp"
#include "client/messaging/wire/media_elements.hpp"
#include "client/messaging/wire/replies.hpp"
#include "common/error.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

namespace {

xmpp::Element bodyElement(std::string_view text) {
    xmpp::Element body("body", std::string(xmpp::ns::client));
    body.setText(std::string(text));
    return body;
}

// Code points, or nullopt when the text is not well-formed UTF-8.
std::optional<std::size_t> countCodePoints(std::string_view text) {
    // Goes up once per sequence while index moves by its bytes: "é" (C3 A9) adds 1 to the count
    // and 2 to the index.
    std::size_t count = 0;
    for (std::size_t index = 0; index < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {
            // Leads 0xC0 and 0xC1 are left out, as they could only spell ASCII in two bytes.
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
        } else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) {
            // A lead above 0xF4 would encode values beyond U+10FFFF.
            length = 4;
        } else {
            return std::nullopt;
        }
        // Must come before the loop below, which would otherwise read past the end of a text cut
        // off inside a character.
        if (index + length > text.size()) return std::nullopt;
        for (std::size_t next = 1; next < length; ++next) {
            if ((static_cast<unsigned char>(text[index + next]) & 0xC0) != 0x80) return std::nullopt;
        }
        index += length;
    }
    return count;
}

std::optional<xmpp::Element> mediaElementOf(const ChatMessage& message) {
    if (!message.hasMedia()) return std::nullopt;
    MediaSource source;
    // An uploaded address wins over inline data when the record holds both.
    if (message.mediaUrl) {
        source.uploadedUrl = *message.mediaUrl;
    } else if (message.mediaData) {
        source.inlineBase64 = *message.mediaData;
    } else {
        // Thrown out of buildMessagePayload(), so no payload is produced that silently lacks its
        // media.
        throw Error("MediaError", "the media's bytes were not read");
    }
    const std::string mime = message.mediaMime.value_or("application/octet-stream");
    const std::string kind = message.mediaKind.value_or("voice");
    if (kind == "image") return buildImageElement(mime, std::move(source));
    if (kind == "file") return buildFileElement(mime, message.mediaName.value_or("file"), std::move(source));
    // Voice is also the fallback for a missing or unknown kind.
    return buildVoiceElement(mime, message.mediaDuration.value_or(0.0), std::move(source));
}

}  // namespace

std::optional<std::string> outgoingBodyProblem(std::string_view body) {
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return "The message is empty.";
    const auto length = countCodePoints(body);
    if (!length) return "The message is not valid UTF-8 text.";
    // Exactly 10000 characters pass and 10001 do not; 10000 times "é" passes although it takes
    // 20000 bytes.
    if (*length > MAX_OUTGOING_BODY_CHARS) {
        return "The message is too long: at most " + std::to_string(MAX_OUTGOING_BODY_CHARS) +
               " characters can be sent.";
    }
    return std::nullopt;
}

std::vector<xmpp::Element> buildMessagePayload(const ChatMessage& message) {
    std::vector<xmpp::Element> payload;
    if (!message.body.empty()) payload.push_back(bodyElement(message.body));
    if (message.replyTo) payload.push_back(buildReply(*message.replyTo));
    if (auto media = mediaElementOf(message)) payload.push_back(std::move(*media));
    return payload;
}

std::vector<xmpp::Element> buildCorrectionPayload(std::string_view correctedId, std::string_view body) {
    std::vector<xmpp::Element> payload;
    payload.push_back(bodyElement(body));
    payload.push_back(buildCorrection(correctedId));
    return payload;
}

}  // namespace veltra::messaging
