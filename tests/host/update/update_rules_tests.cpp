// The release manifest, version order, the access token and the check schedule of the updater.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/update/update_rules.hpp"

namespace veltra::host {
namespace {

using Json = nlohmann::json;
using Kind = ManifestOutcome::Kind;

// Feeds tables of inputs to the updater's decision functions and compares the resulting kind,
// values and fragments of the reason text, so rewording a message can break a test here. The
// manifest tests alter a known good manifest and parse it against a fixed running version. The
// token tests write real files into a temporary folder, because permission bits take part in the
// decision. The schedule tests control the clock and the random source, so hours pass by adding to
// a number: they ask for a step, move the clock, report a check's result and compare the next
// step.
constexpr const char* RUNNING = "0.8.11";
// Forty lowercase hex digits, the form the token checks accept. The first ten are decimal digits,
// which the search for leaked text in the token file test relies on.
constexpr const char* TOKEN = "0123456789abcdef0123456789abcdef01234567";

// The baseline that the manifest cases alter. It lists two targets, so a case can remove the Linux
// package and still leave a filled "platforms" object, and the policy test can pick the other one.
Json goodManifest() {
    return Json{{"version", "0.9.0"},
                {"notes", "Faster start"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", "https://updates.example.org/pkg/veltra-0.9.0.tar.gz"},
                    {"signature", "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQ=="}}},
                  {"windows-x86_64",
                   {{"url", "https://updates.example.org/pkg/veltra-0.9.0.msi"}, {"signature", "c2ln"}}}}}};
}

// Runs with the default policy, which the cases show to mean linux-x86_64 and no plain http, not
// even on loopback. Versions are measured against 0.8.11: 0.8.10, 0.8.11-rc.1 and 0.8.11+abc are
// well formed but not newer, which is NoUpdate, while "0.9" lacks its third number and is Refused.
// Optional "notes" may be absent or null, but a value of another type refuses the whole manifest.
TEST(UpdateManifest, OffersANewerPackageForThisTargetAndRefusesEverythingElse) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        Kind kind;
        const char* textPart;  // in the outcome's text
    };
    const std::vector<Case> cases{
        {"good", [](Json&) {}, Kind::Offer, ""},
        {"notes absent", [](Json& m) { m.erase("notes"); }, Kind::Offer, ""},
        {"notes null", [](Json& m) { m["notes"] = nullptr; }, Kind::Offer, ""},
        {"pre-release newer than running", [](Json& m) { m["version"] = "v0.9.0-beta.2"; }, Kind::Offer, ""},
        {"other target only", [](Json& m) { m["platforms"].erase("linux-x86_64"); }, Kind::Refused,
         "no package for linux-x86_64"},
        {"http package",
         [](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "http://updates.example.org/p.tar.gz"; },
         Kind::Refused, "not an https address"},
        {"http on loopback without the test flag",
         [](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "http://127.0.0.1:8080/p.tar.gz"; },
         Kind::Refused, "not an https address"},
        {"user info",
         [](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "https://a:b@updates.example.org/p.tar.gz"; },
         Kind::Refused, "user information"},
        {"relative url", [](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "/pkg/p.tar.gz"; },
         Kind::Refused, "not an https address"},
        {"file url", [](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "file:///tmp/p.tar.gz"; },
         Kind::Refused, "not an https address"},
        {"url with a space",
         [](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "https://updates.example.org/a b"; },
         Kind::Refused, "characters"},
        {"older version", [](Json& m) { m["version"] = "0.8.10"; }, Kind::NoUpdate, "not newer"},
        {"equal version", [](Json& m) { m["version"] = "v0.8.11"; }, Kind::NoUpdate, "not newer"},
        {"pre-release of the running version", [](Json& m) { m["version"] = "0.8.11-rc.1"; }, Kind::NoUpdate,
         "not newer"},
        {"equal but other build", [](Json& m) { m["version"] = "0.8.11+abc"; }, Kind::NoUpdate, "not newer"},
        {"unparsable version", [](Json& m) { m["version"] = "0.9"; }, Kind::Refused, "not a version"},
        {"version a number", [](Json& m) { m["version"] = 9; }, Kind::Refused, "\"version\" is not a string"},
        {"version missing", [](Json& m) { m.erase("version"); }, Kind::Refused, "no \"version\""},
        {"platforms missing", [](Json& m) { m.erase("platforms"); }, Kind::Refused, "no \"platforms\""},
        {"platforms a list", [](Json& m) { m["platforms"] = Json::array(); }, Kind::Refused, "not an object"},
        {"package not an object", [](Json& m) { m["platforms"]["linux-x86_64"] = "x"; }, Kind::Refused,
         "not an object"},
        {"url missing", [](Json& m) { m["platforms"]["linux-x86_64"].erase("url"); }, Kind::Refused,
         "no \"url\""},
        {"signature missing", [](Json& m) { m["platforms"]["linux-x86_64"].erase("signature"); },
         Kind::Refused, "no \"signature\""},
        {"signature empty", [](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = ""; }, Kind::Refused,
         "empty"},
        {"signature oversized",
         [](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = std::string(5000, 'A'); }, Kind::Refused,
         "too long"},
        {"notes not a string", [](Json& m) { m["notes"] = Json::array({"a"}); }, Kind::Refused,
         "\"notes\" is not a string"},
        {"notes oversized", [](Json& m) { m["notes"] = std::string(MAX_UPDATE_NOTES_BYTES + 1, 'n'); },
         Kind::Refused, "too long"},
        {"pub_date not a string", [](Json& m) { m["pub_date"] = 17; }, Kind::Refused, "\"pub_date\""},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that one alteration cannot carry over into the next.
        Json manifest = goodManifest();
        c.change(manifest);
        const auto outcome = parseManifest(manifest.dump(), RUNNING);
        EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.text;
        EXPECT_NE(outcome.text.find(c.textPart), std::string::npos) << c.name << ": " << outcome.text;
        // An address belongs to an Offer alone, so NoUpdate is checked here as well as Refused.
        if (c.kind != Kind::Offer) {
            EXPECT_EQ(outcome.offer.url, "") << c.name;
        }
    }
}

