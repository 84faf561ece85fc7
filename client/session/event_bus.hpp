#pragma once
// The client core's event bus: `on` subscribes a callback to one event name and
// returns the function that removes it; `emit` calls that event's callbacks
// synchronously, in subscription order, on the core's thread.
//
// Payload: a JSON value, which is what the page receives ("status" carries the
// status string, "connected" {"jid": ...}, "error" {"name", "condition",
// "text"}). Events whose records the native side wants without a JSON round
// trip (conversations, messages) also carry them in `native`, an immutable
// shared record whose type is fixed per event name by the part that emits it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltra::session {

// Copies share one immutable JSON value, so an event fanned out to several
// subscribers (and threads) is never deep-copied. A payload made with
// `rendered` builds its JSON on first read, by whichever reader comes first:
// subscribers that only need the native record never pay for it.
class EventPayload {
public:
    EventPayload() = default;
    EventPayload(nlohmann::json json,
                 std::shared_ptr<const void> record = nullptr);  // NOLINT: implicit by design
    // `render` must only read immutable data: it may run on any reader's thread.
    static EventPayload rendered(std::function<nlohmann::json()> render, std::shared_ptr<const void> record);

    const nlohmann::json& value() const;
    const std::shared_ptr<const void>& native() const noexcept { return native_; }

private:
    struct Json;
    std::shared_ptr<Json> json_;
    std::shared_ptr<const void> native_;
};

class EventBus {
public:
    using Callback = std::function<void(const EventPayload&)>;
    using AnyCallback = std::function<void(const std::string& name, const EventPayload&)>;
    using Unsubscribe = std::function<void()>;

    EventBus();

    // Each call is one subscription (a std::function has no identity to
    // compare). The returned function removes it; a second call does nothing,
    // and it stays safe to call after the bus is gone.
    Unsubscribe on(const std::string& name, Callback callback);
    // Every event, after that event's own subscribers (bridges to other threads).
    Unsubscribe onAny(AnyCallback callback);

    // A callback removed during an emit is not called by it; one added during
    // an emit is first called by the next.
    void emit(const std::string& name, const EventPayload& payload = {}) const;

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<AnyCallback> callback;
    };
    struct State {
        std::map<std::string, std::vector<Entry>> byName;
        std::vector<Entry> any;
        std::uint64_t lastId = 0;
    };
    static bool contains(const std::vector<Entry>& entries, std::uint64_t id);
    Unsubscribe add(const std::string* name, AnyCallback callback);

    std::shared_ptr<State> state_;
};

}  // namespace veltra::session
