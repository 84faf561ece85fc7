#pragma once
// A minimal single-threaded event: subscribers are called synchronously, in
// subscription order. A subscriber may unsubscribe (itself or others) while
// the event is being emitted.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace veltra::xmpp {

template <typename... Args>
class Signal {
public:
    using Callback = std::function<void(Args...)>;

    // Returns a function that removes the subscription; calling it twice does nothing.
    std::function<void()> subscribe(Callback callback) {
        auto id = ++lastId_;
        entries_->push_back(Entry{id, std::make_shared<Callback>(std::move(callback))});
        std::weak_ptr<std::vector<Entry>> weak = entries_;
        return [weak, id] {
            if (auto entries = weak.lock()) {
                std::erase_if(*entries, [id](const Entry& entry) { return entry.id == id; });
            }
        };
    }

    void emit(Args... args) const {
        auto snapshot = *entries_;
        for (const auto& entry : snapshot) {
            bool stillSubscribed = false;
            for (const auto& current : *entries_) stillSubscribed = stillSubscribed || current.id == entry.id;
            if (stillSubscribed) (*entry.callback)(args...);
        }
    }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Callback> callback;
    };
    std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
    std::uint64_t lastId_ = 0;
};

}  // namespace veltra::xmpp
