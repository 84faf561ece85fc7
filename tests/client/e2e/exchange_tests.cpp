// Encryption between real installations on the local Prosody: fresh identities, the
// envelope both ways, restores on new installations, and what the server lets others read.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "client/e2e/envelope.hpp"
#include "client/e2e/key_nodes.hpp"
#include "client/e2e/signcrypt.hpp"
#include "client/messaging/model/conversation_json.hpp"
#include "client/messaging/service/inbound_stanza.hpp"
#include "pgp/escrow.hpp"
#include "pgp/openpgp.hpp"
#include "tests/support/secure_device.hpp"

namespace veltra::e2e {
namespace {

using test::TestService;
using test::Variant;
using testing::DeviceOptions;
using testing::eventually;
using testing::freshAccount;
using testing::freshFolder;
using testing::SecureDevice;

// Gives each test two new accounts, alice and bob, on the shared service, so that keys and
// messages of one test do not show up in the next. Installations are made with device(); their
// folders are remembered here and removed at the end.
class ExchangeTest : public ::testing::Test {
protected:
    ExchangeTest()
        : service(TestService::shared(Variant::sasl2)),
          alice(freshAccount(Variant::sasl2, "alice")),
          bob(freshAccount(Variant::sasl2, "bob")) {}
    // Runs after the test's body, whose local devices are destroyed by then, so no installation
    // still uses a folder when it is removed. The error code keeps a failed removal from throwing
    // out of the destructor.
    ~ExchangeTest() override {
        for (const auto& folder : folders) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // Each call is a new installation with an empty folder, even for an account that already has
    // one: a second device of alice starts with none of the first one's local keys or messages.
    // The folder is noted before the device is built, so it is removed even if building the device
    // throws.
    std::unique_ptr<SecureDevice> device(const test::Account& account, const std::string& resource,
                                         DeviceOptions options = {}) {
        folders.push_back(freshFolder());
        return std::make_unique<SecureDevice>(service, account, resource, folders.back(), std::move(options));
    }
    std::string jidOf(const test::Account& account) const { return account.user + "@" + service.domain; }

    // What a node of `owner` holds, read by `reader`'s session ("" when empty; the error's
    // condition in brackets when refused).
    static std::string nodeAsSeenBy(SecureDevice& reader, const std::string& owner, std::string_view node) {
        // A refusal becomes a value instead of an exception, for instance "[forbidden]", so a test
        // can tell it from an armored key or message, which starts with a dash.
        try {
            const xmpp::Element reply = reader.iq(buildRetrieve(node), owner, "get");
            return readNodeText(reply, node).text;
        } catch (const Error& error) {
            return "[" + error.condition() + "]";
        }
    }

    TestService service;
    test::Account alice;
    test::Account bob;
    std::vector<std::filesystem::path> folders;
};

TEST_F(ExchangeTest, FreshIdentitiesExchangeEncryptedMessagesBothWays) {
    auto desk = device(alice, "desk");
    auto laptop = device(bob, "laptop");
    desk->connect();
    laptop->connect();
    // Both sides go through the same first start: a key is made, its backup is announced, and the
    // recovery code can be taken once.
    for (SecureDevice* each : {desk.get(), laptop.get()}) {
        each->waitReady();
        const auto backup = each->next("key-backup-required");
        EXPECT_EQ(backup.payload.value()["fingerprint"], each->e2e().keys().fingerprint());
        // The code reaches the interface once, by a call, and never in an event.
        const auto code = each->onCore([&](session::ChatClient&) { return each->e2e().takeRecoveryCode(); });
        ASSERT_TRUE(code);
        EXPECT_EQ(code->size(), pgp::recoveryCodeLength);
        // Searches the whole serialized payload, so the code would be found under whatever field
        // it was put.
        EXPECT_EQ(backup.payload.value().dump().find(*code), std::string::npos);
        // The first call emptied what was waiting for the interface, so a second one gets nothing.
        // The key's row in the local store, read next, still holds the code.
        EXPECT_FALSE(each->onCore([&](session::ChatClient&) { return each->e2e().takeRecoveryCode(); }));
        const auto row = each->store().getMyKey(each->bareJid(), boost::asio::use_future).get();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->backup_code, *code);
    }

