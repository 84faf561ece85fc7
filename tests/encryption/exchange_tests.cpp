// Encryption between real installations on the local Prosody: fresh identities, the
// envelope both ways, restores on new installations, and what the server lets others read.

#include <gtest/gtest.h>

#include "client/e2e/key_nodes.hpp"
#include "pgp/escrow.hpp"
#include "pgp/openpgp.hpp"
#include "tests/encryption/secure_device.hpp"

namespace veltra::e2e {
namespace {

using test::TestService;
using test::Variant;
using testing::DeviceOptions;
using testing::eventually;
using testing::freshAccount;
using testing::freshFolder;
using testing::SecureDevice;

// Runs two accounts against one shared XMPP service and checks the encrypted path between their
// installations end to end. A test builds its installations with device(), connects them and waits
// for their keys before it sends or reads anything. Messages are then looked up on the other side
// by peer address and message id, while nodeAsSeenBy reads a published node through the session of
// a chosen reader. The accounts are new for each test, and the fixture deletes the folders it
// handed out when the test ends.
class ExchangeTest : public ::testing::Test {
protected:
    ExchangeTest()
        : service(TestService::shared(Variant::sasl2)),
          alice(freshAccount(Variant::sasl2, "alice")),
          bob(freshAccount(Variant::sasl2, "bob")) {}
    ~ExchangeTest() override {
        for (const auto& folder : folders) {
            // The error_code overload keeps a failed removal from throwing out of a destructor,
            // which would end the whole test program.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    std::unique_ptr<SecureDevice> device(const test::Account& account, const std::string& resource,
                                         DeviceOptions options = {}) {
        // Recorded before the device is built, so the folder is removed even when the SecureDevice
        // constructor throws.
        folders.push_back(freshFolder());
        return std::make_unique<SecureDevice>(service, account, resource, folders.back(), std::move(options));
    }
    std::string jidOf(const test::Account& account) const { return account.user + "@" + service.domain; }

    // What a node of `owner` holds, read by `reader`'s session ("" when empty; the error's
    // condition in brackets when refused).
    static std::string nodeAsSeenBy(SecureDevice& reader, const std::string& owner, std::string_view node) {
        // A refusal becomes text, so a test can judge contents and refusals with the same string
        // checks: a condition "forbidden" comes back as "[forbidden]". Exceptions of other types
        // still reach the test.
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
    for (SecureDevice* each : {desk.get(), laptop.get()}) {
        each->waitReady();
        const auto backup = each->next("key-backup-required");
        EXPECT_EQ(backup.payload.value["fingerprint"], each->e2e().keys().fingerprint());
        // The code reaches the interface once, by a call, and never in an event.
        const auto code = each->onCore([&](session::ChatClient&) { return each->e2e().takeRecoveryCode(); });
        // Ends the test on an empty optional, before *code is read below.
        ASSERT_TRUE(code);
        EXPECT_EQ(code->size(), pgp::recoveryCodeLength);
        // Searches the whole serialized payload, so the code would be found under any field name.
        EXPECT_EQ(backup.payload.value.dump().find(*code), std::string::npos);
        EXPECT_FALSE(each->onCore([&](session::ChatClient&) { return each->e2e().takeRecoveryCode(); }));
        const auto row = each->store().getMyKey(each->bareJid(), boost::asio::use_future).get();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->backup_code, *code);
    }

    // The closing tags imitate the end of the envelope: if the text were not escaped, they would
    // close its elements early and the rest of the message would be lost.
    const std::string tricky = "a & b <c> \"quoted\" </payload></signcrypt>";
    const xmpp::Element sent = desk->sendText(jidOf(bob), "m-1", tricky);
    EXPECT_EQ(sent.children().size(), 3u);
    EXPECT_EQ(sent.findChild("body", "jabber:client"), nullptr);
    // Delivery is asynchronous, so the lookup is repeated until the id appears. Reading at once
    // could give null, which is dereferenced below.
    ASSERT_TRUE(eventually([&] { return laptop->message(jidOf(alice), "m-1") != nullptr; }));
    const auto received = laptop->message(jidOf(alice), "m-1");
    EXPECT_EQ(received->body, tricky);
    EXPECT_TRUE(received->encrypted);
    EXPECT_EQ(received->from, jidOf(alice));

    laptop->sendText(jidOf(alice), "m-2", "and back");
    ASSERT_TRUE(eventually([&] { return desk->message(jidOf(bob), "m-2") != nullptr; }));
    EXPECT_EQ(desk->message(jidOf(bob), "m-2")->body, "and back");
    // The sender keeps the peer's key with the contact.
    const auto contacts = desk->store().contacts(boost::asio::use_future).get();
    // Two messages passed, yet the peer must have one row. The assertion also guards the index
    // below.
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

    EXPECT_EQ(pgp::fingerprint(nodeAsSeenBy(*laptop, jidOf(alice), PUBLIC_KEYS_NODE)),
              desk->e2e().keys().fingerprint());
    const std::string escrow = nodeAsSeenBy(*desk, jidOf(alice), SECRET_KEYS_NODE);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(escrow.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u) << escrow;
    const std::string asSeenByBob = nodeAsSeenBy(*laptop, jidOf(alice), SECRET_KEYS_NODE);
    // nodeAsSeenBy puts a refusal in brackets, while an armored escrow would begin with '-'.
    EXPECT_EQ(asSeenByBob.front(), '[') << "another account read the escrow";
    const xmpp::Element configuration = desk->iq(buildConfigureGet(SECRET_KEYS_NODE), jidOf(alice), "get");
    EXPECT_EQ(readAccessModel(configuration, SECRET_KEYS_NODE), "whitelist");
}

}  // namespace
}  // namespace veltra::e2e
