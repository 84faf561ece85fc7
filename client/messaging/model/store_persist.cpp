/*
 * Passes each model write on to the LocalStore with a Reporter as completion handler, bound to the
 * given executor. The methods return nothing and keep no record of what they queued, so the model
 * never learns of a failure; the Reporter's log line is its only trace. What that line says about
 * the write is put together before the call, because the handler receives nothing but the error.
 */
#include "client/messaging/model/store_persist.hpp"

#include "common/error.hpp"
#include "common/log.hpp"

#include <boost/asio/bind_executor.hpp>

#include <exception>

namespace veltra::messaging {
namespace {

// Completes one write: logs its failure by what it was about.
class Reporter {
public:
    explicit Reporter(std::string subject) : subject_(std::move(subject)) {}

    void operator()(std::exception_ptr error) const {
        // A null exception_ptr means the write succeeded, which is not logged.
        if (!error) return;
        // Stays as it is when the thrown object is neither an Error nor a std::exception, since
        // the last handler is empty.
        std::string text = "unknown error";
        bool refused = false;
        try {
            // The type behind an exception_ptr can only be examined by throwing it again; Error
            // comes first so that its name can be read.
            std::rethrow_exception(error);
        } catch (const Error& failure) {
            text = failure.text();
            refused = failure.name() == "StoreRefused";
        } catch (const std::exception& failure) {
            text = failure.what();
        } catch (...) {
        }
        const std::string line = "persist failed: " + text + " " + subject_;
        if (refused) {
            log::warn("xmpp", line);
        } else {
            log::error("xmpp", line);
        }
    }

private:
    std::string subject_;
};

// Id "m1" without an origin id gives "id m1 origin none".
std::string messageSubject(const std::string& id, const std::optional<std::string>& originId) {
    return "id " + id + " origin " + (originId ? *originId : std::string("none"));
}

}  // namespace

StorePersist::StorePersist(store::LocalStore& store, boost::asio::any_io_executor executor)
    : store_(store), executor_(std::move(executor)) {}

void StorePersist::saveMessage(const store::MessageRow& row) {
    store_.saveMessage(
        row, boost::asio::bind_executor(executor_, Reporter(messageSubject(row.id, row.origin_id))));
}

// The view is copied into a string, so the queued write does not depend on the caller's buffer.
// The key supplies only the id here, so the log line reads "origin none".
void StorePersist::updateStatus(const store::MessageKey& key, std::string_view status) {
    store_.updateMessageStatus(
        key, std::string(status),
        boost::asio::bind_executor(executor_, Reporter(messageSubject(key.id, std::nullopt))));
}

void StorePersist::setMarkedRead(const std::string& chatId, const std::string& sender,
                                 const std::vector<std::string>& ids) {
    // With no ids there is nothing to mark, so no write is queued.
    if (ids.empty()) return;
    store_.setMarkedRead(
        chatId, sender, ids,
        boost::asio::bind_executor(executor_, Reporter("conversation " + chatId + " read marks")));
}

void StorePersist::saveTombstone(const store::TombstoneRow& row) {
    store_.saveTombstone(
        row, boost::asio::bind_executor(executor_, Reporter(messageSubject(row.id, row.origin_id))));
}

void StorePersist::deleteChat(const std::string& chatId) {
    store_.deleteChat(chatId, boost::asio::bind_executor(executor_, Reporter("conversation " + chatId)));
}

void StorePersist::deleteChatUpTo(const std::string& chatId, std::int64_t upToTimestamp) {
    store_.deleteChatUpTo(chatId, upToTimestamp,
                          boost::asio::bind_executor(executor_, Reporter("conversation " + chatId)));
}

void StorePersist::saveReadingState(const store::ReadingState& state) {
    store_.saveReadingState(
        state, boost::asio::bind_executor(executor_, Reporter("reading state of " + state.chat_id)));
}

}  // namespace veltra::messaging
