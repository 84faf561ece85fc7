/*
 * Checks how addresses are parsed, normalised, limited in length and compared. Most of the tests
 * are tables: each row goes through Jid::parse, and either the normalised parts or the exact
 * reason for the refusal is compared. The later tests rely on that normalised form for equality,
 * hashing and ordering, and then build addresses from separate parts, which must be prepared the
 * same way although nothing is split. The tests share no state beyond the small helpers here, so
 * each can run alone.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

#include "common/error.hpp"
#include "xmpp/jid.hpp"

namespace veltra::xmpp {
namespace {

// The count is in pieces, not bytes: a two-byte character repeated 512 times gives 1024 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text.append(piece);
    return text;
}

// One accepted address: the text as written, then the normalised whole and its three parts. An
// empty local part or resource means that the address has none.
struct Normalised {
    std::string input;
    std::string full;
    std::string local;
    std::string domain;
    std::string resource;
};

TEST(JidParse, NormalisesEachPartWithItsProfile) {
    // The first "/" is looked for before the "@", so "a/b@c" is the domain "a" with the resource
    // "b@c", while "a@b/c@d/e" has the domain "b" and the resource "c@d/e". Some literals are cut
    // in two after an escape because a hex escape takes in every hex digit that follows: joined,
    // the "e" or "b" behind it would become part of the escape.
    const Normalised cases[] = {
        {"alice@example.com", "alice@example.com", "alice", "example.com", ""},
        {"ALICE@Example.COM", "alice@example.com", "alice", "example.com", ""},
        // Nodeprep folds case beyond ASCII and normalises compatibility forms.
        {"\xC3\x84LICE@example.com", "\xC3\xA4lice@example.com", "\xC3\xA4lice", "example.com", ""},
        {"Stra\xC3\x9F"
         "e@example.com",
         "strasse@example.com", "strasse", "example.com", ""},
        {"\xEF\xBD\x86\xEF\xBD\x8F\xEF\xBD\x8F@example.com", "foo@example.com", "foo", "example.com", ""},
        {"\xC3\x89XAMPLE.org", "\xC3\xA9xample.org", "", "\xC3\xA9xample.org", ""},
        // The resource keeps its case and spaces, and may hold "@" and "/".
        {"alice@example.com/Phone", "alice@example.com/Phone", "alice", "example.com", "Phone"},
        {"alice@example.com/My Phone 2", "alice@example.com/My Phone 2", "alice", "example.com",
         "My Phone 2"},
        {"alice@example.com/a\xC2\xA0"
         "b",
         "alice@example.com/a b", "alice", "example.com", "a b"},
        {"alice@example.com/\xC3\x84"
         "B",
         "alice@example.com/\xC3\x84"
         "B",
         "alice", "example.com",
         "\xC3\x84"
         "B"},
        {"a@b/c@d/e", "a@b/c@d/e", "a", "b", "c@d/e"},
        {"a/b@c", "a/b@c", "", "a", "b@c"},
        // Resourceprep still normalises compatibility forms (the "fi" ligature).
        {"alice@example.com/\xEF\xAC\x81x", "alice@example.com/fix", "alice", "example.com", "fix"},
        // Characters newer than the stringprep tables are allowed.
        {"alice@example.com/\xF0\x9F\x93\xB1", "alice@example.com/\xF0\x9F\x93\xB1", "alice", "example.com",
         "\xF0\x9F\x93\xB1"},
        {"alice@example.com.", "alice@example.com", "alice", "example.com", ""},
        {"Example.COM./Res", "example.com/Res", "", "example.com", "Res"},
        {"bob@127.0.0.1/x", "bob@127.0.0.1/x", "bob", "127.0.0.1", "x"},
        {"bob@[FE80::1]", "bob@[fe80::1]", "bob", "[fe80::1]", ""},
        {"bob@my_host-1.local", "bob@my_host-1.local", "bob", "my_host-1.local", ""},
    };
    for (const auto& c : cases) {
        std::string reason;
        const auto jid = Jid::parse(c.input, &reason);
        // This is an ASSERT because the checks below dereference the result.
        ASSERT_TRUE(jid.has_value()) << c.input << ": " << reason;
        EXPECT_EQ(jid->full(), c.full) << c.input;
        EXPECT_EQ(jid->toString(), c.full) << c.input;
        EXPECT_EQ(jid->local(), c.local) << c.input;
        EXPECT_EQ(jid->domain(), c.domain) << c.input;
        EXPECT_EQ(jid->resource(), c.resource) << c.input;
        // An address counts as bare exactly when it has no resource, whether or not it has a local
        // part.
        EXPECT_EQ(jid->isBare(), c.resource.empty()) << c.input;
        // Normalised text parses back to itself.
        EXPECT_EQ(Jid::parse(jid->full()), jid) << c.input;
    }
}

// An input and the reason expected for it. In the length test an empty reason means that the
// address is accepted.
struct Refused {
    std::string input;
    std::string reason;
};

TEST(JidParse, RefusesInvalidAddressesWithTheReason) {
    std::vector<Refused> cases = {
        {"", "empty address"},
        {"@example.com", "local part is empty"},
        {"alice@", "domain is empty"},
        {"alice@/res", "domain is empty"},
        {"/res", "domain is empty"},
        {".", "domain is empty"},
        {"alice@example.com/", "resource is empty"},
        // Mapped to nothing by Nodeprep (soft hyphen).
        {"\xC2\xAD@example.com", "local part is empty"},
        {"a@b@example.com", "prohibited character in domain"},
        {"alice@exa mple.com", "white space in domain"},
        {"alice@exa<mple.com", "prohibited character in domain"},
        {"alice@example..com", "empty label in domain"},
        {"alice@.example.com", "empty label in domain"},
        {"alice@[::1", "invalid IP literal in domain"},
        {"alice@[::g]", "invalid IP literal in domain"},
        // A no-break space becomes a plain one first.
        {"alice@exa\xC2\xA0mple.com", "white space in domain"},
        {"alice@example.com/a\xE2\x80\xA8"
         "b",
         "prohibited character in resource"},
        {"al\xE2\x80\xA8ice@example.com", "prohibited character in local part"},
        // A right-to-left letter next to a left-to-right one.
        {"alice@example.com/\xD7\x90"
         "a",
         "mixed text direction in resource"},
        {"\xFF@example.com", "not valid UTF-8"},
        {"alice@exa\xC3mple.com", "not valid UTF-8"},
        {"alice@example.com/\xC0\xAF", "not valid UTF-8"},
        {"alice@example.com/\xED\xA0\x80", "not valid UTF-8"},
        {"alice@example.com/\xF4\x90\x80\x80", "not valid UTF-8"},
        {"al\x01ice@example.com", "control character"},
        {"alice@example.com/a\tb", "control character"},
        {"alice@example.com/\x7F", "control character"},
        {"alice@example.com/a\xC2\x85", "control character"},
        {std::string("alice@example.com/a\0b", 21), "control character"},
        {"alice\n@example.com", "control character"},
    };
    // Nodeprep's own prohibitions in the local part ("@" and "/" split the address).
    for (const char prohibited : std::string_view("\"&':<> ")) {
        cases.push_back(
            {std::string("al") + prohibited + "ice@example.com", "prohibited character in local part"});
    }
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(Jid::parse(c.input, &reason).has_value()) << c.input;
        EXPECT_EQ(reason, c.reason) << c.input;
    }
}

TEST(JidParse, PartsAreLimitedTo1023BytesOncePrepared) {
    const std::string longLabel = repeat("a", 60) + ".";
    // Each long label takes 61 bytes with its dot, so sixteen make 976 and 47 more letters fill
    // the domain up to exactly 1023. One more byte, as in a row below, must then be refused.
    const std::string domain1023 = repeat(longLabel, 16) + repeat("b", 1023 - 16 * 61);
    ASSERT_EQ(domain1023.size(), 1023u);
    // The limit applies to each part separately, so a local part and a resource of 1023 bytes each
    // are accepted together. It is measured on the prepared text, in both directions: 300 raw
    // bytes can be refused because they expand, while a resource of 1043 raw bytes passes because
    // the last 20 are mapped to nothing.
    const Refused cases[] = {
        {repeat("a", 1023) + "@example.com/" + repeat("r", 1023), ""},
        {"a@" + domain1023, ""},
        {repeat("a", 1024) + "@example.com", "local part is too long"},
        // Bytes count, not characters.
        {repeat("\xC3\xA9", 512) + "@example.com", "local part is too long"},
        {"a@" + domain1023 + "b", "domain is too long"},
        // The removed trailing dot does not count.
        {"a@" + domain1023 + ".", ""},
        {"alice@example.com/" + repeat("r", 1024), "resource is too long"},
        // Short before preparation, far longer after (U+FDFA expands to 18 characters).
        {"alice@example.com/" + repeat("\xEF\xB7\xBA", 100), "resource is too long"},
        // Folding to nothing first: still within the limit.
        {"alice@example.com/" + repeat("r", 1023) + repeat("\xC2\xAD", 10), ""},
    };
    for (const auto& c : cases) {
        std::string reason;
        const auto jid = Jid::parse(c.input, &reason);
        // Success and an empty reason must go together. The input is cut to 40 bytes in the
        // messages, as some rows are thousands of bytes long.
        EXPECT_EQ(jid.has_value(), c.reason.empty()) << c.input.substr(0, 40) << ": " << reason;
        EXPECT_EQ(reason, c.reason) << c.input.substr(0, 40);
    }
}

TEST(JidParse, ErrorNamesTheReasonWithoutEchoingTheInput) {
    try {
        Jid::parseOrThrow("@example.com");
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.name(), "JIDError");
        EXPECT_EQ(error.text(), "invalid JID: local part is empty");
    }
    // Three inputs that would make a long or revealing message if they were echoed: ten million
    // letters as a domain, a local part that expands when prepared, and an overlong resource
    // ending in a control character. The error must stay under 80 bytes for all of them and hold
    // no piece of the input.
    for (const std::string& hostile : {std::string(10'000'000, 'x'), repeat("\xEF\xB7\xBA", 1000) + "@a",
                                       "a@b/" + repeat("secret", 300) + "\x01"}) {
        try {
            Jid::parseOrThrow(hostile);
            FAIL() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.name(), "JIDError");
            EXPECT_LT(error.text().size(), 80u) << error.text();
            EXPECT_EQ(error.text().find("xxxx"), std::string::npos);
            EXPECT_EQ(error.text().find("secret"), std::string::npos);
        }
    }
}

TEST(Jid, BareAndEqualityUseTheNormalisedForm) {
    const auto full = Jid::parseOrThrow("Alice@Example.com/Phone");
    const auto bare = Jid::parseOrThrow("alice@example.com");
    EXPECT_FALSE(full.isBare());
    EXPECT_TRUE(bare.isBare());
    EXPECT_EQ(full.bare(), bare);
    EXPECT_EQ(full.bare().full(), "alice@example.com");
    EXPECT_EQ(full.bareString(), "alice@example.com");
    EXPECT_EQ(bare.bare(), bare);
    EXPECT_NE(full, bare);
    EXPECT_EQ(full, Jid::parseOrThrow("ALICE@EXAMPLE.COM./Phone"));
    // Resources compare exactly.
    EXPECT_NE(full, Jid::parseOrThrow("alice@example.com/phone"));
    EXPECT_EQ(Jid::parseOrThrow("example.com").bareString(), "example.com");
    EXPECT_EQ(Jid::parseOrThrow("example.com/r").bare().full(), "example.com");

    // Three spellings of the bare address fall together and the one with a resource stays apart,
    // which leaves two entries. This needs equal addresses to have equal hashes, as the check on
    // std::hash below confirms directly.
    const std::unordered_set<Jid> hashed = {Jid::parseOrThrow("ALICE@example.com"), bare,
                                            Jid::parseOrThrow("alice@EXAMPLE.com"), full};
    EXPECT_EQ(hashed.size(), 2u);
    EXPECT_TRUE(hashed.contains(Jid::parseOrThrow("Alice@Example.Com/Phone")));
    EXPECT_EQ(std::hash<Jid>{}(bare), std::hash<Jid>{}(full.bare()));

    // The ordering has to agree with equality too: "A@x" and "a@x" are one entry, and it sorts
    // before "b@x".
    const std::set<Jid> ordered = {Jid::parseOrThrow("b@x"), Jid::parseOrThrow("A@x"),
                                   Jid::parseOrThrow("a@x")};
    EXPECT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered.begin()->full(), "a@x");

    // A default Jid is the empty address, a value that parsing does not produce, since an empty
    // text is refused.
    EXPECT_TRUE(Jid().empty());
    EXPECT_NE(Jid(), bare);
}

TEST(Jid, FromPartsAndWithResourcePrepareLikeParse) {
    EXPECT_EQ(Jid::fromParts("Alice", "Example.COM", "Desk").full(), "alice@example.com/Desk");
    EXPECT_EQ(Jid::fromParts("", "example.com").full(), "example.com");
    const auto bare = Jid::parseOrThrow("alice@example.com");
    EXPECT_EQ(bare.withResource("Laptop").full(), "alice@example.com/Laptop");
    // An empty resource removes the one that is there. In parsed text, by contrast, a "/" with
    // nothing behind it is an error.
    EXPECT_EQ(bare.withResource("Laptop").withResource("").full(), "alice@example.com");
    // Separators are characters like any other once the parts are given.
    for (const auto& [local, domain] : {std::pair{"a@b", "example.com"},
                                        {"a/b", "example.com"},
                                        {"alice", "exa@mple.com"},
                                        {"alice", "exa/mple.com"},
                                        {"alice", ""}}) {
        EXPECT_THROW(Jid::fromParts(local, domain), Error) << local << " " << domain;
    }
    EXPECT_THROW(bare.withResource("a\x01"), Error);
    // Without a domain there is no address the resource could belong to.
    EXPECT_THROW(Jid().withResource("r"), Error);
}

}  // namespace
}  // namespace veltra::xmpp
