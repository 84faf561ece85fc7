// The messaging service against the local Prosody: every test signs in fresh accounts, one
// device of the user runs the service on its own store folder, and bare sessions play the
// peer and the user's other devices by sending raw stanzas.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "client/messaging/model/conversation_json.hpp"
#include "tests/client/messaging/service/service_test_support.hpp"
#include "tests/client/session/session_test_support.hpp"

namespace veltra::messaging {
namespace {

using namespace std::chrono_literals;
using test::TestService;
using test::Variant;
using testing::Device;
using testing::eventually;
using testing::freshAccount;

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest()
        : service(TestService::shared(Variant::sasl2)),
          user(freshAccount(Variant::sasl2, "user")),
          peer(freshAccount(Variant::sasl2, "peer")),
          folder(std::filesystem::temp_directory_path() / ("veltra-messaging-" + newUuidV4())) {}
    ~ServiceTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::unique_ptr<Device> desk(MessagingOptions options = {}) {
        return std::make_unique<Device>(service, user, "desk", folder, options);
    }
    std::string chat(const std::string& to, const std::string& id, const std::string& body,
                     const std::string& extra = "") {
        return "<message xmlns='jabber:client' type='chat' to='" + to + "' id='" + id + "'><body>" + body +
               "</body>" + extra + "</message>";
    }
    std::string userJid() const { return user.user + "@" + service.domain; }
    std::string peerJid() const { return peer.user + "@" + service.domain; }

    // Every message of the peer's conversation that the store holds, by id.
    std::multiset<std::string> storedIds(Device& device) {
        auto rows = device.store().recentMessages(100000, boost::asio::use_future).get();
        std::multiset<std::string> ids;
        for (const auto& row : rows) {
            if (row.chat_id == peerJid()) ids.insert(row.id);
        }
        return ids;
    }

    // Writes `count` messages of the peer ("<prefix><n>", n from `first`) into the user's
    // archive. The user's phone is online, so nothing waits offline: a new device sees them only
    // through the archive.
    void fillArchive(int count, const std::string& prefix, int first = 0) {
        Device phone(service, user, "phone");
        Device other(service, peer, "laptop");
        phone.connect();
        other.connect();
        for (int i = first; i < first + count; ++i) {
            other.send(
                chat(userJid(), prefix + std::to_string(i), std::string("n").append(std::to_string(i))));
        }
        // The server handles a session's stanzas in order: once a ping is answered, all are archived.
        other.runner().sendRawIq(xmpp::Element("ping", "urn:xmpp:ping")).get();
        // The phone's answer comes after every message routed to it: its sign-out acknowledges them
        // all, so none goes to offline storage.
        phone.runner().sendRawIq(xmpp::Element("ping", "urn:xmpp:ping")).get();
        other.disconnect();
        phone.disconnect();
    }
    static std::set<std::string> numbered(const std::string& prefix, int count, int first = 0) {
        std::set<std::string> ids;
        for (int i = first; i < first + count; ++i) ids.insert(prefix + std::to_string(i));
        return ids;
    }

    TestService service;
    test::Account user;
    test::Account peer;
    std::filesystem::path folder;
};

std::optional<session::Event> messageEvent(Device& device, const std::string& id) {
    return device.events.waitFor(
        [&](const session::Event& event) {
            return event.name == "message" && event.payload.value().value("id", "") == id;
        },
        15s);
}

TEST_F(ServiceTest, LiveMessagesAndCarbonsBothWays) {
    auto me = desk();
    Device phone(service, user, "phone");
    Device other(service, peer, "laptop");
    me->connect();
    phone.connect();
    other.connect();
    ASSERT_TRUE(me->events.waitFor("conversations", 10s));

    // The peer writes, asking for a receipt: fresh, and answered.
    other.send(chat(userJid(), "live-1", "hello", "<request xmlns='urn:xmpp:receipts'/>"));
    auto live = messageEvent(*me, "live-1");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->payload.value()["fresh"], true);
    EXPECT_EQ(live->payload.value()["conversation"], peerJid());

