// Sending between real installations on the local Prosody: delivery states from "sending"
// to "read", refused sends and their retry, a retraction that cannot go out, a locked key, an
// offline peer, replies, corrections and retractions both ways and from the user's other
// device, conversation deletion, and the input that must be refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "client/messaging/outbound/outbound_payload.hpp"
#include "tests/support/loopback_proxy.hpp"
#include "tests/support/secure_device.hpp"

namespace veltra::messaging {
namespace {

using e2e::KeyState;
using e2e::testing::DeviceOptions;
using e2e::testing::eventually;
using e2e::testing::freshAccount;
using e2e::testing::freshFolder;
using e2e::testing::SecureDevice;
using test::changeAccountPassword;
using test::registerPlainAccount;
using test::TestService;
using test::Variant;
using namespace std::chrono_literals;

// Gives a test its own fresh accounts for alice and bob on the shared service, the devices built
// on them, and helpers that block the test thread until a call has finished or a condition holds.
// Tests act through the static helpers, then compare three views of the result: the conversation
// in memory, the rows in the database and the events the device emitted.
class OutboundTest : public ::testing::Test {
protected:
    OutboundTest()
        : service(TestService::shared(Variant::sasl2)),
          alice(freshAccount(Variant::sasl2, "alice")),
          bob(freshAccount(Variant::sasl2, "bob")) {}
    // Devices are locals of the test body, so they are gone before this runs and no store is still
    // open in these folders. The error_code overload keeps a failed removal from throwing out of a
    // destructor.
    ~OutboundTest() override {
        for (const auto& folder : folders) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // Builds a device without connecting it. With no folder given it makes one and records it for
    // removal; a caller that passes a folder, to reopen an earlier device's store, must see to it
    // that the folder is recorded already.
    std::unique_ptr<SecureDevice> device(const test::Account& account, const std::string& resource,
                                         DeviceOptions options = {},
                                         std::optional<std::filesystem::path> folder = std::nullopt) {
        if (!folder) {
            folders.push_back(freshFolder());
            folder = folders.back();
        }
        return std::make_unique<SecureDevice>(service, account, resource, *folder, std::move(options));
    }
    // Returns once the device is signed in and ready to send. It takes no folder, so what it
    // returns starts from an empty store; a restart on existing data has to go through device()
    // instead.
    std::unique_ptr<SecureDevice> ready(const test::Account& account, const std::string& resource,
                                        DeviceOptions options = {}) {
        auto made = device(account, resource, std::move(options));
        made->connect();
        made->waitReady();
        return made;
    }

    // The calls of the interface, on the device's core thread; errors come back as thrown.
    static std::string send(SecureDevice& from, const std::string& peer, const std::string& body) {
        // This local is the device's messaging service and hides the fixture member of the same
        // name. It is captured by value together with the strings, so the lambda holds no
        // reference to this function's locals.
        auto service = from.messaging();
        return from.run(
            [service, peer, body](session::ChatClient&) { return service->sendMessage(peer, body); });
    }
    static std::string reply(SecureDevice& from, const std::string& peer, const std::string& body,
                             const std::string& repliedId) {
        auto service = from.messaging();
        return from.run([=](session::ChatClient&) { return service->sendReply(peer, body, repliedId); });
    }
    static void edit(SecureDevice& from, const std::string& peer, const std::string& id,
                     const std::string& body) {
        auto service = from.messaging();
        from.run([=](session::ChatClient&) { return service->sendEdit(peer, id, body); });
    }
    static void retract(SecureDevice& from, const std::string& peer, const std::string& id) {
        auto service = from.messaging();
        from.run([=](session::ChatClient&) { return service->sendRetract(peer, id); });
    }
    static void resend(SecureDevice& from, const std::string& peer, const std::string& id) {
        auto service = from.messaging();
        from.run([=](session::ChatClient&) { return service->resendMessage(peer, id); });
    }
    static void markRead(SecureDevice& at, const std::string& peer) {
        auto service = at.messaging();
        at.run([=](session::ChatClient&) { return service->markRead(peer); });
    }
    static void deleteConversation(SecureDevice& at, const std::string& peer) {
        auto service = at.messaging();
        at.run([=](session::ChatClient&) { return service->deleteConversation(peer); });
    }

    // Polls for exactly this status, not for "at least" it: a message that has already moved on to
    // read does not satisfy a wait for delivered. The null check lets the wait begin before the
    // message is held at all.
    static bool reaches(SecureDevice& at, const std::string& peer, const std::string& id,
                        DeliveryStatus status) {
        return eventually([&] {
            auto held = at.message(peer, id);
            return held && held->status == status;
        });
    }
    static bool arrives(SecureDevice& at, const std::string& peer, const std::string& id) {
        return eventually([&] { return at.message(peer, id) != nullptr; });
    }
    // Copies the list in conversation order. A missing conversation and an empty one both give an
    // empty vector, so tests that care about the difference ask conversation() as well.
    static std::vector<MessagePtr> messagesOf(SecureDevice& at, const std::string& peer) {
        std::vector<MessagePtr> all;
        if (auto conversation = at.conversation(peer)) {
            for (const auto& message : conversation->messages) all.push_back(message);
        }
        return all;
    }
    // The conversation's rows as written to the database, oldest first.
    static std::vector<store::MessageRow> storedMessages(SecureDevice& at, const std::string& chat) {
        // Pending writes are flushed first, otherwise the rows read next could lag behind what the
        // device shows. Both calls block the test thread on a future. The limit of 100 applies
        // before the filter below, so rows of other chats count towards it.
        at.store().flush(boost::asio::use_future).get();
        auto rows = at.store().recentMessages(100, boost::asio::use_future).get();
        std::erase_if(rows, [&](const store::MessageRow& row) { return row.chat_id != chat; });
        return rows;
    }
    // Those rows in a form a failed comparison can show.
    static std::vector<std::string> rowTexts(const std::vector<store::MessageRow>& rows) {
        // A row with id m1, status sent and body hi becomes "m1 sent hi", or "m1 sent deleted hi"
        // when it is marked deleted. Comparing these texts therefore covers id, status, deletion
        // mark and body at once.
        std::vector<std::string> texts;
        for (const auto& row : rows) {
            texts.push_back(row.id);
            texts.back()
                .append(" ")
                .append(row.status)
                .append(row.deleted ? " deleted " : " ")
                .append(row.body);
        }
        return texts;
    }
    // Rows marked deleted are counted too, so zero means that the rows are gone and not merely
    // flagged.
    static std::size_t storedRows(SecureDevice& at, const std::string& chat) {
        return storedMessages(at, chat).size();
    }
    // An event of that name about the message `id` (with that status, when given), whenever it came.
    static std::optional<nlohmann::json> eventFor(SecureDevice& at, const std::string& name,
                                                  const std::string& id, const std::string& status = {}) {
        std::optional<nlohmann::json> found;
        // The result of the wait is not needed: on a timeout `found` is still empty, and that is
        // what the caller tests.
        eventually([&] {
            for (const auto& event : at.events.history()) {
                // The name is compared before the payload is opened, so payloads of unrelated
                // events are not touched. A payload without an id or status reads as an empty
                // string and is skipped if one was asked for.
                if (event.name != name) continue;
                const nlohmann::json payload = event.payload.value();
                if (payload.value("id", "") != id) continue;
                if (!status.empty() && payload.value("status", "") != status) continue;
                found = payload;
                return true;
            }
            return false;
        });
        return found;
    }

    // Members are initialised in this order, so the service is obtained before the accounts are
    // made.
    TestService service;
    test::Account alice;
    test::Account bob;
    // Filled by device() and by tests that reopen a store themselves; the destructor removes what
    // is listed here.
    std::vector<std::filesystem::path> folders;
};

// Follows six messages from sending to read on the writer's side, and checks on the reader's side
// that they arrived complete and in order.
TEST_F(OutboundTest, SentDeliveredThenReadAndInTheOrderWritten) {
    auto desk = ready(alice, "desk");
    auto laptop = ready(bob, "laptop");
    const std::string bobJid = laptop->bareJid();
    const std::string aliceJid = desk->bareJid();

    // The loop does not wait for delivery between two sends, so several messages are under way at
    // once. Without that overlap the order check further down would prove little.
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(send(*desk, bobJid, "message " + std::to_string(i)));
    // By now the message may have moved past "sending"; the lookup still succeeds because it
    // searches the event history and not the current status.
    EXPECT_TRUE(eventFor(*desk, "message-status", ids[0], "sending"));
    for (const auto& id : ids) {
        ASSERT_TRUE(reaches(*desk, bobJid, id, DeliveryStatus::delivered)) << id;
        EXPECT_EQ(desk->message(bobJid, id)->encryption, Encryption::openpgp);
    }
    const auto acknowledged = eventFor(*desk, "message-acknowledged", ids[0]);
    ASSERT_TRUE(acknowledged);
    EXPECT_EQ((*acknowledged)["peer"], bobJid);
    const auto delivered = eventFor(*desk, "message-status", ids[0], "delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ((*delivered)["peer"], bobJid);

    // The peer holds them in the order they were written, although their envelopes were
    // built side by side.
    const auto received = messagesOf(*laptop, aliceJid);
    // Fatal on a mismatch, because the loop below indexes `received` by the positions of `ids`.
    ASSERT_EQ(received.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(received[i]->id, ids[i]);
        EXPECT_EQ(received[i]->body, "message " + std::to_string(i));
    }

    // One read marker for the last message reads all of them.
    markRead(*laptop, aliceJid);
    for (const auto& id : ids) EXPECT_TRUE(reaches(*desk, bobJid, id, DeliveryStatus::read)) << id;
    EXPECT_TRUE(eventFor(*desk, "message-status", ids[0], "read"));
}

// A reset while a message's envelope is being built drops that message, and the peer's queue
// stays open: what is written after it still goes out.
TEST_F(OutboundTest, AResetDuringEncryptionHoldsBackNothingWrittenAfterIt) {
    auto desk = ready(alice, "desk");
    auto laptop = ready(bob, "laptop");
    const std::string bobJid = laptop->bareJid();
    auto messaging = desk->messaging();
    // Both calls run in one coroutine on the core thread, so the reset follows directly on the
    // send, with no return to the test thread between them. The lambda is itself a coroutine: its
    // captures live in the lambda object, which has to stay alive until the last co_await is done.
    desk->run([messaging, bobJid](session::ChatClient&) -> boost::asio::awaitable<void> {
        co_await messaging->sendMessage(bobJid, "dropped by the reset");
        co_await messaging->reset();
    });
    // Goes to the same peer on purpose: a place in that peer's queue still held by the dropped
    // message would block this one, and the wait for delivery would time out.
    const std::string after = send(*desk, bobJid, "after the reset");
    EXPECT_TRUE(reaches(*desk, bobJid, after, DeliveryStatus::delivered));
    EXPECT_TRUE(arrives(*laptop, desk->bareJid(), after));
}

// A reply written while signed out waits in the outbox ("sending", stored); a Retry meanwhile is
// accepted, and after the sign-in it goes out once, with its ids and its reply reference.
TEST_F(OutboundTest, AReplyWrittenOfflineWaitsInTheOutboxAndArrivesOnceWithTheWholePayload) {
    auto desk = ready(alice, "desk");
    auto laptop = ready(bob, "laptop");
    const std::string bobJid = laptop->bareJid();
    const std::string aliceJid = desk->bareJid();
    const std::string question = send(*laptop, aliceJid, "coffee?");
    ASSERT_TRUE(arrives(*desk, bobJid, question));

    desk->disconnect();
    // Being signed out is not an error for a reply: the call returns an id as usual, and the state
    // of the message shows that it has not left.
    const std::string answer = reply(*desk, bobJid, "yes", question);
    const auto waiting = desk->message(bobJid, answer);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->status, DeliveryStatus::sending) << "refused by the connection: it waits";
    // The two rows are the question received earlier and this reply.
    EXPECT_EQ(storedRows(*desk, bobJid), 2U) << "the unsent reply stays stored";
    resend(*desk, bobJid, answer);  // Retry works on a message still "sending"

    desk->connect();
    ASSERT_TRUE(reaches(*desk, bobJid, answer, DeliveryStatus::delivered));
    EXPECT_EQ(desk->message(bobJid, answer)->originId, waiting->originId) << "the outbox keeps the ids";
    ASSERT_TRUE(arrives(*laptop, aliceJid, answer));
    EXPECT_EQ(laptop->message(aliceJid, answer)->replyTo, question)
        << "the resend carries the reply reference";
    // The reply had two reasons to go out, the waiting outbox and the Retry, so the peer's copies
    // are counted by body. A second copy under another id would show up here, where a lookup by id
    // would miss it.
    const auto all = messagesOf(*laptop, aliceJid);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const MessagePtr& m) { return m->body == "yes"; }), 1);

