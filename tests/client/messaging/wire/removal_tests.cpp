// Retractions, archive tombstones and whole-conversation deletion.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/messaging/wire/conversation_deletion.hpp"
#include "client/messaging/wire/retractions.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "tests/client/messaging/wire/wire_fixtures.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {
namespace {

using testing::messageWith;
using testing::repeated;

// The rows fix the order of search: a direct retract child with a non-empty id decides first,
// under either of the two accepted namespaces and wherever it stands among the children. After
// that comes an apply-to that wraps such a retract, with its own id ahead of the inner one. An
// apply-to with id o-2 round a retract with id o-4 gives o-2, and without its own id it gives o-4.
TEST(Retractions, FindTheTargetByPrecedence) {
    // One byte over the bound. Two of the oversized rows also hold a short id, o-1 or o-4, so a
    // reader that passed over the long one and went on would return that id and fail the row.
    const std::string tooLong = repeated(MAX_ID_BYTES + 1);
    struct Case {
        std::string description;
        std::string children;
        // nullopt covers both a message without a retraction and one whose id is refused, so a
        // caller of readRetractionTarget can't tell the two apart.
        std::optional<std::string> expected;
    };
    // An empty id counts as missing and lets the search go on, while an oversized one ends it. An
    // apply-to that wraps something else is passed over, not treated as the end: with o-5 round a
    // reaction and o-2 round a retract, the answer is o-2.
    const std::vector<Case> cases{
        {"current namespace", "<retract xmlns='urn:xmpp:message-retract:1' id='o-1'/>", "o-1"},
        {"older namespace", "<retract xmlns='urn:xmpp:message-retract:0' id='o-1'/>", "o-1"},
        {"retract wins over apply-to",
         "<apply-to xmlns='urn:xmpp:fasten:0' id='o-2'><retract "
         "xmlns='urn:xmpp:message-retract:0'/></apply-to>"
         "<retract xmlns='urn:xmpp:message-retract:1' id='o-1'/>",
         "o-1"},
        {"retract without id leaves it to apply-to",
         "<retract xmlns='urn:xmpp:message-retract:1'/>"
         "<apply-to xmlns='urn:xmpp:fasten:0' id='o-2'><retract "
         "xmlns='urn:xmpp:message-retract:0'/></apply-to>",
         "o-2"},
        {"first retract with an id",
         "<retract xmlns='urn:xmpp:message-retract:1' id=''/><retract xmlns='urn:xmpp:message-retract:0' "
         "id='o-3'/>",
         "o-3"},
        {"apply-to with its own id",
         "<apply-to xmlns='urn:xmpp:fasten:0' id='o-2'><retract "
         "xmlns='urn:xmpp:message-retract:0'/></apply-to>",
         "o-2"},
        {"apply-to id wins over the inner retract's",
         "<apply-to xmlns='urn:xmpp:fasten:0' id='o-2'><retract xmlns='urn:xmpp:message-retract:1' "
         "id='o-4'/></apply-to>",
         "o-2"},
        {"apply-to without id uses the inner retract's",
         "<apply-to xmlns='urn:xmpp:fasten:0'><retract xmlns='urn:xmpp:message-retract:0' "
         "id='o-4'/></apply-to>",
         "o-4"},
        {"apply-to fastening something else",
         "<apply-to xmlns='urn:xmpp:fasten:0' id='o-2'><reaction xmlns='urn:other'/></apply-to>",
         std::nullopt},
        {"apply-to with a retract in a foreign namespace",
         "<apply-to xmlns='urn:xmpp:fasten:0' id='o-2'><retract xmlns='urn:other'/></apply-to>",
         std::nullopt},
        {"second apply-to holds the retraction",
         "<apply-to xmlns='urn:xmpp:fasten:0' id='o-5'><reaction xmlns='urn:other'/></apply-to>"
         "<apply-to xmlns='urn:xmpp:fasten:0' id='o-2'><retract "
         "xmlns='urn:xmpp:message-retract:0'/></apply-to>",
         "o-2"},
        {"apply-to in another namespace",
         "<apply-to xmlns='urn:xmpp:fasten:1' id='o-2'><retract "
         "xmlns='urn:xmpp:message-retract:0'/></apply-to>",
         std::nullopt},
        {"nothing names a target",
         "<retract xmlns='urn:xmpp:message-retract:1'/>"
         "<apply-to xmlns='urn:xmpp:fasten:0'><retract xmlns='urn:xmpp:message-retract:0'/></apply-to>",
         std::nullopt},
        {"wrong namespace", "<retract xmlns='urn:xmpp:message-retract:2' id='o-1'/>", std::nullopt},
        {"tombstone is not a retraction", "<retracted xmlns='urn:xmpp:message-retract:1' id='o-1'/>",
         std::nullopt},
        {"oversized id is refused, not skipped",
         "<retract xmlns='urn:xmpp:message-retract:1' id='" + tooLong +
             "'/><retract xmlns='urn:xmpp:message-retract:0' id='o-1'/>",
         std::nullopt},
        {"oversized apply-to id is refused",
         "<apply-to xmlns='urn:xmpp:fasten:0' id='" + tooLong +
             "'><retract xmlns='urn:xmpp:message-retract:0' id='o-4'/></apply-to>",
         std::nullopt},
        {"oversized inner id is refused",
         "<apply-to xmlns='urn:xmpp:fasten:0'><retract xmlns='urn:xmpp:message-retract:0' id='" + tooLong +
             "'/></apply-to>",
         std::nullopt},
        {"no retraction", "<body>hi</body>", std::nullopt},
    };
    for (const Case& testCase : cases) {
        // The rows share one assertion, so the description in the failure text is what tells which
        // row broke. EXPECT rather than ASSERT lets the remaining rows run.
        EXPECT_EQ(readRetractionTarget(messageWith(testCase.children)), testCase.expected)
            << testCase.description;
    }
}

// Three outcomes have to stay apart: no tombstone, a tombstone that names its target, and a
// tombstone without a name. An empty id falls in the third group, like a missing one, but an
// oversized id makes the whole element count as no tombstone.
TEST(Retractions, TombstoneTellsAMissingIdFromAMalformedOne) {
    struct Case {
        std::string description;
        std::string children;
        // The outer optional says whether there is a tombstone, the value inside it whether an id
        // came along. ArchiveTombstone{std::nullopt} is therefore not equal to a plain
        // std::nullopt.
        std::optional<ArchiveTombstone> expected;
    };
    // Only the newer namespace is accepted here, whereas readRetractionTarget takes the older one
    // as well. The stamp in the first row plays no part in the expected value, which is built from
    // the id alone.
    const std::vector<Case> cases{
        {"with id", "<retracted xmlns='urn:xmpp:message-retract:1' id='o-1' stamp='2026-12-15T11:34:57Z'/>",
         ArchiveTombstone{"o-1"}},
        {"without id: the caller uses the stanza id", "<retracted xmlns='urn:xmpp:message-retract:1'/>",
         ArchiveTombstone{std::nullopt}},
        {"empty id", "<retracted xmlns='urn:xmpp:message-retract:1' id=''/>", ArchiveTombstone{std::nullopt}},
        {"oversized id",
         "<retracted xmlns='urn:xmpp:message-retract:1' id='" + repeated(MAX_ID_BYTES + 1) + "'/>",
         std::nullopt},
        {"older namespace has no tombstone", "<retracted xmlns='urn:xmpp:message-retract:0' id='o-1'/>",
         std::nullopt},
        {"retraction is not a tombstone", "<retract xmlns='urn:xmpp:message-retract:1' id='o-1'/>",
         std::nullopt},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(readArchiveTombstone(messageWith(testCase.children)), testCase.expected)
            << testCase.description;
    }
}

TEST(Retractions, OutgoingRetractionAsksToBeStored) {
    const xmpp::Element message = buildRetraction("peer@localhost", "me@localhost", "o-1");
    // The exact text is compared, so a change in the order of attributes or children fails too.
    // The message has no body, and the store hint is what asks an archive to keep it all the same.
    EXPECT_EQ(xmpp::serialize(message),
              "<message xmlns=\"jabber:client\" type=\"chat\" to=\"peer@localhost\" from=\"me@localhost\">"
              "<retract xmlns=\"urn:xmpp:message-retract:1\" id=\"o-1\"/><store "
              "xmlns=\"urn:xmpp:hints\"/></message>");
    // The builder and the reader must agree: a retraction written here has to yield the same
    // target when this client's own reader meets it.
    EXPECT_EQ(readRetractionTarget(message), "o-1");
}

// A notice follows the tombstone's pattern: a missing or empty id still gives a notice, an
// oversized one gives none. The id is not normalised, so Peer@LocalHost/x keeps its capitals and
// its resource, and comparing it directly with a stored bare address would miss.
TEST(ConversationDeletion, ReadsTheNotice) {
    // Exactly at the bound, which is inclusive: this value is accepted as it is, and the row that
    // appends one x to it is refused. The bound is the one for addresses, not MAX_ID_BYTES,
    // because the id names a peer.
    const std::string longest = repeated(MAX_JID_BYTES);
    struct Case {
        std::string description;
        std::string children;
        std::optional<ConversationDeletedNotice> expected;
    };
    // The element name matters as much as the namespace. delete-conversation is what this client
    // sends and shares the namespace and the conversation-id attribute, yet it must not be read as
    // word that a deletion took place.
    const std::vector<Case> cases{
        {"with id",
         "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1' conversation-id='peer@localhost'/>",
         ConversationDeletedNotice{"peer@localhost"}},
        {"kept verbatim for the caller to normalise",
         "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1' "
         "conversation-id='Peer@LocalHost/x'/>",
         ConversationDeletedNotice{"Peer@LocalHost/x"}},
        {"without id", "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1'/>",
         ConversationDeletedNotice{std::nullopt}},
        {"empty id", "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1' conversation-id=''/>",
         ConversationDeletedNotice{std::nullopt}},
        {"longest id",
         "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1' conversation-id='" + longest +
             "'/>",
         ConversationDeletedNotice{longest}},
        {"oversized id",
         "<conversation-deleted xmlns='urn:yourapp:conversation-delete:1' conversation-id='" + longest +
             "x'/>",
         std::nullopt},
        {"wrong namespace",
         "<conversation-deleted xmlns='urn:yourapp:conversation-delete:2' conversation-id='peer@localhost'/>",
         std::nullopt},
        {"a request is not a notice",
         "<delete-conversation xmlns='urn:yourapp:conversation-delete:1' conversation-id='peer@localhost'/>",
         std::nullopt},
        {"absent", "<body>hi</body>", std::nullopt},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(readConversationDeleted(messageWith(testCase.children)), testCase.expected)
            << testCase.description;
    }
}

// The builder returns the bare element with no stanza round it, so whoever sends it has to wrap
// it. The scope is fixed at both, since the peer's address is the only argument.
TEST(ConversationDeletion, RequestNamesThePeerAndBothSides) {
    EXPECT_EQ(
        xmpp::serialize(buildDeleteConversationRequest("peer@localhost")),
        "<delete-conversation xmlns=\"urn:yourapp:conversation-delete:1\" conversation-id=\"peer@localhost\" "
        "scope=\"both\"/>");
}

}  // namespace
}  // namespace veltra::messaging