    // The user writes from the phone: the desk gets the copy in the peer's conversation,
    // not fresh (nothing to notify about).
    phone.send(chat(peerJid(), "from-phone", "sent on the phone"));
    auto copy = messageEvent(*me, "from-phone");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->payload.value()["fresh"], false);
    EXPECT_EQ(copy->payload.value()["conversation"], peerJid());
    auto held = me->message(peerJid(), "from-phone");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->from, userJid());

    // The peer writes to the phone's resource: the desk gets the received copy, and sends no
    // receipt for it (the phone answers).
    other.send(
        chat(userJid() + "/phone", "to-phone", "for the phone", "<request xmlns='urn:xmpp:receipts'/>"));
    auto received = messageEvent(*me, "to-phone");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->payload.value()["conversation"], peerJid());
    me->drain();
    EXPECT_EQ(me->messageCount(peerJid()), 3U);
    // The copies did not land in the user's own conversation (which signing in creates).
    EXPECT_EQ(me->messageCount(userJid()), 0U);
}

// Copies of the user's other devices come in through the one route: a sealed copy goes to
// decryption as the user's own, and a "copy" wrapped by anybody else is refused whole.
TEST_F(ServiceTest, CarbonsComeOnlyFromTheOwnAccount) {
    session::testing::LogCapture logs;
    auto me = desk();
    std::mutex sealedMutex;
    std::vector<InboundStanza> sealed;
    me->withService([&](MessagingService& s) {
        s.setDecryptor([&](InboundStanza stanza) -> boost::asio::awaitable<std::optional<xmpp::Element>> {
            std::lock_guard lock(sealedMutex);
            sealed.push_back(std::move(stanza));
            co_return std::nullopt;
        });
    });
    Device phone(service, user, "phone");
    Device other(service, peer, "laptop");
    me->connect();
    phone.connect();
    other.connect();
    me->drain();

    phone.send(chat(peerJid(), "plain-copy", "plain from phone"));
    ASSERT_TRUE(messageEvent(*me, "plain-copy"));
    auto copy = me->message(peerJid(), "plain-copy");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->from, userJid());

    phone.send("<message xmlns='jabber:client' type='chat' to='" + peerJid() +
               "' id='sealed-1'><openpgp xmlns='urn:xmpp:openpgp:0'>b3BlbnBncA==</openpgp></message>");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(sealedMutex);
        return !sealed.empty();
    }));
    {
        std::lock_guard lock(sealedMutex);
        ASSERT_EQ(sealed.size(), 1U);
        EXPECT_EQ(sealed[0].origin, InboundOrigin::carbonSent);
        EXPECT_EQ(sealed[0].sender, userJid());
        EXPECT_EQ(sealed[0].addressee, peerJid());
        ASSERT_TRUE(sealed[0].encryptedMessage);
        EXPECT_EQ(sealed[0].encryptedMessage->attribute("from"), phone.runner().jid());
    }
    ASSERT_TRUE(eventually([&] {
        auto held = me->message(peerJid(), "sealed-1");
        return held && held->undecryptable && held->from == userJid();
    }));

    // The peer wraps a "copy" of a message from somebody else.
    const std::string deskJid = me->runner().jid();
    other.send("<message xmlns='jabber:client' to='" + deskJid +
               "'><received xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>"
               "<message xmlns='jabber:client' type='chat' from='carol@" +
               service.domain + "/x' to='" + deskJid +
               "' id='forged-1'><body>forged</body></message></forwarded></received></message>");
    other.send(chat(deskJid, "after-forgery", "after the forgery"));
    ASSERT_TRUE(messageEvent(*me, "after-forgery"));
    EXPECT_TRUE(logs.waitFor("message ignored: carbon copy not from the own account", 1s))
        << "the forgery never arrived";
    EXPECT_EQ(me->messageCount("carol@" + service.domain), 0U);
    EXPECT_EQ(me->message(peerJid(), "forged-1"), nullptr);
    // The wrapper itself did not pass as a message of the peer's either.
    EXPECT_EQ(me->messageCount(peerJid()), 3U);
}

