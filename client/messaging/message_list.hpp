#pragma once
// MessageList: the messages of one conversation in display order, sorted by
// (timestamp, arrival). A persistent value: copies share their storage, and
// changing one copy never changes another. The messages sit in chunks of at
// most kChunkCapacity, each shared between the copies that did not change
// it, so a copy costs O(1) and one insert, replace or remove costs
// O(chunk + chunks) however many messages the list holds.

#include "client/messaging/chat_message.hpp"

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace veltra::messaging {

class MessageList {
    struct Chunk {
        std::vector<MessagePtr> items;
    };
    struct Slot {
        SortKey last;  // key of the chunk's last message
        std::shared_ptr<const Chunk> chunk;
    };
    using Slots = std::vector<Slot>;

public:
    static constexpr std::size_t kChunkCapacity = 128;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = MessagePtr;
        using difference_type = std::ptrdiff_t;
        using pointer = const MessagePtr*;
        using reference = const MessagePtr&;

        const_iterator() = default;
        reference operator*() const { return (*slots_)[slot_].chunk->items[item_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            auto copy = *this;
            ++*this;
            return copy;
        }
        bool operator==(const const_iterator& other) const {
            return slot_ == other.slot_ && item_ == other.item_;
        }

    private:
        friend class MessageList;
        const_iterator(const Slots* slots, std::size_t slot, std::size_t item)
            : slots_(slots), slot_(slot), item_(item) {}
        const Slots* slots_ = nullptr;
        std::size_t slot_ = 0;
        std::size_t item_ = 0;
    };

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const;
    const_iterator end() const;
    // Null when the list is empty.
    MessagePtr front() const;
    MessagePtr back() const;
    // The message with this key, or null.
    MessagePtr find(SortKey key) const;

    // Puts the message at its sorted position; one with the same key is
    // replaced.
    void insert(MessagePtr message);
    // Replaces the message with the same key; false (and no change) when
    // there is none.
    bool replace(MessagePtr message);
    // False when no message has the key.
    bool remove(SortKey key);

    // For tests: how the messages are laid out.
    std::size_t chunkCount() const { return slots_ ? slots_->size() : 0; }
    std::vector<std::size_t> chunkSizes() const;

private:
    // Index of the first chunk whose last key is not below `key`; the number
    // of chunks when every key is below it.
    std::size_t chunkFor(SortKey key) const;
    void setSlots(std::shared_ptr<const Slots> slots, std::size_t size);

    std::shared_ptr<const Slots> slots_;
    std::size_t size_ = 0;
};

}  // namespace veltra::messaging
