// PresenceService against the shared Prosody, with fresh accounts per test: subscriptions the
// way the interface makes them, strangers' requests, presence with the service's status
// elements in both directions and across reconnects and restarts, the roster at sign-in and
// its pushes, the user directory and opening a contact.

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <fstream>

#include "tests/client/presence/presence_test_support.hpp"
#include "tests/client/session/session_test_support.hpp"
#include "xmpp/iq_tracker.hpp"

namespace veltra::presence::testing {
namespace {

using messaging::PresenceFields;
using std::nullopt;

// The service is looked up on the first call and the same object is returned from then on. The
// tests using it share one server, so they must keep apart by account and address, never by
// expecting the server to be empty.
const test::TestService& service() {
    static const test::TestService shared = test::TestService::shared(test::Variant::sasl2);
    return shared;
}

class PresenceServiceTest : public ::testing::Test {
protected:
    // Each call takes a new account and a new folder. Two sessions of one account, or a restart on
    // the same folder, therefore can't be made with this and are built by hand in the tests that
    // need them. The pointer lets a test end a client early with reset().
    std::unique_ptr<PresenceClient> client(const std::string& stem, const std::string& resource = "desk") {
        return std::make_unique<PresenceClient>(service(), freshAccount(test::Variant::sasl2, stem), resource,
                                                folder(stem));
    }
    // The folder is recorded before it is handed out, so TearDown removes it even when an ASSERT
    // ends the test early. It is returned as a copy because a later push_back may move the
    // vector's elements.
    std::filesystem::path folder(const std::string& stem) {
        folders_.push_back(freshFolder("veltra-presence-" + stem));
        return folders_.back();
    }
    // Runs after the test body has ended, so clients held in its local variables are gone before
    // their folders are deleted.
    void TearDown() override {
        for (const auto& path : folders_) std::filesystem::remove_all(path);
    }

private:
    std::vector<std::filesystem::path> folders_;
};

// Looks at the events announced, not at the list of waiting requests, so that a test can check
// both. A payload without a jid is read as an empty string and simply doesn't match.
bool hasRequestEvent(PresenceClient& client, const std::string& jid) {
    for (const auto& event : client.eventsNamed("subscription-request")) {
        if (event.payload.value().value("jid", "") == jid) return true;
    }
    return false;
}

// An address without a conversation gives default fields instead of a null pointer, so this can be
// polled inside eventually before the conversation exists.
PresenceFields shownPresence(PresenceClient& client, const std::string& jid) {
    auto conversation = client.conversation(jid);
    return conversation ? conversation->presence : PresenceFields{};
}

// Builds the complete expected value, so that comparing it whole also catches a field left over
// from an earlier status. The three middle parameters have the same type, and the compiler won't
// notice if they are swapped.
PresenceFields onlineFields(std::string statusType, std::optional<std::string> standard,
                            std::optional<std::string> text, std::optional<std::string> xstatusId,
                            bool birthday, std::optional<std::string> desc) {
    PresenceFields fields;
    fields.online = true;
    fields.statusType = std::move(statusType);
    fields.standardType = std::move(standard);
    fields.statusText = std::move(text);
    fields.xstatusId = std::move(xstatusId);
    fields.xstatusBirthday = birthday;
    fields.xstatusDesc = std::move(desc);
    return fields;
}

// ---------------------------------------------------------------- subscriptions

TEST_F(PresenceServiceTest, OpeningEachOthersChatsMakesContactsWithoutAStrangerPrompt) {
    auto alice = client("alice");
    auto bob = client("bob");
    alice->connect();
    bob->connect();

    // Alice must ask first, and the wait that follows makes sure her request has reached Bob
    // before he acts. Her having asked is what lets her client answer his request without a
    // prompt, so with the steps in another order this would test something else.
    alice->openContact(bob->bareJid(), "Bob");
    // Bob did not ask for Alice: his client waits for him.
    ASSERT_TRUE(eventually([&] { return bob->requests() == std::vector<std::string>{alice->bareJid()}; }));
    EXPECT_TRUE(hasRequestEvent(*bob, alice->bareJid()));

    // Bob opens Alice's chat (from the search dialog): that is his answer. Alice asked first,
    // so her client answers Bob's request on its own, both ways.
    bob->openContact(alice->bareJid());
    // Each side sees the other online only when both subscriptions stand, and the two settle
    // separately, so both are polled in one condition.
    EXPECT_TRUE(
        eventually([&] { return alice->shownOnline(bob->bareJid()) && bob->shownOnline(alice->bareJid()); }));
    // These checks come after the wait on purpose: that nobody was prompted means something only
    // once the whole exchange is over.
    EXPECT_TRUE(alice->eventsNamed("subscription-request").empty());
    EXPECT_TRUE(bob->requests().empty());
    EXPECT_EQ(alice->conversation(bob->bareJid())->name, "Bob");
    // Read from the server and not from Alice's model, to show that the subscription really stands
    // there in both directions.
    const auto roster = alice->serverRoster();
    const auto item = std::find_if(roster.begin(), roster.end(),
                                   [&](const RosterItem& entry) { return entry.jid == bob->bareJid(); });
    // ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(item, roster.end());
    EXPECT_EQ(item->subscription, "both");
}

TEST_F(PresenceServiceTest, StrangersWaitForTheUsersAnswer) {
    auto alice = client("alice");
    auto carol = client("carol");
    auto dave = client("dave");
    alice->connect();
    carol->connect();
    dave->connect();

    // One after the other: two users' requests cross the server in no set order.
    carol->openContact(alice->bareJid());
    ASSERT_TRUE(eventually([&] { return alice->requests().size() == 1; }));
    dave->openContact(alice->bareJid());
    ASSERT_TRUE(eventually([&] { return alice->requests().size() == 2; }));
    // Requests are listed in the order they came in. The wait between the two calls is what makes
    // that order certain.
    EXPECT_EQ(alice->requests(), (std::vector<std::string>{carol->bareJid(), dave->bareJid()}));
    EXPECT_TRUE(hasRequestEvent(*alice, carol->bareJid()));
    EXPECT_TRUE(hasRequestEvent(*alice, dave->bareJid()));
    // Nothing went back to them: no answer and no request of Alice's own (the server would
    // have put them on her roster).
    EXPECT_TRUE(alice->serverRoster().empty());
    // A waiting request alone makes no conversation, and the one who asked learns nothing about
    // Alice's presence until she answers.
    EXPECT_EQ(alice->conversation(carol->bareJid()), nullptr);
    EXPECT_FALSE(carol->shownOnline(alice->bareJid()));

    // One call settles both directions: Carol was the only one to ask, yet afterwards each sees
    // the other online.
    alice->invoke([&](PresenceService& presence) { presence.acceptSubscription(carol->bareJid()); });
    EXPECT_TRUE(eventually(
        [&] { return carol->shownOnline(alice->bareJid()) && alice->shownOnline(carol->bareJid()); }));

    // The address carries a resource on purpose. A request belongs to the account, so the part
    // after the slash must be ignored, and the announced answer further down holds the bare
    // address.
    alice->invoke([&](PresenceService& presence) { presence.declineSubscription(dave->bareJid() + "/any"); });
    // Dave's side shows that the refusal reached the server: his roster entry stays, but with no
    // subscription and no request pending.
    EXPECT_TRUE(eventually([&] {
        auto item = dave->rosterItem(alice->bareJid());
        return item && item->subscription == "none" && !item->askSubscribe;
    }));
    EXPECT_TRUE(alice->requests().empty());
    // Each answer is announced, so every view drops the request.
    std::vector<nlohmann::json> answers;
    for (const auto& event : alice->eventsNamed("subscription-request-answered"))
        answers.push_back(event.payload.value());
    // Whole payloads are compared, so an extra field would fail here, as would a changed order of
    // the two answers.
    EXPECT_EQ(answers, (std::vector<nlohmann::json>{{{"jid", carol->bareJid()}, {"accepted", true}},
                                                    {{"jid", dave->bareJid()}, {"accepted", false}}}));

    // A change of status shows who is really subscribed. Carol's update is awaited first, so that
    // Dave is checked only after the change has gone out.
    alice->setOwnPresence({"away", nullopt, false, nullopt, nullopt});
    EXPECT_TRUE(eventually([&] { return shownPresence(*carol, alice->bareJid()).statusType == "away"; }));
    EXPECT_FALSE(dave->shownOnline(alice->bareJid()));

    // Dave's request was answered above, and accepting works only on a request that still waits.
    // The same goes for a text that is not an address: it is an error, not silently ignored.
    EXPECT_THROW(
        alice->invoke([&](PresenceService& presence) { presence.acceptSubscription(dave->bareJid()); }),
        Error);
    EXPECT_THROW(alice->invoke([](PresenceService& presence) { presence.acceptSubscription("not a jid@"); }),
                 Error);
}

TEST_F(PresenceServiceTest, PresenceFromStrangersChangesNoConversation) {
    // Declared before the clients, so it captures from their first line on and outlives them.
    session::testing::LogCapture log;
    auto alice = client("alice");
    auto eve = client("eve");
    alice->connect();
    eve->connect();

    // The stanzas go straight through the connection because the service's own calls would not
    // make Eve send presence to somebody who is no contact. Both are sent in one call, which fixes
    // their order, and the waits below rely on it.
    eve->runner().invoke([&](session::ChatClient& session) {
        session.connection().send(xmpp::parseElement("<presence xmlns='jabber:client' to='" +
                                                     alice->bareJid() +
                                                     "'><show>chat</show><status>hi</status></presence>"));
        session.connection().send(xmpp::parseElement("<presence xmlns='jabber:client' to='" +
                                                     alice->bareJid() + "' type='subscribe'/>"));
    });
    // The request comes after the presence: once it is in, the presence has been handled.
    ASSERT_TRUE(eventually([&] { return !alice->requests().empty(); }));
    // The log line proves that the presence arrived and was dropped. Without it the missing
    // conversation would look the same if the stanza had never come.
    EXPECT_TRUE(log.waitFor("presence from a stranger ignored", 1s));
    EXPECT_EQ(alice->conversation(eve->bareJid()), nullptr);
}

// ---------------------------------------------------------------- roster

TEST_F(PresenceServiceTest, RosterPushesAreTakenFromTheOwnAccountOnly) {
    auto alice = client("alice");
    auto bob = client("bob");
    alice->connect();
    bob->connect();
    // A roster change of Alice's (the same as from another device of hers): the server pushes
    // it to every session of hers.
    xmpp::Element set = xmpp::parseElement(
        "<query xmlns='jabber:iq:roster'><item jid='zed@localhost' name='Zed Z'/></query>");
    // Without a recipient the request goes to the sender's own account on the server. get() waits
    // for the reply only; the push that changes the model comes separately, hence the polling
    // after it.
    alice->runner().sendRawIq(set, std::nullopt, "set").get();
    EXPECT_TRUE(eventually([&] {
        auto conversation = alice->conversation("zed@localhost");
        return conversation && conversation->name == "Zed Z";
    }));
    EXPECT_TRUE(alice->rosterItem("zed@localhost").has_value());

    // Bob forges a push to Alice's session: refused, nothing changes.
    xmpp::Element forged = xmpp::parseElement(
        "<query xmlns='jabber:iq:roster'><item jid='mallory@localhost' name='Mallory' "
        "subscription='both'/></query>");
    // The forged push is sent to Alice's full address because a request to the bare one would be
    // answered by the server on her behalf. Since get() returns only when the error is back, the
    // checks below can look at once without polling.
    EXPECT_THROW(bob->runner().sendRawIq(forged, alice->fullJid(), "set").get(), xmpp::StanzaError);
    EXPECT_EQ(alice->conversation("mallory@localhost"), nullptr);
    EXPECT_FALSE(alice->rosterItem("mallory@localhost").has_value());
}

// An address that is not among the contacts gives false, the same as one that is there but not
// blocked.
bool shownBlocked(PresenceClient& client, const std::string& jid) {
    const auto entries = client.run([](PresenceService& presence) { return presence.contacts(); });
    return std::ranges::any_of(entries,
                               [&jid](const auto& entry) { return entry.jid == jid && entry.blocked; });
}

TEST_F(PresenceServiceTest, ABlockOnAnotherDeviceReachesThisOneAtOnce) {
    // Both sessions use this one account but keep separate folders, so a block can get from one to
    // the other only through the server.
    const auto account = freshAccount(test::Variant::sasl2, "alice");
    PresenceClient desk(service(), account, "desk", folder("alice-desk"));
    PresenceClient phone(service(), account, "phone", folder("alice-phone"));
    auto bob = client("bob");
    desk.connect();
    phone.connect();
    bob->connect();
    // The server pushes changes to the sessions that asked for the blocklist.
    EXPECT_FALSE(shownBlocked(desk, "zed@localhost"));
    EXPECT_FALSE(shownBlocked(phone, "zed@localhost"));

    // Compared as a difference, since signing in may have announced the roster already. The count
    // is taken anew before the unblock, so that the third change is not mistaken for one of the
    // first two.
    const auto announced = [&desk] { return desk.eventsNamed("roster").size(); };
    auto before = announced();
    phone.run([](PresenceService& presence) { return presence.setBlocked("zed@localhost", true); });
    phone.run([](PresenceService& presence) { return presence.setBlocked("yuri@localhost", true); });
    EXPECT_TRUE(eventually([&] { return announced() >= before + 2; }));
    before = announced();
    phone.run([](PresenceService& presence) { return presence.setBlocked("yuri@localhost", false); });
    EXPECT_TRUE(eventually([&] { return announced() > before; }));

    // Bob forges a push to the desk's session: refused.
    xmpp::Element forged = xmpp::parseElement("<unblock xmlns='urn:xmpp:blocking'/>");
    // An unblock without items means that everybody is unblocked. Had the desk accepted it, zed
    // would no longer be shown as blocked in the check after the disconnect.
    EXPECT_THROW(bob->runner().sendRawIq(forged, desk.fullJid(), "set").get(), xmpp::StanzaError);

    // Offline, the list is what the pushes said (no fetch to mend it).
    desk.disconnect();
    // The two addresses cover both kinds of push: zed was blocked and stayed so, yuri was blocked
    // and then freed.
    EXPECT_TRUE(shownBlocked(desk, "zed@localhost"));
    EXPECT_FALSE(shownBlocked(desk, "yuri@localhost"));
}

TEST_F(PresenceServiceTest, RosterBecomesConversationsAtSignInWithPresenceThatCameFirst) {
    auto alice = client("alice");
    auto bob = client("bob");
    alice->connect();
    bob->connect();
    makeContacts(*alice, *bob);
    ASSERT_TRUE(
        eventually([&] { return alice->shownOnline(bob->bareJid()) && bob->shownOnline(alice->bareJid()); }));
    // One request per contact, because a roster change may carry only a single item. The second
    // has no name, to test what is shown instead.
    for (const char* item : {"<item jid='zed@localhost' name='Zed Z'/>", "<item jid='yan@localhost'/>"}) {
        xmpp::Element set =
            xmpp::parseElement("<query xmlns='jabber:iq:roster'>" + std::string(item) + "</query>");
        alice->runner().sendRawIq(set, std::nullopt, "set").get();
    }
    // Set while Alice's first client still runs, so the status already stands when her new one
    // signs in and has to be delivered at that point.
    bob->setOwnPresence({"work", nullopt, false, "status_039", nullopt});

    // Alice on a new machine: nothing stored, so the roster alone makes her list. Bob's
    // presence reaches her before the roster does.
    const std::string aliceUser = alice->bareJid().substr(0, alice->bareJid().find('@'));
    // The old client ends before the new one starts. With its own resource and an empty folder,
    // the new client has nothing to draw on but the server.
    alice.reset();
    PresenceClient desk(service(), {aliceUser, "pass-" + aliceUser}, "laptop", folder("laptop"));
    desk.connect();
    ASSERT_TRUE(eventually([&] { return !desk.eventsNamed("roster").empty(); }));
    // The first roster event must already name both contacts, so a list that filled up over
    // several events would fail here.
    const auto jids = desk.eventsNamed("roster").front().payload.value().at("jids");
    for (const char* jid : {"zed@localhost", "yan@localhost"}) {
        EXPECT_NE(std::find(jids.begin(), jids.end(), jid), jids.end()) << jid;
    }
    EXPECT_EQ(desk.conversation("zed@localhost")->name, "Zed Z");
    // A contact without a name is shown by the part of the address before the @.
    EXPECT_EQ(desk.conversation("yan@localhost")->name, "yan");
    // Bob gave no text, yet one is expected: the status type work brings its own wording when the
    // user writes none.
    EXPECT_TRUE(eventually([&] {
        return shownPresence(desk, bob->bareJid()) ==
               onlineFields("work", "work", "На работе", "status_039", false, nullopt);
    }));
    EXPECT_FALSE(desk.shownOnline("zed@localhost"));

    // One delta brought the whole roster, not one per contact. Deltas are coalesced, so the one
    // that carries the roster may come after the model already holds it.
    const auto deltasWithRoster = [&] {
        // Counts deltas, not contacts. The break leaves the inner loop at the first match, so one
        // delta holding both zed and yan counts once, whereas two deltas with one each would count
        // twice and fail the check below.
        std::size_t found = 0;
        for (const auto& event : desk.eventsNamed("conversations")) {
            for (const auto& conversation : event.payload.value().at("conversations")) {
                const auto jid = conversation.value("jid", "");
                if (jid == "zed@localhost" || jid == "yan@localhost") {
                    ++found;
                    break;
                }
            }
        }
        return found;
    };
    // First wait until there is one, then demand exactly one. The equality alone could run before
    // the delta is out and fail for no good reason.
    EXPECT_TRUE(eventually([&] { return deltasWithRoster() > 0; }));
    EXPECT_EQ(deltasWithRoster(), 1u);
}

// ---------------------------------------------------------------- statuses

TEST_F(PresenceServiceTest, StatusesTravelBothWaysAndSurviveAReconnect) {
    auto alice = client("alice");
    auto bob = client("bob");
    alice->connect();
    bob->connect();
    makeContacts(*alice, *bob);
    ASSERT_TRUE(
        eventually([&] { return alice->shownOnline(bob->bareJid()) && bob->shownOnline(alice->bareJid()); }));

    // The two initialisers order their values differently: the birthday flag is third here but
    // fifth in onlineFields, and a swapped pair of texts would still compile.
    const OwnPresence meeting{"occupied", "На встрече", true, "status_023", "до пяти"};
    const auto meetingShown =
        onlineFields("occupied", "occupied", "На встрече", "status_023", true, "до пяти");
    alice->setOwnPresence(meeting);
    EXPECT_TRUE(eventually([&] { return shownPresence(*bob, alice->bareJid()) == meetingShown; }));
    // Alice's own conversation shows the same status, worked out locally from what she set,
    // without a round trip through a contact.
    EXPECT_EQ(shownPresence(*alice, alice->bareJid()), ownConversationFields(meeting, true));

    // Without a text of his own, Bob's status is shown with the wording of its type.
    bob->setOwnPresence({"lunch", nullopt, false, nullopt, nullopt});
    EXPECT_TRUE(eventually([&] {
        return shownPresence(*alice, bob->bareJid()) ==
               onlineFields("lunch", "lunch", "Обедаю", nullopt, false, nullopt);
    }));

    alice->disconnect();
    EXPECT_TRUE(eventually([&] { return shownPresence(*bob, alice->bareJid()).statusType == "offline"; }));
    EXPECT_FALSE(alice->shownOnline(bob->bareJid()));  // signed out, Alice knows nobody's presence
    alice->connect();
    // The test doesn't set the status again after connect(). Bob must see the complete former one,
    // text and birthday flag included, which shows that the service keeps it and sends it at each
    // sign-in.
    EXPECT_TRUE(eventually([&] { return shownPresence(*bob, alice->bareJid()) == meetingShown; }));
    EXPECT_TRUE(eventually([&] { return alice->shownOnline(bob->bareJid()); }));

    // Clearing removes the text, the extra status and its description but keeps the type: Alice is
    // still occupied, and no default wording is filled in for her.
    alice->invoke([](PresenceService& presence) { presence.clearOwnPresence(); });
    EXPECT_TRUE(eventually([&] {
        return shownPresence(*bob, alice->bareJid()) ==
               onlineFields("occupied", "occupied", nullopt, nullopt, false, nullopt);
    }));
    EXPECT_FALSE(alice->eventsNamed("own-presence").empty());
}

TEST_F(PresenceServiceTest, TheSavedOwnPresenceIsRestoredAfterARestart) {
    // Account and folder are kept in variables because the second client has to open the same
    // ones. client() would take new ones.
    const auto aliceAccount = freshAccount(test::Variant::sasl2, "alice");
    const auto aliceFolder = folder("alice");
    auto bob = client("bob");
    bob->connect();
    const OwnPresence away{"away", "Ушёл", false, "status_019", nullopt};
    {
        // The braces end the first client before its settings file is read and before a second
        // client opens the same folder.
        PresenceClient alice(service(), aliceAccount, "desk", aliceFolder);
        alice.connect();
        makeContacts(alice, *bob);
        ASSERT_TRUE(eventually([&] { return bob->shownOnline(alice.bareJid()); }));
        alice.setOwnPresence(away);
        ASSERT_TRUE(eventually([&] { return shownPresence(*bob, alice.bareJid()).statusType == "away"; }));
    }
    const std::string aliceJid = aliceAccount.user + "@" + service().domain;
    // Bob has to see Alice go offline first. Otherwise the away status checked at the end could
    // still be the one from her first session, and the test would pass without any restoring.
    ASSERT_TRUE(eventually([&] { return !bob->shownOnline(aliceJid); }));
    std::ifstream file(aliceFolder / "settings.json");
    const auto settings = nlohmann::json::parse(file);
    // Ties the test to the stored form: with another key or layout, a status saved earlier would
    // no longer be found after an update.
    EXPECT_EQ(settings.at("veltra.ownPresence"), ownPresenceToJson(away));

    PresenceClient restarted(service(), aliceAccount, "desk", aliceFolder);
    // Read before connect(), so the value can only have come from the folder and not from the
    // server.
    EXPECT_EQ(restarted.invoke([](PresenceService& presence) { return presence.ownPresence(); }), away);
    restarted.connect();
    EXPECT_TRUE(eventually([&] {
        return shownPresence(*bob, aliceJid) ==
               onlineFields("away", "away", "Ушёл", "status_019", false, nullopt);
    }));
}

// ---------------------------------------------------------------- directory and opening a contact

TEST_F(PresenceServiceTest, SearchFindsUsersByNickAndByEmail) {
    auto alice = client("alice");
    auto hedgehog = client("hedgehog");
    alice->connect();
    hedgehog->connect();
    // A random tag keeps other users of the shared server out of the results, so that the searches
    // below can expect a list of exactly one.
    const std::string tag = newUuidV4().substr(0, 8);
    const std::string nick = "Ёжик-" + tag;
    const std::string email = "spiky-" + tag + "@example.org";
    xmpp::Element card =
        xmpp::parseElement("<vCard xmlns='vcard-temp'><NICKNAME>" + nick +
                           "</NICKNAME><EMAIL><INTERNET/><USERID>" + email + "</USERID></EMAIL></vCard>");
    // get() waits until the card is stored. A search sent earlier could miss it.
    hedgehog->runner().sendRawIq(card, std::nullopt, "set").get();

    const SearchResult expected{hedgehog->bareJid(), nick};
    // The query is trimmed and compared without regard to case, for Cyrillic letters too: ёжик has
    // to find Ёжик. The next search matches only the beginning of the e-mail address, but its
    // result carries the nick all the same.
    EXPECT_EQ(alice->search("  ёжик-" + tag + " "), std::vector<SearchResult>{expected});
    EXPECT_EQ(alice->search("SPIKY-" + tag), std::vector<SearchResult>{expected});
    // The directory lists the searching user too; the client leaves her out.
    const std::string aliceUser = alice->bareJid().substr(0, alice->bareJid().find('@'));
    for (const auto& result : alice->search(aliceUser)) EXPECT_NE(result.jid, alice->bareJid());
    // The nick above begins with this letter, so the empty result comes from the query being too
    // short and not from a lack of matches. The letter takes two bytes in UTF-8, so a minimum
    // length has to be counted in characters.
    EXPECT_TRUE(alice->search("ё").empty());
}

TEST(PresenceServicePrivate, AFailedSearchIsNotAnEmptyResult) {
    // A private server, because the test stops it and would otherwise take it away from the tests
    // that share one. There is no fixture here to clean up, so the folder is removed at the end by
    // hand, after the inner block has ended the client.
    auto instance = test::TestService::startPrivate(test::Variant::sasl2);
    const auto folder = freshFolder("veltra-presence-search");
    {
        PresenceClient alice(instance->service(), instance->service().account("alice"), "desk", folder);
        alice.connect();
        // Shows that the same query finds somebody while the server runs, so the failure after the
        // stop can only be due to the stop.
        EXPECT_FALSE(alice.search("bob").empty());
        instance->stop();
        try {
            alice.search("bob");
            ADD_FAILURE() << "a search without a server gave a result";
        } catch (const Error& error) {
            // The name and the text let the interface tell a failed search from one that found
            // nobody. The text is only searched for its fixed part, so a cause may stand beside
            // it.
            EXPECT_EQ(error.name(), "SearchError");
            EXPECT_NE(error.text().find("user search failed"), std::string::npos);
        }
    }
    std::filesystem::remove_all(folder);
}

// The own conversation follows the connection: a server that closes the stream in good order
// (no ping time-out involved) leaves the client reconnecting, and "Saved messages" offline.
TEST(PresenceServicePrivate, TheOwnConversationGoesOfflineWhileReconnecting) {
    auto instance = test::TestService::startPrivate(test::Variant::sasl2);
    const auto folder = freshFolder("veltra-presence-own-reconnect");
    {
        PresenceClient alice(instance->service(), instance->service().account("alice"), "desk", folder);
        alice.connect();
        const std::string own = alice.bareJid();
        // The starting state has to be seen first, or being offline later would prove no change.
        EXPECT_TRUE(eventually([&] { return alice.shownOnline(own); }));
        instance->stop();
        // Searches all the status events instead of only the latest, since the client may already
        // have moved on by the time the condition is polled.
        EXPECT_TRUE(eventually([&] {
            for (const auto& event : alice.eventsNamed("status")) {
                if (event.payload.value() == "reconnecting") return true;
            }
            return false;
        }));
        EXPECT_TRUE(eventually([&] { return !alice.shownOnline(own); }));
        instance->start();
        // A longer limit than for the other waits: the server has to come up and the client has to
        // make its next attempt before anything can change.
        EXPECT_TRUE(eventually([&] { return alice.shownOnline(own); }, std::chrono::seconds(60)));
    }
    std::filesystem::remove_all(folder);
}

TEST_F(PresenceServiceTest, OpeningAContactKeepsItsStoredKeyAndFocusesIt) {
    auto alice = client("alice");
    alice->connect();
    // The address is made up and no client ever signs in with it, so nobody answers and the
    // request stays pending for the check further down.
    const std::string bob = "bob-" + newUuidV4().substr(0, 8) + "@localhost";
    store::ContactRow stored;
    stored.jid = bob;
    stored.name = "Old name";
    stored.public_key = "ARMORED KEY";
    // Written straight to the store, as if left by an earlier session. The wait matters, because
    // openContact must find this row in place.
    alice->store().saveContact(stored, boost::asio::use_future).get();

    // The resource and the spaces round the name are there to be removed: the conversation must be
    // found under the bare address and be called Bobby.
    alice->openContact(bob + "/phone", "  Bobby ");
    auto conversation = alice->conversation(bob);
    ASSERT_NE(conversation, nullptr);
    EXPECT_EQ(conversation->name, "Bobby");
    const auto rows = alice->store().contacts(boost::asio::use_future).get();
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const auto& entry) { return entry.jid == bob; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->name, "Bobby");
    // The point of the test: opening a contact changes the name in the existing row. Saving a new
    // row made of address and name alone would lose the key.
    EXPECT_EQ(row->public_key, "ARMORED KEY");
    const auto focus = alice->eventsNamed("focus-conversation");
    // ASSERT, because front() on an empty list is undefined. The payload is the bare address
    // itself and not an object with a jid field, unlike the subscription events.
    ASSERT_EQ(focus.size(), 1u);
    EXPECT_EQ(focus.front().payload.value(), bob);
    // The request went out: the server put Bob on Alice's roster with her request pending.
    EXPECT_TRUE(eventually([&] {
        auto item = alice->rosterItem(bob);
        return item && item->askSubscribe;
    }));

    // Opened again: no new request, the name stays unless one is given.
    alice->openContact(bob);
    // A missing name means no change, so the name from the first call stays and does not fall back
    // to the address.
    EXPECT_EQ(alice->conversation(bob)->name, "Bobby");
    // An address with nothing on either side of the @ is refused with an error.
    EXPECT_THROW(alice->openContact("@"), Error);
}

}  // namespace
}  // namespace veltra::presence::testing