TEST_F(ServiceTest, OfflineMessagesArriveAtSignInOnceWithTheirArrivalTime) {
    {
        Device other(service, peer, "laptop");
        other.connect();
        for (int i = 0; i < 3; ++i) {
            other.send(chat(userJid(), std::string("offline-").append(std::to_string(i)),
                            std::string("while away ").append(std::to_string(i))));
        }
        other.runner().sendRawIq(xmpp::Element("ping", "urn:xmpp:ping")).get();
        other.disconnect();
    }
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    auto me = desk();
    me->connect();
    ASSERT_TRUE(eventually([&] { return me->messageCount(peerJid()) == 3; }));
    // The archive sync that follows sign-in brings the same messages again: they merge.
    me->syncHistory();
    me->drain();
    EXPECT_EQ(me->messageCount(peerJid()), 3U);
    for (int i = 0; i < 3; ++i) {
        auto held = me->message(peerJid(), std::string("offline-").append(std::to_string(i)));
        ASSERT_TRUE(held);
        EXPECT_GE(held->timestamp, before - 1000);  // not the delay stamp: the arrival time
    }
}

TEST_F(ServiceTest, ArchiveSyncHasNoGapAndNoDuplicateAcrossReconnectsAndRestarts) {
    constexpr int MESSAGES = 120;
    {
        // The phone is online, so nothing waits offline: the desk sees these only through the archive.
        Device phone(service, user, "phone");
        Device other(service, peer, "laptop");
        phone.connect();
        other.connect();
        for (int i = 0; i < MESSAGES; ++i)
            other.send(chat(userJid(), std::string("arch-").append(std::to_string(i)),
                            std::string("n").append(std::to_string(i))));
        // The server handles a session's stanzas in order: once a ping is answered, all are archived.
        other.runner().sendRawIq(xmpp::Element("ping", "urn:xmpp:ping")).get();
        other.disconnect();
        phone.disconnect();
    }
    std::set<std::string> expected;
    for (int i = 0; i < MESSAGES; ++i) expected.insert(std::string("arch-").append(std::to_string(i)));

    MessagingOptions small;
    small.archivePageSize = 10;
    {
        auto me = desk(small);
        me->connect();
        // A forced reconnect in the middle of the first sync: its page fails or completes; the
        // next sync goes on from what was stored.
        me->runner().run([](session::ChatClient& client) { return client.forceReconnect(); }).get();
        ASSERT_TRUE(me->events.waitFor("status", nlohmann::json("online"), 15s));
        for (int round = 0; round < 8 && storedIds(*me).size() < MESSAGES; ++round) {
            try {
                me->syncHistory();
            } catch (const std::exception&) {
                // a page cut by the reconnect: the loop syncs again
            }
        }
        me->drain();
        me->store().flush(boost::asio::use_future).get();
        const auto ids = storedIds(*me);
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(MESSAGES));
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
    }
    // A restart on the same folder: hydration, then a sync from the stored point.
    auto again = desk(small);
    again->connect();
    again->syncHistory();
    again->drain();
    again->store().flush(boost::asio::use_future).get();
    const auto ids = storedIds(*again);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(MESSAGES));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
    auto cursor = again->store().archiveCursor(userJid(), boost::asio::use_future).get();
    EXPECT_TRUE(cursor);
}

TEST_F(ServiceTest, ANewInstallationShowsTheNewestPageFirstThenStoresTheWholeArchiveOnce) {
    constexpr int MESSAGES = 5000;
    fillArchive(MESSAGES, "big-");
    auto me = desk();
    me->connect();  // the sync starts with the online work
    // The first message applied belongs to the archive's last page.
    const auto first = me->events.waitFor("message", 30s);
    ASSERT_TRUE(first);
    const std::string firstId = first->payload.value().value("id", "");
    ASSERT_TRUE(firstId.starts_with("big-")) << firstId;
    EXPECT_GE(std::stoi(firstId.substr(4)), MESSAGES - static_cast<int>(ARCHIVE_PAGE_SIZE)) << firstId;
    const auto firstDelta = me->events.waitFor("conversations", 30s);
    ASSERT_TRUE(firstDelta);
    EXPECT_NE(firstDelta->payload.value().dump().find("big-" + std::to_string(MESSAGES - 1)),
              std::string::npos);

    // The rest comes in the same session, without a second sign-in.
    ASSERT_TRUE(eventually([&] { return storedIds(*me).size() >= MESSAGES; }, 180s))
        << storedIds(*me).size() << " stored";
    me->drain();
    me->store().flush(boost::asio::use_future).get();
    const auto ids = storedIds(*me);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(MESSAGES));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), numbered("big-", MESSAGES));
    ASSERT_TRUE(eventually([&] {
        const auto walked = me->store().archiveBackfill(userJid(), boost::asio::use_future).get();
        return walked && walked->complete;
    }));
}

