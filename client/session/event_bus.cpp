/*
 * Delivers named events to callbacks and carries payloads whose JSON may be built late. Both kinds
 * of subscription go through add, which files an entry under its name or in the catch-all list,
 * and emit walks copies of those lists while checking the live ones. The bus state has no lock, so
 * its calls belong on one thread, whereas a payload may be read from several because call_once
 * guards its rendering.
 */
#include "client/session/event_bus.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

namespace veltra::session {

struct EventPayload::Json {
    std::once_flag once;
    std::function<nlohmann::json()> render;
    nlohmann::json value;
};

EventPayload::EventPayload(nlohmann::json json, std::shared_ptr<const void> record)
    : json_(std::make_shared<Json>()), native_(std::move(record)) {
    json_->value = std::move(json);
    // Uses up the flag, so value() returns the given JSON and does not call the empty `render`.
    std::call_once(json_->once, [] {});
}

EventPayload EventPayload::rendered(std::function<nlohmann::json()> render,
                                    std::shared_ptr<const void> record) {
    EventPayload payload;
    payload.json_ = std::make_shared<Json>();
    payload.json_->render = std::move(render);
    payload.native_ = std::move(record);
    return payload;
}

const nlohmann::json& EventPayload::value() const {
    static const nlohmann::json none;
    if (!json_) return none;
    // If `render` throws, the flag stays unset and the next reader tries again. Clearing it after
    // success frees whatever it captured.
    std::call_once(json_->once, [this] {
        json_->value = json_->render();
        json_->render = nullptr;
    });
    return json_->value;
}

EventBus::EventBus() : state_(std::make_shared<State>()) {}

bool EventBus::contains(const std::vector<Entry>& entries, std::uint64_t id) {
    return std::any_of(entries.begin(), entries.end(), [id](const Entry& entry) { return entry.id == id; });
}

EventBus::Unsubscribe EventBus::add(const std::string* name, AnyCallback callback) {
    const auto id = ++state_->lastId;
    Entry entry{id, std::make_shared<AnyCallback>(std::move(callback))};
    std::optional<std::string> key;
    if (name != nullptr) {
        key = *name;
        state_->byName[*name].push_back(std::move(entry));
    } else {
        state_->any.push_back(std::move(entry));
    }
    // A weak reference lets the returned function outlive the bus without keeping its state alive.
    // The name is copied into `key` because the pointer is valid only during this call.
    std::weak_ptr<State> weak = state_;
    return [weak, key, id] {
        auto state = weak.lock();
        if (!state) return;
        if (!key) {
            std::erase_if(state->any, [id](const Entry& e) { return e.id == id; });
            return;
        }
        auto found = state->byName.find(*key);
        if (found == state->byName.end()) return;
        std::erase_if(found->second, [id](const Entry& e) { return e.id == id; });
        if (found->second.empty()) state->byName.erase(found);
    };
}

EventBus::Unsubscribe EventBus::on(const std::string& name, Callback callback) {
    return add(&name, [callback = std::move(callback)](const std::string&, const EventPayload& payload) {
        callback(payload);
    });
}

EventBus::Unsubscribe EventBus::onAny(AnyCallback callback) {
    return add(nullptr, std::move(callback));
}

void EventBus::emit(const std::string& name, const EventPayload& payload) const {
    auto state = state_;  // a callback may drop the bus's owner
    std::vector<Entry> snapshot;
    if (auto found = state->byName.find(name); found != state->byName.end()) snapshot = found->second;
    for (const auto& entry : snapshot) {
        // Looked up afresh each time, since a callback may have erased the whole list. With
        // subscribers 1, 2 and 3, if 1 removes 2, then 2 is skipped and 3 still runs. The
        // snapshot's shared_ptr keeps a callback alive while it removes itself.
        auto current = state->byName.find(name);
        if (current == state->byName.end() || !contains(current->second, entry.id)) continue;
        (*entry.callback)(name, payload);
    }
    auto anySnapshot = state->any;
    for (const auto& entry : anySnapshot) {
        if (contains(state->any, entry.id)) (*entry.callback)(name, payload);
    }
}

}  // namespace veltra::session
