/*
 * Finds a message with two binary searches, one over the slots by each chunk's last key and one
 * inside the chosen chunk. An insert or remove builds a new slot vector that reuses the pointers
 * of untouched chunks, and setSlots puts it in place as the last step, so other copies of the list
 * go on reading the old one. The searches and the iterator depend on three rules: no chunk is
 * empty, Slot::last equals the key of the chunk's final item, and an empty list has null slots.
 */
#include "client/messaging/message_list.hpp"

#include <algorithm>

namespace veltra::messaging {
namespace {

// Below this a chunk that lost a message joins a neighbour when both fit.
constexpr std::size_t kMergeBelow = MessageList::kChunkCapacity / 4;

bool keyBefore(const MessagePtr& message, SortKey key) {
    return sortKeyOf(*message) < key;
}

}  // namespace

// Past a chunk's last item it moves to item 0 of the next, so after the final message it equals
// end(), which is (chunkCount(), 0). With chunks of 128 and 5 messages, stepping on from (1, 4)
// gives (2, 0).
MessageList::const_iterator& MessageList::const_iterator::operator++() {
    if (++item_ == (*slots_)[slot_].chunk->items.size()) {
        ++slot_;
        item_ = 0;
    }
    return *this;
}

// The iterator holds a bare pointer to the slots: it stays valid only while some list still shares
// them, and changing this list may release them.
MessageList::const_iterator MessageList::begin() const {
    return const_iterator(slots_.get(), 0, 0);
}

MessageList::const_iterator MessageList::end() const {
    return const_iterator(slots_.get(), chunkCount(), 0);
}

MessagePtr MessageList::front() const {
    return empty() ? nullptr : slots_->front().chunk->items.front();
}

MessagePtr MessageList::back() const {
    return empty() ? nullptr : slots_->back().chunk->items.back();
}

std::size_t MessageList::chunkFor(SortKey key) const {
    // With no slots, 0 equals chunkCount(), which find() and remove() take as "no such key".
    if (!slots_) return 0;
    const auto found = std::ranges::lower_bound(*slots_, key, {}, &Slot::last);
    return static_cast<std::size_t>(found - slots_->begin());
}

MessagePtr MessageList::find(SortKey key) const {
    const std::size_t index = chunkFor(key);
    if (index == chunkCount()) return nullptr;
    const auto& items = (*slots_)[index].chunk->items;
    const auto found = std::lower_bound(items.begin(), items.end(), key, keyBefore);
    if (found == items.end() || sortKeyOf(**found) != key) return nullptr;
    return *found;
}

void MessageList::setSlots(std::shared_ptr<const Slots> slots, std::size_t size) {
    slots_ = std::move(slots);
    size_ = size;
}

void MessageList::insert(MessagePtr message) {
    const SortKey key = sortKeyOf(*message);
    if (empty()) {
        auto chunk = std::make_shared<Chunk>();
        chunk->items.push_back(std::move(message));
        setSlots(std::make_shared<const Slots>(Slots{{key, std::move(chunk)}}), 1);
        return;
    }
    const std::size_t count = chunkCount();
    // A key above every stored one yields the index past the end and goes to the last chunk
    // instead: with last timestamps 10 and 20, timestamp 25 gives min(2, 1) = 1.
    const std::size_t index = std::min(chunkFor(key), count - 1);
    const auto& old = *(*slots_)[index].chunk;
    const auto position = std::lower_bound(old.items.begin(), old.items.end(), key, keyBefore);
    const bool replacing = position != old.items.end() && sortKeyOf(**position) == key;

    auto slots = std::make_shared<Slots>();
    slots->reserve(count + 1);
    // Copies slots, not messages. `old` and `position` point into the current storage, so slots_
    // must not be reassigned before the new vector is complete.
    slots->assign(slots_->begin(), slots_->begin() + static_cast<std::ptrdiff_t>(index));

    const bool appendingToFullLastChunk =
        !replacing && index == count - 1 && position == old.items.end() && old.items.size() >= kChunkCapacity;
    if (appendingToFullLastChunk) {
        // The usual live message: start a new chunk instead of copying a full one.
        slots->push_back((*slots_)[index]);
        auto chunk = std::make_shared<Chunk>();
        chunk->items.push_back(std::move(message));
        slots->push_back({key, std::move(chunk)});
    } else {
        auto chunk = std::make_shared<Chunk>();
        chunk->items.reserve(old.items.size() + 1);
        chunk->items.assign(old.items.begin(), position);
        chunk->items.push_back(std::move(message));
        chunk->items.insert(chunk->items.end(), replacing ? position + 1 : position, old.items.end());
        // One message more than 128 makes 129: the lower chunk keeps 64 and the upper takes 65. A
        // replacement leaves the count as it was and does not split.
        if (chunk->items.size() > kChunkCapacity) {
            const auto half = static_cast<std::ptrdiff_t>(chunk->items.size() / 2);
            auto upper = std::make_shared<Chunk>();
            upper->items.assign(chunk->items.begin() + half, chunk->items.end());
            chunk->items.resize(static_cast<std::size_t>(half));
            const SortKey lowerLast = sortKeyOf(*chunk->items.back());
            const SortKey upperLast = sortKeyOf(*upper->items.back());
            slots->push_back({lowerLast, std::move(chunk)});
            slots->push_back({upperLast, std::move(upper)});
        } else {
            const SortKey last = sortKeyOf(*chunk->items.back());
            slots->push_back({last, std::move(chunk)});
        }
    }
    slots->insert(slots->end(), slots_->begin() + static_cast<std::ptrdiff_t>(index) + 1, slots_->end());
    setSlots(std::move(slots), size_ + (replacing ? 0 : 1));
}

bool MessageList::replace(MessagePtr message) {
    // insert() would add a message whose key is missing, so the key is looked up first. A message
    // whose timestamp or arrival differs from the held one's does not match it.
    if (!find(sortKeyOf(*message))) return false;
    insert(std::move(message));
    return true;
}

bool MessageList::remove(SortKey key) {
    const std::size_t index = chunkFor(key);
    if (index == chunkCount()) return false;
    const auto& old = *(*slots_)[index].chunk;
    const auto position = std::lower_bound(old.items.begin(), old.items.end(), key, keyBefore);
    if (position == old.items.end() || sortKeyOf(**position) != key) return false;

    auto slots =
        std::make_shared<Slots>(slots_->begin(), slots_->begin() + static_cast<std::ptrdiff_t>(index));
    std::size_t next = index + 1;
    // A chunk that loses its only message gets no slot at all, which keeps empty chunks out of the
    // list.
    if (old.items.size() > 1) {
        auto chunk = std::make_shared<Chunk>();
        chunk->items.reserve(old.items.size() - 1);
        chunk->items.assign(old.items.begin(), position);
        chunk->items.insert(chunk->items.end(), position + 1, old.items.end());
        // A small chunk joins the following one when both fit in one.
        if (chunk->items.size() < kMergeBelow && next < chunkCount() &&
            chunk->items.size() + (*slots_)[next].chunk->items.size() <= kChunkCapacity) {
            // A chunk going from 32 to 31 messages takes in a following one of up to 97, for 128
            // in all; stepping `next` past that one keeps its messages from appearing twice.
            const auto& following = (*slots_)[next].chunk->items;
            chunk->items.insert(chunk->items.end(), following.begin(), following.end());
            ++next;
        }
        // Read afresh, since the removed message may have been the last one and a merge brings in
        // a later key.
        const SortKey last = sortKeyOf(*chunk->items.back());
        slots->push_back({last, std::move(chunk)});
    }
    slots->insert(slots->end(), slots_->begin() + static_cast<std::ptrdiff_t>(next), slots_->end());
    if (slots->empty()) {
        setSlots(nullptr, 0);
    } else {
        setSlots(std::move(slots), size_ - 1);
    }
    return true;
}

std::vector<std::size_t> MessageList::chunkSizes() const {
    std::vector<std::size_t> sizes;
    if (slots_) {
        for (const auto& slot : *slots_) sizes.push_back(slot.chunk->items.size());
    }
    return sizes;
}

}  // namespace veltra::messaging
