// How veltra-cli reads its command line: what a script writes must mean what it says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cli/cli_options.hpp"

namespace veltra::cli {
namespace {

// Puts the account options in front of a case's own words, so that the cases list just what they
// are about: line({"follow"}) gives seven words, the last being the command.
std::vector<std::string> line(std::vector<std::string> command) {
    std::vector<std::string> words{"--url", "wss://chat.example/ws", "--domain", "chat.example", "--user",
                                   "alice"};
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

TEST(CliOptions, CommandsAndTheirArguments) {
    struct Case {
        std::vector<std::string> command;
        Command expected;
        std::string peer;
        std::string messageId;
        std::string text;
    };
    // A bare name takes the domain given by --domain, while a full JID keeps its own, is
    // lowercased and loses its resource. After "--" a word that looks like an option is plain
    // text, wherever in the command the "--" stands.
    const std::vector<Case> cases{
        {{"send", "bob", "hi"}, Command::send, "bob@chat.example", "", "hi"},
        {{"send", "Bob@Chat.Example/phone", "hi"}, Command::send, "bob@chat.example", "", "hi"},
        {{"send", "bob", "--", "--not an option"}, Command::send, "bob@chat.example", "", "--not an option"},
        {{"--", "send", "bob", "--wait-receipt"}, Command::send, "bob@chat.example", "", "--wait-receipt"},
        {{"reply", "bob@other.example", "m1", "yes"}, Command::reply, "bob@other.example", "m1", "yes"},
        {{"edit", "bob", "m1", "fixed"}, Command::edit, "bob@chat.example", "m1", "fixed"},
        {{"retract", "bob", "m1"}, Command::retract, "bob@chat.example", "m1", ""},
        {{"delete-chat", "bob"}, Command::deleteChat, "bob@chat.example", "", ""},
        {{"history", "bob"}, Command::history, "bob@chat.example", "", ""},
        {{"conversations"}, Command::conversations, "", "", ""},
        {{"follow"}, Command::follow, "", "", ""},
    };
    for (const auto& c : cases) {
        auto options = parseCommandLine(line(c.command));
        EXPECT_EQ(options.command, c.expected) << c.command.front();
        EXPECT_EQ(options.peer, c.peer) << c.command.front();
        EXPECT_EQ(options.messageId, c.messageId) << c.command.front();
        EXPECT_EQ(options.text, c.text) << c.command.front();
        // Holds for the case that passes "--wait-receipt" after "--" as well: the word must end up
        // in the text and must not switch the option on.
        EXPECT_FALSE(options.waitReceipt);
    }
}

TEST(CliOptions, OptionsInEitherSpellingAndPlace) {
    // Mixes "--name=value" with "--name value" and puts the options after the command's words,
    // where line() would have put them first.
    auto options = parseCommandLine({"send", "bob", "hi", "--wait-receipt", "--url=wss://chat.example/ws",
                                     "--domain", "chat.example", "--user=alice", "--timeout=5", "--ca-file",
                                     "/tmp/ca.pem", "--resource", "script", "--data-dir", "/tmp/data"});
    EXPECT_TRUE(options.waitReceipt);
    EXPECT_EQ(options.url, "wss://chat.example/ws");
    EXPECT_EQ(options.user, "alice");
    EXPECT_EQ(options.timeout, std::chrono::seconds(5));
    EXPECT_EQ(options.caFile, "/tmp/ca.pem");
    EXPECT_EQ(options.resource, "script");
    EXPECT_EQ(options.dataDir, "/tmp/data");

    auto defaults = parseCommandLine(line({"history", "bob", "--limit", "20"}));
    EXPECT_EQ(defaults.limit, 20u);
    EXPECT_EQ(defaults.resource, DEFAULT_RESOURCE);
    EXPECT_EQ(defaults.timeout, DEFAULT_TIMEOUT);
    // An omitted folder stays empty in the parsed options; the path built from the account comes
    // from defaultDataDir, tested below.
    EXPECT_EQ(defaults.dataDir, "");
}

TEST(CliOptions, TheDefaultDataFolderBelongsToTheAccount) {
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    // XDG_DATA_HOME is the base when it is set. The folder's last part is the bare JID, so two
    // accounts do not share their data.
    EXPECT_EQ(defaultDataDir("alice", "chat.example"), "/srv/data/veltra-cli/alice@chat.example");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/alice", 1);
    // Without XDG_DATA_HOME the base falls back to .local/share under HOME.
    EXPECT_EQ(defaultDataDir("alice", "chat.example"),
              "/home/alice/.local/share/veltra-cli/alice@chat.example");
}

}  // namespace
}  // namespace veltra::cli
