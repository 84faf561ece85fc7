/*
 * Decides whether a file of a given size can be sent, by upload or inside a message, and words the
 * refusal for the user when neither works.
 */
#include "client/messaging/media/media_messages.hpp"

namespace veltra::messaging {

bool fitsUpload(std::uint64_t size, const MediaLimits& limits) {
    return limits.uploadAvailable && (!limits.uploadMaxBytes || size <= *limits.uploadMaxBytes);
}

std::optional<std::string> sendSizeProblem(std::uint64_t size, const MediaLimits& limits) {
    // Either way is enough: a file over the upload maximum still goes if it fits inline.
    if (fitsUpload(size, limits) || size <= limits.inlineMaxBytes) return std::nullopt;
    std::string text = "The file is too large to send (";
    text.append(describeSize(size)).append("): ");
    if (limits.uploadAvailable && limits.uploadMaxBytes) {
        // Both limits were exceeded to get here, so the larger one is the true maximum: with 5 MB
        // for uploads and 8 MB inline, 8 MB is named.
        const std::uint64_t largest = std::max(*limits.uploadMaxBytes, limits.inlineMaxBytes);
        text.append("at most ").append(describeSize(largest)).append(" can be sent.");
    } else {
        text.append("the upload service is not available");
        if (!limits.uploadProblem.empty()) text.append(" (").append(limits.uploadProblem).append(")");
        text.append(", and at most ").append(describeSize(limits.inlineMaxBytes));
        text.append(" can travel inside a message.");
    }
    return text;
}

}  // namespace veltra::messaging
