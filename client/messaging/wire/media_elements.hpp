#pragma once
// Media elements ("veltra:media"): the voice note, image or file a message refers to,
// either by the URL it was uploaded to or with its bytes inline as base64, and the
// elements this client sends.
//
// Bounds on what is read (a longer value reads as absent): mime 255 bytes, src 8 KiB,
// file name 1 KiB, inline content the base64 of MAX_INLINE_FILE_BYTES (what this client
// sends inline; a larger one is marked too large), a duration's text 32 bytes. URLs are kept as text; whether
// one may be fetched is decided where it is fetched.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/messaging/wire/media_rules.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {

inline constexpr std::size_t MAX_MEDIA_MIME_BYTES = 255;
inline constexpr std::size_t MAX_MEDIA_URL_BYTES = 8 * 1024;
inline constexpr std::size_t MAX_MEDIA_NAME_BYTES = 1024;
inline constexpr std::size_t MAX_INLINE_MEDIA_BYTES = (MAX_INLINE_FILE_BYTES + 2) / 3 * 4;

enum class MediaKind { voice, image, file };

// "voice", "image", "file".
std::string_view mediaKindName(MediaKind kind) noexcept;

struct MediaReference {
    MediaKind kind = MediaKind::voice;
    std::optional<std::string> mime;
    std::optional<std::string> src;           // the upload's download URL
    std::optional<double> durationSeconds;    // voice only: a finite, non-negative number
    std::optional<std::string> name;          // file only
    std::optional<std::string> inlineBase64;  // the element's text, trimmed; nullopt when empty
    bool inlineTooLarge = false;              // it had more than MAX_INLINE_MEDIA_BYTES (not kept)

    bool operator==(const MediaReference&) const = default;
};

// The first of `audio` (a voice note), `image`, `file` in "veltra:media" the message holds,
// in that order; nullopt when it holds none. Missing, empty, oversized or malformed
// attributes read as absent; the element still counts.
std::optional<MediaReference> readMediaReference(const xmpp::Element& message);

// Where a sent element's bytes are.
struct MediaSource {
    std::string uploadedUrl{};   // the download URL; empty when the upload failed
    std::string inlineBase64{};  // the content, carried only when there is no URL
};

// <audio xmlns="veltra:media" mime="..." duration="12" src="..."/>, or with the base64 as
// text instead of `src`. The duration is written in whole seconds, rounded; a negative or
// non-finite one as 0.
xmpp::Element buildVoiceElement(std::string_view mime, double durationSeconds, MediaSource source);

// <image xmlns="veltra:media" mime="..." src="..."/>, or with the base64 as text.
xmpp::Element buildImageElement(std::string_view mime, MediaSource source);

// <file xmlns="veltra:media" mime="..." name="..." src="..."/>, or with the base64 as text.
xmpp::Element buildFileElement(std::string_view mime, std::string_view name, MediaSource source);

}  // namespace veltra::messaging
