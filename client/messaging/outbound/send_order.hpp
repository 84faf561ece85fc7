#pragma once
// SendOrder: what the user writes to one peer leaves in the order it was written, although
// the envelopes are built side by side and finish in any order. Each item takes a place
// when it is created; when its envelope is done (or has failed) it is handed in, and what
// has become ready — that item and the later ones that were waiting for it — comes back in
// creation order. Pure; one instance per service, on its thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace veltra::messaging {

template <typename Item>
class SendOrder {
public:
    using Ticket = std::uint64_t;

    Ticket reserve(const std::string& peer) {
        const Ticket ticket = ++lastTicket_;
        queues_[peer].emplace(ticket, std::nullopt);
        return ticket;
    }

    // Hands in the finished item of `ticket`; returns the items now due, oldest first. An
    // unknown ticket (already handed in) gives nothing back.
    std::vector<Item> complete(const std::string& peer, Ticket ticket, Item item) {
        std::vector<Item> due;
        const auto queue = queues_.find(peer);
        if (queue == queues_.end()) return due;
        auto& slots = queue->second;
        const auto slot = slots.find(ticket);
        if (slot == slots.end() || slot->second) return due;
        slot->second = std::move(item);
        while (!slots.empty() && slots.begin()->second) {
            due.push_back(std::move(*slots.begin()->second));
            slots.erase(slots.begin());
        }
        if (slots.empty()) queues_.erase(queue);
        return due;
    }

    // Items of that peer not handed out yet.
    std::size_t pending(const std::string& peer) const {
        const auto queue = queues_.find(peer);
        return queue == queues_.end() ? 0 : queue->second.size();
    }

    void clear() { queues_.clear(); }

private:
    Ticket lastTicket_ = 0;
    std::unordered_map<std::string, std::map<Ticket, std::optional<Item>>> queues_;
};

}  // namespace veltra::messaging
