// Hydration inside the service: stored history from a real SQLite file comes
// first, and messages that arrive meanwhile are applied after it.

#include "client/messaging/service/messaging_service.hpp"
#include "client/session/client_runner.hpp"
#include "store/local_store.hpp"
#include "tests/store/store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <chrono>

namespace veltra::messaging {
namespace {

using namespace std::chrono_literals;
using store::testing::TemporaryDirectory;
using ::testing::ElementsAre;

// Fills a store, reopens it under a messaging service and hands that service live messages before
// it has read anything. The first "conversations" event must then carry the stored history alone,
// while the model, read after drain(), must show the live messages applied on top. Start and live
// messages share a single invoke step, which is what fixes their order.
const std::string ME = "me@localhost";
const std::string BOB = "bob@localhost";

// `id` is moved into the row first, so the body is built from row.id. The chat is Bob's even for
// messages sent by ME.
store::MessageRow stored(std::string id, std::string sender, std::int64_t timestamp) {
    store::MessageRow row;
    row.id = std::move(id);
    row.chat_id = BOB;
    row.sender = std::move(sender);
    row.body = "stored " + row.id;
    row.timestamp = timestamp;
    row.status = "delivered";
    return row;
}

// Joins id and body, so b1 reads "b1 stored b1" before its correction and "b1 fixed" after it.
std::vector<std::string> described(const std::vector<MessagePtr>& messages) {
    std::vector<std::string> result;
    for (const auto& message : messages) result.push_back(message->id + " " + message->body);
    return result;
}

TEST(HydrationInService, MessagesArrivingMeanwhileApplyAfterTheStoredHistory) {
    // Declared before the stores so that the folder outlives them.
    TemporaryDirectory folder;
    {
        store::LocalStore fill(folder.path());
        fill.saveMessage(stored("b1", BOB, 1000));
        fill.saveMessage(stored("m1", ME, 2000));
        // b2 exists only as a tombstone, so the live message with that id has something to be held
        // against.
        fill.saveTombstone({"b2", BOB, BOB, 1500, "delivered", std::nullopt});
        // Waits for the writes to finish before this store closes and the next one opens the same
        // folder.
        fill.flush(boost::asio::use_future).get();
    }
    store::LocalStore store(folder.path());
    session::ServiceConfig config;
    // The test never calls connect and passes messages to receive() itself, so this only fills in
    // the configuration.
    config.xmppWsUrl = "wss://localhost:1/xmpp-websocket";
    config.xmppDomain = "localhost";
    session::ClientRunner runner(config);
    session::EventQueue events;
    // Subscribed before the service exists, so its first event cannot be missed.
    auto unsubscribe = runner.subscribe(events);

    const auto live = [](const std::string& id, const std::string& body, const std::string& extra = "") {
        return xmpp::parseElement("<message xmlns='jabber:client' type='chat' from='" + BOB + "/phone' to='" +
                                  ME + "' id='" + id + "'><body>" + body + "</body>" + extra + "</message>");
    };
    auto service = runner.invoke([&](session::ChatClient& client) {
        auto created = MessagingService::create(client.shared_from_this(), store);
        created->setOwnJid(ME);
        created->start();
        // In the same step as the start: hydration has not read anything yet.
        // Corrections count only from decrypted payloads.
        created->receive(live("b3", "fixed", "<replace xmlns='urn:xmpp:message-correct:0' id='b1'/>"), true);
        // The stored tombstone has to win even though it has not been read yet: b2 must not appear
        // in the model.
        created->receive(live("b2", "retracted before"));
        created->receive(live("b4", "new"));
        return created;
    });
    runner.run([service](session::ChatClient&) { return service->drain(); }).get();

    const auto first = events.waitFor("conversations", 10s);
    ASSERT_TRUE(first);
    // The cast is unchecked and relies on "conversations" events carrying a ConversationDelta.
    const auto delta = std::static_pointer_cast<const ConversationDelta>(first->payload.native());
    ASSERT_EQ(delta->messages.size(), 1u);
    EXPECT_EQ(delta->messages[0].first, BOB);
    // b1 still has its stored body here, which shows that the history was reported before the
    // correction was applied.
    EXPECT_THAT(described(delta->messages[0].second), ElementsAre("b1 stored b1", "m1 stored m1"));

    // The model is read inside invoke, like every other use of the service here, and only the
    // message pointers are taken out.
    const auto held = runner.invoke([&](session::ChatClient&) {
        std::vector<MessagePtr> messages;
        for (const auto& message : service->model().conversation(BOB)->messages) messages.push_back(message);
        return messages;
    });
    // The correction changes b1 in its place, b2 stays away, and b4 follows the history.
    EXPECT_THAT(described(held), ElementsAre("b1 fixed", "m1 stored m1", "b4 new"));
    // The service is stopped before this reference to it is dropped, and both happen inside
    // invoke, where it was created.
    runner.invoke([&](session::ChatClient&) {
        service->stop();
        service.reset();
    });
    unsubscribe();
}

}  // namespace
}  // namespace veltra::messaging
