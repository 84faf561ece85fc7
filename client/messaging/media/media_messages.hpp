#pragma once
// What sending and reading media takes and gives (MessagingService::sendMedia,
// sendVoiceMessage, mediaLimits, mediaBytes), and the size rule of sending. The bytes of a
// file are held once: moved in, shared out, never copied on the way.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/messaging/wire/media_rules.hpp"

namespace veltra::messaging {

using MediaBuffer = std::vector<unsigned char>;

// A picture or file the user sends.
struct MediaFile {
    MediaBuffer bytes;
    std::string mime;                 // empty or not valid: application/octet-stream
    std::optional<std::string> name;  // absent or blank: "file-" + a fresh UUID
    std::string caption;              // the body when not blank (trimmed); kept as is in a note to self
};

// What the service takes now.
struct MediaLimits {
    bool uploadAvailable = false;                 // the upload service answered
    std::optional<std::uint64_t> uploadMaxBytes;  // its advertised maximum; absent: none advertised
    std::string uploadProblem;                    // why no upload is possible, when it is not
    std::uint64_t inlineMaxBytes = MAX_INLINE_FILE_BYTES;
};

// Why a file of `size` bytes cannot be sent to a peer under these limits, as a sentence for
// the user; nullopt when it can go (uploaded, or inline when the upload is not possible).
std::optional<std::string> sendSizeProblem(std::uint64_t size, const MediaLimits& limits);
// Whether the upload may be tried for that size.
bool fitsUpload(std::uint64_t size, const MediaLimits& limits);

// A message's media, for the page or a file.
struct MediaBytes {
    std::shared_ptr<const MediaBuffer> bytes;
    std::string mime;     // validated (see validateMediaType)
    bool active = false;  // offer only as a file to save
};

}  // namespace veltra::messaging
