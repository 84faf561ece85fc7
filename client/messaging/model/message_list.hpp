#pragma once
// MessageList: the messages of one conversation in display order, sorted by
// (timestamp, arrival). A persistent value: copies share their storage, and
// changing one copy never changes another.
//
// The messages sit in chunks of at most CHUNK_CAPACITY; up to NODE_CAPACITY
// chunks make a node, and the list holds its nodes. Every level is shared
// between the copies that did not change it, so a copy costs O(1) and one
// insert, replace or remove copies one chunk, one node and the short list of
// nodes: flat from a thousand to a hundred thousand messages.

#include "client/messaging/model/chat_message.hpp"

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
    struct Node {
        std::vector<Slot> slots;
    };
    struct Branch {
        SortKey last;  // key of the node's last message
        std::shared_ptr<const Node> node;
    };
    using Branches = std::vector<Branch>;

public:
    static constexpr std::size_t CHUNK_CAPACITY = 64;
    static constexpr std::size_t NODE_CAPACITY = 64;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = MessagePtr;
        using difference_type = std::ptrdiff_t;
        using pointer = const MessagePtr*;
        using reference = const MessagePtr&;

        const_iterator() = default;
        reference operator*() const { return (*branches_)[branch_].node->slots[slot_].chunk->items[item_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            auto copy = *this;
            ++*this;
            return copy;
        }
        bool operator==(const const_iterator& other) const {
            return branch_ == other.branch_ && slot_ == other.slot_ && item_ == other.item_;
        }

    private:
        friend class MessageList;
        const_iterator(const Branches* branches, std::size_t branch) : branches_(branches), branch_(branch) {}
        const Branches* branches_ = nullptr;
        std::size_t branch_ = 0;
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
    std::vector<std::size_t> chunkSizes() const;
    std::vector<std::size_t> nodeSizes() const;  // chunks per node

private:
    struct Position {
        std::size_t branch;
        std::size_t slot;
    };
    // The chunk that holds `key` or would take it (the last one when every
    // key is below it).
    Position locate(SortKey key) const;
    bool appendInPlace(MessagePtr& message, SortKey key);
    std::size_t branchCount() const { return branches_ ? branches_->size() : 0; }

    std::shared_ptr<const Branches> branches_;
    std::size_t size_ = 0;
};

}  // namespace veltra::messaging
