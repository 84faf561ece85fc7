// veltra-cli as a script runs it: the real binary against the shared Prosody, with fresh
// accounts and data folders of their own.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/random.hpp"
#include "tests/client/messaging/service/service_test_support.hpp"
#include "tests/support/test_service.hpp"
#include "tests/tools/cli/cli_process.hpp"

namespace veltra::cli::testing {
namespace {

using namespace std::chrono_literals;
using messaging::testing::freshAccount;

// The limit for a single awaited line, not for a test: one that awaits several lines can take
// several times as long before it fails.
constexpr auto LINE_WAIT = 60s;

// Whether the JSON value holds, at any depth, an object for which `matches` holds.
bool holds(const nlohmann::json& value, const std::function<bool(const nlohmann::json&)>& matches) {
    if (value.is_object() && matches(value)) return true;
    if (value.is_structured()) {
        for (const auto& child : value) {
            if (holds(child, matches)) return true;
        }
    }
    return false;
}

std::function<bool(const std::string&)> eventWith(const std::string& name,
                                                  const std::function<bool(const nlohmann::json&)>& matches) {
    // Name and matcher are captured by copy, because the returned function outlives the arguments;
    // KEY_READY below keeps one for the whole run.
    return [name, matches](const std::string& line) {
        // With exceptions off, a line that is not JSON gives a discarded value. That is no object,
        // so the line simply does not match.
        auto value = nlohmann::json::parse(line, nullptr, false);
        return value.is_object() && value.value("event", "") == name && value.contains("data") &&
               holds(value["data"], matches);
    };
}

std::function<bool(const nlohmann::json&)> messageWith(const std::string& id, const std::string& body) {
    // Both fields must sit in the same object, and the body must be equal in full. The empty
    // defaults stand in for absent keys, so objects of other shapes are passed over.
    return [id, body](const nlohmann::json& object) {
        return object.value("id", "") == id && object.value("body", "") == body;
    };
}

// Compares whole strings and looks at values, not at keys: in {"a":["b"]} it finds "b" but not
// "a".
bool holdsString(const nlohmann::json& value, const std::string& text) {
    if (value.is_string()) return value.get<std::string>() == text;
    if (value.is_structured()) {
        for (const auto& child : value) {
            if (holdsString(child, text)) return true;
        }
    }
    return false;
}

// An object whose `key` names `item` (in a list, or in the lists of a map).
std::function<bool(const nlohmann::json&)> listing(const std::string& key, const std::string& item) {
    return [key, item](const nlohmann::json& object) {
        return object.contains(key) && holdsString(object[key], item);
    };
}

// Stricter than eventWith(): a line that is not JSON throws and so fails the test. Empty output
// gives an empty list. Text after the last newline would be dropped, but CliProcess::output() ends
// each line with one.
std::vector<nlohmann::json> jsonLines(const std::string& output) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (auto end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        lines.push_back(nlohmann::json::parse(output.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// Holds what the tests share: accounts with a data folder each, and the command line that signs
// them in. run() carries one command to its end; tests build a CliProcess themselves where the
// child has to keep running or needs other variables. The data folder stands for an installation:
// running again with the same User continues it, while a copy of the User with another dataDir
// starts a new one for the same account.
class Cli : public ::testing::Test {
protected:
    struct User {
        test::Account account;
        std::string jid;
        std::filesystem::path dataDir;
    };

    // Only names the folder and notes it for TearDown(); a test that puts files there before the
    // tool has run must create it first.
    User newUser(const std::string& stem) {
        auto account = freshAccount(test::Variant::sasl2, stem);
        auto folder = std::filesystem::temp_directory_path() / ("veltra-cli-" + account.user);
        folders_.push_back(folder);
        return {account, account.user + "@" + service_.domain, folder};
    }

    // Connection options come first, then the words of the command. The password is left out,
    // since the tool refuses it as an argument; callers pass it in the environment.
    std::vector<std::string> signedIn(const User& user, std::vector<std::string> command) {
        std::vector<std::string> arguments{
            "--url",  service_.wsUrl,    "--domain",   service_.domain,       "--ca-file", service_.caFile,
            "--user", user.account.user, "--data-dir", user.dataDir.string(), "--timeout", "45"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }

    struct Finished {
        int code;
        std::string output;
        std::string errors;
    };
    Finished run(const User& user, std::vector<std::string> command) {
        CliProcess process(signedIn(user, std::move(command)),
                           {{"VELTRA_CLI_PASSWORD", user.account.password}});
        // Waiting comes first because it joins the reader threads; only then are the two texts
        // below complete.
        const int code = process.wait();
        return {code, process.output(), process.errors()};
    }

    // Runs after the test body has destroyed its CliProcess objects, so no child is still writing
    // here. A folder that was never created is no error for remove_all.
    void TearDown() override {
        for (const auto& folder : folders_) std::filesystem::remove_all(folder);
    }

    test::TestService service_ = test::TestService::shared(test::Variant::sasl2);
    std::vector<std::filesystem::path> folders_;
};

// Bob's follow stays up for the whole conversation, while each of Alice's commands is a process of
// its own. What one command needs from an earlier one must therefore come from her data folder or
// the server.
TEST_F(Cli, AWholeEncryptedConversationThroughTheToolAlone) {
    auto alice = newUser("alice");
    auto bob = newUser("bob");

    CliProcess follow(signedIn(bob, {"follow"}), {{"VELTRA_CLI_PASSWORD", bob.account.password}});
    // Alice can only encrypt for Bob once his key exists, so nothing is sent before this line. The
    // assertion stops the test, as every later step builds on it.
    ASSERT_TRUE(follow.outLines.waitFor(
        eventWith("key-state", [](const nlohmann::json& data) { return data.value("state", "") == "ready"; }),
        LINE_WAIT))
        << follow.errors();

    auto sent = run(alice, {"send", bob.jid, "hello bob", "--wait-receipt"});
    ASSERT_EQ(sent.code, 0) << sent.errors;
    // Takes the first line; the comparison below then shows it was the only one. "abc\n" gives
    // "abc" and passes, "abc\nmore\n" fails.
    const std::string id = sent.output.substr(0, sent.output.find('\n'));
    // An empty id would equal the default that messageWith() uses for a missing one, and objects
    // without an id could match.
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(sent.output, id + "\n") << "send prints the id alone";
    EXPECT_TRUE(follow.outLines.waitFor(eventWith("message", messageWith(id, "hello bob")), LINE_WAIT));

    auto replied = run(alice, {"reply", bob.jid, id, "and a reply"});
    ASSERT_EQ(replied.code, 0) << replied.errors;
    const std::string replyId = replied.output.substr(0, replied.output.find('\n'));
    EXPECT_TRUE(follow.outLines.waitFor(eventWith("message",
                                                  [&](const nlohmann::json& message) {
                                                      // The reference to the first message must be in the
                                                      // same object as the reply's own id and body.
                                                      return messageWith(replyId, "and a reply")(message) &&
                                                             message.value("replyTo", "") == id;
                                                  }),
                                        LINE_WAIT));

    auto edited = run(alice, {"edit", bob.jid, id, "hello again"});
    ASSERT_EQ(edited.code, 0) << edited.errors;
    EXPECT_EQ(edited.output, "");
    // A correction keeps the id and replaces the body. It counts whether it shows up in a
    // "message" or a "conversations" event.
    EXPECT_TRUE(follow.outLines.waitFor(
        [&](const std::string& line) {
            return eventWith("message", messageWith(id, "hello again"))(line) ||
                   eventWith("conversations", messageWith(id, "hello again"))(line);
        },
        LINE_WAIT));

    auto retracted = run(alice, {"retract", bob.jid, replyId});
    ASSERT_EQ(retracted.code, 0) << retracted.errors;
    // A retraction is awaited as an id listed under "removedMessages", not as a message with an
    // empty body.
    EXPECT_TRUE(
        follow.outLines.waitFor(eventWith("conversations", listing("removedMessages", replyId)), LINE_WAIT));

    // The sender's own history: oldest first, the correction in place, the retraction gone.
    auto history = run(alice, {"history", bob.jid});
    ASSERT_EQ(history.code, 0) << history.errors;
    auto lines = jsonLines(history.output);
    // The send and the reply make two messages, the edit adds none and the retraction takes one
    // away: one line is left.
    ASSERT_EQ(lines.size(), 1u) << history.output;
    EXPECT_EQ(lines[0].value("id", ""), id);
    EXPECT_EQ(lines[0].value("body", ""), "hello again");
    EXPECT_EQ(lines[0].value("peer", ""), bob.jid);

    // The local search follows the correction and never finds the retracted reply.
    auto found = run(alice, {"search", "hel", "--with", bob.jid});
    ASSERT_EQ(found.code, 0) << found.errors;
    auto hits = jsonLines(found.output);
    ASSERT_EQ(hits.size(), 1u) << found.output;
    EXPECT_EQ(hits[0].value("id", ""), id);
    EXPECT_EQ(hits[0].value("conversation", ""), bob.jid);
    // The query "hel" marks the whole word it begins. The segments put together give the full
    // body, "hello" and " again".
    EXPECT_EQ(hits[0]["segments"], nlohmann::json::parse(R"([{"text":"hello","match":true},)"
                                                         R"({"text":" again","match":false}])"));
    // The first word occurs only in the retracted reply, the phrase only in the text before the
    // edit. No shell is involved, so the inner quotes reach the tool as part of the query. Finding
    // nothing is still a success.
    for (const auto* query : {"reply", "\"hello bob\""}) {
        auto none = run(alice, {"search", query});
        ASSERT_EQ(none.code, 0) << none.errors;
        EXPECT_EQ(none.output, "") << query;
    }

    auto listed = run(alice, {"conversations"});
    ASSERT_EQ(listed.code, 0) << listed.errors;
    // The lines are wrapped into one JSON array so that holds() can search them all at once.
    EXPECT_TRUE(holds(nlohmann::json(jsonLines(listed.output)), [&](const nlohmann::json& line) {
        return line.value("jid", "") == bob.jid;
    })) << listed.output;

    auto deleted = run(alice, {"delete-chat", bob.jid});
    ASSERT_EQ(deleted.code, 0) << deleted.errors;
    // Seen from Bob's side the conversation carries Alice's address, not his own.
    EXPECT_TRUE(follow.outLines.waitFor(
        eventWith("conversations", listing("removedConversations", alice.jid)), LINE_WAIT));
    auto afterwards = run(alice, {"history", bob.jid});
    EXPECT_EQ(afterwards.code, 0);
    EXPECT_EQ(afterwards.output, "") << "the conversation is gone from the server's archive too";

    // follow must treat SIGTERM as an orderly end: code 0, where a process killed by it would give
    // 143 (128 + 15). The wait also completes the recorded lines for the checks below.
    follow.signal(SIGTERM);
    EXPECT_EQ(follow.wait(), 0) << follow.errors();
    for (const auto& line : follow.outLines.items()) {
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << "not JSON: " << line;
    }
    EXPECT_EQ((follow.output() + follow.errors()).find(bob.account.password), std::string::npos);
}

TEST_F(Cli, FilesSentAndSavedThroughTheTool) {
    auto alice = newUser("alice");
    auto bob = newUser("bob");
    // Bob is offline again after this run, so the file is sent while he is away and fetched later.
    ASSERT_EQ(run(bob, {"conversations"}).code, 0) << "bob's key is made and published";
    // The picture is written before Alice's first run, and an ofstream does not create missing
    // folders.
    std::filesystem::create_directories(alice.dataDir);
    std::filesystem::create_directories(bob.dataDir);

    const std::filesystem::path picture = alice.dataDir / "cat.png";
    std::string pictureBytes;
    // Since 131 is odd, each run of 256 bytes holds every byte value once, zero and newline
    // included, so any text conversion on the way would show. The sequence starts 0, 131, 6 (262 -
    // 256).
    for (int i = 0; i < 70000; ++i) pictureBytes.push_back(static_cast<char>((i * 131) % 256));
    std::ofstream(picture, std::ios::binary) << pictureBytes;
    auto sent = run(alice, {"send-file", bob.jid, picture.string(), "--caption", "a cat"});
    ASSERT_EQ(sent.code, 0) << sent.errors;
    const std::string id = sent.output.substr(0, sent.output.find('\n'));
    EXPECT_EQ(sent.output, id + "\n") << "send-file prints the id alone";

    const std::filesystem::path saved = bob.dataDir / "saved.png";
    auto fetched = run(bob, {"save-media", alice.jid, id, saved.string()});
    ASSERT_EQ(fetched.code, 0) << fetched.errors;
    // Parsing the output as a whole also demands a single JSON value; a second line would throw.
    const auto line = nlohmann::json::parse(fetched.output);
    // The bytes carry no PNG signature, so the type cannot have been read from the content. Each
    // default here and below differs from the wanted value, so a missing field fails as well.
    EXPECT_EQ(line.value("mime", ""), "image/png");
    EXPECT_EQ(line.value("size", 0u), pictureBytes.size());
    EXPECT_FALSE(line.value("active", true));
    std::ifstream in(saved, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), pictureBytes);

    auto again = run(bob, {"save-media", alice.jid, id, saved.string()});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.errors.find("must not exist yet"), std::string::npos) << again.errors;

    // Larger than anything the service takes: refused from its size alone, nothing sent.
    const std::filesystem::path huge = alice.dataDir / "huge.bin";
    std::ofstream(huge, std::ios::binary).close();
    // Extends the empty file to 17,825,792 bytes without writing them; resize_file needs the file
    // to exist, hence the line before.
    std::filesystem::resize_file(huge, 17 * 1024 * 1024);
    auto refused = run(alice, {"send-file", bob.jid, huge.string(), "--kind", "file"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.errors.find("The file is too large to send (17 MiB)"), std::string::npos)
        << refused.errors;
    auto history = run(alice, {"history", bob.jid});
    ASSERT_EQ(history.code, 0) << history.errors;
    // Only the picture is there: a file refused for its size leaves no entry, unlike a message
    // that fails for want of a key, which stays in the history as "failed".
    EXPECT_EQ(jsonLines(history.output).size(), 1u) << history.output;
}

TEST_F(Cli, AMessageThatCannotGoOutExitsWithOne) {
    auto alice = newUser("alice");
    auto silent = newUser("silent");  // never signed in: no key to encrypt for

    auto sent = run(alice, {"send", silent.jid, "are you there?"});
    EXPECT_EQ(sent.code, 1);
    // A script that reads the id from standard output must get nothing when the message did not go
    // out.
    EXPECT_EQ(sent.output, "");
    EXPECT_NE(sent.errors.find("failed"), std::string::npos) << sent.errors;

    // The failed message stays in the installation, marked as such.
    auto history = run(alice, {"history", silent.jid});
    ASSERT_EQ(history.code, 0) << history.errors;
    auto lines = jsonLines(history.output);
    ASSERT_EQ(lines.size(), 1u) << history.output;
    EXPECT_EQ(lines[0].value("status", ""), "failed");
    EXPECT_EQ(lines[0].value("body", ""), "are you there?");
}

// A conversation header in a "conversations" line: `jid` online, with these presence fields.
std::function<bool(const nlohmann::json&)> onlineAs(const std::string& jid, const nlohmann::json& fields) {
    // Without fields, `{}` arrives as a null value, whose items() is empty, so any online header
    // of `jid` matches. Pairs such as {{"statusType", "dnd"}} become an object, and each of its
    // keys must be present with an equal value.
    return [jid, fields](const nlohmann::json& object) {
        // A header without "online" counts as offline.
        if (object.value("jid", "") != jid || !object.value("online", false)) return false;
        for (const auto& [key, value] : fields.items()) {
            if (!object.contains(key) || object[key] != value) return false;
        }
        return true;
    };
}

std::function<bool(const nlohmann::json&)> requestFrom(const std::string& jid) {
    return [jid](const nlohmann::json& data) { return data.value("jid", "") == jid; };
}

// Built once and shared by the tests below, which await it before another account does something
// the follower is expected to notice.
const auto KEY_READY =
    eventWith("key-state", [](const nlohmann::json& data) { return data.value("state", "") == "ready"; });

TEST_F(Cli, AddedAndAcceptedContactsSeeEachOthersStatus) {
    auto alice = newUser("alice");
    auto bob = newUser("bob");

    auto added = run(alice, {"add", bob.jid, "--name", "Bob"});
    ASSERT_EQ(added.code, 0) << added.errors;
    EXPECT_EQ(added.output, bob.jid + "\n");
    // Bob was never online: the request waits on the server and reaches him at sign-in.
    auto accepted = run(bob, {"accept", alice.jid});
    ASSERT_EQ(accepted.code, 0) << accepted.errors;
    EXPECT_EQ(accepted.output, alice.jid + "\n");

    CliProcess aliceFollows(signedIn(alice, {"follow"}), {{"VELTRA_CLI_PASSWORD", alice.account.password}});
    // Alice has to be watching before Bob signs in, or his first appearance, checked below, might
    // not be recorded as it happened.
    ASSERT_TRUE(aliceFollows.outLines.waitFor(KEY_READY, LINE_WAIT)) << aliceFollows.errors();
    CliProcess bobFollows(signedIn(bob, {"follow", "--status", "away", "--xstatus", "status_015"}),
                          {{"VELTRA_CLI_PASSWORD", bob.account.password}});

    EXPECT_TRUE(aliceFollows.outLines.waitFor(
        eventWith("conversations", onlineAs(bob.jid, {{"statusType", "away"}, {"xstatusId", "status_015"}})),
        LINE_WAIT))
        << aliceFollows.output();
    // The status was in force at sign-in: Bob never shows as merely online first.
    const auto firstOnline =
        aliceFollows.outLines.waitFor(eventWith("conversations", onlineAs(bob.jid, {})), 0s);
    // The zero wait above looks only at lines already recorded, which works because the full
    // status has been awaited before. It takes the first line showing Bob online in any form, and
    // the next check applies the stricter matcher to that same line.
    ASSERT_TRUE(firstOnline);
    EXPECT_TRUE(eventWith("conversations", onlineAs(bob.jid, {{"xstatusId", "status_015"}}))(*firstOnline))
        << *firstOnline;
    // Bob asked back when he accepted; Alice's client grants that on its own, as she asked first.
    EXPECT_TRUE(bobFollows.outLines.waitFor(eventWith("conversations", onlineAs(alice.jid, {})), LINE_WAIT))
        << bobFollows.output();
    // Bob's own status is reported under other names than a contact's: "standardId" here,
    // "statusType" in a conversation header.
    EXPECT_TRUE(bobFollows.outLines.waitFor(eventWith("own-presence",
                                                      [](const nlohmann::json& data) {
                                                          return data.value("standardId", "") == "away" &&
                                                                 data.value("xstatusId", "") == "status_015";
                                                      }),
                                            LINE_WAIT));
    for (auto* follow : {&aliceFollows, &bobFollows}) {
        // An absence can only be checked for what is recorded so far, so this follows the waits
        // that show both sides already see each other. The plain text search finds the event
        // wherever it stands in a line.
        EXPECT_EQ(follow->outLines.waitFor(
                      [](const std::string& line) {
                          return line.find("subscription-request") != std::string::npos;
                      },
                      0s),
                  std::nullopt)
            << "nobody had to be asked again";
        follow->signal(SIGTERM);
        EXPECT_EQ(follow->wait(), 0) << follow->errors();
    }
}

TEST_F(Cli, FollowAcceptsRequestsOnlyWhenToldTo) {
    auto bob = newUser("bob");
    auto carol = newUser("carol");
    const Environment bobsPassword{{"VELTRA_CLI_PASSWORD", bob.account.password}};
    {
        // This follow is ended and reaped within the block, before the next one opens the same
        // data folder.
        CliProcess plain(signedIn(bob, {"follow"}), bobsPassword);
        ASSERT_TRUE(plain.outLines.waitFor(KEY_READY, LINE_WAIT)) << plain.errors();
        auto added = run(carol, {"add", bob.jid});
        ASSERT_EQ(added.code, 0) << added.errors;
        EXPECT_TRUE(
            plain.outLines.waitFor(eventWith("subscription-request", requestFrom(carol.jid)), LINE_WAIT));
        plain.signal(SIGTERM);
        EXPECT_EQ(plain.wait(), 0) << plain.errors();
    }

    // Left unanswered, the request comes again at the next sign-in.
    CliProcess accepting(signedIn(bob, {"follow", "--accept-all", "--status", "dnd"}), bobsPassword);
    // This second arrival is what shows that the plain follow above only reported the request and
    // did not answer it.
    ASSERT_TRUE(
        accepting.outLines.waitFor(eventWith("subscription-request", requestFrom(carol.jid)), LINE_WAIT))
        << accepting.errors();
    CliProcess carolFollows(signedIn(carol, {"follow"}), {{"VELTRA_CLI_PASSWORD", carol.account.password}});
    // Carol is shown Bob's presence only once he has granted her request, so seeing "dnd" proves
    // the acceptance.
    EXPECT_TRUE(carolFollows.outLines.waitFor(
        eventWith("conversations", onlineAs(bob.jid, {{"statusType", "dnd"}})), LINE_WAIT))
        << carolFollows.output();
    for (auto* follow : {&accepting, &carolFollows}) {
        follow->signal(SIGTERM);
        EXPECT_EQ(follow->wait(), 0) << follow->errors();
    }
}

TEST_F(Cli, ADeclinedRequestIsGoneAndAnsweringNoneFails) {
    auto bob = newUser("bob");
    auto dave = newUser("dave");

    auto added = run(dave, {"add", bob.jid});
    ASSERT_EQ(added.code, 0) << added.errors;
    auto declined = run(bob, {"decline", dave.jid});
    ASSERT_EQ(declined.code, 0) << declined.errors;
    EXPECT_EQ(declined.output, dave.jid + "\n");

    // The server forgot the request: there is nothing left to accept.
    auto accepted = run(bob, {"accept", dave.jid, "--timeout", "5"});
    EXPECT_EQ(accepted.code, 1);
    // Success prints the address that was answered, as the decline above does; a failure leaves
    // standard output empty for the calling script.
    EXPECT_EQ(accepted.output, "");
    EXPECT_NE(accepted.errors.find("no subscription request from " + dave.jid), std::string::npos)
        << accepted.errors;
}

TEST_F(Cli, UsageErrorsExitWithTwoBeforeSigningIn) {
    const std::vector<std::string> connection{"--url",         service_.wsUrl, "--domain",
                                              service_.domain, "--user",       "nobody"};
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // The position matters: entries 0 and 1 run without the connection options, all later ones
    // with them. That is why the empty command line is listed twice, as "missing --url" at 0 and
    // as "missing command" at 8. New cases belong at the end.
    const std::vector<Case> cases{
        {{}, "missing --url"},
        {{"--domain", "localhost", "--user", "x", "conversations"}, "missing --url"},
        {{"--password", "secret-word"}, "never taken as arguments"},
        {{"--password=secret-word"}, "never taken as arguments"},
        {{"conversations", "--colour"}, "unknown option --colour"},
        {{"--timeout"}, "--timeout needs a value"},
        {{"--timeout", "soon", "follow"}, "whole number"},
        {{"dance"}, "unknown command"},
        {{}, "missing command"},
        {{"send", "bob"}, "send takes 2 arguments"},
        {{"retract", "bob", "id", "extra"}, "retract takes 2 arguments"},
        {{"send", "bob", ""}, "must not be empty"},
        {{"history", "bob", "--limit", "0"}, "whole number above 0"},
        {{"conversations", "--limit", "3"}, "--limit belongs to history"},
        {{"edit", "bob", "id", "text", "--wait-receipt"}, "--wait-receipt belongs to send"},
        {{"history", "a@b@c"}, "is no JID"},
        {{"follow", "--xstatus", "status_999"}, "is no x-status"},
        {{"conversations", "--accept-all"}, "--accept-all belongs to follow"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto arguments = cases[i].arguments;
        // The first two cases leave the connection out on purpose.
        if (i >= 2) arguments.insert(arguments.begin(), connection.begin(), connection.end());
        // A missing password also exits with 2, so one is supplied to leave the arguments as the
        // only cause.
        CliProcess process(arguments, {{"VELTRA_CLI_PASSWORD", "pw"}});
        EXPECT_EQ(process.wait(), 2) << cases[i].says;
        EXPECT_NE(process.errors().find(cases[i].says), std::string::npos) << process.errors();
        // Matters for the two --password cases: the refusal must not repeat the word it refuses.
        EXPECT_EQ(process.errors().find("secret-word"), std::string::npos);
        EXPECT_EQ(process.output(), "");
    }
}

TEST_F(Cli, PasswdChangesThePasswordAndTheKeyFollows) {
    auto alice = newUser("alice");
    auto bob = newUser("bob");
    // Each account signs in once so that both keys exist before Bob's message, which is thus
    // encrypted for a key made under the old password.
    for (const auto* user : {&alice, &bob}) {
        auto first = run(*user, {"conversations"});
        ASSERT_EQ(first.code, 0) << first.errors;
    }
    auto sent = run(bob, {"send", alice.jid, "before the change"});
    ASSERT_EQ(sent.code, 0) << sent.errors;

    // Without a new password nothing signs in.
    CliProcess without(signedIn(alice, {"passwd"}), {{"VELTRA_CLI_PASSWORD", alice.account.password}});
    // Standard input is at its end, so a prompt yields an empty line, and the command stops with
    // the code for usage errors.
    EXPECT_EQ(without.wait(), 2);
    EXPECT_NE(without.errors().find("no new password"), std::string::npos) << without.errors();

    // The old password is part of the new one, so the search for the old below would also find the
    // new.
    const std::string newPassword = "new-" + alice.account.password;
    CliProcess passwd(signedIn(alice, {"passwd"}), {{"VELTRA_CLI_PASSWORD", alice.account.password},
                                                    {"VELTRA_CLI_NEW_PASSWORD", newPassword}});
    ASSERT_EQ(passwd.wait(), 0) << passwd.errors();
    EXPECT_EQ(passwd.output(), "{\"recoveryCode\":null}\n") << "the key kept its recovery code";
    for (const auto& secret : {newPassword, alice.account.password}) {
        EXPECT_EQ((passwd.output() + passwd.errors()).find(secret), std::string::npos) << passwd.errors();
    }

    // Same folder, same account, only the password is out of date. The code is 1, for a failed
    // sign-in, rather than 2, for a missing password.
    auto stale = run(alice, {"conversations"});
    EXPECT_EQ(stale.code, 1) << "the old password no longer signs in";
    // A copy with the folder unchanged, so this is still the installation that made the change.
    User changed = alice;
    changed.account.password = newPassword;
    auto again = run(changed, {"send", bob.jid, "after the change"});
    EXPECT_EQ(again.code, 0) << again.errors;
    // A new installation restores the key with the new password and reads the history.
    User fresh = changed;
    fresh.dataDir = alice.dataDir.string() + "-new";
    // newUser() did not make this folder, so it has to be noted here for TearDown() to remove it.
    folders_.push_back(fresh.dataDir);
    auto history = run(fresh, {"history", bob.jid});
    ASSERT_EQ(history.code, 0) << history.errors;
    const auto lines = jsonLines(history.output);
    // One message was received before the change and one sent after it. This folder held neither,
    // so both must be readable with the restored key.
    ASSERT_EQ(lines.size(), 2u) << history.output;
    EXPECT_EQ(lines[0].value("body", ""), "before the change");
    EXPECT_EQ(lines[1].value("body", ""), "after the change");
}

TEST_F(Cli, AWrongPasswordFailsReadablyAndShowsNoSecret) {
    auto alice = newUser("alice");
    const std::string wrong = "wrong-" + alice.account.password;
    CliProcess process(signedIn(alice, {"conversations"}), {{"VELTRA_CLI_PASSWORD", wrong}});
    // A wrong password is only discovered by signing in, hence 1; having none at all is noticed
    // earlier and gives 2 below.
    EXPECT_EQ(process.wait(), 1);
    EXPECT_NE(process.errors().find("sign-in failed"), std::string::npos) << process.errors();
    EXPECT_EQ(process.output(), "");
    for (const auto& secret : {wrong, alice.account.password}) {
        EXPECT_EQ(process.errors().find(secret), std::string::npos) << process.errors();
    }

    // No password at all: neither the variable nor a line on standard input.
    CliProcess without(signedIn(alice, {"conversations"}), {});
    EXPECT_EQ(without.wait(), 2);
    EXPECT_NE(without.errors().find("no password"), std::string::npos) << without.errors();
}

// A constant tested with a plain `if`, so the checks skipped in a sanitizer build are still
// compiled there.
constexpr bool SANITIZED_BUILD = VELTRA_SANITIZED_BUILD != 0;

// A librnp diagnostic as the library writes it: "[function() file:line] text".
bool isLibraryLine(const std::string& line) {
    // Anchored at the start of the line: "[open() key.cpp:12] bad" matches, while the same text
    // behind "[pgp] librnp: " does not. This tells a raw line from one that went through the log.
    static const std::regex pattern(R"(^\[[A-Za-z_0-9:~<>]+\(\) [^ \]]+:[0-9]+\])");
    return std::regex_search(line, pattern);
}

// Lets the children write core files (the kernel's pattern decides where) while it lives.
class CoreFilesAllowed {
public:
    CoreFilesAllowed() {
        getrlimit(RLIMIT_CORE, &saved_);
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        // Raising the hard limit needs privileges. Where that is refused, the soft limit goes up
        // as far as the hard one allows.
        if (setrlimit(RLIMIT_CORE, &unlimited) != 0) {
            unlimited.rlim_cur = saved_.rlim_max;
            setrlimit(RLIMIT_CORE, &unlimited);
        }
    }
    ~CoreFilesAllowed() { setrlimit(RLIMIT_CORE, &saved_); }
    CoreFilesAllowed(const CoreFilesAllowed&) = delete;
    CoreFilesAllowed& operator=(const CoreFilesAllowed&) = delete;

private:
    rlimit saved_{};
};

TEST_F(Cli, ACrashLeavesNoCoreFileAndLibraryLinesGoIntoTheLog) {
    auto alice = newUser("alice");
    auto created = run(alice, {"conversations"});
    ASSERT_EQ(created.code, 0) << created.errors;
    // With a soft limit of 0 the kernel would write no core file anyway, and the check after the
    // crash would pass whatever the tool does. It is declared before `follow`, which inherits the
    // raised limit.
    const CoreFilesAllowed cores;

    // A second installation with a mistyped recovery code: librnp reports the failed opening.
    User second = alice;
    second.dataDir += "-second";
    folders_.push_back(second.dataDir);
    CliProcess follow(signedIn(second, {"follow"}), {{"VELTRA_CLI_PASSWORD", alice.account.password},
                                                     {"VELTRA_CLI_RECOVERY_CODE", "WRONGCODEWRONGCODEWRONGX"},
                                                     {"VELTRA_LOG", "debug"}});
    // Any data will do, as long as it is or contains an object, because holds() calls the matcher
    // for nothing else.
    ASSERT_TRUE(follow.outLines.waitFor(
        eventWith("key-restore-failed", [](const nlohmann::json&) { return true; }), LINE_WAIT))
        << follow.errors();

    // The library's lines travel through a pipe and the log's own thread: wait for them before the
    // crash. Sanitizer builds keep the raw stream, so that their reports are never lost in the pipe.
    if (!SANITIZED_BUILD) {
        EXPECT_TRUE(follow.errLines.waitFor(
            [](const std::string& line) { return line.find("[pgp] librnp: [") != std::string::npos; },
            LINE_WAIT))
            << follow.errors();
    }

    // It holds the password when it is made to crash.
    follow.signal(SIGABRT);
    // Unlike SIGTERM, the abort must really kill the process: 134 on Linux, where SIGABRT is 6.
    EXPECT_EQ(follow.wait(), 128 + SIGABRT);
    EXPECT_FALSE(follow.coreDumped()) << "the kernel wrote a core file of a process holding the password";

    // librnp's raw lines never reach standard error; at debug level they arrive as log lines.
    if (!SANITIZED_BUILD) {
        // The wait above has joined the readers, so this goes through everything the child wrote
        // to standard error.
        std::istringstream lines(follow.errors());
        for (std::string line; std::getline(lines, line);) EXPECT_FALSE(isLibraryLine(line)) << line;
    }
    // Checked in sanitizer builds as well, and with the log at debug level.
    EXPECT_EQ(follow.errors().find(alice.account.password), std::string::npos);
}

}  // namespace
}  // namespace veltra::cli::testing
