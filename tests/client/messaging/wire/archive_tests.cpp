// The archive query, its result messages and its reply, and the forwarded messages that
// archive results and carbons share.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/messaging/wire/forwarded.hpp"
#include "client/messaging/wire/message_archive.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "tests/client/messaging/wire/wire_fixtures.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {
namespace {

using testing::messageWith;
using testing::repeated;

// Whole seconds in milliseconds since the epoch. A stamp without a fraction therefore reads back
// as exactly this value, and adding 42 must show up as .042 in a written stamp.
constexpr std::int64_t SAMPLE = 1797334497000;  // 2026-12-15T11:34:57Z

// The message names its own namespace because an element without xmlns inherits its parent's.
// Inside a forwarded element it would otherwise land in urn:xmpp:forward:0 and not be found. It
// also lets the same text be parsed alone and compared with what was read out of a wrapper.
const std::string INNER =
    "<message xmlns='jabber:client' from='peer@localhost/phone' to='me@localhost' "
    "id='m-1'><body>hi</body></message>";

// Runs readForwarded over wrappers that vary one thing at a time: where the delay stands, whether
// its stamp parses, and which namespace the elements are in. The wrapper here is a carbon; the
// archive result tests cover the same forwarded content inside a result element.
TEST(Forwarded, ReadsTheInnerMessageAndItsDelay) {
    struct Case {
        std::string description;
        std::string wrapperChildren;
        bool found;
        std::optional<std::int64_t> stamp;
    };
    // Two kinds of outcome are kept apart. A missing, malformed or misplaced delay costs only the
    // stamp, and the message is still returned. A missing message, or a wrong namespace on either
    // element, gives no value at all. Child order does not matter, and a delay beside the
    // forwarded element is not taken for its own.
    const std::vector<Case> cases{
        {"with delay",
         "<forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
         "stamp='2026-12-15T11:34:57Z'/>" +
             INNER + "</forwarded>",
         true, SAMPLE},
        {"delay after the message",
         "<forwarded xmlns='urn:xmpp:forward:0'>" + INNER +
             "<delay xmlns='urn:xmpp:delay' stamp='2026-12-15T11:34:57Z'/></forwarded>",
         true, SAMPLE},
        {"without delay", "<forwarded xmlns='urn:xmpp:forward:0'>" + INNER + "</forwarded>", true,
         std::nullopt},
        {"bad stamp",
         "<forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' stamp='soon'/>" + INNER +
             "</forwarded>",
         true, std::nullopt},
        {"delay outside forwarded",
         "<delay xmlns='urn:xmpp:delay' stamp='2026-12-15T11:34:57Z'/><forwarded "
         "xmlns='urn:xmpp:forward:0'>" +
             INNER + "</forwarded>",
         true, std::nullopt},
        {"no message", "<forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay'/></forwarded>",
         false, std::nullopt},
        {"message in the forward namespace",
         "<forwarded xmlns='urn:xmpp:forward:0'><message><body>hi</body></message></forwarded>", false,
         std::nullopt},
        {"wrong forwarded namespace", "<forwarded xmlns='urn:xmpp:forward:1'>" + INNER + "</forwarded>",
         false, std::nullopt},
        {"message without forwarded", INNER, false, std::nullopt},
    };
    for (const Case& testCase : cases) {
        const xmpp::Element wrapper =
            xmpp::parseElement("<sent xmlns='urn:xmpp:carbons:2'>" + testCase.wrapperChildren + "</sent>");
        const auto forwarded = readForwarded(wrapper);
        // ASSERT rather than EXPECT, since the lines below dereference the optional: a mismatch
        // ends the test here instead of reading an empty value. Cases that rightly find nothing
        // leave through the continue.
        ASSERT_EQ(forwarded.has_value(), testCase.found) << testCase.description;
        if (!forwarded) continue;
        EXPECT_EQ(forwarded->delayStampMs, testCase.stamp) << testCase.description;
        // Compares the whole element, so a lost attribute, child or namespace fails too, not just
        // a wrong body.
        EXPECT_EQ(forwarded->message, xmpp::parseElement(INNER)) << testCase.description;
    }
}

TEST(MessageArchive, FirstPageQueryHasTheFormAndPageSizeOnly) {
    // Only the query id is set, so the 50 in the expected text is the default page size, and the
    // unset start, after, before and with must leave no element behind.
    const xmpp::Element query = buildArchiveQuery({.queryId = "veltra-q1"});
    EXPECT_EQ(xmpp::serialize(query),
              "<query xmlns=\"urn:xmpp:mam:2\" queryid=\"veltra-q1\">"
              "<x xmlns=\"jabber:x:data\" type=\"submit\">"
              "<field var=\"FORM_TYPE\" type=\"hidden\"><value>urn:xmpp:mam:2</value></field></x>"
              "<set xmlns=\"http://jabber.org/protocol/rsm\"><max>50</max></set></query>");
}

TEST(MessageArchive, LaterPageQueryCarriesStartAndAfterInOrder) {
    // The 42 ms on top of SAMPLE prove that the start keeps its milliseconds: :57 becomes 57.042Z.
    // The start belongs in the form, while page size and after belong in the set element, with max
    // first.
    const xmpp::Element query =
        buildArchiveQuery({.queryId = "veltra-q2", .startMs = SAMPLE + 42, .pageSize = 20, .after = "a-9"});
    EXPECT_EQ(xmpp::serialize(query),
              "<query xmlns=\"urn:xmpp:mam:2\" queryid=\"veltra-q2\">"
              "<x xmlns=\"jabber:x:data\" type=\"submit\">"
              "<field var=\"FORM_TYPE\" type=\"hidden\"><value>urn:xmpp:mam:2</value></field>"
              "<field var=\"start\"><value>2026-12-15T11:34:57.042Z</value></field></x>"
              "<set xmlns=\"http://jabber.org/protocol/rsm\"><max>20</max><after>a-9</after></set></query>");
    // A start at the epoch is a known start, and is written.
    const xmpp::Element epoch = buildArchiveQuery({.queryId = "veltra-q3", .startMs = 0});
    EXPECT_NE(xmpp::serialize(epoch).find("<value>1970-01-01T00:00:00.000Z</value>"), std::string::npos);
}

TEST(MessageArchive, BackwardPagesAskBeforeAnIdOrForTheLastPage) {
    // Stops before the form's closing tag, so that a case can either close the form at once or
    // first add another field to it.
    const std::string head =
        "<query xmlns=\"urn:xmpp:mam:2\" queryid=\"veltra-q4\">"
        "<x xmlns=\"jabber:x:data\" type=\"submit\">"
        "<field var=\"FORM_TYPE\" type=\"hidden\"><value>urn:xmpp:mam:2</value></field>";
    struct Case {
        std::string description;
        ArchiveQuery query;
        std::string expected;
    };
    // An empty before differs from an unset one: it is written as an empty before element, which
    // in result set paging asks for the last page, while an unset one writes nothing. When both
    // before and after are set, only before is written. The designators must follow the member
    // order of ArchiveQuery, or the initializers do not compile.
    const std::vector<Case> cases = {
        {"the archive's last page",
         {.queryId = "veltra-q4", .before = ""},
         head + "</x><set xmlns=\"http://jabber.org/protocol/rsm\"><max>50</max><before/></set></query>"},
        {"before an id wins over after",
         {.queryId = "veltra-q4", .after = "a-1", .before = "a-7"},
         head + "</x><set "
                "xmlns=\"http://jabber.org/protocol/rsm\"><max>50</max><before>a-7</before></set></query>"},
        {"one conversation",
         {.queryId = "veltra-q4", .before = "a-7", .with = "peer@example.org"},
         head +
             "<field var=\"with\"><value>peer@example.org</value></field></x>"
             "<set xmlns=\"http://jabber.org/protocol/rsm\"><max>50</max><before>a-7</before></set></query>"},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(xmpp::serialize(buildArchiveQuery(testCase.query)), testCase.expected)
            << testCase.description;
    }
}

// Builds only the result element; the caller still wraps it with messageWith. Both arguments are
// pasted in as raw XML, so attributes must come with their quotes, and forwardedChildren may hold
// a delay, a message, both or neither.
std::string resultMessage(const std::string& resultAttributes, const std::string& forwardedChildren) {
    return "<result xmlns='urn:xmpp:mam:2' " + resultAttributes + "><forwarded xmlns='urn:xmpp:forward:0'>" +
           forwardedChildren + "</forwarded></result>";
}

// Missing or unusable ids must not cost the message: in each of these cases a result is still
// returned with its forwarded message, and only the affected field is empty.
TEST(MessageArchive, ReadsResultsWithTheirCursor) {
    const std::string delay = "<delay xmlns='urn:xmpp:delay' stamp='2026-12-15T11:34:57Z'/>";
    // Sits exactly on the limit and must be accepted unchanged. The overlong case adds one
    // character, MAX_ID_BYTES + 1 in total, and must yield no id rather than a shortened one,
    // which would name a different archive entry.
    const std::string longest = repeated(MAX_ID_BYTES);
    struct Case {
        std::string description;
        std::string children;
        std::optional<std::string> queryId;
        std::optional<std::string> archiveId;
        std::optional<std::int64_t> stamp;
    };
    // An empty attribute counts as a missing one, so queryid='' and id='' both read as no value.
    // The two ids and the stamp are independent of each other: losing one leaves the others as
    // they were.
    const std::vector<Case> cases{
        {"complete", resultMessage("queryid='veltra-q1' id='a-1'", delay + INNER), "veltra-q1", "a-1",
         SAMPLE},
        {"no stamp", resultMessage("queryid='veltra-q1' id='a-1'", INNER), "veltra-q1", "a-1", std::nullopt},
        {"no queryid", resultMessage("id='a-1'", delay + INNER), std::nullopt, "a-1", SAMPLE},
        {"no id", resultMessage("queryid='veltra-q1'", delay + INNER), "veltra-q1", std::nullopt, SAMPLE},
        {"empty ids", resultMessage("queryid='' id=''", INNER), std::nullopt, std::nullopt, std::nullopt},
        {"longest id", resultMessage("id='" + longest + "'", INNER), std::nullopt, longest, std::nullopt},
        {"overlong id", resultMessage("id='" + longest + "x'", INNER), std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const Case& testCase : cases) {
        const xmpp::Element message = messageWith(testCase.children);
        EXPECT_TRUE(holdsArchiveResult(message)) << testCase.description;
        const auto result = readArchiveResult(message);
        // Guards the dereferences below; a result that cannot be read ends the test at this case.
        ASSERT_TRUE(result.has_value()) << testCase.description;
        EXPECT_EQ(result->queryId, testCase.queryId) << testCase.description;
        EXPECT_EQ(result->archiveId, testCase.archiveId) << testCase.description;
        EXPECT_EQ(result->forwarded.delayStampMs, testCase.stamp) << testCase.description;
        EXPECT_EQ(result->forwarded.message.attribute("id"), "m-1") << testCase.description;
        EXPECT_EQ(result->forwarded.message.childText("body", "jabber:client"), "hi") << testCase.description;
    }
}

// The two functions answer different questions. holdsArchiveResult looks only for a result element
// of the urn:xmpp:mam:2 namespace, while readArchiveResult also needs a forwarded message inside
// it. A caller can thus tell a damaged archive result from a message that never was one.
TEST(MessageArchive, TellsBrokenResultsFromOrdinaryMessages) {
    struct Case {
        std::string description;
        std::string children;
        bool holdsResult;
    };
    // In the case with forwarded beside the result, a complete forwarded message is present but is
    // a sibling. It must not be picked up, although the result element itself is still recognised.
    const std::vector<Case> cases{
        {"result without forwarded", "<result xmlns='urn:xmpp:mam:2' id='a-1'/>", true},
        {"forwarded without message", resultMessage("id='a-1'", "<delay xmlns='urn:xmpp:delay'/>"), true},
        {"older archive namespace",
         "<result xmlns='urn:xmpp:mam:1' id='a-1'><forwarded xmlns='urn:xmpp:forward:0'>" + INNER +
             "</forwarded></result>",
         false},
        {"forwarded beside, not inside, the result",
         "<result xmlns='urn:xmpp:mam:2' id='a-1'/><forwarded xmlns='urn:xmpp:forward:0'>" + INNER +
             "</forwarded>",
         true},
        {"ordinary message", "<body>hi</body>", false},
    };
    for (const Case& testCase : cases) {
        const xmpp::Element message = messageWith(testCase.children);
        EXPECT_EQ(holdsArchiveResult(message), testCase.holdsResult) << testCase.description;
        // Expected for the whole table, whichever way holdsResult goes: none of these messages can
        // be read as a result.
        EXPECT_EQ(readArchiveResult(message), std::nullopt) << testCase.description;
    }
}

TEST(MessageArchive, ReadsTheFinOfAPageReply) {
    struct Case {
        std::string description;
        std::string iqChildren;
        std::optional<ArchiveFin> expected;
    };
    // Shared by the cases that vary only the complete attribute. Its first and last ids, a-1 and
    // a-50, are the ones expected back; the index and the count of 120 appear in no expected
    // value.
    const std::string set =
        "<set xmlns='http://jabber.org/protocol/rsm'><first index='0'>a-1</first><last>a-50</last>"
        "<count>120</count></set>";
    // Expected values are given as complete, first id, last id. Only "true" and "1" count as
    // complete; a missing attribute, "false" and "TRUE" do not. An empty or overlong last, or a
    // set in another namespace, leaves the ids empty but still returns a fin, whereas a reply
    // without a fin of the right namespace returns nothing.
    const std::vector<Case> cases{
        {"more pages", "<fin xmlns='urn:xmpp:mam:2'>" + set + "</fin>", ArchiveFin{false, "a-1", "a-50"}},
        {"complete true", "<fin xmlns='urn:xmpp:mam:2' complete='true'>" + set + "</fin>",
         ArchiveFin{true, "a-1", "a-50"}},
        {"complete 1", "<fin xmlns='urn:xmpp:mam:2' complete='1'>" + set + "</fin>",
         ArchiveFin{true, "a-1", "a-50"}},
        {"complete false", "<fin xmlns='urn:xmpp:mam:2' complete='false'>" + set + "</fin>",
         ArchiveFin{false, "a-1", "a-50"}},
        {"complete in capitals", "<fin xmlns='urn:xmpp:mam:2' complete='TRUE'>" + set + "</fin>",
         ArchiveFin{false, "a-1", "a-50"}},
        {"empty page",
         "<fin xmlns='urn:xmpp:mam:2' complete='true'><set xmlns='http://jabber.org/protocol/rsm'>"
         "<count>0</count></set></fin>",
         ArchiveFin{true, std::nullopt, std::nullopt}},
        {"no set", "<fin xmlns='urn:xmpp:mam:2'/>", ArchiveFin{false, std::nullopt, std::nullopt}},
        {"set in the wrong namespace",
         "<fin xmlns='urn:xmpp:mam:2'><set xmlns='urn:other'><last>a-50</last></set></fin>",
         ArchiveFin{false, std::nullopt, std::nullopt}},
        {"empty last",
         "<fin xmlns='urn:xmpp:mam:2'><set xmlns='http://jabber.org/protocol/rsm'><last/></set></fin>",
         ArchiveFin{false, std::nullopt, std::nullopt}},
        {"overlong last",
         "<fin xmlns='urn:xmpp:mam:2'><set xmlns='http://jabber.org/protocol/rsm'><last>" +
             repeated(MAX_ID_BYTES + 1) + "</last></set></fin>",
         ArchiveFin{false, std::nullopt, std::nullopt}},
        {"no fin", "", std::nullopt},
        {"fin of the older archive", "<fin xmlns='urn:xmpp:mam:1' complete='true'/>", std::nullopt},
    };
    for (const Case& testCase : cases) {
        const xmpp::Element iq = xmpp::parseElement("<iq xmlns='jabber:client' type='result' id='i-1'>" +
                                                    testCase.iqChildren + "</iq>");
        // Compares the optionals themselves, so an absent fin and a fin with empty ids are
        // different outcomes, and no dereference is needed.
        EXPECT_EQ(readArchiveFin(iq), testCase.expected) << testCase.description;
    }
}

}  // namespace
}  // namespace veltra::messaging
