#pragma once
// ComposingTracker: the chat states the user's typing sends to one peer, on transitions
// only — one "composing" when a burst of typing starts, one "paused" once the typing has
// stopped for COMPOSING_PAUSE, and nothing after a send (the message itself ends the
// burst). Pure: the caller brings the time and runs the timer.

#include <chrono>
#include <optional>

#include "client/messaging/wire/chat_states.hpp"

namespace veltra::messaging {

inline constexpr std::chrono::milliseconds COMPOSING_PAUSE{1500};

class ComposingTracker {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The user typed: "composing" when this starts a burst, else nothing.
    std::optional<ChatState> typed(TimePoint now);
    // Time has passed: "paused" once the pause has run since the burst's last keystroke.
    std::optional<ChatState> elapsed(TimePoint now);
    // When elapsed() has something to say; nullopt outside a burst.
    std::optional<TimePoint> pauseDue() const;
    // A message went out: the burst ends without a state.
    void sent() { composing_ = false; }

private:
    bool composing_ = false;
    TimePoint lastTyped_{};
};

}  // namespace veltra::messaging
