// The server's conversation deletion against Prosody: bare sessions of fresh accounts
// exchange messages, one of them asks for the deletion, and the archives and the
// notices show what the server did.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/messaging/wire/message_archive.hpp"
#include "client/session/client_runner.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "tests/client/messaging/service/service_test_support.hpp"
#include "tests/client/session/session_test_support.hpp"
#include "xmpp/xml.hpp"

namespace veltra::test {
namespace {

using namespace std::chrono_literals;
using messaging::testing::freshAccount;
using session::testing::Recorder;
using xmpp::Element;

// Signs in fresh accounts as Participants, lets them chat, has one request a deletion and compares
// what each side's archive and session hold afterwards. One recorder per participant takes in live
// chats, deletion notices and archive results alike, and the helpers filter it. The tests first
// wait with expectArchive until the chats are archived, because a message archived after the
// deletion would survive it and spoil the comparison.
constexpr std::string_view DELETE_NS = "urn:yourapp:conversation-delete:1";
constexpr auto WAIT = 10s;

// A signed-in session that records every message stanza it receives.
class Participant {
public:
    // `bareJid_` is built from `account_`, so `account_` has to stay declared before it. The
    // constructor returns only once the session is signed in, and throws if the sign-in fails.
    Participant(const TestService& service, const std::string& stem)
        : account_(freshAccount(Variant::sasl2, stem)), bareJid_(account_.user + "@" + service.domain) {
        runner_ = std::make_unique<session::ClientRunner>(messaging::testing::configFor(service));
        // The hook is set before connecting, so a stanza that comes in right after the sign-in is
        // recorded too.
        runner_->invoke([this](session::ChatClient& client) {
            client.hooks().receiveMessage = [this](const Element& message) { messages.add(message); };
        });
        runner_->connect({account_.user, account_.password}).get();
    }

    const std::string& bareJid() const { return bareJid_; }

    void send(Element stanza) {
        // The lambda holds the parameter by reference, which works because invoke returns only
        // after the lambda has run.
        runner_->invoke(
            [&stanza](session::ChatClient& client) { client.connection().send(std::move(stanza)); });
    }
    void sendChat(const std::string& to, const std::string& body) {
        Element message("message", "jabber:client");
        message.setAttribute("to", to).setAttribute("type", "chat").setAttribute("id", newUuidV4());
        message.addChild("body", "jabber:client").setText(body);
        send(std::move(message));
    }

    // nullopt leaves the attribute out altogether, which is a different request from one with an
    // empty value. The refusal test needs both forms.
    Element deleteRequest(const std::optional<std::string>& conversationId,
                          const std::optional<std::string>& scope = "both") {
        Element request("delete-conversation", std::string(DELETE_NS));
        if (conversationId) request.setAttribute("conversation-id", *conversationId);
        if (scope) request.setAttribute("scope", *scope);
        return request;
    }
    // The reply to a deletion request sent to `to`; throws the server's error.
    Element requestDeletion(const std::optional<std::string>& to,
                            const std::optional<std::string>& conversationId,
                            const std::optional<std::string>& scope = "both") {
        return runner_->sendRawIq(deleteRequest(conversationId, scope), to, "set").get();
    }

    // The whole archive, as "<peer bare JID>: <body>", and a stored deletion notice as
    // "<peer bare JID>: deleted <conversation-id>".
    std::set<std::string> archive() {
        // The query sets no page size and does not go on to a second page, so the result is whole
        // only if the server reports the first page as complete.
        messaging::ArchiveQuery query;
        // The recorder still holds the results of earlier queries, and expectArchive asks again
        // and again. A new id for each query tells this answer from the older ones.
        query.queryId = newUuidV4();
        // The archived messages arrive as separate stanzas through the receiveMessage hook, ahead
        // of this reply. Once get() returns they are all in the recorder.
        auto reply = runner_->sendRawIq(messaging::buildArchiveQuery(query), std::nullopt, "set").get();
        auto fin = messaging::readArchiveFin(reply);
        EXPECT_TRUE(fin && fin->complete) << "the test archives fit one page";
        std::set<std::string> found;
        for (const auto& message : messages.items()) {
            auto result = messaging::readArchiveResult(message);
            // Passes over live messages, which carry no archive result, and results that belong to
            // another query.
            if (!result || result->queryId != query.queryId) continue;
            const auto& forwarded = result->forwarded.message;
            const bool outgoing = forwarded.attribute("from").starts_with(bareJid_ + "/") ||
                                  forwarded.attribute("from") == bareJid_;
            // A stored notice from the own account counts as outgoing, so it is listed under its
            // addressee. That is why the requester's archive shows the deletion under the
            // requester's own JID.
            const auto& peer = outgoing ? forwarded.attribute("to") : forwarded.attribute("from");
            const auto* notice = forwarded.findChild("conversation-deleted", DELETE_NS);
            // Cuts the resource, so bob@localhost/phone becomes bob@localhost. For a bare JID
            // find() gives npos and substr keeps the whole string. Equal lines merge in the set,
            // so tests give their messages different bodies.
            found.insert(peer.substr(0, peer.find('/')) + ": " +
                         (notice ? "deleted " + notice->attribute("conversation-id")
                                 : forwarded.childText("body", "jabber:client")));
        }
        return found;
    }