TEST_F(ServiceTest, AWalkBackFromAnIdTheArchiveDoesNotKnowEndsWithEveryMessageOnce) {
    fillArchive(30, "kept-");
    MessagingOptions small;
    small.archivePageSize = 10;
    {
        auto me = desk(small);
        me->connect();
        me->syncHistory();
        me->drain();
    }
    // A walk back that stopped at an id the server never handed out (or has purged since).
    {
        store::LocalStore store(folder);
        store.saveArchiveBackfill({userJid(), "no-such-oldest-id", false});
        store.flush(boost::asio::use_future).get();
    }
    fillArchive(5, "later-");
    auto me = desk(small);
    me->connect();
    me->syncHistory();
    me->drain();
    me->store().flush(boost::asio::use_future).get();
    const auto ids = storedIds(*me);
    std::set<std::string> expected = numbered("kept-", 30);
    expected.merge(numbered("later-", 5));
    EXPECT_EQ(ids.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
    // The walk ended for good instead of asking again at every sign-in.
    const auto walked = me->store().archiveBackfill(userJid(), boost::asio::use_future).get();
    ASSERT_TRUE(walked);
    EXPECT_TRUE(walked->complete);
}

TEST_F(ServiceTest, UnreadCountsAndTheNewMessagesDividerSurviveARestart) {
    const auto unreadAndNew = [&](Device& device) {
        return device.withService([&](MessagingService& messaging) {
            std::pair<int, std::vector<std::string>> seen;
            if (auto conversation = messaging.model().conversation(peerJid())) {
                seen.first = conversation->unread;
                for (const auto& message : conversation->messages) {
                    if (message->isNew) seen.second.push_back(message->id);
                }
            }
            return seen;
        });
    };
    const std::vector<std::string> sent = {"unread-1", "unread-2", "unread-3"};
    {
        auto me = desk();
        me->connect();
        me->syncHistory();
        Device other(service, peer, "laptop");
        other.connect();
        for (const auto& id : sent) other.send(chat(userJid(), id, "hello " + id));
        ASSERT_TRUE(eventually([&] { return me->messageCount(peerJid()) == sent.size(); }));
        EXPECT_EQ(unreadAndNew(*me), std::make_pair(3, sent));
        me->drain();
        me->store().flush(boost::asio::use_future).get();
    }
    {
        auto me = desk();  // offline: what the window shows before signing in
        me->drain();
        EXPECT_EQ(unreadAndNew(*me), std::make_pair(3, sent));
        // The user reads the chat, and the divider goes once the bottom was seen.
        me->withService([&](MessagingService& messaging) {
            messaging.setWindowState(true, true);
            messaging.setActiveConversation(peerJid());
            messaging.model().clearNewMessages(peerJid());
            return 0;
        });
        me->drain();
        me->store().flush(boost::asio::use_future).get();
    }
    auto me = desk();
    me->drain();
    EXPECT_EQ(unreadAndNew(*me), std::make_pair(0, std::vector<std::string>{}));
}

// How a message travelled, and whose words it is, survive a restart: a plaintext message stays
// marked as one, and the client's notice stays a row without an author.
TEST_F(ServiceTest, PlaintextAndNoticesReadTheSameAfterARestart) {
    const std::string noticeText = "The encryption key of " + peerJid() + " changed.";
    std::string noticeId;
    {
        auto me = desk();
        Device other(service, peer, "laptop");
        me->connect();
        other.connect();
        other.send(chat(userJid(), "clear-1", "from a client without encryption"));
        ASSERT_TRUE(messageEvent(*me, "clear-1"));
        me->withService([&](MessagingService& messaging) {
            messaging.addNotice(peerJid(), noticeText);
            return 0;
        });
        me->drain();
        const auto conversation = me->withService(
            [&](MessagingService& messaging) { return messaging.model().conversation(peerJid()); });
        ASSERT_TRUE(conversation);
        for (const auto& message : conversation->messages) {
            if (message->notice) noticeId = message->id;
        }
        me->store().flush(boost::asio::use_future).get();
        other.disconnect();
    }
    ASSERT_FALSE(noticeId.empty());

    auto again = desk();
    again->connect();
    again->drain();
    const MessagePtr clear = again->message(peerJid(), "clear-1");
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->encryption, Encryption::plain);
    EXPECT_EQ(messageJson(*clear).value("encrypted", true), false);
    const MessagePtr notice = again->message(peerJid(), noticeId);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->notice);
    EXPECT_EQ(notice->from, "") << "the program's words, not the contact's";
    EXPECT_EQ(notice->body, noticeText);
    EXPECT_EQ(messageJson(*notice).value("notice", false), true);
}