    EXPECT_THROW(resend(*desk, bobJid, answer), Error) << "only a failed message is sent again";
}

// Tries the same retraction over two kinds of broken connection and checks after each failure that
// memory and database still hold the message unchanged, then repeats it with the link restored.
TEST_F(OutboundTest, ARetractionThatCannotGoOutLeavesTheMessageAsItWas) {
    // The desk alone connects through the proxy, so cutting it leaves the laptop online.
    test::LoopbackProxy proxy("127.0.0.1", service.httpsPort);
    DeviceOptions viaProxy;
    viaProxy.wsUrl = service.wsUrlViaPort(proxy.port());
    auto desk = ready(alice, "desk", viaProxy);
    auto laptop = ready(bob, "laptop");
    const std::string bobJid = laptop->bareJid();
    const std::string aliceJid = desk->bareJid();
    // The target sits between two other messages. If a failed retraction removed it and put it
    // back at the end, the order would become first, last, target and the comparison would fail.
    const std::string first = send(*desk, bobJid, "first");
    const std::string target = send(*desk, bobJid, "to be deleted");
    ASSERT_TRUE(reaches(*desk, bobJid, target, DeliveryStatus::delivered));
    const std::string last = send(*laptop, aliceJid, "last");
    ASSERT_TRUE(arrives(*desk, bobJid, last));
    // The peer must hold the message before the retraction, or its absence at the end of the test
    // would mean nothing.
    ASSERT_TRUE(arrives(*laptop, aliceJid, target));

    std::vector<std::string> order;
    for (const auto& message : messagesOf(*desk, bobJid)) order.push_back(message->id);
    ASSERT_EQ(order, (std::vector<std::string>{first, target, last}));
    const DeliveryStatus status = desk->message(bobJid, target)->status;

    // One way to lose the connection and the matching way back. mendLink must leave the desk
    // online again, because the next case and the final retraction start from there.
    struct Case {
        const char* name;
        std::function<void()> breakLink;
        std::function<void()> mendLink;
    };
    const std::vector<Case> cases = {
        {"signed out", [&] { desk->disconnect(); },
         [&] {
             desk->connect();
             desk->waitReady();
         }},
        {"link cut",
         [&] {
             // Old events are drained first so that the wait below is answered by this cut and not
             // by an earlier change of state. New connections are refused before the cut,
             // otherwise the desk could reconnect at once and the retraction would go out. A
             // failed ASSERT in here leaves the lambda, not the test.
             desk->events.drain();
             proxy.refuseNew(true);
             proxy.cut();
             ASSERT_TRUE(desk->events.waitFor("status", "reconnecting", 30s));
         },
         [&] {
             proxy.restore();
             ASSERT_TRUE(desk->events.waitFor("status", "online", 60s));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakLink();
        try {
            retract(*desk, bobJid, target);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_NE(error.text().find("could not be deleted"), std::string::npos) << error.text();
        }
        std::vector<std::string> held;
        for (const auto& message : messagesOf(*desk, bobJid)) held.push_back(message->id);
        EXPECT_EQ(held, order) << "still there, in its place";
        EXPECT_EQ(desk->message(bobJid, target)->status, status);
        EXPECT_EQ(desk->message(bobJid, target)->body, "to be deleted");
        std::vector<std::string> stored;
        // Every row's id is collected for the order comparison; the detailed checks after the
        // `continue` apply to the target row.
        for (const auto& row : storedMessages(*desk, bobJid)) {
            stored.push_back(row.id);
            if (row.id != target) continue;
            EXPECT_FALSE(row.deleted);
            EXPECT_EQ(row.body, "to be deleted");
            EXPECT_EQ(row.status, statusText(status));
        }
        EXPECT_EQ(stored, order);
        c.mendLink();
    }

    // Once the link is back the same retraction goes through.
    retract(*desk, bobJid, target);
    // The call has completed, so the desk can be checked at once, while the peer learns of it over
    // the network and is polled.
    EXPECT_EQ(desk->message(bobJid, target), nullptr);
    EXPECT_TRUE(eventually([&] { return laptop->message(aliceJid, target) == nullptr; }));
}

// Leaves a delivered, a received and an unsent message in a store, reopens that store after a
// password change, and checks that no kind of send gets past the locked key or alters a row.
TEST_F(OutboundTest, ALockedKeyRefusesEverySendAndStoresNothing) {
    const test::Account owner = registerPlainAccount("locked");
    auto laptop = ready(bob, "laptop");
    const std::string bobJid = laptop->bareJid();
    const std::string ownerJid = owner.user + "@" + service.domain;
    std::string own;
    std::string theirs;
    std::string unsent;  // waits in the outbox
    std::filesystem::path deskFolder;
    {
        // This scope ends the first device before a second one opens the same folder under the
        // same resource. The folder itself stays, since the fixture removes it after the test.
        auto desk = ready(owner, "desk");
        own = send(*desk, bobJid, "before");
        ASSERT_TRUE(reaches(*desk, bobJid, own, DeliveryStatus::delivered));
        theirs = send(*laptop, ownerJid, "a question");
        ASSERT_TRUE(arrives(*desk, bobJid, theirs));
        desk->disconnect();
        // Written after the disconnect, so it stays in the outbox and gives the retry case below a
        // message that is still waiting.
        unsent = send(*desk, bobJid, "while away");
        deskFolder = desk->folder();
    }

    // The password changed elsewhere: the stored key no longer opens with the one signing in.
    test::Account changed = owner;
    // `changed` differs from `owner` in the password alone. The change itself is requested with
    // the old credentials, which is why `owner` is kept as it was.
    changed.password = "changed-" + owner.password;
    changeAccountPassword(owner, changed.password);
    // Made with device() because it needs the old folder. It waits with settle() and then checks
    // the state, since a locked key, not readiness, is the expected outcome.
    auto desk = device(changed, "desk", {}, deskFolder);
    desk->connect();
    ASSERT_TRUE(desk->settle());
    ASSERT_EQ(desk->state(), KeyState::locked);
    // Waits until the stored messages are loaded, so that the counts and lookups below do not run
    // against a conversation that is still empty.
    ASSERT_TRUE(eventually([&] { return desk->message(bobJid, unsent) != nullptr; }));
    const auto storedBefore = rowTexts(storedMessages(*desk, bobJid));
    ASSERT_EQ(storedBefore.size(), 3U);

    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // Apart from the key, these calls are acceptable: the reply names a message that exists, the
    // correction targets an own message, and the retry a message still unsent. The search for
    // "locked" in the error confirms which check refused them.
    const std::vector<Case> cases = {
        {"a new message", [&] { send(*desk, bobJid, "refused"); }},
        {"a reply", [&] { reply(*desk, bobJid, "refused", theirs); }},
        {"a correction", [&] { edit(*desk, bobJid, own, "refused"); }},
        {"a retry", [&] { resend(*desk, bobJid, unsent); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_NE(error.text().find("locked"), std::string::npos) << error.text();
        }
    }
    // The three are `own`, `theirs` and `unsent`; a refused send that had been added before the
    // check would make it four.
    EXPECT_EQ(messagesOf(*desk, bobJid).size(), 3U);
    EXPECT_EQ(desk->message(bobJid, own)->body, "before");
    EXPECT_EQ(desk->message(bobJid, unsent)->status, DeliveryStatus::sending)
        << "a locked key keeps the outbox waiting";
    EXPECT_EQ(rowTexts(storedMessages(*desk, bobJid)), storedBefore);
}

// Covers a peer that is away when the message is written: the text has to reach it at its next
// sign-in, and the receipt has to travel back to the writer.
TEST_F(OutboundTest, AnOfflinePeerReceivesOnSignInAndTheReceiptComesBack) {
    auto desk = ready(alice, "desk");
    auto laptop = ready(bob, "laptop");
    const std::string bobJid = laptop->bareJid();
    send(*desk, bobJid, "hello");  // the peer's key is now held
    laptop->disconnect();

    const std::string id = send(*desk, bobJid, "while you were away");
    ASSERT_TRUE(eventually([&] {
        auto held = desk->message(bobJid, id);
        return held && held->status == DeliveryStatus::sending;
    }));
    // The same device object signs in again, so it comes back with the store and key it had. There
    // is no wait for readiness because arrives() polls anyway.
    laptop->connect();
    ASSERT_TRUE(arrives(*laptop, desk->bareJid(), id));
    EXPECT_EQ(laptop->message(desk->bareJid(), id)->body, "while you were away");
    EXPECT_TRUE(reaches(*desk, bobJid, id, DeliveryStatus::delivered));
}

// Takes one question and its answer through reply, correction and retraction, watching all three
// devices, then repeats correction and retraction from the second device of the same user.
TEST_F(OutboundTest, RepliesCorrectionsAndRetractionsBothWaysAndOnTheOtherDevice) {
    auto desk = ready(alice, "desk");
    auto laptop = ready(bob, "laptop");
    auto phone = ready(alice, "phone");  // the user's other device, restored from the escrow
    const std::string bobJid = laptop->bareJid();
    const std::string aliceJid = desk->bareJid();

    const std::string question = send(*laptop, aliceJid, "lunch at 12?");
    ASSERT_TRUE(arrives(*desk, bobJid, question));
    const std::string answer = reply(*desk, bobJid, "at 1", question);
    ASSERT_TRUE(reaches(*desk, bobJid, answer, DeliveryStatus::delivered));
    for (SecureDevice* reader : {laptop.get(), phone.get()}) {
        // A conversation is filed under the other party's address: the answer is under alice on
        // bob's laptop, but under bob on alice's phone.
        const std::string conversation = reader == laptop.get() ? aliceJid : bobJid;
        ASSERT_TRUE(arrives(*reader, conversation, answer));
        EXPECT_EQ(reader->message(conversation, answer)->replyTo, question);
    }

    edit(*desk, bobJid, answer, "at 1:30");
    const auto corrected = desk->message(bobJid, answer);
    EXPECT_EQ(corrected->body, "at 1:30");
    EXPECT_EQ(corrected->status, DeliveryStatus::delivered) << "a correction keeps the status";
    // These polls dereference the message without a null check, which the earlier ASSERTs on its
    // arrival permit: the message is corrected here, not removed.
    EXPECT_TRUE(eventually([&] { return laptop->message(aliceJid, answer)->body == "at 1:30"; }));
    EXPECT_TRUE(eventually([&] { return phone->message(bobJid, answer)->body == "at 1:30"; }));
    // The answer was the newest message before the correction. Had the correction been added as a
    // message of its own, the last id would be a different one.
    EXPECT_EQ(messagesOf(*laptop, aliceJid).back()->id, answer) << "one message, in its place";

    edit(*laptop, aliceJid, question, "lunch at 12:30?");
    EXPECT_TRUE(eventually([&] { return desk->message(bobJid, question)->body == "lunch at 12:30?"; }));

    retract(*desk, bobJid, answer);
    EXPECT_EQ(desk->message(bobJid, answer), nullptr);
    EXPECT_TRUE(eventually([&] { return laptop->message(aliceJid, answer) == nullptr; }));
    EXPECT_TRUE(eventually([&] { return phone->message(bobJid, answer) == nullptr; }));

    retract(*laptop, aliceJid, question);
    EXPECT_TRUE(eventually([&] { return desk->message(bobJid, question) == nullptr; }));

    // What the user's other device does reaches the peer and this device alike.
    const std::string fromPhone = send(*phone, bobJid, "from the phone");
    // Must be fatal: the poll on the corrected body below dereferences this message on the desk.
    ASSERT_TRUE(arrives(*desk, bobJid, fromPhone));
    edit(*phone, bobJid, fromPhone, "from the phone, edited");
    EXPECT_TRUE(
        eventually([&] { return desk->message(bobJid, fromPhone)->body == "from the phone, edited"; }));
    retract(*phone, bobJid, fromPhone);
    EXPECT_TRUE(eventually([&] { return desk->message(bobJid, fromPhone) == nullptr; }));
    EXPECT_TRUE(eventually([&] { return laptop->message(aliceJid, fromPhone) == nullptr; }));
}

// Runs calls that must be refused because of their arguments, with the connection up and the key
// usable, and checks that both existing messages come through unchanged.
TEST_F(OutboundTest, BadInputFailsTheCallAndStoresNothing) {
    auto desk = ready(alice, "desk");
    auto laptop = ready(bob, "laptop");
    const std::string bobJid = laptop->bareJid();
    const std::string aliceJid = desk->bareJid();
    const std::string theirs = send(*laptop, aliceJid, "mine, not yours");
    ASSERT_TRUE(arrives(*desk, bobJid, theirs));
    const std::string own = send(*desk, bobJid, "sent");
    ASSERT_TRUE(reaches(*desk, bobJid, own, DeliveryStatus::delivered));

    // `mentions` is a fragment the error has to contain, so a case passes when the call is refused
    // for its own reason and not for some other one.
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string mentions;
    };
    // Two blanks count as empty text. The oversized body is one character longer than
    // MAX_OUTGOING_BODY_CHARS, while the expected error spells the limit out as "10000", so a
    // change of the constant has to be followed here.
    const std::vector<Case> cases = {
        {"invalid address", [&] { send(*desk, "not a jid@", "hi"); }, "address"},
        {"empty text", [&] { send(*desk, bobJid, "  "); }, "empty"},
        {"text over the limit", [&] { send(*desk, bobJid, std::string(MAX_OUTGOING_BODY_CHARS + 1, 'x')); },
         "10000"},
        {"reply with an empty text", [&] { reply(*desk, bobJid, "", theirs); }, "empty"},
        {"editing the peer's message", [&] { edit(*desk, bobJid, theirs, "forged"); }, "own"},
        {"retracting the peer's message", [&] { retract(*desk, bobJid, theirs); }, "own"},
        {"editing a message that does not exist", [&] { edit(*desk, bobJid, "nope", "x"); }, "No such"},
        {"resending a delivered message", [&] { resend(*desk, bobJid, own); }, "unsent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_NE(error.text().find(c.mentions), std::string::npos) << error.text();
        }
    }
    const auto held = messagesOf(*desk, bobJid);
    // One message from each side; a refused call that still left a message behind would raise the
    // count.
    ASSERT_EQ(held.size(), 2U);
    EXPECT_EQ(desk->message(bobJid, theirs)->body, "mine, not yours");
    EXPECT_EQ(desk->message(bobJid, own)->status, DeliveryStatus::delivered);
}

// Contrasts two sends on a device that has not signed in: a note to the own address is complete at
// once, a message to somebody else fails.
TEST_F(OutboundTest, ANoteToSelfBeforeSignInStaysOnTheDevice) {
    auto desk = device(alice, "desk");
    const std::string aliceJid = desk->bareJid();
    // No sign-in takes place here, so the test sets the own address itself; the note below is
    // addressed to exactly that address. It is done on the core thread, and the returned 0 merely
    // gives onCore() a value to hand back.
    desk->onCore([&](session::ChatClient&) {
        desk->messaging()->setOwnJid(aliceJid);
        return 0;
    });
    const std::string note = send(*desk, aliceJid, "buy milk");
    const auto held = desk->message(aliceJid, note);
    ASSERT_TRUE(held);
    // Read straight after the send, with no wait: a note has no peer whose receipt could be
    // awaited.
    EXPECT_EQ(held->status, DeliveryStatus::delivered);
    EXPECT_EQ(held->encryption, Encryption::plain);
    // A message to a peer before sign-in is kept and fails, ready for Retry.
    const std::string early = send(*desk, "bob@" + service.domain, "hi");
    EXPECT_TRUE(reaches(*desk, "bob@" + service.domain, early, DeliveryStatus::failed));
}

TEST_F(OutboundTest, ConversationDeletionOnBothSides) {
    auto desk = ready(alice, "desk");
    auto laptop = ready(bob, "laptop");
    const std::string bobJid = laptop->bareJid();
    const std::string aliceJid = desk->bareJid();
    ASSERT_TRUE(arrives(*laptop, aliceJid, send(*desk, bobJid, "soon gone")));
    // Creates the Saved messages conversation, so that the later checks can tell whether deleting
    // the chat with bob spares it.
    send(*desk, aliceJid, "a note to self");

    // A request that cannot go out leaves everything in place.
    desk->disconnect();
    EXPECT_THROW(deleteConversation(*desk, bobJid), Error);
    EXPECT_NE(desk->conversation(bobJid), nullptr);
    desk->connect();
    desk->waitReady();

    // The server deletes it for both and tells the peer.
    deleteConversation(*desk, bobJid);
    // Gone on the requesting side as soon as the call returns; the peer's copy disappears when the
    // notice arrives, hence the poll on the next line.
    EXPECT_EQ(desk->conversation(bobJid), nullptr);
    EXPECT_TRUE(eventually([&] { return laptop->conversation(aliceJid) == nullptr; }));
    EXPECT_NE(desk->conversation(aliceJid), nullptr) << "the notices never touch Saved messages";
    EXPECT_EQ(storedRows(*desk, bobJid), 0U);

    // Deleting Saved messages stays on the device.
    deleteConversation(*desk, aliceJid);
    EXPECT_EQ(desk->conversation(aliceJid), nullptr);
}

// Bob's phone is off while Alice and Carol delete their chats with him; Alice writes again
// before it comes back. At its next sign-in the phone loses both chats but keeps the new
// message, and a restart brings nothing back.
TEST_F(OutboundTest, ADeletionReachesTheDeviceThatWasOffline) {
    // A second peer whose chat gets no new message after its deletion, so it has to vanish
    // entirely, whereas alice's chat has to survive with one message.
    const test::Account carol = freshAccount(Variant::sasl2, "carol");
    auto desk = ready(alice, "desk");
    auto tablet = ready(carol, "tablet");
    const std::string aliceJid = desk->bareJid();
    const std::string carolJid = tablet->bareJid();
    // Put together by hand because no device of bob's exists yet to ask for its address.
    const std::string bobJid = bob.user + "@" + service.domain;
    // Recorded by hand because device() does not record a folder passed to it, and the phone is
    // built three times on this one.
    folders.push_back(freshFolder());
    const std::filesystem::path phoneFolder = folders.back();
    const auto bodiesOn = [&](SecureDevice& at, const std::string& peer) {
        std::vector<std::string> bodies;
        for (const auto& message : messagesOf(at, peer)) bodies.push_back(message->body);
        return bodies;
    };
    {
        // The phone is destroyed at the end of this scope, which is what being off means here; its
        // store stays behind with both chats in it.
        auto phone = device(bob, "phone", {}, phoneFolder);
        phone->connect();
        phone->waitReady();
        ASSERT_TRUE(arrives(*phone, aliceJid, send(*desk, bobJid, "soon gone")));
        ASSERT_TRUE(arrives(*phone, carolJid, send(*tablet, bobJid, "gone as well")));
        // A message written by the phone itself, so the deletion has to remove sent messages as
        // well as received ones.
        ASSERT_TRUE(arrives(*desk, bobJid, send(*phone, aliceJid, "my answer, gone too")));
    }
    deleteConversation(*desk, bobJid);
    deleteConversation(*tablet, bobJid);
    const std::string after = send(*desk, bobJid, "said after");
    // Waits for sent and not delivered, as bob has no device running that could return a receipt.
    // It also ensures that the message is out before the phone comes back.
    ASSERT_TRUE(reaches(*desk, bobJid, after, DeliveryStatus::sent));

    // The phone is destroyed at the end of each pass, so the second pass opens the store that the
    // first one left.
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "at the next sign-in");
        auto phone = device(bob, "phone", {}, phoneFolder);
        // What the phone shows from its store before it signs in.
        const auto hydrated = [&] {
            return phone->onCore([&](auto&) { return phone->messaging()->hydrated(); });
        };
        // Without this wait a store still loading would look like an empty one, and the count on
        // the next line could be wrong in the first pass or pass by luck in the second.
        ASSERT_TRUE(eventually(hydrated));
        // On the first pass the phone has not heard of the deletion and still shows carol's one
        // message; on the second the stored copy must already be gone, before any connection.
        EXPECT_EQ(messagesOf(*phone, carolJid).size(), restarted ? 0U : 1U);
        phone->connect();
        phone->waitReady();
        EXPECT_TRUE(eventually([&] {
            return bodiesOn(*phone, aliceJid) == std::vector<std::string>{"said after"} &&
                   phone->conversation(carolJid) == nullptr;
        })) << "Alice: "
            << bodiesOn(*phone, aliceJid).size() << " messages";
        // Fetches the history once more after the deletions were applied, since a fetch could
        // bring deleted messages back. The checks after it therefore do not poll: the result has
        // to be right already.
        phone->syncHistory();
        EXPECT_EQ(bodiesOn(*phone, aliceJid), std::vector<std::string>{"said after"});
        EXPECT_EQ(phone->conversation(carolJid), nullptr);
        // The one row is "said after"; the two older messages of this chat must have left the
        // database too, not just the view.
        EXPECT_EQ(rowTexts(storedMessages(*phone, aliceJid)).size(), 1U);
        EXPECT_EQ(storedRows(*phone, carolJid), 0U);
    }
}

}  // namespace
}  // namespace veltra::messaging