// Checks that each manifest field lands in its own member of the offer, and that the package comes
// from the Linux entry although a Windows entry stands beside it.
TEST(UpdateManifest, TheOfferCarriesThisTargetsPackageAndTheNotes) {
    const auto outcome = parseManifest(goodManifest().dump(), RUNNING);
    ASSERT_EQ(outcome.kind, Kind::Offer) << outcome.text;
    EXPECT_EQ(outcome.offer.version, "0.9.0");
    EXPECT_EQ(outcome.offer.notes, "Faster start");
    EXPECT_EQ(outcome.offer.pubDate, "2026-12-01T10:00:00Z");
    EXPECT_EQ(outcome.offer.url, "https://updates.example.org/pkg/veltra-0.9.0.tar.gz");
    EXPECT_EQ(outcome.offer.signature, "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQ==");

    // Both optional fields go at once; the offer must still be made without them.
    Json withoutNotes = goodManifest();
    withoutNotes.erase("notes");
    withoutNotes.erase("pub_date");
    const auto bare = parseManifest(withoutNotes.dump(), RUNNING);
    ASSERT_EQ(bare.kind, Kind::Offer) << bare.text;
    EXPECT_EQ(bare.offer.notes, "");
    EXPECT_EQ(bare.offer.pubDate, "");
}