    // The text imitates the closing tags of the payload that will carry it. If it were not escaped
    // on the way in, it would end the payload early and arrive cut off or not at all.
    const std::string tricky = "a & b <c> \"quoted\" </payload></signcrypt>";
    const xmpp::Element sent = desk->sendText(jidOf(bob), "m-1", tricky);
    EXPECT_EQ(sent.children().size(), 3u);
    // The text must travel inside the encrypted part alone; a body element beside it would show
    // the server the message in clear.
    EXPECT_EQ(sent.findChild("body", "jabber:client"), nullptr);
    // Delivery is asynchronous and message() gives null until the message is there. The check is
    // an ASSERT because the lines after it dereference the result.
    ASSERT_TRUE(eventually([&] { return laptop->message(jidOf(alice), "m-1") != nullptr; }));
    const auto received = laptop->message(jidOf(alice), "m-1");
    EXPECT_EQ(received->body, tricky);
    EXPECT_EQ(received->encryption, messaging::Encryption::openpgp);
    EXPECT_EQ(received->from, jidOf(alice));

    laptop->sendText(jidOf(alice), "m-2", "and back");
    ASSERT_TRUE(eventually([&] { return desk->message(jidOf(bob), "m-2") != nullptr; }));
    EXPECT_EQ(desk->message(jidOf(bob), "m-2")->body, "and back");
    // The sender keeps the peer's key with the contact.
    const auto contacts = desk->store().contacts(boost::asio::use_future).get();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].jid, jidOf(bob));
    EXPECT_EQ(pgp::fingerprint(*contacts[0].public_key), laptop->e2e().keys().fingerprint());
}

TEST_F(ExchangeTest, TheEscrowIsReadableByItsOwnerOnly) {
    auto desk = device(alice, "desk");
    auto laptop = device(bob, "laptop");
    desk->connect();
    laptop->connect();
    desk->waitReady();
    laptop->waitReady();

    // The public key has to be readable by other accounts, since bob needs it to encrypt to alice.
    // The fingerprint is computed from the text bob was given, which shows that he got the right
    // key and not merely an answer.
    EXPECT_EQ(pgp::fingerprint(nodeAsSeenBy(*laptop, jidOf(alice), PUBLIC_KEYS_NODE)),
              desk->e2e().keys().fingerprint());
    const std::string escrow = nodeAsSeenBy(*desk, jidOf(alice), SECRET_KEYS_NODE);
    // rfind with position 0 can match at the start alone, so this is a test for a prefix: the
    // secret key is stored as an encrypted message, not as a bare key block.
    EXPECT_EQ(escrow.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u) << escrow;
    const std::string asSeenByBob = nodeAsSeenBy(*laptop, jidOf(alice), SECRET_KEYS_NODE);
    EXPECT_EQ(asSeenByBob.front(), '[') << "another account read the escrow";
    // Asks for the node's configuration as its owner. The refusal above shows the effect for one
    // account; the access model shows the rule behind it, as "whitelist" admits listed accounts
    // alone.
    const xmpp::Element configuration = desk->iq(buildConfigureGet(SECRET_KEYS_NODE), jidOf(alice), "get");
    EXPECT_EQ(readAccessModel(configuration, SECRET_KEYS_NODE), "whitelist");
}

// Sends, from `from`, an envelope to `to` whose payload is `payload` signed with the key of
// `signer` — whatever the payload says.
void sendCrafted(SecureDevice& from, SecureDevice& signer, const std::string& to,
                 const std::string& recipientKey, const std::string& id, const std::string& payload) {
    // The signing key is read from the signer's own store and unlocked with the signer's password,
    // while the stanza leaves through the session of `from`. That split lets a test sign as one
    // account and send as another. The row is used unchecked, so the signer must have its key
    // already: call waitReady() on it first.
    const auto row = signer.store().getMyKey(signer.bareJid(), boost::asio::use_future).get();
    const std::string ciphertext =
        pgp::encryptSign(recipientKey, *row->private_key_encrypted, signer.password(), payload);
    from.send(buildEnvelope(to, id, id, ciphertext));
}