TEST_F(ServiceTest, ScrollingBackReadsTheStoreThenTheArchiveAndMemoryKeepsTheNewestPage) {
    constexpr int MESSAGES = 300;
    fillArchive(MESSAGES, "old-");
    const auto older = [](Device& device, const std::string& with) { return device.loadOlder(with); };
    const auto oldestHeld = [&](Device& device) {
        return device.withService([&](MessagingService& messaging) {
            auto conversation = messaging.model().conversation(peerJid());
            return conversation && !conversation->messages.empty() ? (*conversation->messages.begin())->id
                                                                   : std::string();
        });
    };
    std::optional<store::ArchiveCursor> cursor;
    {
        auto me = desk();
        me->connect();
        me->syncHistory();
        me->drain();
        ASSERT_EQ(storedIds(*me).size(), static_cast<std::size_t>(MESSAGES));
        // The whole archive went through memory, which kept only a conversation's newest page.
        EXPECT_LE(me->messageCount(peerJid()), 75u);
        cursor = me->store().archiveCursor(userJid(), boost::asio::use_future).get();
    }
    {
        // After a restart, offline: page after page from the store, oldest first at the top.
        auto me = desk();
        me->drain();
        EXPECT_EQ(me->messageCount(peerJid()), 50u);
        me->withService([&](MessagingService& messaging) {
            messaging.setActiveConversation(peerJid());
            return 0;
        });
        for (int page = 1; page < MESSAGES / 50; ++page) {
            const auto loaded = older(*me, peerJid());
            EXPECT_EQ(loaded.added, 50) << "page " << page;
            EXPECT_FALSE(loaded.beginning);
            // Archive times are whole seconds here; within one second the walk back's pages
            // were stored newest page first, so only the page's number is exact.
            const std::string oldest = oldestHeld(*me);
            EXPECT_NEAR(std::stoi(oldest.substr(4)), MESSAGES - 50 * (page + 1), 5) << oldest;
        }
        EXPECT_EQ(me->messageCount(peerJid()), static_cast<std::size_t>(MESSAGES));
        // The store has nothing older and the server cannot be asked: a readable error.
        try {
            older(*me, peerJid());
            ADD_FAILURE() << "no error while offline";
        } catch (const Error& error) {
            EXPECT_NE(error.text().find("cannot be reached"), std::string::npos) << error.text();
        }
        me->connect();
        const auto end = older(*me, peerJid());
        EXPECT_TRUE(end.beginning);
        EXPECT_EQ(end.added, 0);
        // Leaving the conversation: back to its newest page.
        me->withService([&](MessagingService& messaging) {
            messaging.setActiveConversation(std::nullopt);
            return 0;
        });
        EXPECT_EQ(me->messageCount(peerJid()), 50u);
        EXPECT_TRUE(me->message(peerJid(), "old-" + std::to_string(MESSAGES - 1)));
    }
    // An installation whose store lacks the history (synced forwards only): from the archive.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    {
        store::LocalStore store(folder);
        store.saveArchiveCursor(userJid(), cursor->last_archive_id, cursor->last_timestamp);
        store.saveArchiveBackfill({userJid(), std::nullopt, true});
        store.flush(boost::asio::use_future).get();
    }
    auto me = desk();
    me->connect();
    me->syncHistory();
    me->drain();
    EXPECT_EQ(storedIds(*me).size(), 0u);
    me->withService([&](MessagingService& messaging) {
        messaging.setActiveConversation(peerJid());
        return 0;
    });
    for (int page = 0; page < MESSAGES / 50; ++page) {
        const auto loaded = older(*me, peerJid());
        EXPECT_EQ(loaded.added, 50) << "archive page " << page;
        EXPECT_EQ(oldestHeld(*me), "old-" + std::to_string(MESSAGES - 50 * (page + 1)));
    }
    const auto end = older(*me, peerJid());
    EXPECT_TRUE(end.beginning);
    me->store().flush(boost::asio::use_future).get();
    EXPECT_EQ(storedIds(*me).size(), static_cast<std::size_t>(MESSAGES));
}