TEST(UpdateManifest, MalformedOrOversizedTextIsRefusedWithAReason) {
    // A valid manifest padded with spaces, which JSON allows after the value. Its length exceeds
    // the limit by the manifest's own size, so size is the one reason left to refuse it.
    const std::string huge = goodManifest().dump() + std::string(MAX_MANIFEST_BYTES, ' ');
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "not valid JSON"},
        {"{\"version\": \"0.9.0\",", "not valid JSON"},
        {"[1, 2]", "not a JSON object"},
        {"\"0.9.0\"", "not a JSON object"},
        {huge, "too large"},
    };
    for (const auto& [text, reason] : cases) {
        const auto outcome = parseManifest(text, RUNNING);
        // Shows just the first 40 characters, since the oversized case would otherwise flood the
        // failure message.
        EXPECT_EQ(outcome.kind, Kind::Refused) << text.substr(0, 40);
        EXPECT_NE(outcome.text.find(reason), std::string::npos) << outcome.text;
    }
    // Here the manifest is good and the running version is not: "0.8" does not parse, so nothing
    // can be compared and the result is a refusal, not an offer.
    EXPECT_EQ(parseManifest(goodManifest().dump(), "0.8").kind, Kind::Refused);
}

TEST(UpdateManifest, LoopbackHttpOnlyWithTheTestFlagAndAnotherTargetByPolicy) {
    Json manifest = goodManifest();
    manifest["platforms"]["linux-x86_64"]["url"] = "http://127.0.0.1:8080/p.tar.gz";
    EXPECT_EQ(parseManifest(manifest.dump(), RUNNING, {.allowLoopbackHttp = true}).kind, Kind::Offer);
    manifest["platforms"]["linux-x86_64"]["url"] = "http://updates.example.org/p.tar.gz";
    EXPECT_EQ(parseManifest(manifest.dump(), RUNNING, {.allowLoopbackHttp = true}).kind, Kind::Refused);

    // The same manifest gives a different package when the policy names another target, so the
    // target comes from the policy and not from the machine that runs the test.
    const auto windows = parseManifest(goodManifest().dump(), RUNNING, {.target = "windows-x86_64"});
    ASSERT_EQ(windows.kind, Kind::Offer);
    EXPECT_EQ(windows.offer.url, "https://updates.example.org/pkg/veltra-0.9.0.msi");
}

// The comment is read as fields separated by tabs, and the text after "file:" must equal the
// offered name in full. A longer name, a folder in front or an older version names another file.
// With a space in place of the tab, "file:" no longer starts a field, so no file is named. Two
// "file:" fields are refused even though the second one matches, because the comment must leave no
// choice.
TEST(UpdateTrustedComment, OnlyACommentNamingExactlyTheOfferedFileVouchesForIt) {
    constexpr std::string_view FILE_NAME = "veltra_0.9.0_amd64.deb";
    const struct {
        const char* comment;
        const char* problem;  // nullptr: vouches
    } cases[] = {
        {"timestamp:1765000000\tfile:veltra_0.9.0_amd64.deb\thashed", nullptr},
        {"timestamp:1765000000\tfile:veltra_0.9.0_amd64.deb", nullptr},
        {"file:veltra_0.9.0_amd64.deb", nullptr},
        {"timestamp:1765000000\tfile:veltra_0.8.5_amd64.deb\thashed", "for another file"},
        {"timestamp:1765000000\tfile:veltra_0.9.0_amd64.deb.old", "for another file"},
        {"timestamp:1765000000\tfile:dist/veltra_0.9.0_amd64.deb", "for another file"},
        {"timestamp:1765000000\tfile:", "for another file"},
        {"timestamp:1765000000 file:veltra_0.9.0_amd64.deb", "names no file"},
        {"timestamp:1765000000\thashed", "names no file"},
        {"", "names no file"},
        {"file:veltra_0.8.5_amd64.deb\tfile:veltra_0.9.0_amd64.deb", "more than one file"},
    };
    for (const auto& c : cases) {
        // Adds the comment under test to any failure message, including that of the ASSERT below,
        // which prints no case of its own.
        SCOPED_TRACE(c.comment);
        const auto problem = trustedCommentProblem(c.comment, FILE_NAME);
        if (c.problem == nullptr) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            // An ASSERT, because the next line dereferences the problem.
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
}

// A version needs exactly three numbers without leading zeros, with an optional lowercase "v" in
// front. Pre-release and build parts must not be empty or hold an empty piece between dots. A
// numeric pre-release piece may not start with a zero, so "beta.01" fails, while the build part is
// not compared as a number. Surrounding spaces are not trimmed, and a number of twenty nines is
// refused because it does not fit in 64 bits.
TEST(Version, ParsesSemanticVersionsAndRefusesTheRest) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"0.8.11", true},
        {"v1.2.3", true},
        {"1.2.3-beta.2", true},
        {"1.2.3-rc.1+build.5", true},
        {"1.2.3+20261201", true},
        {"1.2.3-x-y.0", true},
        {"", false},
        {"v", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"01.2.3", false},
        {"1.02.3", false},
        {"1.2.3-", false},
        {"1.2.3-beta..1", false},
        {"1.2.3-beta.01", false},
        {"1.2.3+", false},
        {"1.2.3+a..b", false},
        {"V1.2.3", false},
        {" 1.2.3", false},
        {"1.2.3 ", false},
        {"-1.2.3", false},
        {"1.2.x", false},
        {"1.2.3-bé", false},
        {"99999999999999999999.0.0", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(parseVersion(text).has_value(), valid) << text;
    const auto version = parseVersion("v1.22.333-beta.2+x");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 1U);
    EXPECT_EQ(version->minor, 22U);
    EXPECT_EQ(version->patch, 333U);
    // The pre-release part is split at its dots and kept as text, so the number 2 stays "2". The
    // "v" and the build part "x" leave no trace in it.
    EXPECT_EQ(version->preRelease, (std::vector<std::string>{"beta", "2"}));
}

