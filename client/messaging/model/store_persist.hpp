#pragma once
// StorePersist: the conversation model's writes queued on the LocalStore.
// Writes are never awaited (memory stays ahead of the store) and commit in
// the order the model made them. A failed or refused write is logged as
// "[xmpp] persist failed: <error> id <id> origin <origin id>" — never the
// content — on `executor`, and the client carries on.

#include "client/messaging/model/persist_sink.hpp"
#include "store/local_store.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <optional>
#include <string>

namespace veltra::messaging {

class StorePersist final : public PersistSink {
public:
    StorePersist(store::LocalStore& store, boost::asio::any_io_executor executor);

    void saveMessage(const store::MessageRow& row) override;
    void updateStatus(const store::MessageKey& key, std::string_view status) override;
    void setMarkedRead(const std::string& chatId, const std::string& sender,
                       const std::vector<std::string>& ids) override;
    void saveTombstone(const store::TombstoneRow& row) override;
    void deleteChat(const std::string& chatId) override;
    void deleteChatUpTo(const std::string& chatId, std::int64_t upToTimestamp) override;
    void saveReadingState(const store::ReadingState& state) override;

private:
    store::LocalStore& store_;
    boost::asio::any_io_executor executor_;
};

}  // namespace veltra::messaging