TEST_F(ServiceTest, ABouncedMessageFails) {
    auto me = desk();
    me->connect();
    me->drain();
    const std::string nobody = "nobody-" + newUuidV4().substr(0, 8) + "@" + service.domain;
    me->withService([&](MessagingService& s) {
        ChatMessage own;
        own.id = "to-nobody";
        own.from = userJid();
        own.to = nobody;
        own.body = "anyone there?";
        own.timestamp = 1;
        own.status = DeliveryStatus::sending;
        s.model().upsert(std::move(own), MessageSource::ownSend);
    });
    me->send(chat(nobody, "to-nobody", "anyone there?"));
    ASSERT_TRUE(eventually([&] {
        auto held = me->message(nobody, "to-nobody");
        return held && held->status == DeliveryStatus::failed;
    }));
    EXPECT_EQ(me->messageCount(nobody), 1U);
    ASSERT_TRUE(me->events.waitFor(
        [](const session::Event& e) {
            return e.name == "message-status" && e.payload.value()["status"] == "failed";
        },
        1s));
}

TEST_F(ServiceTest, APeerReusingAnOwnIdChangesNothingAndRetractionsMayComeFirst) {
    auto me = desk();
    Device other(service, peer, "laptop");
    me->connect();
    other.connect();
    me->drain();
    me->withService([&](MessagingService& s) {
        ChatMessage own;
        own.id = "mine-1";
        own.from = userJid();
        own.to = peerJid();
        own.body = "my words";
        own.timestamp = 1;
        own.status = DeliveryStatus::sending;
        s.model().upsert(std::move(own), MessageSource::ownSend);
    });
    other.send(chat(userJid(), "mine-1", "forged words"));
    other.send("<message xmlns='jabber:client' type='chat' to='" + userJid() +
               "'><retract xmlns='urn:xmpp:message-retract:1' id='late'/></message>");
    other.send(chat(userJid(), "late", "withdrawn before it came"));
    other.send(chat(userJid(), "after", "marker"));
    ASSERT_TRUE(messageEvent(*me, "after"));
    auto mine = me->message(peerJid(), "mine-1");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->body, "my words");
    EXPECT_EQ(mine->from, userJid());
    EXPECT_EQ(me->message(peerJid(), "late"), nullptr);

    // Nor does the store let the forged copy in, or bring the withdrawn one back.
    me->store().flush(boost::asio::use_future).get();
    auto rows = me->store().recentMessages(1000, boost::asio::use_future).get();
    for (const auto& row : rows) {
        if (row.id == "mine-1") {
            EXPECT_EQ(row.sender, userJid());
            EXPECT_EQ(row.body, "my words");
        }
        EXPECT_NE(row.id, "late");
    }
}

}  // namespace
}  // namespace veltra::messaging