TEST(Version, OrderFollowsSemanticVersionPrecedence) {
    // Each is older than the next.
    const std::vector<std::string> ascending{
        "0.8.9",       "0.8.10",        "0.8.11-alpha",   "0.8.11-alpha.1", "0.8.11-alpha.beta",
        "0.8.11-beta", "0.8.11-beta.2", "0.8.11-beta.11", "0.8.11-rc.1",    "0.8.11",
        "0.9.0",       "0.10.0",        "1.0.0",          "10.0.0",
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        // Compares each entry with the whole list, itself included, so both directions and
        // equality are covered. The expected order is simply that of the indexes: for i = 6 and j
        // = 7, beta.2 against beta.11 must give "less". A new entry therefore has to go in at its
        // exact place.
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const auto left = parseVersion(ascending[i]);
            const auto right = parseVersion(ascending[j]);
            ASSERT_TRUE(left && right) << ascending[i] << " " << ascending[j];
            EXPECT_EQ(compareVersions(*left, *right), i <=> j) << ascending[i] << " vs " << ascending[j];
        }
    }
    // A leading "v" and the build part have no influence on the order, so two builds of one
    // version are equal.
    const std::vector<std::pair<std::string, std::string>> equal{
        {"v0.8.11", "0.8.11"}, {"0.8.11+a", "0.8.11+b"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}};
    for (const auto& [left, right] : equal)
        EXPECT_EQ(compareVersions(*parseVersion(left), *parseVersion(right)), std::strong_ordering::equal)
            << left << " vs " << right;
}

