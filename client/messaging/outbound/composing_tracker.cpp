/*
 * Keeps a flag and the time of the last keystroke, so that typed() and elapsed() return a state
 * only when the flag flips.
 */
#include "client/messaging/outbound/composing_tracker.hpp"

namespace veltra::messaging {

std::optional<ChatState> ComposingTracker::typed(TimePoint now) {
    // Refreshed mid-burst too: keystrokes at 0 and 1000 ms put the pause at 2500 ms.
    lastTyped_ = now;
    if (composing_) return std::nullopt;
    composing_ = true;
    return ChatState::composing;
}

std::optional<ChatState> ComposingTracker::elapsed(TimePoint now) {
    if (!composing_ || now - lastTyped_ < COMPOSING_PAUSE) return std::nullopt;
    composing_ = false;
    return ChatState::paused;
}

std::optional<ComposingTracker::TimePoint> ComposingTracker::pauseDue() const {
    if (!composing_) return std::nullopt;
    return lastTyped_ + COMPOSING_PAUSE;
}

}  // namespace veltra::messaging