    // The deletion notice with that sender and conversation id, waited for.
    std::optional<Element> waitForNotice(const std::string& from, const std::string& conversationId) {
        // Looks for a match on both values, since a session may hold several notices. The result
        // is empty if none comes within WAIT.
        return messages.waitFor(
            [&](const Element& message) {
                const auto* notice = message.findChild("conversation-deleted", DELETE_NS);
                return notice && message.attribute("from") == from &&
                       notice->attribute("conversation-id") == conversationId;
            },
            WAIT);
    }
    // Looks only at what has arrived so far and does not wait, so a false result means something
    // only after a later exchange with the server.
    bool receivedAnyNotice() {
        for (const auto& message : messages.items()) {
            if (message.findChild("conversation-deleted", DELETE_NS)) return true;
        }
        return false;
    }

    Recorder<Element> messages;

private:
    Account account_;
    std::string bareJid_;
    std::unique_ptr<session::ClientRunner> runner_;  // last: it stops before the recorder goes
};

// Waits until `participant`'s archive holds exactly `expected` (archiving runs as messages are routed).
void expectArchive(Participant& participant, const std::set<std::string>& expected) {
    // Each try sends a new archive query. The sets must be equal, so a surplus message fails the
    // check just as a lacking one does.
    EXPECT_TRUE(messaging::testing::eventually([&] { return participant.archive() == expected; }, WAIT))
        << participant.bareJid() << "'s archive is not as expected";
}

// Turns the outcome into a string that can be compared in a table. A request that is wrongly
// granted gives "no error" and so fails against any expected condition. Exceptions of other types
// pass through and fail the test.
std::string errorCondition(const std::function<void()>& request) {
    try {
        request();
    } catch (const Error& error) {
        return error.condition();
    }
    return "no error";
}

// Each test creates its own fresh accounts, so the archives it compares start out empty.
class ConversationDeletion : public ::testing::Test {
protected:
    TestService service = TestService::shared(Variant::sasl2);
};

TEST_F(ConversationDeletion, RemovesThePairFromBothArchivesAndTellsBothSides) {
    Participant alice(service, "alice");
    Participant bob(service, "bob");
    Participant carol(service, "carol");
    alice.sendChat(bob.bareJid(), "hello bob");
    bob.sendChat(alice.bareJid(), "hello alice");
    carol.sendChat(alice.bareJid(), "from carol");
    carol.sendChat(bob.bareJid(), "carol to bob");
    expectArchive(alice, {bob.bareJid() + ": hello bob", bob.bareJid() + ": hello alice",
                          carol.bareJid() + ": from carol"});
    expectArchive(bob, {alice.bareJid() + ": hello bob", alice.bareJid() + ": hello alice",
                        carol.bareJid() + ": carol to bob"});

    auto reply = alice.requestDeletion(alice.bareJid(), bob.bareJid());
    EXPECT_EQ(reply.attribute("type"), "result");

    // Only the pair's messages go; conversations with others stay. Each archive keeps the
    // deletion for the devices that are offline now.
    const std::set<std::string> aliceKeeps{carol.bareJid() + ": from carol",
                                           alice.bareJid() + ": deleted " + bob.bareJid()};
    // Compared at once, without waiting: the result reply has to mean that both archives are
    // already changed.
    EXPECT_EQ(alice.archive(), aliceKeeps);
    // Each side's notice names the conversation as that side knows it. Bob's therefore carries
    // Alice as the conversation id, while Alice's carries Bob.
    EXPECT_EQ(bob.archive(), (std::set<std::string>{carol.bareJid() + ": carol to bob",
                                                    alice.bareJid() + ": deleted " + alice.bareJid()}));
    expectArchive(carol, {alice.bareJid() + ": from carol", bob.bareJid() + ": carol to bob"});

    auto own = alice.waitForNotice(alice.bareJid(), bob.bareJid());
    ASSERT_TRUE(own) << "the requester's session hears of its own deletion";
    // Sender and conversation id are the same JID here, because Alice is both the one who deleted
    // and Bob's partner in the conversation.
    auto peers = bob.waitForNotice(alice.bareJid(), alice.bareJid());
    ASSERT_TRUE(peers) << "the peer hears who deleted the conversation";
    // Both live copies must carry the hints that keep them out of storage, since offline devices
    // learn of the deletion from the archived notice.
    for (const auto* notice : {&*own, &*peers}) {
        EXPECT_EQ(notice->attribute("type"), "headline");
        EXPECT_TRUE(notice->findChild("no-store", "urn:xmpp:hints"));
        EXPECT_TRUE(notice->findChild("no-permanent-store", "urn:xmpp:hints"));
    }
    EXPECT_FALSE(carol.receivedAnyNotice());
    // The live notices themselves reach no archive.
    EXPECT_EQ(alice.archive(), aliceKeeps);
}

TEST_F(ConversationDeletion, ARequestWithoutAddresseeMeansTheOwnAccountAndAFullJidItsBareForm) {
    Participant alice(service, "alice");
    Participant bob(service, "bob");
    alice.sendChat(bob.bareJid() + "/phone", "to a resource");
    // The expected line has no resource although the message was sent to one, because archive()
    // cuts it.
    expectArchive(alice, {bob.bareJid() + ": to a resource"});

    // Without `to` the request is addressed to the own account.
    EXPECT_EQ(alice.requestDeletion(std::nullopt, bob.bareJid() + "/phone").attribute("type"), "result");
    ASSERT_TRUE(bob.waitForNotice(alice.bareJid(), alice.bareJid()));
    // The request named a full JID, yet the stored notice must carry the bare one.
    expectArchive(alice, {alice.bareJid() + ": deleted " + bob.bareJid()});
    expectArchive(bob, {alice.bareJid() + ": deleted " + alice.bareJid()});
}

TEST_F(ConversationDeletion, RemotePeersLoseOnlyTheRequestersArchive) {
    Participant alice(service, "alice");
    Participant bob(service, "bob");
    alice.sendChat(bob.bareJid(), "stays");
    expectArchive(alice, {bob.bareJid() + ": stays"});

    // This server reaches no other server, so the archive holds nothing with the remote peer;
    // the request still succeeds and only the requester hears of it.
    const std::string remote = "someone@remote.example";
    EXPECT_EQ(alice.requestDeletion(alice.bareJid(), remote).attribute("type"), "result");
    ASSERT_TRUE(alice.waitForNotice(alice.bareJid(), remote));
    // The notice is archived even though there was nothing to delete, and the chat with Bob is
    // untouched.
    EXPECT_EQ(alice.archive(),
              (std::set<std::string>{bob.bareJid() + ": stays", alice.bareJid() + ": deleted " + remote}));
    EXPECT_FALSE(bob.receivedAnyNotice());
}

TEST_F(ConversationDeletion, BadRequestsAreRefusedAndDeleteNothing) {
    Participant alice(service, "alice");
    Participant bob(service, "bob");
    alice.sendChat(bob.bareJid(), "kept");
    expectArchive(alice, {bob.bareJid() + ": kept"});
    // Both archives must be filled before the refused requests. Otherwise the final comparison
    // could not show that nothing was deleted.
    expectArchive(bob, {alice.bareJid() + ": kept"});

    // `conversationId` and `scope` are optional so that a row can leave the attribute out.
    // `condition` is the name of the XMPP stanza error the server must answer with.
    struct Case {
        std::string what;
        std::string to;
        std::optional<std::string> conversationId;
        std::optional<std::string> scope;
        std::string condition;
    };
    // The last two rows show that the addressed account decides: Alice may not delete in Bob's
    // account, not even the conversation she herself has with him.
    const std::vector<Case> cases{
        {"no conversation-id", alice.bareJid(), std::nullopt, "both", "bad-request"},
        {"empty conversation-id", alice.bareJid(), "", "both", "bad-request"},
        {"conversation-id no JID", alice.bareJid(), "a@b@c", "both", "jid-malformed"},
        {"conversation-id with an empty local part", alice.bareJid(), "@localhost", "both", "jid-malformed"},
        {"no scope", alice.bareJid(), bob.bareJid(), std::nullopt, "bad-request"},
        {"another scope", alice.bareJid(), bob.bareJid(), "mine", "bad-request"},
        {"to the peer's account", bob.bareJid(), bob.bareJid(), "both", "forbidden"},
        {"to the peer's account about oneself", bob.bareJid(), alice.bareJid(), "both", "forbidden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorCondition([&] { alice.requestDeletion(c.to, c.conversationId, c.scope); }),
                  c.condition)
            << c.what;
    }

    // One comparison after all the rows is enough, because a deletion by any of them would still
    // show here.
    EXPECT_EQ(alice.archive(), std::set<std::string>{bob.bareJid() + ": kept"});
    EXPECT_EQ(bob.archive(), std::set<std::string>{alice.bareJid() + ": kept"});
    EXPECT_FALSE(alice.receivedAnyNotice());
    EXPECT_FALSE(bob.receivedAnyNotice());
}

}  // namespace
}  // namespace veltra::test
