/*
 * Turns media elements into MediaReference values and builds the same elements for sending.
 * Reading walks ELEMENTS for the first match, then fills in the attributes that kind uses and the
 * inline text. Each builder starts from mediaElement, adds its own attributes and ends in
 * attachSource, which chooses between URL and inline content.
 */
#include "client/messaging/wire/media_elements.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "client/messaging/wire/wire_values.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

namespace {

constexpr std::size_t MAX_DURATION_TEXT_BYTES = 32;
// Keeps the rounded value well inside what std::llround can return; a larger finite double could
// overflow its result.
constexpr double LONGEST_WRITTEN_DURATION_SECONDS = 1e12;

// Array order is the priority when a message holds several media elements.
constexpr std::array<std::pair<std::string_view, MediaKind>, 3> ELEMENTS{{
    {"audio", MediaKind::voice},
    {"image", MediaKind::image},
    {"file", MediaKind::file},
}};

std::optional<double> readDuration(const xmpp::Element& audio) {
    const std::string_view text = trimAsciiSpace(audio.attribute("duration"));
    if (text.empty() || text.size() > MAX_DURATION_TEXT_BYTES) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12.5" gives 12.5, while "12s" stops at the "s" and is
    // refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // std::from_chars also parses "inf" and "nan", so a successful parse does not yet mean a
    // usable number.
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value == 0 ? 0.0 : value;  // no "-0"
}

// What base64 text of that length holds at most, by its padding.
std::size_t decodedSize(std::string_view text) {
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // Rounds up to whole groups of four characters, three bytes each, then takes off the padding:
    // "TWE=" gives 4 / 4 * 3 - 1 = 2. Padded text has at least one group, so the subtraction
    // cannot go below zero.
    return (text.size() + 3) / 4 * 3 - padding;
}

void readInline(const xmpp::Element& element, MediaReference& reference) {
    const std::string_view text = trimAsciiSpace(element.text());
    // Both tests are needed. The longest text allowed is 5592408 characters, which without padding
    // decodes to 4194306 bytes, two over the 4 MiB limit; only the decoded size catches that.
    if (text.size() > MAX_INLINE_MEDIA_BYTES || decodedSize(text) > MAX_INLINE_FILE_BYTES) {
        reference.inlineTooLarge = true;
    } else if (!text.empty()) {
        reference.inlineBase64 = std::string(text);
    }
}

xmpp::Element mediaElement(std::string_view name, std::string_view mime) {
    xmpp::Element element(std::string(name), std::string(xmpp::ns::media));
    element.setAttribute("mime", std::string(mime));
    return element;
}

void attachSource(xmpp::Element& element, MediaSource source) {
    // A URL wins even when inline content is also filled in, so an element does not carry both.
    if (!source.uploadedUrl.empty()) {
        element.setAttribute("src", std::move(source.uploadedUrl));
    } else {
        element.setText(std::move(source.inlineBase64));
    }
}

}  // namespace

std::string_view mediaKindName(MediaKind kind) noexcept {
    switch (kind) {
        case MediaKind::voice:
            return "voice";
        case MediaKind::image:
            return "image";
        case MediaKind::file:
            return "file";
    }
    return "file";
}

std::optional<MediaReference> readMediaReference(const xmpp::Element& message) {
    for (const auto& [name, kind] : ELEMENTS) {
        const xmpp::Element* element = message.findChild(name, xmpp::ns::media);
        if (element == nullptr) continue;
        MediaReference reference;
        reference.kind = kind;
        reference.mime = boundedAttribute(*element, "mime", MAX_MEDIA_MIME_BYTES);
        reference.src = boundedAttribute(*element, "src", MAX_MEDIA_URL_BYTES);
        if (kind == MediaKind::voice) reference.durationSeconds = readDuration(*element);
        if (kind == MediaKind::file)
            reference.name = boundedAttribute(*element, "name", MAX_MEDIA_NAME_BYTES);
        // Runs whether or not `src` was found, so a reference may hold a URL and inline content
        // together.
        readInline(*element, reference);
        return reference;
    }
    return std::nullopt;
}

xmpp::Element buildVoiceElement(std::string_view mime, double durationSeconds, MediaSource source) {
    xmpp::Element audio = mediaElement("audio", mime);
    // The finite test comes first because NaN and infinity must end as 0 rather than reach
    // std::llround; 12.6 is written as "13", -3 as "0".
    const double written = std::isfinite(durationSeconds) && durationSeconds > 0
                               ? std::min(durationSeconds, LONGEST_WRITTEN_DURATION_SECONDS)
                               : 0.0;
    audio.setAttribute("duration", std::to_string(std::llround(written)));
    attachSource(audio, std::move(source));
    return audio;
}

xmpp::Element buildImageElement(std::string_view mime, MediaSource source) {
    xmpp::Element image = mediaElement("image", mime);
    attachSource(image, std::move(source));
    return image;
}

xmpp::Element buildFileElement(std::string_view mime, std::string_view name, MediaSource source) {
    xmpp::Element file = mediaElement("file", mime);
    file.setAttribute("name", std::string(name));
    attachSource(file, std::move(source));
    return file;
}

}  // namespace veltra::messaging