// Scheme, host and port must all match the endpoint; the path does not matter. The host is
// compared without regard to case, and a missing port means the scheme's default, so ":443"
// matches and ":8443" does not. The endpoint's name may also appear as a prefix of another host,
// in the path, in the query or as user information before "@"; in none of these is it the host
// being contacted, so the answer is no.
TEST(UpdateRulesUrl, OnlyTheUpdateEndpointsOwnOriginGetsTheToken) {
    const std::string endpoint = "https://updates.example.org/veltra/releases/download/latest/latest.json";
    const std::vector<std::pair<std::string, bool>> cases{
        {endpoint, true},
        {"https://UPDATES.example.org/other/path", true},
        {"https://updates.example.org:443/x", true},
        {"http://updates.example.org/x", false},
        {"https://updates.example.org:8443/x", false},
        {"https://downloads.example.org/x", false},
        {"https://updates.example.org.evil.test/x", false},
        {"https://evil.test/updates.example.org/x", false},
        {"https://updates.example.org@evil.test/x", false},
        {"https://evil.test?updates.example.org", false},
        {"ftp://updates.example.org/x", false},
        {"", false},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(isUpdateHost(url, endpoint), expected) << url;
    // With an endpoint that is no URL there is no origin to match, so the answer is no for an
    // otherwise good address.
    EXPECT_FALSE(isUpdateHost("https://a.example/x", "not a url"));
    EXPECT_TRUE(isUpdateHost("http://127.0.0.1:8080/p", "http://127.0.0.1:8080/latest.json"));
    // Plain http is fine when the endpoint itself uses it, but the port still has to agree: 8081
    // is not 8080.
    EXPECT_FALSE(isUpdateHost("http://127.0.0.1:8081/p", "http://127.0.0.1:8080/latest.json"));
}

// --- The access token ---------------------------------------------------------------------------

class UpdateRulesTokenFile : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the X characters in place, which is why the pattern is a
    // modifiable string and is copied to folder_ afterwards. Each test gets a folder of its own.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "update-token-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The stream is a temporary that closes at the end of its statement, so the content is written
    // before the mode changes. Setting the mode last makes it exact whatever the umask is, and
    // lets a read-only file such as 0400 be filled first.
    void writeToken(const std::string& content, mode_t mode) {
        const auto path = folder_ / "update-token";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    std::filesystem::path folder_;
};

// A variable that is set decides alone: a good one hides a bad file, and a malformed one is an
// error rather than a reason to try the file. A file counts when its mode gives nothing to group
// or others, so 0600 and 0400 pass while 0640 and 0602 do not. Its content may end in one line
// break, LF or CRLF, but not in two or in a space.
TEST_F(UpdateRulesTokenFile, TheVariableComesFirstThenAPrivateFile) {
    struct Case {
        const char* name;
        const char* variable;
        std::optional<std::string> file;  // content, written with `mode`
        mode_t mode;
        bool found;
        // Tells "nothing configured" apart from "configured but refused"; of the cases below, only
        // the last expects it.
        bool absent;
        const char* problemPart;
    };
    const std::string uppercase = "0123456789ABCDEF0123456789ABCDEF01234567";
    const std::vector<Case> cases{
        {"variable", TOKEN, std::nullopt, 0600, true, false, ""},
        {"variable wins over a bad file", TOKEN, "bad", 0644, true, false, ""},
        {"bad variable", "0123", std::nullopt, 0600, false, false, "VELTRA_UPDATE_TOKEN is not 40"},
        {"uppercase variable", uppercase.c_str(), std::nullopt, 0600, false, false, "lowercase"},
        {"empty variable reads the file", "", std::string(TOKEN), 0600, true, false, ""},
        {"file 0600", nullptr, std::string(TOKEN), 0600, true, false, ""},
        {"file 0400", nullptr, std::string(TOKEN), 0400, true, false, ""},
        {"file with a line break", nullptr, std::string(TOKEN) + "\n", 0600, true, false, ""},
        {"file with CRLF", nullptr, std::string(TOKEN) + "\r\n", 0600, true, false, ""},
        {"file 0644", nullptr, std::string(TOKEN), 0644, false, false, "mode 0644); it must have mode 0600"},
        {"file 0640", nullptr, std::string(TOKEN), 0640, false, false, "mode 0640"},
        {"file 0602", nullptr, std::string(TOKEN), 0602, false, false, "mode 0602"},
        {"file with two line breaks", nullptr, std::string(TOKEN) + "\n\n", 0600, false, false,
         "40 lowercase"},
        {"file with a space", nullptr, std::string(TOKEN) + " ", 0600, false, false, "40 lowercase"},
        {"file empty", nullptr, std::string(), 0600, false, false, "40 lowercase"},
        {"file too large", nullptr, std::string(TOKEN) + std::string(4096, '\n'), 0600, false, false,
         "too large"},
        {"both absent", nullptr, std::nullopt, 0600, false, true, "no update access token"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's file. Without this, a case with no file would read the old
        // one, and a file left at 0400 could not be opened for writing by an ordinary user.
        std::filesystem::remove(folder_ / "update-token");
        if (c.file) writeToken(*c.file, c.mode);
        const auto outcome = readUpdateToken(c.variable, folder_);
        EXPECT_EQ(outcome.token.has_value(), c.found) << c.name << ": " << outcome.problem;
        EXPECT_EQ(outcome.absent, c.absent) << c.name;
        EXPECT_NE(outcome.problem.find(c.problemPart), std::string::npos)
            << c.name << ": " << outcome.problem;
        if (outcome.token) {
            // The line break of a token file must be gone here, since the value is compared in
            // full.
            EXPECT_EQ(outcome.token->authorizationValue(), std::string("token ") + TOKEN);
        }
        // A refused token never shows up in the text that gets logged.
        EXPECT_EQ(outcome.problem.find(TOKEN), std::string::npos) << c.name;
        // Also finds a part of the token, and the uppercase one, which shares these ten digits but
        // would slip past the case-sensitive search above.
        EXPECT_EQ(outcome.problem.find("0123456789"), std::string::npos) << c.name;
    }
}

// Something does exist under the token's name, so this is a problem to report and not the "absent"
// case.
TEST_F(UpdateRulesTokenFile, AFolderInPlaceOfTheFileIsRefused) {
    std::filesystem::create_directory(folder_ / "update-token");
    const auto outcome = readUpdateToken(nullptr, folder_);
    EXPECT_FALSE(outcome.token);
    EXPECT_FALSE(outcome.absent);
    EXPECT_NE(outcome.problem.find("not a regular file"), std::string::npos) << outcome.problem;
}

// Tries the length on both sides of 40, then a letter beyond "f" and an uppercase digit in the
// last place, so a check that stops early is noticed. The predicate and the factory must agree on
// each text.
TEST(UpdateRulesToken, FortyLowercaseHexDigitsOnly) {
    const std::vector<std::pair<std::string, bool>> cases{
        {TOKEN, true},
        {std::string(40, 'f'), true},
        {std::string(39, 'a'), false},
        {std::string(41, 'a'), false},
        {std::string(39, 'a') + "g", false},
        {std::string(39, 'a') + "A", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(isWellFormedUpdateToken(text), valid) << text;
        EXPECT_EQ(UpdateToken::fromText(text).has_value(), valid) << text;
    }
}

// --- The check schedule -------------------------------------------------------------------------

constexpr std::int64_t HOUR = 60LL * 60 * 1000;
constexpr std::int64_t START = 1'800'000'000'000;  // some time in 2027

// A clock the test moves and a random source that hands out queued values (then the largest).
struct ScheduleFixture {
    // Read through a reference to the fixture whenever the schedule asks for the time, so adding
    // to it moves the clock of a schedule that already exists.
    std::int64_t now = START;
    std::deque<std::int64_t> randoms;
    // The bound of each draw, so a test can check the range asked for, or that nothing was drawn.
    std::vector<std::int64_t> bounds;

    // Both callbacks hold a pointer to this fixture, so it must outlive the schedule and stay
    // where it is. That is why the tests declare the fixture first. A last check time of 0 stands
    // for "never checked".
    UpdateSchedule schedule(std::int64_t lastCheck) {
        return UpdateSchedule([this] { return now; },
                              [this](std::int64_t bound) {
                                  bounds.push_back(bound);
                                  // Once the queue is empty, a draw gives the largest allowed
                                  // value, so a draw the test did not plan shows up as a wait of
                                  // nearly 16 hours.
                                  if (randoms.empty()) return bound - 1;
                                  const auto value = randoms.front();
                                  randoms.pop_front();
                                  return value;
                              },
                              lastCheck);
    }
};

using Step = UpdateSchedule::Step;
constexpr Step CHECK_NOW{Step::Kind::CheckNow, 0};
constexpr Step STOPPED{Step::Kind::Stopped, 0};
Step waitFor(std::int64_t ms) {
    return {Step::Kind::Wait, ms};
}

// A failed check leaves the last check time at 0, so the wait cannot be worked out from it and is
// 8 hours plus one draw from now. A draw of 3 hours gives 11 hours; the largest draw gives 16
// hours less one millisecond.
TEST(Schedule, FirstStartChecksAtOnceAndAnUnreachableServerWaitsEightToSixteenHours) {
    for (const std::int64_t extra : {std::int64_t{0}, 3 * HOUR, 8 * HOUR - 1}) {
        ScheduleFixture fixture;
        auto schedule = fixture.schedule(0);
        fixture.randoms = {0};
        EXPECT_EQ(schedule.dueTest(), CHECK_NOW);
        // Replaces the queue instead of adding to it, so it makes no difference whether the due
        // test used up its value.
        fixture.randoms = {extra};
        EXPECT_EQ(schedule.checkFinished(false), waitFor(8 * HOUR + extra)) << extra;
        EXPECT_EQ(schedule.lastCheckMs(), 0);
        // The wait is over: still never checked successfully, so it checks again.
        fixture.now += 8 * HOUR + extra;
        EXPECT_EQ(schedule.dueTest(), CHECK_NOW);
    }
}

TEST(Schedule, AfterASuccessTheNextCheckComesEightToSixteenHoursLater) {
    for (const std::int64_t extra : {std::int64_t{0}, 5 * HOUR, 8 * HOUR - 1}) {
        ScheduleFixture fixture;
        auto schedule = fixture.schedule(0);
        EXPECT_EQ(schedule.dueTest(), CHECK_NOW);
        fixture.now += 2000;  // the check took two seconds
        // A success runs the due test again and takes two draws. The first, 0, makes the interval
        // 8 hours; no time has passed since the check, so nothing is due. The second sets the
        // wait: with 5 hours it is 13 hours.
        fixture.randoms = {0, extra};
        EXPECT_EQ(schedule.checkFinished(true), waitFor(8 * HOUR + extra)) << extra;
        // The time kept is that of the check's end, not of its start two seconds earlier.
        EXPECT_EQ(schedule.lastCheckMs(), START + 2000);
    }
}

// The first draw decides whether a check is due: the time since the last one must reach 8 hours
// plus the draw. If not, a second draw sets a new interval, and the wait is what remains of it.
// Nine hours after a check, draws of 4 and 2 hours mean 9 is short of 12, then 10 minus 9 leaves 1
// hour. With a second draw of 0 the rest would be minus 1 hour and becomes 0. An out-of-range draw
// of 8 hours is not added as it stands, since 16 hours would not yet be due.
TEST(Schedule, TheDueTestWaitsForTheRestOfAFreshInterval) {
    struct Case {
        const char* name;
        std::int64_t sinceLastCheck;
        std::deque<std::int64_t> randoms;
        Step expected;
    };
    const std::vector<Case> cases{
        {"just checked", 0, {0, 0}, waitFor(8 * HOUR)},
        {"two hours ago", 2 * HOUR, {0, 4 * HOUR}, waitFor(10 * HOUR)},
        {"nine hours ago, interval 8 h", 9 * HOUR, {0}, CHECK_NOW},
        {"nine hours ago, interval 12 h", 9 * HOUR, {4 * HOUR, 2 * HOUR}, waitFor(1 * HOUR)},
        {"nine hours ago, second draw smaller", 9 * HOUR, {4 * HOUR, 0}, waitFor(0)},
        {"exactly the interval", 8 * HOUR, {0}, CHECK_NOW},
        {"far future last check counts as none", -30 * 24 * HOUR, {0}, CHECK_NOW},
        {"random source out of range", 9 * HOUR, {8 * HOUR}, CHECK_NOW},
    };
    for (const auto& c : cases) {
        ScheduleFixture fixture;
        // A negative age puts the last check in the future, here by 30 days, as after the clock
        // was set back.
        auto schedule = fixture.schedule(START - c.sinceLastCheck);
        fixture.randoms = c.randoms;
        EXPECT_EQ(schedule.dueTest(), c.expected) << c.name;
        // Both draws must ask for values below 8 hours, which keeps the interval from 8 up to, but
        // not including, 16 hours.
        for (const auto bound : fixture.bounds) EXPECT_EQ(bound, 8 * HOUR) << c.name;
    }
}

// The limit is inclusive: one millisecond short of 8 hours does not check, exactly 8 hours does.
// The last case, with an age of START, makes the last check time 0, that is, never checked.
TEST(Schedule, FocusChecksAfterEightHoursWithoutTheRandomPart) {
    struct Case {
        std::int64_t sinceLastCheck;
        bool checks;
    };
    const std::vector<Case> cases{
        {0, false}, {8 * HOUR - 1, false}, {8 * HOUR, true}, {20 * HOUR, true}, {START, true}};
    for (const auto& c : cases) {
        ScheduleFixture fixture;
        auto schedule = fixture.schedule(START - c.sinceLastCheck);
        EXPECT_EQ(schedule.focusGained(), c.checks) << c.sinceLastCheck;
        EXPECT_TRUE(fixture.bounds.empty()) << "the focus rule draws nothing";
    }

    // A successful focus check moves the last check time; a failed one does not.
    ScheduleFixture fixture;
    auto schedule = fixture.schedule(START - 9 * HOUR);
    ASSERT_TRUE(schedule.focusGained());
    // The last success stays 9 hours back after a failure, so the next focus may check again at
    // once. After the success below, the age is 0 and focus stays quiet until 8 more hours have
    // passed.
    schedule.recordCheck(false);
    EXPECT_TRUE(schedule.focusGained());
    schedule.recordCheck(true);
    EXPECT_FALSE(schedule.focusGained());
    fixture.now += 8 * HOUR;
    EXPECT_TRUE(schedule.focusGained());
}

// Stopping is final for the calls tried here: the schedule was never checked successfully, so
// without the stop both the due test and the focus rule would ask for a check.
TEST(Schedule, StoppedDoesNothing) {
    ScheduleFixture fixture;
    auto schedule = fixture.schedule(0);
    EXPECT_EQ(schedule.dueTest(), CHECK_NOW);
    schedule.stop();
    EXPECT_TRUE(schedule.stopped());
    // A check still in flight when stopping ends without another step.
    EXPECT_EQ(schedule.checkFinished(false), STOPPED);
    EXPECT_EQ(schedule.checkFinished(true), STOPPED);
    EXPECT_EQ(schedule.dueTest(), STOPPED);
    EXPECT_FALSE(schedule.focusGained());
}

// The bound is exclusive, as the schedule's arithmetic needs. Random values cannot be compared
// with fixed ones, so a thousand draws are checked for their range, and a bound of 1 leaves 0 as
// the one possible result.
TEST(Schedule, TheSystemRandomSourceStaysBelowItsBound) {
    const auto random = systemRandomBelow();
    for (int i = 0; i < 1000; ++i) {
        const auto value = random(UPDATE_CHECK_INTERVAL_MS);
        EXPECT_GE(value, 0);
        EXPECT_LT(value, UPDATE_CHECK_INTERVAL_MS);
    }
    EXPECT_EQ(random(1), 0);
}

}  // namespace
}  // namespace veltra::host
