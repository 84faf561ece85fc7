#pragma once
// Media handles: what the page puts in an <img> or <audio> to load a message's media through the
// host's URI scheme. A handle names one message (its conversation and id) and carries an HMAC
// under a key made fresh for each run, so the page cannot make one up, turn one message's handle
// into another's, or keep one past the run. A handle names no file or path; what it names is
// looked up in the conversation model like any other request from the page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::messaging {

inline constexpr std::string_view MEDIA_SCHEME = "veltra-media";

struct MediaHandleTarget {
    std::string conversation;  // the conversation key (a bare JID)
    std::string messageId;

    bool operator==(const MediaHandleTarget&) const = default;
};

class MediaHandles {
public:
    // A fresh key from the system's secure random source.
    MediaHandles();
    explicit MediaHandles(std::vector<unsigned char> key);

    // "veltra-media:<hex of the reference>.<hex of its HMAC>".
    std::string uriFor(const MediaHandleTarget& reference) const;
    // The reference a URI names, or nullopt: another scheme, a malformed handle, a wrong or
    // missing MAC, anything path-like.
    std::optional<MediaHandleTarget> resolve(std::string_view uri) const;

private:
    std::string macOf(std::string_view reference) const;

    std::vector<unsigned char> key_;
};

// The handles of this run, shared by the JSON for the page and the host's scheme handler.
const MediaHandles& runMediaHandles();

}  // namespace veltra::messaging
