#include "client/messaging/model/hydration.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace veltra::messaging {
namespace {

// Hydrated records live in blocks of huge pages where the kernel offers
// them: taken from the heap, every page of a fresh process costs a fault of
// its own, and on a virtual machine those faults cost more than building
// the records (about 20 µs per 4 KiB page against well under 1 ms per
// 2 MiB). A block goes back when its last record is gone, so at most a
// block's worth of memory outlives the records that need it.
class RecordBlock {
public:
    static constexpr std::size_t SIZE = std::size_t{2} << 20;

    // Null when no memory can be mapped: the records then come from the heap.
    static std::shared_ptr<RecordBlock> create() {
        // Twice the size, so that an aligned block fits inside; the rest is
        // given back at once.
        void* mapped = ::mmap(nullptr, 2 * SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return nullptr;
        auto* start = static_cast<std::byte*>(mapped);
        const auto address = reinterpret_cast<std::uintptr_t>(start);
        auto* aligned = start + ((SIZE - address % SIZE) % SIZE);
        if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
        if (aligned + SIZE != start + 2 * SIZE)
            ::munmap(aligned + SIZE, static_cast<std::size_t>(start + 2 * SIZE - (aligned + SIZE)));
        ::madvise(aligned, SIZE, MADV_HUGEPAGE);  // a hint: without huge pages it is ordinary memory
        return std::shared_ptr<RecordBlock>(new RecordBlock(aligned));
    }
    ~RecordBlock() { ::munmap(base_, SIZE); }
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;

    std::size_t remaining() const { return SIZE - used_; }
    void* take(std::size_t bytes, std::size_t alignment) {
        const std::size_t start = (used_ + alignment - 1) / alignment * alignment;
        if (start + bytes > SIZE) throw std::bad_alloc();
        used_ = start + bytes;
        return base_ + start;
    }

private:
    explicit RecordBlock(std::byte* base) : base_(base) {}
    std::byte* base_;
    std::size_t used_ = 0;
};

// Hands out the memory of one block; it is freed with the block, not piecemeal.
template <typename T>
class BlockAllocator {
public:
    using value_type = T;

    explicit BlockAllocator(std::shared_ptr<RecordBlock> from) : block(std::move(from)) {}
    template <typename Other>
    BlockAllocator(const BlockAllocator<Other>& other) : block(other.block) {}  // NOLINT: rebinding

    T* allocate(std::size_t count) { return static_cast<T*>(block->take(count * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept {}
    template <typename Other>
    bool operator==(const BlockAllocator<Other>& other) const {
        return block == other.block;
    }

    std::shared_ptr<RecordBlock> block;
};

// More than one record with its shared count takes.
constexpr std::size_t RECORD_FOOTPRINT = 2 * sizeof(ChatMessage);

std::shared_ptr<ChatMessage> newRecord(std::shared_ptr<RecordBlock>& block) {
    if (!block || block->remaining() < RECORD_FOOTPRINT) block = RecordBlock::create();
    if (!block) return std::make_shared<ChatMessage>();
    return std::allocate_shared<ChatMessage>(BlockAllocator<ChatMessage>(block));
}

std::optional<std::string> copied(const std::optional<std::string_view>& value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

// As fromRow builds a record.
void fillFromRow(ChatMessage& message, const store::MessageRowView& row) {
    message.id = std::string(row.id);
    message.originId = copied(row.origin_id);
    message.from = std::string(row.sender);
    message.to = std::string(row.chat_id);
    message.body = std::string(row.body);
    message.timestamp = row.timestamp;
    // Rows written by older builds may hold no status; received messages
    // start out delivered.
    message.status = parseStatus(row.status.value_or("delivered")).value_or(DeliveryStatus::delivered);
    message.undecryptable = row.body == UNDECRYPTABLE_BODY;
    message.replyTo = copied(row.reply_to);
    message.editOf = copied(row.edit_of);
    message.deleted = row.deleted;
    message.markedRead = row.marked_read;
    message.mediaKind = copied(row.media_kind);
    message.mediaName = copied(row.media_name);
    message.mediaMime = copied(row.media_mime);
    message.mediaDuration = row.media_duration;
    message.mediaInline = row.media_inline;
    message.mediaSize = row.media_size;
    message.mediaUrl = copied(row.media_url);
    message.encryption = encryptionOf(row.encrypted);
    message.notice = row.notice;
    message.signatureUnverified = row.signature_unverified;
}

// Runs on the store thread: one conversation's rows come newest first.
class HistoryReader final : public store::RecentMessagesVisitor {
public:
    HistoryReader(boost::asio::any_io_executor executor, std::function<void(StoredHistory)> deliver)
        : executor_(std::move(executor)),
          deliver_(std::make_shared<std::function<void(StoredHistory)>>(std::move(deliver))) {}

    void row(const store::MessageRowView& row) override {
        auto record = newRecord(block_);
        fillFromRow(*record, row);
        current_.messages.push_back(std::move(record));
        current_.positions.push_back(row.position);
    }

    void conversationEnd(std::string_view chatId) override {
        std::ranges::reverse(current_.messages);
        std::ranges::reverse(current_.positions);
        current_.conversation = std::string(chatId);
        const std::size_t size = current_.messages.size();
        boost::asio::post(executor_, [deliver = deliver_, history = std::move(current_)]() mutable {
            (*deliver)(std::move(history));
        });
        current_ = {};
        current_.messages.reserve(size);
        current_.positions.reserve(size);
    }

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<std::function<void(StoredHistory)>> deliver_;
    std::shared_ptr<RecordBlock> block_;
    StoredHistory current_;
};

}  // namespace

boost::asio::awaitable<void> readStoredHistory(store::LocalStore& store, int perConversation,
                                               boost::asio::any_io_executor executor,
                                               std::function<void(StoredHistory)> deliver) {
    auto reader = std::make_shared<HistoryReader>(std::move(executor), std::move(deliver));
    // The deliveries are posted before the completion, on the same executor:
    // they have all run when this resumes.
    co_await store.visitRecentMessages(perConversation, std::move(reader));
}

boost::asio::awaitable<void> readOlderHistory(store::LocalStore& store, store::OlderMessagesQuery query,
                                              boost::asio::any_io_executor executor,
                                              std::function<void(StoredHistory)> deliver) {
    auto reader = std::make_shared<HistoryReader>(std::move(executor), std::move(deliver));
    co_await store.visitOlderMessages(std::move(query), std::move(reader));
}

}  // namespace veltra::messaging