xmpp::Element body(const std::string& text) {
    xmpp::Element element("body", "jabber:client");
    element.setText(text);
    return element;
}

TEST_F(ExchangeTest, PayloadsNotSignedByTheSenderOrNotAddressedToTheUserAreRefused) {
    const test::Account carol = freshAccount(Variant::sasl2, "carol");
    auto desk = device(alice, "desk");
    auto laptop = device(bob, "laptop");
    auto mallet = device(carol, "mallet");
    for (SecureDevice* each : {desk.get(), laptop.get(), mallet.get()}) each->connect();
    // A loop of its own after the connects, so that the three installations set up their keys side
    // by side. The keys must exist before aliceKey is read and before anything is signed below.
    for (SecureDevice* each : {desk.get(), laptop.get(), mallet.get()}) each->waitReady();
    const std::string aliceKey = desk->e2e().keys().publicKey();
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();

    // `from` is the installation that sends, and its JID is where the desk will file the message.
    // `id` must be the same one that `send` puts on its envelope, or the wait below never finds
    // the message.
    struct Case {
        std::string name;
        std::string id;
        SecureDevice* from;
        std::function<void()> send;
    };
    // In the first two cases the signature is bob's and the sender is carol. In the third, sender
    // and signer agree but the payload names carol as its addressee, though it is encrypted to
    // alice. In the fourth, all of these are right and the time cannot be read. The lambdas
    // capture the test's locals by reference, which is sound because they run in the loop below,
    // while those locals are alive.
    const std::vector<Case> refused{
        {"bob's envelope replayed by carol", "f-replay", mallet.get(),
         [&] {
             // Bob's own installation builds a fully valid envelope for alice, and carol sends it
             // on. The server puts the sending account's address on a stanza, so the desk sees
             // carol as the sender of a payload bob signed.
             xmpp::Element envelope = laptop->run([&](session::ChatClient&) {
                 return laptop->e2ePointer()->buildEnvelope(jidOf(alice), {body("from bob")}, "f-replay",
                                                            "f-replay");
             });
             mallet->send(envelope);
         }},
        {"carol's payload signed with bob's key", "f-signed-by-bob", mallet.get(),
         [&] {
             sendCrafted(*mallet, *laptop, jidOf(alice), aliceKey, "f-signed-by-bob",
                         buildSigncrypt(jidOf(alice), now, {body("pretending")}));
         }},
        {"bob's payload addressed to carol", "f-to-carol", laptop.get(),
         [&] {
             sendCrafted(*laptop, *laptop, jidOf(alice), aliceKey, "f-to-carol",
                         buildSigncrypt(jidOf(carol), now, {body("misdirected")}));
         }},
        {"bob's payload with an unreadable time", "f-time", laptop.get(),
         [&] {
             // Written by hand because buildSigncrypt takes the time as a number and so cannot
             // produce a stamp like 'soon'.
             sendCrafted(*laptop, *laptop, jidOf(alice), aliceKey, "f-time",
                         "<signcrypt xmlns='urn:xmpp:openpgp:0'><to jid='" + jidOf(alice) +
                             "'/><time stub='soon'/><payload><body>late</body></payload></signcrypt>");
         }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        c.send();
        // A refused message is filed under the account that sent the stanza, not under the one
        // that signed: the replayed envelope appears in carol's conversation, not in bob's.
        const std::string author = c.from->bareJid();
        ASSERT_TRUE(eventually([&] { return desk->message(author, c.id) != nullptr; }));
        const auto held = desk->message(author, c.id);
        // Refused does not mean dropped. The user sees that something arrived, with a fixed text
        // in its place and nothing of the payload.
        EXPECT_TRUE(held->undecryptable);
        EXPECT_EQ(held->body, messaging::UNDECRYPTABLE_BODY);
    }

    // The same path accepts what is right, so the refusals above are the checks' doing.
    sendCrafted(*laptop, *laptop, jidOf(alice), aliceKey, "f-fine",
                buildSigncrypt(jidOf(alice), now, {body("fine")}));
    ASSERT_TRUE(eventually([&] { return desk->message(jidOf(bob), "f-fine") != nullptr; }));
    EXPECT_EQ(desk->message(jidOf(bob), "f-fine")->body, "fine");
}

TEST_F(ExchangeTest, AContactsNewKeyReplacesTheOldOneVisibly) {
    DeviceOptions quick;
    // Alice's installation asks for bob's key twice within moments, for k-1 and again for k-2.
    // With a cool-down the second request would be held back and the new key would not be found in
    // time.
    quick.e2e.peerKeyCooldown = std::chrono::milliseconds(0);
    auto desk = device(alice, "desk", quick);
    auto laptop = device(bob, "laptop");
    desk->connect();
    laptop->connect();
    desk->waitReady();
    laptop->waitReady();
    // Teaches the desk bob's first key. Without it the second key would be the first one seen, and
    // there would be no change to report.
    laptop->sendText(jidOf(alice), "k-1", "with the first key");
    ASSERT_TRUE(eventually([&] { return desk->message(jidOf(bob), "k-1") != nullptr; }));
    const std::string firstFingerprint = laptop->e2e().keys().fingerprint();

    laptop->run([&](session::ChatClient&) { return laptop->e2ePointer()->startNewIdentity(); });
    const std::string secondFingerprint = laptop->e2e().keys().fingerprint();
    // Guards the rest of the test: if the fingerprint had stayed the same, waiting for the change
    // event would say nothing about the cause.
    ASSERT_NE(firstFingerprint, secondFingerprint);
    laptop->sendText(jidOf(alice), "k-2", "with the second key");

    const auto changed = desk->next("peer-key-changed");
    EXPECT_EQ(changed.payload.value()["jid"], jidOf(bob));
    EXPECT_EQ(changed.payload.value()["oldFingerprint"], firstFingerprint);
    EXPECT_EQ(changed.payload.value()["newFingerprint"], secondFingerprint);
    ASSERT_TRUE(eventually([&] { return desk->message(jidOf(bob), "k-2") != nullptr; }));
    EXPECT_EQ(desk->message(jidOf(bob), "k-2")->body, "with the second key");
    // The notice sits in that conversation.
    const auto notices = desk->onCore([&](session::ChatClient&) {
        int count = 0;
        for (const auto& message : desk->conversation(jidOf(bob))->messages) {
            // Counts notices that name the new fingerprint, so that a notice about something else
            // does not add to the total. Exactly one is expected: the change is told, and not
            // repeated.
            if (message->id.rfind("notice-", 0) == 0 &&
                message->body.find(secondFingerprint) != std::string::npos) {
                ++count;
            }
        }
        return count;
    });
    EXPECT_EQ(notices, 1);
}

// An archived copy of an envelope, as the user's archive hands it out.
std::optional<messaging::InboundStanza> archived(const xmpp::Element& envelope, const std::string& from,
                                                 const std::string& to) {
    // Works on a copy, as the caller opens the same envelope in other ways later. The addresses
    // are set here because no server has stamped them: the sender's resource is always "/laptop",
    // and the envelope "h-0" gets the archive id "archive-h-0".
    xmpp::Element message = envelope;
    message.setAttribute("from", from + "/laptop");
    message.setAttribute("to", to);
    const std::string xml = "<message xmlns='jabber:client' to='" + to +
                            "/phone'><result xmlns='urn:xmpp:mam:2' queryid='q' id='archive-" +
                            message.attribute("id") +
                            "'><forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
                            "stamp='2020-01-01T00:00:00Z'/>" +
                            xmpp::serialize(message) + "</forwarded></result></message>";
    return messaging::readInboundStanza(xmpp::parseElement(xml), to);
}

// The mark is an element inside the opened stanza, so it travels with the message to whatever
// reads the stanza next.
bool markedUnverified(const xmpp::Element& opened) {
    return opened.findChild(messaging::UNVERIFIED_SIGNATURE_ELEMENT, messaging::UNVERIFIED_SIGNATURE_NS) !=
           nullptr;
}

// A contact rotates keys: the installation that saw both verifies either; a new installation,
// which never held the older key, keeps the archived messages marked unverified instead of
// dropping them; a signature by a key known to be someone else's stays refused.
TEST_F(ExchangeTest, MessagesSignedWithAContactsOlderKeysAreKept) {
    const test::Account carol = freshAccount(Variant::sasl2, "carol");
    DeviceOptions quick;
    quick.e2e.peerKeyCooldown = std::chrono::milliseconds(0);
    auto desk = device(alice, "desk", quick);
    auto laptop = device(bob, "laptop");
    auto mallet = device(carol, "mallet");
    for (SecureDevice* each : {desk.get(), laptop.get(), mallet.get()}) each->connect();
    for (SecureDevice* each : {desk.get(), laptop.get(), mallet.get()}) each->waitReady();
    const std::string aliceKey = desk->e2e().keys().publicKey();

    laptop->sendText(jidOf(alice), "h-1", "with the first key");
    ASSERT_TRUE(eventually([&] { return desk->message(jidOf(bob), "h-1") != nullptr; }));
    // Built and signed while the first key is bob's current one, but not sent. It is opened by
    // hand after the change of keys, when its signature belongs to an older key.
    const xmpp::Element firstKeyEnvelope = laptop->run([&](session::ChatClient&) {
        return laptop->e2ePointer()->buildEnvelope(jidOf(alice), {body("also the first key")}, "h-0", "h-0");
    });
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Bob's name on it, carol's signature.
    const auto carolsRow = mallet->store().getMyKey(mallet->bareJid(), boost::asio::use_future).get();
    // Encrypted to alice and correctly addressed, so the signature is all that is wrong with it.
    // Bob's name is added when archived() sets the sender.
    xmpp::Element carolSigned =
        buildEnvelope(jidOf(alice), "h-carol", "h-carol",
                      pgp::encryptSign(aliceKey, *carolsRow->private_key_encrypted, mallet->password(),
                                       buildSigncrypt(jidOf(alice), now, {body("signed by carol")})));

    laptop->run([&](session::ChatClient&) { return laptop->e2ePointer()->startNewIdentity(); });
    laptop->sendText(jidOf(alice), "h-2", "with the second key");
    // Waiting for the change and then for h-2 makes sure that the desk has seen both of bob's keys
    // before it is asked to verify with the older one.
    desk->next("peer-key-changed");
    ASSERT_TRUE(eventually([&] { return desk->message(jidOf(bob), "h-2") != nullptr; }));

    // Hands the envelope to decryptInbound as if bob had sent it and alice's archive had returned
    // it, without the server taking part. An empty result means refused; an opened one may still
    // carry the unverified mark.
    const auto open = [&](SecureDevice& device, const xmpp::Element& envelope) {
        auto stanza = archived(envelope, jidOf(bob), jidOf(alice));
        EXPECT_TRUE(stanza);
        return device.run([&](session::ChatClient&) { return device.e2ePointer()->decryptInbound(*stanza); });
    };
    // The desk held both keys: the older one still verifies.
    auto opened = open(*desk, firstKeyEnvelope);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(markedUnverified(*opened));

    // A new installation knows only bob's current key.
    auto phone = device(alice, "phone", quick);
    phone->connect();
    phone->waitReady();
    // Fetches carol's key before her signature is tried. Without this the phone would know her key
    // as little as bob's older one, and an archived message signed by an unknown key is kept with
    // a mark instead of being refused.
    phone->run([&](session::ChatClient&) { return phone->e2ePointer()->ensurePeerKey(jidOf(carol)); });
    // The phone was not there when h-1 and h-2 were sent, so it gets both from the archive. The
    // server now publishes bob's second key, which verifies h-2 but not h-1.
    phone->syncHistory();
    ASSERT_TRUE(eventually([&] { return phone->message(jidOf(bob), "h-2") != nullptr; }));
    ASSERT_TRUE(eventually([&] { return phone->message(jidOf(bob), "h-1") != nullptr; }));
    const auto kept = phone->message(jidOf(bob), "h-1");
    EXPECT_EQ(kept->body, "with the first key") << "kept, not dropped";
    EXPECT_FALSE(kept->undecryptable);
    // Two separate flags: the text was decrypted and can be shown, but nobody could be confirmed
    // as its signer. The JSON for the page must carry the second flag too, or the user would take
    // the message for a verified one.
    EXPECT_TRUE(kept->signatureUnverified);
    EXPECT_FALSE(phone->message(jidOf(bob), "h-2")->signatureUnverified);
    EXPECT_EQ(messaging::messageJson(*kept).value("signatureUnverified", false), true);

    // Carol's key, once known to be hers, is refused on either installation, archived or not.
    desk->run([&](session::ChatClient&) { return desk->e2ePointer()->ensurePeerKey(jidOf(carol)); });
    EXPECT_FALSE(open(*desk, carolSigned));
    EXPECT_FALSE(open(*phone, carolSigned));
    // Live, an unknown key is refused even when the current key was just fetched.
    auto live = messaging::readInboundStanza(xmpp::parseElement(xmpp::serialize([&] {
                                                 // The same envelope that the desk verified, now with
                                                 // sender and addressee set directly and no archive
                                                 // wrapper around it. That wrapper is the difference
                                                 // between being kept with a mark and being refused.
                                                 xmpp::Element message = firstKeyEnvelope;
                                                 message.setAttribute("from", jidOf(bob) + "/laptop");
                                                 message.setAttribute("to", jidOf(alice));
                                                 return message;
                                             }())),
                                             jidOf(alice));
    ASSERT_TRUE(live);
    EXPECT_FALSE(
        phone->run([&](session::ChatClient&) { return phone->e2ePointer()->decryptInbound(*live); }));
}

TEST_F(ExchangeTest, ContactKeysAreFetchedOnceAtATimeAndNotAgainWithinTheCoolDown) {
    const test::Account carol = freshAccount(Variant::sasl2, "carol");
    DeviceOptions cooling;
    // Has to outlast the steps up to the second check of before + 2, and yet be short enough for
    // the polling further down to see it end.
    cooling.e2e.peerKeyCooldown = std::chrono::milliseconds(1500);
    auto desk = device(alice, "desk", cooling);
    auto laptop = device(bob, "laptop");
    desk->connect();
    laptop->connect();
    desk->waitReady();
    laptop->waitReady();
    auto encryption = desk->e2ePointer();
    const auto fetches = [&] {
        return desk->onCore([&](session::ChatClient&) { return encryption->peerKeyFetches(); });
    };
    // Five callers at once; counts those that found the key held when their call returned.
    auto sawKey = std::make_shared<int>(0);
    const auto together = [&](const std::string& jid, bool refresh) {
        desk->onCore([&](session::ChatClient& client) {
            for (int i = 0; i < 5; ++i) {
                auto call = [encryption, jid, refresh, sawKey]() -> boost::asio::awaitable<void> {
                    if (refresh) {
                        co_await encryption->refreshPeerKey(jid);
                    } else {
                        co_await encryption->ensurePeerKey(jid);
                    }
                    // Counted on return and only if the key is held by then. A caller that came
                    // back while another's request was still under way would be missed, and the
                    // total would stay below 5.
                    if (encryption->keys().peerKey(jid)) ++*sawKey;
                };
                // The closure itself is moved into co_spawn, which keeps it until the coroutine is
                // done. Starting the coroutine here and passing its result would leave it with
                // captures that die at the end of this loop pass.
                boost::asio::co_spawn(client.executor(), std::move(call), boost::asio::detached);
            }
            return 0;
        });
    };
    const std::uint64_t before = fetches();

    together(jidOf(bob), false);  // one request, and every caller waits for its answer
    ASSERT_TRUE(eventually([&] { return desk->onCore([&](session::ChatClient&) { return *sawKey; }) == 5; }));
    together(jidOf(bob), true);     // refreshes wait out the cool-down too
    together(jidOf(carol), false);  // carol has published nothing
    // Fifteen calls, two requests: one for bob's key, none for his five refreshes, and one for the
    // five calls about carol. The cool-down is kept per contact, or carol's request would have
    // been held back by bob's.
    ASSERT_TRUE(eventually([&] { return fetches() == before + 2; }));
    // An answer without a key starts a cool-down as well, so a contact who has published nothing
    // is not asked for again with each call.
    desk->run([&](session::ChatClient&) { return encryption->ensurePeerKey(jidOf(carol)); });
    EXPECT_EQ(fetches(), before + 2);
    // Once the cool-down is over, the next call asks again — once.
    ASSERT_TRUE(eventually([&] {
        // The polling itself makes the calls. Those inside the cool-down add nothing; the first
        // one after it raises the count to before + 3 and ends the loop.
        desk->run([&](session::ChatClient&) { return encryption->ensurePeerKey(jidOf(carol)); });
        return fetches() > before + 2;
    }));
    EXPECT_EQ(fetches(), before + 3);

    // A message not encrypted to the user's key fetches nothing: no sender key would help.
    const pgp::GeneratedKey stranger = pgp::generateKey("stranger@example.org", "s");
    // Bob signs correctly and names alice, but encrypts to a key made up on the spot, so the
    // recipient key is the one thing wrong. The time 1 plays no part, as the payload is never
    // opened.
    sendCrafted(*laptop, *laptop, jidOf(alice), stranger.publicKey, "not-for-alice",
                buildSigncrypt(jidOf(alice), 1, {body("for someone else")}));
    ASSERT_TRUE(eventually([&] { return desk->message(jidOf(bob), "not-for-alice") != nullptr; }));
    EXPECT_TRUE(desk->message(jidOf(bob), "not-for-alice")->undecryptable);
    // Bob's cool-down is over by now, as his key was fetched before carol's. A request made for
    // this message would therefore show in the count.
    EXPECT_EQ(fetches(), before + 3);
}

// A message to a contact without a key fails; once the contact has one, a single Retry
// sends it, however recently the key was asked for.
TEST_F(ExchangeTest, ARetryAsksForTheContactsKeyAtOnce) {
    const test::Account carol = freshAccount(Variant::sasl2, "carol");
    DeviceOptions cooling;
    // Far longer than the test should take, so the message can get through only if Retry does not
    // wait for the cool-down.
    cooling.e2e.peerKeyCooldown = std::chrono::minutes(10);
    auto desk = device(alice, "desk", cooling);
    desk->connect();
    desk->waitReady();
    auto messaging = desk->messaging();
    // Carol's account exists but none of her installations has ever connected, so no key is
    // published. sendMessage still returns an id, and the failure shows later in the message's
    // status.
    const std::string id = desk->run(
        [&](session::ChatClient&) { return messaging->sendMessage(jidOf(carol), "are you there?"); });
    ASSERT_TRUE(eventually([&] {
        auto sent = desk->message(jidOf(carol), id);
        return sent && sent->status == messaging::DeliveryStatus::failed;
    }));
    const auto reason = desk->message(jidOf(carol), id)->failureReason;
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("no key"), std::string::npos) << *reason;

    auto phone = device(carol, "phone");
    phone->connect();
    // Carol's key is published during this first start, so the retry must come after it.
    phone->waitReady();
    desk->run([&](session::ChatClient&) { return messaging->resendMessage(jidOf(carol), id); });
    EXPECT_TRUE(eventually([&] {
        auto sent = desk->message(jidOf(carol), id);
        // Excludes "sending" as well as "failed": a retry passes through that state, and it proves
        // nothing yet. Whichever state follows is accepted.
        return sent && sent->status != messaging::DeliveryStatus::failed &&
               sent->status != messaging::DeliveryStatus::sending;
    }));
    // The retry keeps the message's id, so carol finds it under the one given out before the first
    // attempt failed.
    EXPECT_TRUE(eventually([&] { return phone->message(jidOf(alice), id) != nullptr; }));
}

}  // namespace
}  // namespace veltra::e2e
