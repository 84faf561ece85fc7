// The presence wire modules: what goes out for each own status, what a contact's presence
// reads as (malformed extensions included), the stored own-presence record, roster items and
// pushes, the user directory and the subscription rule.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "client/presence/contact_edits.hpp"
#include "client/presence/own_presence.hpp"
#include "client/presence/presence_stanza.hpp"
#include "client/presence/roster_items.hpp"
#include "client/presence/subscription_policy.hpp"
#include "client/presence/user_search.hpp"
#include "client/presence/wire_text.hpp"
#include "common/error.hpp"
#include "xmpp/jid.hpp"
#include "xmpp/xml.hpp"

namespace veltra::presence {
namespace {

using messaging::PresenceFields;
using std::nullopt;

// Renders a presence as the exact text that goes on the wire. The tests compare whole strings, so
// the order of child elements and attributes is part of what they pin down, not just the values.
std::string xml(const OutboundPresence& presence) {
    return xmpp::serialize(buildPresence(presence));
}

// ---------------------------------------------------------------- own presence → stanza

struct AnnouncementCase {
    // Printed beside a failed comparison, so a broken table row can be told from its neighbours.
    const char* what;
    OwnPresence own;
    std::string expected;
};

// Each choice runs through announcementOf, buildPresence and serialize. The children come out as
// show, status, standard, xstatus, and a child with nothing to say is left out. A standard id
// brings its own show value and, for some ids, a fixed text: "lunch" gives show xa and "Обедаю",
// "occupied" gives show dnd without text. A caption replaces the fixed text, and an empty caption
// removes the status element. The initializers list standard id, caption, balloon, picture id and
// description.
TEST(OwnAnnouncement, EachChoiceSendsItsChildrenInOrder) {
    const std::vector<AnnouncementCase> cases{
        {"lunch: show, fixed text, standard id",
         {"lunch", nullopt, false, nullopt, nullopt},
         "<presence xmlns=\"jabber:client\"><show>xa</show><status>Обедаю</status>"
         "<standard xmlns=\"veltra:standard\" show=\"lunch\"/></presence>"},
        {"occupied: the id, not the show value, in the standard element",
         {"occupied", nullopt, false, nullopt, nullopt},
         "<presence xmlns=\"jabber:client\"><show>dnd</show>"
         "<standard xmlns=\"veltra:standard\" show=\"occupied\"/></presence>"},
        {"online: no show, no status",
         {"online", nullopt, false, nullopt, nullopt},
         "<presence xmlns=\"jabber:client\"><standard xmlns=\"veltra:standard\" "
         "show=\"online\"/></presence>"},
        {"balloon only: empty x-status id",
         {nullopt, nullopt, true, nullopt, nullopt},
         "<presence xmlns=\"jabber:client\"><xstatus xmlns=\"veltra:xstatus\" id=\"\" birthday=\"true\"/>"
         "</presence>"},
        {"an empty caption hides the fixed text of work",
         {"work", "", false, nullopt, nullopt},
         "<presence xmlns=\"jabber:client\"><show>xa</show>"
         "<standard xmlns=\"veltra:standard\" show=\"work\"/></presence>"},
        {"caption, picture and description",
         {"away", "Сплю до обеда", false, "status_020", "не будить"},
         "<presence xmlns=\"jabber:client\"><show>away</show><status>Сплю до обеда</status>"
         "<standard xmlns=\"veltra:standard\" show=\"away\"/>"
         "<xstatus xmlns=\"veltra:xstatus\" id=\"status_020\" desc=\"не будить\"/></presence>"},
        {"a description alone still makes an x-status element",
         {nullopt, nullopt, false, nullopt, "просто так"},
         "<presence xmlns=\"jabber:client\"><xstatus xmlns=\"veltra:xstatus\" id=\"\" desc=\"просто так\"/>"
         "</presence>"},
    };
    for (const auto& c : cases) EXPECT_EQ(xml(announcementOf(c.own)), c.expected) << c.what;
}

// withoutXStatus drops the caption along with the picture, balloon and description. The caption
// becomes nullopt rather than "", and that difference matters: "" would hide the fixed text, while
// nullopt lets "Злой" come back for "evil".
TEST(OwnAnnouncement, ClearingKeepsTheStandardStatusWithItsFixedText) {
    // All five fields are set, so a field that clearing forgot to reset would show up in the
    // comparison below.
    const OwnPresence angry{"evil", "рычу", true, "status_032", "не подходи"};
    const OwnPresence cleared = withoutXStatus(angry);
    EXPECT_EQ(cleared, (OwnPresence{"evil", nullopt, false, nullopt, nullopt}));
    EXPECT_EQ(xml(standardAnnouncementOf(cleared)),
              "<presence xmlns=\"jabber:client\"><show>dnd</show><status>Злой</status>"
              "<standard xmlns=\"veltra:standard\" show=\"evil\"/></presence>");
}

// Sign-in restores a stored choice if it holds a standard id, a caption, the balloon or a picture
// id. Each of the four is tried alone here, so one is enough.
TEST(OwnAnnouncement, OnlyAStatusCaptionPictureOrBalloonIsRestoredAtSignIn) {
    EXPECT_FALSE(isWorthAnnouncing(OwnPresence{}));
    // A description does not count by itself, although announcementOf would still build an xstatus
    // element for the same choice.
    EXPECT_FALSE(isWorthAnnouncing(OwnPresence{nullopt, nullopt, false, nullopt, "description only"}));
    EXPECT_TRUE(isWorthAnnouncing(OwnPresence{"online", nullopt, false, nullopt, nullopt}));
    // An empty caption is a set value, not a missing one, so the check has to ask whether the
    // caption is present and not whether it has text.
    EXPECT_TRUE(isWorthAnnouncing(OwnPresence{nullopt, "", false, nullopt, nullopt}));
    EXPECT_TRUE(isWorthAnnouncing(OwnPresence{nullopt, nullopt, true, nullopt, nullopt}));
    EXPECT_TRUE(isWorthAnnouncing(OwnPresence{nullopt, nullopt, false, "status_015", nullopt}));
}

// ---------------------------------------------------------------- the stored record

TEST(OwnPresenceRecord, RoundTripsWithExactlyFiveKeys) {
    // Every field differs from its empty value, so a key lost or swapped on the way through JSON
    // breaks the round trip.
    const OwnPresence own{"home", "дома", true, "status_027", "выходной"};
    const auto json = ownPresenceToJson(own);
    // The count catches a stray extra key. The round trip alone would miss it, because reading
    // ignores keys it does not know.
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(ownPresenceFromJson(json), own);
    // An empty choice still writes all five keys, with null for what is unset and false for the
    // balloon. The comparison is between parsed JSON values, so the order of the keys in the text
    // does not matter.
    EXPECT_EQ(ownPresenceToJson(OwnPresence{}),
              nlohmann::json::parse(R"({"standardId":null,"xStatus":null,"birthday":false,"xstatusId":null,
                                        "xstatusDesc":null})"));
}

// Fields are read one by one, so a wrong type costs that field and not the whole record: in the
// first case "away" survives beside a numeric caption and an array as picture id. The balloon
// needs a JSON true, so both "true" as a string and 1 read as false. A stored empty caption stays
// "" and does not turn into null. A string, an array or null in place of the object gives an empty
// OwnPresence without throwing.
TEST(OwnPresenceRecord, DamagedFieldsBecomeNullAndDamagedRecordsEmpty) {
    struct Case {
        const char* stored;
        OwnPresence expected;
    };
    const std::vector<Case> cases{
        {R"({"standardId":"away","xStatus":7,"birthday":"true","xstatusId":["x"],"xstatusDesc":null})",
         {"away", nullopt, false, nullopt, nullopt}},
        {R"({"birthday":true})", {nullopt, nullopt, true, nullopt, nullopt}},
        {R"({"birthday":1,"xStatus":"","unknown":"kept out"})", {nullopt, "", false, nullopt, nullopt}},
        {R"("away")", {}},
        {R"([1,2])", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ownPresenceFromJson(nlohmann::json::parse(c.stored)), c.expected) << c.stored;
}

// For the standard id, picture id and description an empty string from the interface means "not
// set" and becomes nullopt. The caption keeps its "", since an empty caption is a choice that
// hides the fixed text.
TEST(OwnPresenceRecord, ChoicesFromTheInterfaceAreChecked) {
    EXPECT_EQ(validatedChoice({"", "", false, "", ""}), (OwnPresence{nullopt, "", false, nullopt, nullopt}));
    EXPECT_EQ(validatedChoice({"lunch", "x", true, "status_014", "y"}),
              (OwnPresence{"lunch", "x", true, "status_014", "y"}));
    // One byte over the cap, the smallest length that must be refused. The same string is used for
    // the caption and the description, as both share the limit.
    const std::string tooLong(MAX_CAPTION_BYTES + 1, 'a');
    // One fault per choice: an unknown standard id, an unknown picture id, a caption too long, a
    // description too long. With two faults in a row, one check could hide that the other is gone.
    const std::vector<OwnPresence> refused{
        {"sleeping", nullopt, false, nullopt, nullopt},
        {nullopt, nullopt, false, "status_999", nullopt},
        {nullopt, tooLong, false, nullopt, nullopt},
        {nullopt, nullopt, false, nullopt, tooLong},
    };
    // The user's own oversized text is refused with an Error, not shortened. Text that arrives
    // from a contact is cut instead, as OversizedCaptionsAreCutOnACharacterBoundary shows.
    for (const auto& choice : refused) EXPECT_THROW(validatedChoice(choice), Error);
}

// ownConversationFields turns the user's own choice into the same PresenceFields that readPresence
// fills for a contact. Its second argument says whether the user is signed in.
TEST(OwnPresenceRecord, OwnConversationShowsTheChoiceWhileSignedIn) {
    const OwnPresence own{"dnd", "работаю", false, "status_039", nullopt};
    // The balloon field is left at its default here because this choice has none. That differs
    // from the contact tests, whose expected fields set it to false explicitly.
    PresenceFields online;
    online.online = true;
    online.statusType = "dnd";
    online.standardType = "dnd";
    online.statusText = "работаю";
    online.xstatusId = "status_039";
    EXPECT_EQ(ownConversationFields(own, true), online);

    PresenceFields withBalloon =
        ownConversationFields(OwnPresence{nullopt, nullopt, true, nullopt, nullopt}, true);
    // Without a standard id the status type falls back to "online", so a choice made of the
    // balloon alone still shows the user as available.
    EXPECT_EQ(withBalloon.statusType, "online");
    EXPECT_EQ(withBalloon.xstatusBirthday, true);

    // While signed out nothing of the stored choice shows through: no standard id, caption or
    // picture, just the status type "offline".
    PresenceFields offline;
    offline.statusType = "offline";
    EXPECT_EQ(ownConversationFields(own, false), offline);
}

// ---------------------------------------------------------------- a contact's presence

PresenceFields fieldsOf(const std::string& stanza) {
    // Reads one stanza that the test expects to be accepted. The check is an EXPECT because ASSERT
    // macros need a function returning void. A dropped stanza therefore yields default fields,
    // which the caller's comparison reports, and the empty optional is not dereferenced.
    auto read = readPresence(xmpp::parseElement(stanza));
    EXPECT_TRUE(read.has_value()) << stanza;
    return read ? read->fields : PresenceFields{};
}

// One row of the reading table. The children are raw XML placed inside an otherwise fixed presence
// element, so they must be well formed by themselves.
struct ReadCase {
    const char* what;
    std::string children;
    PresenceFields expected;
};

// The expected baseline for an available contact who sent no extras; the cases add their
// differences to it through with().
PresenceFields online(std::string statusType) {
    PresenceFields fields;
    fields.online = true;
    fields.statusType = std::move(statusType);
    // An available presence reads as balloon false even when it has no xstatus element, so the
    // expectation has to say so.
    fields.xstatusBirthday = false;
    return fields;
}

// Applies a change to a copy and returns it, so a table row can state its expected fields in a
// single expression. The baseline passed in is taken by value and stays as it was.
template <typename Change>
PresenceFields with(PresenceFields fields, Change change) {
    change(fields);
    return fields;
}

// The status type is chosen in steps: a known standard id first, then a valid show value, then
// "online". So dnd with "occupied" reads as "occupied", while chat with the unknown "sleeping"
// reads as "chat" and leaves standardType unset. Unknown picture ids and empty descriptions are
// dropped without harming the rest of the stanza, and a status text beside an unknown picture is
// kept.
TEST(ContactPresence, AvailablePresenceFillsTheConversationFields) {
    const std::vector<ReadCase> cases{
        {"plain availability", "", online("online")},
        {"show value", "<show>away</show>", online("away")},
        {"standard id wins over show", "<show>dnd</show><standard xmlns='veltra:standard' show='occupied'/>",
         with(online("occupied"), [](auto& f) { f.standardType = "occupied"; })},
        {"status text kept as sent", "<show>xa</show><status>Обедаю</status>",
         with(online("xa"), [](auto& f) { f.statusText = "Обедаю"; })},
        {"x-status with balloon and description",
         "<xstatus xmlns='veltra:xstatus' id='status_020' birthday='true' desc='zzz'/>",
         with(online("online"),
              [](auto& f) {
                  f.xstatusId = "status_020";
                  f.xstatusBirthday = true;
                  f.xstatusDesc = "zzz";
              })},
        {"balloon needs exactly true", "<xstatus xmlns='veltra:xstatus' id='' birthday='TRUE'/>",
         online("online")},
        {"balloon: other spellings are off", "<xstatus xmlns='veltra:xstatus' birthday='1'/>",
         online("online")},
        {"unknown standard id falls back to the show value",
         "<show>chat</show><standard xmlns='veltra:standard' show='sleeping'/>", online("chat")},
        {"empty standard id counts as none", "<standard xmlns='veltra:standard' show=''/>", online("online")},
        {"a show value outside the protocol counts as none", "<show>&lt;b&gt;busy</show>", online("online")},
        {"show with blanks around it", "<show> dnd </show>", online("dnd")},
        {"unknown x-status id is left out",
         "<status>Сплю</status><xstatus xmlns='veltra:xstatus' id='status_999'/>",
         with(online("online"), [](auto& f) { f.statusText = "Сплю"; })},
        {"elements in other namespaces are not ours",
         "<standard xmlns='other:ns' show='lunch'/><xstatus xmlns='other:ns' id='status_020' "
         "birthday='true'/>",
         online("online")},
        {"empty description is none", "<xstatus xmlns='veltra:xstatus' id='status_015' desc=''/>",
         with(online("online"), [](auto& f) { f.xstatusId = "status_015"; })},
    };
    for (const auto& c : cases) {
        // The wrapper has no type attribute, which is how XMPP marks a presence as available.
        EXPECT_EQ(fieldsOf("<presence xmlns='jabber:client' from='bob@localhost/desk'>" + c.children +
                           "</presence>"),
                  c.expected)
            << c.what;
    }
}

// A long incoming text is shortened to at most MAX_CAPTION_BYTES bytes without splitting a UTF-8
// character, and the same cap holds for the description.
TEST(ContactPresence, OversizedCaptionsAreCutOnACharacterBoundary) {
    std::string caption;
    while (caption.size() < MAX_CAPTION_BYTES + 100) caption += "ж";  // two bytes each
    // With one single-byte letter in front, each "ж" starts at an odd offset and character ends
    // fall on odd lengths. For a cap of 8, "a" and three "ж" fill 7 bytes and the next character
    // would need bytes 8 and 9, so 7 remain. The expected MAX_CAPTION_BYTES - 1 therefore relies
    // on the cap being even.
    caption.insert(0, "a");                                           // so that the cap falls inside one
    const auto fields =
        fieldsOf("<presence xmlns='jabber:client' from='bob@localhost'><status>" + caption +
                 "</status><xstatus xmlns='veltra:xstatus' id='' desc='" + caption + "'/></presence>");
    // Both optionals are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(fields.statusText && fields.xstatusDesc);
    EXPECT_EQ(fields.statusText->size(), MAX_CAPTION_BYTES - 1);
    EXPECT_EQ(*fields.statusText, caption.substr(0, MAX_CAPTION_BYTES - 1));
    EXPECT_EQ(*fields.xstatusDesc, *fields.statusText);
}

// The sender is normalized while reading: the part before the slash is lowercased, the resource
// keeps its case, so "Bob@LocalHost/Desk" becomes "bob@localhost/Desk". Types such as error and
// probe are still read but come back as PresenceKind::other. A missing, empty or malformed sender
// makes readPresence return nothing, since the presence could not be assigned to anyone.
TEST(ContactPresence, KindsAndSenders) {
    struct Case {
        std::string stanza;
        std::optional<PresenceKind> kind;  // nullopt: dropped
        std::string from;
    };
    const std::vector<Case> cases{
        {"<presence xmlns='jabber:client' from='Bob@LocalHost/Desk'/>", PresenceKind::available,
         "bob@localhost/Desk"},
        {"<presence xmlns='jabber:client' from='bob@localhost' "
         "type='unavailable'><status>bye</status></presence>",
         PresenceKind::unavailable, "bob@localhost"},
        {"<presence xmlns='jabber:client' from='bob@localhost/x' type='subscribe'/>", PresenceKind::subscribe,
         "bob@localhost/x"},
        {"<presence xmlns='jabber:client' from='bob@localhost' type='subscribed'/>", PresenceKind::subscribed,
         "bob@localhost"},
        {"<presence xmlns='jabber:client' from='bob@localhost' type='unsubscribe'/>",
         PresenceKind::unsubscribe, "bob@localhost"},
        {"<presence xmlns='jabber:client' from='bob@localhost' type='error'/>", PresenceKind::other,
         "bob@localhost"},
        {"<presence xmlns='jabber:client' from='bob@localhost' type='probe'/>", PresenceKind::other,
         "bob@localhost"},
        {"<presence xmlns='jabber:client'/>", nullopt, ""},
        {"<presence xmlns='jabber:client' from=''/>", nullopt, ""},
        {"<presence xmlns='jabber:client' from='bob@@localhost'/>", nullopt, ""},
        {"<presence xmlns='jabber:client' from='bob@'/>", nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto read = readPresence(xmpp::parseElement(c.stanza));
        // This must hold before the lines below dereference either side. A failed ASSERT leaves
        // the whole test, so later rows are not run.
        ASSERT_EQ(read.has_value(), c.kind.has_value()) << c.stanza;
        if (!read) continue;
        EXPECT_EQ(read->kind, *c.kind) << c.stanza;
        EXPECT_EQ(read->from.full(), c.from);
    }
    // An unavailable presence may still carry show, picture and balloon. None of them is taken
    // over, so a contact who left does not keep an old status on display.
    const auto gone = readPresence(xmpp::parseElement(
        "<presence xmlns='jabber:client' from='bob@localhost' type='unavailable'><show>away</show>"
        "<xstatus xmlns='veltra:xstatus' id='status_020' birthday='true'/></presence>"));
    ASSERT_TRUE(gone);
    PresenceFields offline;
    offline.statusType = "offline";
    EXPECT_EQ(gone->fields, offline);
}

// The address and type are written as passed in, and the element has no children.
TEST(SubscriptionStanzas, GoToTheBareJid) {
    EXPECT_EQ(xmpp::serialize(buildSubscriptionPresence("bob@localhost", "subscribed")),
              "<presence xmlns=\"jabber:client\" to=\"bob@localhost\" type=\"subscribed\"/>");
}

// ---------------------------------------------------------------- roster

TEST(Roster, ItemsWithBadJidsAreSkippedAndTheRestRead) {
    // One item per rule. An empty name counts as no name, an unknown subscription such as
    // "sideways" reads as "none", and ask='subscribe' sets the pending flag. A JID without a user
    // part is accepted, so gateway.example stays in the roster.
    const auto reply = xmpp::parseElement(
        "<iq xmlns='jabber:client' type='result'><query xmlns='jabber:iq:roster'>"
        "<item jid='Bob@LocalHost' name='Bob B' subscription='both'/>"
        "<item jid='bad@@jid' name='Broken'/>"
        "<item jid='carol@localhost' subscription='none' ask='subscribe' name=''/>"
        "<item jid='full@localhost/phone' name='Full'/>"
        "<item name='No JID'/>"
        "<item jid='dave@localhost' subscription='sideways'/>"
        "<item jid='gateway.example'/>"
        "</query></iq>");
    const auto reading = readRosterItems(reply);
    ASSERT_TRUE(reading);
    const std::vector<RosterItem> expected{
        {"bob@localhost", "Bob B", "both", false},
        {"carol@localhost", nullopt, "none", true},
        {"dave@localhost", nullopt, "none", false},
        {"gateway.example", nullopt, "none", false},
    };
    EXPECT_EQ(reading->items, expected);
    // The three skipped items are the malformed JID, the one with a resource and the one without a
    // JID. They are reported apart from the items, so one bad entry does not cost the user the
    // whole roster.
    EXPECT_EQ(reading->skipped.size(), 3u);
    // A reply without a query element gives no reading at all. That keeps "no roster in this
    // reply" distinct from an empty roster.
    EXPECT_FALSE(readRosterItems(xmpp::parseElement("<iq xmlns='jabber:client' type='result'/>")));
}

// A roster push may change the contact list, so the sender decides whether it is accepted. No from
// attribute, or the account's own bare JID in any letter case, passes. The account's full JID,
// another user and the bare server domain do not. An empty from is refused too: it is not the same
// as a missing one.
TEST(Roster, PushesAreTakenOnlyFromTheOwnAccount) {
    const auto own = xmpp::Jid::parseOrThrow("alice@localhost");
    const std::vector<std::pair<std::string, bool>> cases{
        {"<iq xmlns='jabber:client' type='set' id='1'/>", true},
        {"<iq xmlns='jabber:client' type='set' id='1' from='alice@localhost'/>", true},
        {"<iq xmlns='jabber:client' type='set' id='1' from='ALICE@localhost'/>", true},
        {"<iq xmlns='jabber:client' type='set' id='1' from='alice@localhost/phone'/>", false},
        {"<iq xmlns='jabber:client' type='set' id='1' from='bob@localhost'/>", false},
        {"<iq xmlns='jabber:client' type='set' id='1' from='localhost'/>", false},
        {"<iq xmlns='jabber:client' type='set' id='1' from=''/>", false},
    };
    for (const auto& [stanza, trusted] : cases) {
        EXPECT_EQ(isFromOwnAccount(xmpp::parseElement(stanza), own), trusted) << stanza;
    }
    // With a default-constructed own JID there is no account to compare with, so a push that names
    // a sender is refused.
    EXPECT_FALSE(
        isFromOwnAccount(xmpp::parseElement("<iq xmlns='jabber:client' from='alice@localhost'/>"), {}));
    // The reply to a push repeats the id of the request, which is how the server matches the two.
    EXPECT_EQ(xmpp::serialize(
                  rosterPushResult(xmpp::parseElement("<iq xmlns='jabber:client' type='set' id='p1'/>"))),
              "<iq xmlns=\"jabber:client\" type=\"result\" id=\"p1\"/>");
}

// ---------------------------------------------------------------- user search

TEST(UserSearch, QueriesAreTrimmedCappedAndNeedTwoCharacters) {
    // Forty bytes over the cap, in single-byte letters, so the cut result has exactly
    // MAX_SEARCH_QUERY_BYTES letters.
    const std::string longQuery(MAX_SEARCH_QUERY_BYTES + 40, 'q');
    // Two different units are at work: the minimum of two counts characters, the cap counts bytes.
    // "я" takes two bytes but is one character and is refused. The last row shows that blanks are
    // trimmed after the cut as well: the cut leaves MAX_SEARCH_QUERY_BYTES - 1 letters and one
    // space, and that space must go.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"", nullopt},
        {"  a  ", nullopt},
        {"я", nullopt},  // one character of two bytes
        {"  ab ", "ab"},
        {"\tёж\n", "ёж"},
        {longQuery, std::string(MAX_SEARCH_QUERY_BYTES, 'q')},
        {std::string(MAX_SEARCH_QUERY_BYTES - 1, 'q') + " zz", std::string(MAX_SEARCH_QUERY_BYTES - 1, 'q')},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(searchText(query), expected) << query;
}

// The same text goes into both nick and email, so the directory can match either. Markup typed by
// the user must arrive as characters, otherwise a query could add fields of its own to the form.
TEST(UserSearch, TheQueryTravelsAsTextNeverAsMarkup) {
    const auto query = buildSearchQuery("</nick><first>x</first><nick>");
    // Two children, not more: the "<first>" inside the query did not become an element.
    ASSERT_EQ(query.children().size(), 2u);
    EXPECT_EQ(query.childText("nick", "jabber:iq:search"), "</nick><first>x</first><nick>");
    EXPECT_EQ(query.childText("email", "jabber:iq:search"), "</nick><first>x</first><nick>");
    EXPECT_EQ(
        xmpp::serialize(query),
        "<query xmlns=\"jabber:iq:search\"><nick>&lt;/nick&gt;&lt;first&gt;x&lt;/first&gt;&lt;nick&gt;</nick>"
        "<email>&lt;/nick&gt;&lt;first&gt;x&lt;/first&gt;&lt;nick&gt;</email></query>");
}

// The display name is the trimmed nick, else first and last name joined by a space, else the part
// of the JID before the @, else the whole domain. Blank fields count as missing, so dave with a
// first name of one space is just "Smith". JIDs are reduced to their bare form:
// eve@localhost/phone becomes eve@localhost.
TEST(UserSearch, ResultsAreNamedSkippedAndFiltered) {
    const auto reply = xmpp::parseElement(
        "<iq xmlns='jabber:client' type='result'><query xmlns='jabber:iq:search'>"
        "<item jid='bob@localhost'><nick> Бобби </nick><first>Bob</first></item>"
        "<item jid='carol@localhost'><first>Carol</first><last></last><nick/></item>"
        "<item jid='dave@localhost'><first> </first><last>Smith</last></item>"
        "<item jid='eve@localhost/phone'><first>Eve</first><last>Adams</last></item>"
        "<item jid='Alice@localhost'><nick>me</nick></item>"
        "<item jid='frank@localhost'/>"
        "<item><nick>no jid</nick></item>"
        "<item jid='x@@y'><nick>bad</nick></item>"
        "<item jid='bob@localhost'><nick>again</nick></item>"
        "<item jid='directory.localhost'/>"
        "</query></iq>");
    // The second argument is the user's own JID; that account is left out of the results, whatever
    // letter case the directory uses.
    const auto reading = readSearchResults(reply, xmpp::Jid::parseOrThrow("alice@localhost"));
    const std::vector<SearchResult> expected{
        {"bob@localhost", "Бобби"},
        {"carol@localhost", "Carol"},
        {"dave@localhost", "Smith"},
        {"eve@localhost", "Eve Adams"},
        {"frank@localhost", "frank"},
        {"bob@localhost", "again"},
        {"directory.localhost", "directory.localhost"},
    };
    // Order follows the reply and duplicates stay, so bob@localhost appears twice under different
    // names. A caller that needs unique JIDs has to merge them itself.
    EXPECT_EQ(reading.results, expected);
    // Of ten items seven are results. The two skipped are the one without a JID and the malformed
    // one; the user's own entry is filtered out but not counted as skipped.
    EXPECT_EQ(reading.skipped.size(), 2u);
    // Unlike the roster reader, a reply without a query gives an empty result list, not a missing
    // reading.
    EXPECT_TRUE(readSearchResults(xmpp::parseElement("<iq xmlns='jabber:client' type='result'/>"), {})
                    .results.empty());
}

// ---------------------------------------------------------------- who gets the user's presence

TEST(SubscriptionRule, OnlyTheUsersOwnStepGrantsPresence) {
    // The same contact in five roster states. The last two values are the subscription and the
    // flag for a request of the user's that is still unanswered.
    const RosterItem asked{"bob@localhost", nullopt, "none", true};
    const RosterItem has{"bob@localhost", nullopt, "to", false};
    const RosterItem both{"bob@localhost", nullopt, "both", false};
    const RosterItem shares{"bob@localhost", nullopt, "from", false};
    const RosterItem bare{"bob@localhost", nullopt, "none", false};
    struct Case {
        const char* what;
        // The values are: the request comes from the own account, the roster entry or nullptr if
        // there is none, and the user has opened the chat. The entries are held by pointer, so the
        // items above must outlive the table.
        SubscribeRequestContext context;
        SubscribeAnswer answer;
    };
    // Being in the roster is not enough: a "none" entry without a pending request is asked about
    // just like a stranger. Access is granted when the user has asked for the other's presence,
    // already has it, already shares their own, or has opened the chat. A request from the own
    // account is ignored.
    const std::vector<Case> cases{
        {"stranger", {false, nullptr, false}, SubscribeAnswer::askUser},
        {"bare roster entry", {false, &bare, false}, SubscribeAnswer::askUser},
        {"user's request pending", {false, &asked, false}, SubscribeAnswer::grant},
        {"user has their presence", {false, &has, false}, SubscribeAnswer::grant},
        {"mutual already", {false, &both, false}, SubscribeAnswer::grant},
        {"they have the user's already", {false, &shares, false}, SubscribeAnswer::grant},
        {"user opened the chat", {false, nullptr, true}, SubscribeAnswer::grant},
        {"own account", {true, nullptr, false}, SubscribeAnswer::ignore},
    };
    for (const auto& c : cases) EXPECT_EQ(answerSubscribeRequest(c.context), c.answer) << c.what;
}

// The cap is in bytes and a character that does not fit whole is dropped. "€" takes three bytes,
// so "a€" is four: a cap of 4 keeps it all, a cap of 3 leaves just "a" although two more bytes
// would fit.
TEST(WireText, TruncationKeepsWholeCharacters) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases{
        {"abc", 5, "abc"}, {"abcdef", 3, "abc"}, {"жж", 3, "ж"}, {"a€", 3, "a"}, {"a€", 4, "a€"}, {"", 0, ""},
    };
    for (const auto& [text, cap, expected] : cases) EXPECT_EQ(truncateUtf8(text, cap), expected) << text;
}

}  // namespace
}  // namespace veltra::presence

namespace veltra::presence {
namespace {

// These builders return the payload element without an iq around it. An empty name leaves the name
// attribute out, and special characters in a name are escaped on serializing. Removal is also a
// roster query, told apart by subscription="remove".
TEST(ContactEdits, RosterSetsAndBlockingCommands) {
    struct Case {
        xmpp::Element built;
        std::string xml;
    };
    const std::vector<Case> cases = {
        {buildRosterRename("bob@example.org", "Bob <&> \"B\""),
         R"(<query xmlns="jabber:iq:roster"><item jid="bob@example.org" name="Bob &lt;&amp;&gt; &quot;B&quot;"/></query>)"},
        {buildRosterRename("bob@example.org", ""),
         R"(<query xmlns="jabber:iq:roster"><item jid="bob@example.org"/></query>)"},
        {buildRosterRemoval("bob@example.org"),
         R"(<query xmlns="jabber:iq:roster"><item jid="bob@example.org" subscription="remove"/></query>)"},
        {buildBlock("bob@example.org"),
         R"(<block xmlns="urn:xmpp:blocking"><item jid="bob@example.org"/></block>)"},
        {buildUnblock("bob@example.org"),
         R"(<unblock xmlns="urn:xmpp:blocking"><item jid="bob@example.org"/></unblock>)"},
        {buildBlocklistQuery(), R"(<blocklist xmlns="urn:xmpp:blocking"/>)"},
    };
    for (const auto& item : cases) EXPECT_EQ(xmpp::serialize(item.built), item.xml);
}

// JIDs are lowercased and a domain alone is accepted. An item with a resource or a malformed JID
// is left out, and the remaining ones are still returned in order.
TEST(ContactEdits, TheBlocklistKeepsBareJidsOnly) {
    const auto reply = xmpp::parseElement(
        R"(<iq xmlns="jabber:client" type="result"><blocklist xmlns="urn:xmpp:blocking">)"
        R"(<item jid="Bob@Example.org"/><item jid="carol@example.org/phone"/><item jid="a@b@c"/>)"
        R"(<item jid="example.net"/></blocklist></iq>)");
    EXPECT_EQ(readBlocklist(reply), (std::vector<std::string>{"bob@example.org", "example.net"}));
    // No blocklist element means nullopt, so the caller can tell an unusable reply from a list
    // that is empty.
    EXPECT_EQ(readBlocklist(xmpp::parseElement(R"(<iq xmlns="jabber:client" type="result"/>)")),
              std::nullopt);
}

TEST(ContactEdits, BlocklistPushesNameWhoChanged) {
    struct Case {
        std::string child;
        // The fields are, in order, whether this is a block, whether it concerns everyone, and the
        // JIDs named. nullopt means the iq is not a blocklist push at all.
        std::optional<BlocklistPush> expected;
    };
    // An unblock without items lifts all blocks, so it sets the everyone flag with an empty list.
    // Code that looks at the list alone would take it for no change. The element name is not
    // enough to recognize a push: a block in another namespace is passed over.
    const std::vector<Case> cases = {
        {R"(<block xmlns="urn:xmpp:blocking"><item jid="Bob@Example.org"/><item jid="x@y/r"/></block>)",
         BlocklistPush{true, false, {"bob@example.org"}}},
        {R"(<unblock xmlns="urn:xmpp:blocking"><item jid="bob@example.org"/></unblock>)",
         BlocklistPush{false, false, {"bob@example.org"}}},
        {R"(<unblock xmlns="urn:xmpp:blocking"/>)", BlocklistPush{false, true, {}}},
        // A block without items names nobody; it never means everyone.
        {R"(<block xmlns="urn:xmpp:blocking"/>)", BlocklistPush{true, false, {}}},
        {R"(<block xmlns="urn:xmpp:other"><item jid="bob@example.org"/></block>)", std::nullopt},
        {R"(<query xmlns="jabber:iq:roster"/>)", std::nullopt},
    };
    for (const auto& item : cases) {
        const auto iq = xmpp::parseElement(R"(<iq xmlns="jabber:client" type="set">)" + item.child + "</iq>");
        const auto read = readBlocklistPush(iq);
        ASSERT_EQ(read.has_value(), item.expected.has_value()) << item.child;
        if (!read) continue;
        EXPECT_EQ(read->blocked, item.expected->blocked) << item.child;
        EXPECT_EQ(read->everyone, item.expected->everyone) << item.child;
        EXPECT_EQ(read->jids, item.expected->jids) << item.child;
    }
}

// Surrounding blanks and line breaks are removed. A name of blanks alone becomes "", which
// buildRosterRename turns into an item without a name.
TEST(ContactEdits, NamesAreTrimmedAndBounded) {
    EXPECT_EQ(contactNameFrom("  Bob Stone \n"), "Bob Stone");
    EXPECT_EQ(contactNameFrom("   "), "");
    // A name over the limit is refused and not cut, so the user does not end up with a silently
    // shortened one.
    EXPECT_THROW(contactNameFrom(std::string(MAX_CONTACT_NAME_BYTES + 1, 'x')), Error);
    // The byte C3 opens a two-byte UTF-8 character whose second byte is absent, so the text is not
    // valid UTF-8 and is refused.
    EXPECT_THROW(contactNameFrom("bad \xC3"), Error);
}

}  // namespace
}  // namespace veltra::presence
