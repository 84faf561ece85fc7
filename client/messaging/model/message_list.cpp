/*
 * Keeps sorted messages in a three-level tree of branches, slots and chunks, searched through the
 * last key stored at each level. A change locates one chunk, builds new versions of it, its node
 * and the branch list, and then swaps in the new branch list, so other copies keep the old tree.
 * The exception is an append to storage held by one list alone, which grows in place. No chunk or
 * node is ever left empty, and an empty list has no branch list; iteration, front and back rely on
 * both.
 */
#include "client/messaging/model/message_list.hpp"

#include <algorithm>

namespace veltra::messaging {
namespace {

// Below these a chunk or node that shrank joins the following one when both
// fit in one.
constexpr std::size_t CHUNK_MERGE_BELOW = MessageList::CHUNK_CAPACITY / 4;
// Both limits come to 16: a chunk left with 15 messages takes in a following one of up to 49.
constexpr std::size_t NODE_MERGE_BELOW = MessageList::NODE_CAPACITY / 4;

bool keyBefore(const MessagePtr& message, SortKey key) {
    return sortKeyOf(*message) < key;
}

// `source` with `count` elements from `index` on replaced by `replacement`.
template <typename Element>
std::vector<Element> spliced(const std::vector<Element>& source, std::size_t index, std::size_t count,
                             std::vector<Element> replacement) {
    std::vector<Element> result;
    result.reserve(source.size() - count + replacement.size());
    const auto at = source.begin() + static_cast<std::ptrdiff_t>(index);
    result.insert(result.end(), source.begin(), at);
    // The replacement belongs to this call and can be moved from; the source may be shared with
    // other lists, so its elements are copied. An empty replacement simply removes the `count`
    // elements.
    std::move(replacement.begin(), replacement.end(), std::back_inserter(result));
    result.insert(result.end(), at + static_cast<std::ptrdiff_t>(count), source.end());
    return result;
}

// One vector, or its two halves when it holds more than `capacity`.
template <typename Element>
std::vector<std::vector<Element>> splitWhenOver(std::vector<Element> elements, std::size_t capacity) {
    std::vector<std::vector<Element>> parts;
    if (elements.size() <= capacity) {
        parts.push_back(std::move(elements));
        return parts;
    }
    // An odd element goes to the second half: 65 elements become 32 and 33.
    const auto half = elements.begin() + static_cast<std::ptrdiff_t>(elements.size() / 2);
    parts.emplace_back(std::make_move_iterator(elements.begin()), std::make_move_iterator(half));
    parts.emplace_back(std::make_move_iterator(half), std::make_move_iterator(elements.end()));
    return parts;
}

}  // namespace

MessageList::const_iterator& MessageList::const_iterator::operator++() {
    const Node& node = *(*branches_)[branch_].node;
    // Works like a carry: past the last message of a chunk comes the next slot, past the last slot
    // the next branch. After the very last message the slot and item are zero and the branch
    // equals branchCount(), which is what end() compares equal to.
    if (++item_ < node.slots[slot_].chunk->items.size()) return *this;
    item_ = 0;
    if (++slot_ < node.slots.size()) return *this;
    slot_ = 0;
    ++branch_;
    return *this;
}

MessageList::const_iterator MessageList::begin() const {
    // The iterator holds a plain pointer and keeps nothing alive, so it must not be used after the
    // list changes. For an empty list begin and end are both a null pointer with branch 0, hence
    // equal.
    return const_iterator(branches_.get(), 0);
}

MessageList::const_iterator MessageList::end() const {
    return const_iterator(branches_.get(), branchCount());
}

MessagePtr MessageList::front() const {
    return empty() ? nullptr : branches_->front().node->slots.front().chunk->items.front();
}

MessagePtr MessageList::back() const {
    return empty() ? nullptr : branches_->back().node->slots.back().chunk->items.back();
}

MessageList::Position MessageList::locate(SortKey key) const {
    // Needs a non-empty list. Picks the first branch whose last key is not below `key`: with last
    // keys 10, 20 and 30, key 15 gives the second, and 35 runs off the end and is pulled back to
    // the third. The slots are searched the same way.
    const auto branch = std::ranges::lower_bound(*branches_, key, {}, &Branch::last);
    const std::size_t branchIndex =
        std::min(static_cast<std::size_t>(branch - branches_->begin()), branchCount() - 1);
    const auto& slots = (*branches_)[branchIndex].node->slots;
    const auto slot = std::ranges::lower_bound(slots, key, {}, &Slot::last);
    return {branchIndex, std::min(static_cast<std::size_t>(slot - slots.begin()), slots.size() - 1)};
}

MessagePtr MessageList::find(SortKey key) const {
    if (empty() || branches_->back().last < key) return nullptr;
    const auto [branch, slot] = locate(key);
    const auto& items = (*branches_)[branch].node->slots[slot].chunk->items;
    const auto found = std::lower_bound(items.begin(), items.end(), key, keyBefore);
    // lower_bound gives the first key not below the wanted one, which may be a later message, so
    // equality is still checked.
    if (found == items.end() || sortKeyOf(**found) != key) return nullptr;
    return *found;
}

void MessageList::insert(MessagePtr message) {
    const SortKey key = sortKeyOf(*message);
    if (empty()) {
        auto chunk = std::make_shared<Chunk>();
        chunk->items.push_back(std::move(message));
        auto node = std::make_shared<Node>();
        node->slots.push_back({key, std::move(chunk)});
        branches_ = std::make_shared<const Branches>(Branches{{key, std::move(node)}});
        size_ = 1;
        return;
    }
    const auto [branchIndex, slotIndex] = locate(key);
    const Node& node = *(*branches_)[branchIndex].node;
    const Chunk& chunk = *node.slots[slotIndex].chunk;
    const auto position = std::lower_bound(chunk.items.begin(), chunk.items.end(), key, keyBefore);
    const bool replacing = position != chunk.items.end() && sortKeyOf(**position) == key;
    // The usual live message goes after everything held: start new chunks
    // and nodes instead of splitting full ones in half.
    const bool atEnd = !replacing && position == chunk.items.end() && branchIndex == branchCount() - 1 &&
                       slotIndex == node.slots.size() - 1;
    // On false the message has not been moved from and is still there for the copying path below.
    if (atEnd && chunk.items.size() < CHUNK_CAPACITY && appendInPlace(message, key)) return;

    std::vector<Slot> chunkSlots;
    // A full last chunk is kept as it is and shared: 64 messages plus one give 64 and 1, not 32
    // and 33.
    if (atEnd && chunk.items.size() >= CHUNK_CAPACITY) {
        chunkSlots.push_back(node.slots[slotIndex]);
        auto started = std::make_shared<Chunk>();
        started->items.push_back(std::move(message));
        chunkSlots.push_back({key, std::move(started)});
    } else {
        std::vector<MessagePtr> items;
        items.reserve(chunk.items.size() + 1);
        items.assign(chunk.items.begin(), position);
        items.push_back(std::move(message));
        // When replacing, the old message at `position` is skipped, so the count stays the same.
        items.insert(items.end(), replacing ? position + 1 : position, chunk.items.end());
        for (auto& part : splitWhenOver(std::move(items), CHUNK_CAPACITY)) {
            const SortKey last = sortKeyOf(*part.back());
            chunkSlots.push_back({last, std::make_shared<const Chunk>(Chunk{std::move(part)})});
        }
    }

    std::vector<Branch> nodeBranches;
    // At the end, two slots mean that a new chunk was started. The full node already holds the
    // first of them, so its branch is reused unchanged and only the new chunk goes into a new
    // node.
    if (atEnd && chunkSlots.size() == 2 && node.slots.size() >= NODE_CAPACITY) {
        nodeBranches.push_back((*branches_)[branchIndex]);
        auto started = std::make_shared<Node>();
        started->slots.push_back(std::move(chunkSlots.back()));
        nodeBranches.push_back({key, std::move(started)});
    } else {
        auto slots = spliced(node.slots, slotIndex, 1, std::move(chunkSlots));
        for (auto& part : splitWhenOver(std::move(slots), NODE_CAPACITY)) {
            const SortKey last = part.back().last;
            nodeBranches.push_back({last, std::make_shared<const Node>(Node{std::move(part)})});
        }
    }
    // The list refers to the old tree until this assignment, so a failed allocation above leaves
    // it unchanged. `node` and `chunk` point into that old tree and must not be used afterwards.
    branches_ =
        std::make_shared<const Branches>(spliced(*branches_, branchIndex, 1, std::move(nodeBranches)));
    if (!replacing) ++size_;
}

bool MessageList::appendInPlace(MessagePtr& message, SortKey key) {
    // Storage that no other copy shares may grow where it is: filling a list
    // in order (start-up) then costs no copy per message.
    auto& branch = const_cast<Branch&>(branches_->back());
    auto& slot = const_cast<Slot&>(branch.node->slots.back());
    // All three counts matter: a chunk held by one node is still shared when two lists hold that
    // node or its branch list. The caller has already checked that the key sorts last and the
    // chunk has room.
    if (branches_.use_count() != 1 || branch.node.use_count() != 1 || slot.chunk.use_count() != 1)
        return false;
    const_cast<Chunk&>(*slot.chunk).items.push_back(std::move(message));
    // locate searches by these keys, so both levels must follow the new last message.
    slot.last = key;
    branch.last = key;
    ++size_;
    return true;
}

bool MessageList::replace(MessagePtr message) {
    // insert would add a missing message, so its presence is checked first.
    if (!find(sortKeyOf(*message))) return false;
    insert(std::move(message));
    return true;
}

bool MessageList::remove(SortKey key) {
    // From here the key is known to be present, so `position` below is exactly the message to
    // drop.
    if (!find(key)) return false;
    const auto [branchIndex, slotIndex] = locate(key);
    const Node& node = *(*branches_)[branchIndex].node;
    const Chunk& chunk = *node.slots[slotIndex].chunk;
    const auto position = std::lower_bound(chunk.items.begin(), chunk.items.end(), key, keyBefore);

    std::vector<Slot> chunkSlots;
    std::size_t replacedSlots = 1;
    // A chunk that held only this message gets no successor, and its slot disappears in the
    // splice.
    if (chunk.items.size() > 1) {
        std::vector<MessagePtr> items;
        items.reserve(chunk.items.size() - 1);
        items.assign(chunk.items.begin(), position);
        items.insert(items.end(), position + 1, chunk.items.end());
        if (items.size() < CHUNK_MERGE_BELOW && slotIndex + 1 < node.slots.size()) {
            const auto& following = node.slots[slotIndex + 1].chunk->items;
            if (items.size() + following.size() <= CHUNK_CAPACITY) {
                items.insert(items.end(), following.begin(), following.end());
                // The following chunk's messages were copied into this one, so its slot must go
                // too or they would appear twice.
                replacedSlots = 2;
            }
        }
        const SortKey last = sortKeyOf(*items.back());
        chunkSlots.push_back({last, std::make_shared<const Chunk>(Chunk{std::move(items)})});
    }

    auto slots = spliced(node.slots, slotIndex, replacedSlots, std::move(chunkSlots));
    std::vector<Branch> nodeBranches;
    std::size_t replacedBranches = 1;
    // A node left without slots is dropped from the branch list in the same way.
    if (!slots.empty()) {
        if (slots.size() < NODE_MERGE_BELOW && branchIndex + 1 < branchCount()) {
            const auto& following = (*branches_)[branchIndex + 1].node->slots;
            if (slots.size() + following.size() <= NODE_CAPACITY) {
                // Only slots are copied here; the chunks of the following node stay shared.
                slots.insert(slots.end(), following.begin(), following.end());
                replacedBranches = 2;
            }
        }
        const SortKey last = slots.back().last;
        nodeBranches.push_back({last, std::make_shared<const Node>(Node{std::move(slots)})});
    }
    auto branches = spliced(*branches_, branchIndex, replacedBranches, std::move(nodeBranches));
    if (branches.empty()) {
        // Null rather than an empty vector, since the other methods take a non-null branch list to
        // hold at least one branch.
        branches_.reset();
    } else {
        branches_ = std::make_shared<const Branches>(std::move(branches));
    }
    --size_;
    return true;
}

// 130 messages inserted in order give 64, 64 and 2.
std::vector<std::size_t> MessageList::chunkSizes() const {
    std::vector<std::size_t> sizes;
    if (!branches_) return sizes;
    for (const auto& branch : *branches_) {
        for (const auto& slot : branch.node->slots) sizes.push_back(slot.chunk->items.size());
    }
    return sizes;
}

// Inserting 4097 messages in order fills one node with 64 chunks and starts a second, giving 64
// and 1.
std::vector<std::size_t> MessageList::nodeSizes() const {
    std::vector<std::size_t> sizes;
    if (!branches_) return sizes;
    for (const auto& branch : *branches_) sizes.push_back(branch.node->slots.size());
    return sizes;
}

}  // namespace veltra::messaging
