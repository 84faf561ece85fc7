// How veltra-cli reads its command line: what a script writes must mean what it says.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/cli/cli_options.hpp"

namespace veltra::cli {
namespace {

std::vector<std::string> line(std::vector<std::string> command) {
    std::vector<std::string> words{"--url", "wss://chat.example/ws", "--domain", "chat.example", "--user",
                                   "alice"};
    // The command has to come last. A row that contains "--" would otherwise turn the account
    // options into plain arguments, and a row that ends in an option without its value, such as
    // "--status", would take "--url" as the next word.
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

// Runs each row through the parser and compares the command with the fields its positional
// arguments fill. File paths have no column here; those of send-file are checked in
// SendFileOptions.
TEST(CliOptions, CommandsAndTheirArguments) {
    struct Case {
        std::vector<std::string> command;
        Command expected;
        std::string peer;
        std::string messageId;
        std::string text;
    };
    const std::vector<Case> cases{
        {{"send", "bob", "hi"}, Command::send, "bob@chat.example", "", "hi"},
        {{"send", "Bob@Chat.Example/phone", "hi"}, Command::send, "bob@chat.example", "", "hi"},
        {{"send", "bob", "--", "--not an option"}, Command::send, "bob@chat.example", "", "--not an option"},
        {{"--", "send", "bob", "--wait-receipt"}, Command::send, "bob@chat.example", "", "--wait-receipt"},
        {{"reply", "bob@other.example", "m1", "yes"}, Command::reply, "bob@other.example", "m1", "yes"},
        {{"edit", "bob", "m1", "fixed"}, Command::edit, "bob@chat.example", "m1", "fixed"},
        {{"retract", "bob", "m1"}, Command::retract, "bob@chat.example", "m1", ""},
        {{"delete-chat", "bob"}, Command::deleteChat, "bob@chat.example", "", ""},
        {{"typing", "bob"}, Command::typing, "bob@chat.example", "", ""},
        {{"history", "bob"}, Command::history, "bob@chat.example", "", ""},
        {{"conversations"}, Command::conversations, "", "", ""},
        {{"follow"}, Command::follow, "", "", ""},
        {{"send-file", "bob", "/tmp/cat.png"}, Command::sendFile, "bob@chat.example", "", ""},
        {{"save-media", "bob", "m1", "/tmp/out.png"}, Command::saveMedia, "bob@chat.example", "m1", ""},
        {{"search", "hello world"}, Command::search, "", "", "hello world"},
        {{"search", "\"a phrase\"", "--with", "Bob"},
         Command::search,
         "bob@chat.example",
         "",
         "\"a phrase\""},
    };
    for (const auto& c : cases) {
        auto options = parseCommandLine(line(c.command));
        EXPECT_EQ(options.command, c.expected) << c.command.front();
        EXPECT_EQ(options.peer, c.peer) << c.command.front();
        EXPECT_EQ(options.messageId, c.messageId) << c.command.front();
        EXPECT_EQ(options.text, c.text) << c.command.front();
        // Matters most for the row that sends "--wait-receipt" as text after "--": the flag would
        // be set if the parser went on looking for options there.
        EXPECT_FALSE(options.waitReceipt);
    }
}

TEST(CliOptions, OptionsInEitherSpellingAndPlace) {
    // Spelled out without line(), because here the account options themselves stand after the
    // command and mix "--name=value" with "--name value".
    auto options = parseCommandLine({"send", "bob", "hi", "--wait-receipt", "--url=wss://chat.example/ws",
                                     "--domain", "chat.example", "--user=alice", "--timeout=5", "--ca-file",
                                     "/tmp/ca.pem", "--resource", "script", "--data-dir", "/tmp/data"});
    EXPECT_TRUE(options.waitReceipt);
    EXPECT_EQ(options.url, "wss://chat.example/ws");
    EXPECT_EQ(options.user, "alice");
    // A bare number on the command line counts as seconds.
    EXPECT_EQ(options.timeout, std::chrono::seconds(5));
    EXPECT_EQ(options.caFile, "/tmp/ca.pem");
    EXPECT_EQ(options.resource, "script");
    EXPECT_EQ(options.dataDir, "/tmp/data");

    // No --repeat was given above, so this is the default.
    EXPECT_EQ(options.repeat, 1u);
    EXPECT_EQ(parseCommandLine(line({"send", "bob", "hi", "--repeat", "10"})).repeat, 10u);

    // Gives only --limit beyond the account options, so the other fields show their defaults.
    auto defaults = parseCommandLine(line({"history", "bob", "--limit", "20"}));
    EXPECT_EQ(defaults.limit, 20u);
    EXPECT_EQ(defaults.resource, DEFAULT_RESOURCE);
    EXPECT_EQ(defaults.timeout, DEFAULT_TIMEOUT);
    EXPECT_EQ(defaults.dataDir, "");
    EXPECT_EQ(parseCommandLine(line({"search", "hi", "--limit=3"})).limit, 3u);
}

// Covers the commands that manage contacts, and the status options, which are collected into one
// optional OwnPresence.
TEST(CliOptions, ContactCommandsAndTheOwnStatus) {
    presence::OwnPresence everything;
    everything.standardId = "away";
    everything.xstatusId = "status_015";
    everything.xstatusDesc = "second cup";
    everything.birthday = true;
    presence::OwnPresence dnd;
    dnd.standardId = "dnd";
    // A text without an x-status is valid here because the birthday flag is set; with neither of
    // them the parser refuses it, as the next test shows.
    presence::OwnPresence balloon;
    balloon.birthday = true;
    balloon.xstatusDesc = "today";

    struct Case {
        std::vector<std::string> command;
        Command expected;
        std::string peer;
        // Empty when --name was not given, so a missing name stays distinct from a given one.
        std::optional<std::string> name;
        bool acceptAll;
        std::optional<presence::OwnPresence> ownPresence;
    };
    // The status options are accepted with add and conversations as well as follow, unlike --name
    // and --accept-all, which are each tied to a single command.
    const std::vector<Case> cases{
        {{"add", "bob"}, Command::add, "bob@chat.example", std::nullopt, false, std::nullopt},
        {{"add", "bob", "--name", "Bob B."}, Command::add, "bob@chat.example", "Bob B.", false, std::nullopt},
        {{"accept", "Carol@Chat.Example"},
         Command::accept,
         "carol@chat.example",
         std::nullopt,
         false,
         std::nullopt},
        {{"decline", "dave@other.example"},
         Command::decline,
         "dave@other.example",
         std::nullopt,
         false,
         std::nullopt},
        {{"follow", "--accept-all"}, Command::follow, "", std::nullopt, true, std::nullopt},
        {{"follow", "--status", "away", "--xstatus=status_015", "--xstatus-text", "second cup", "--birthday"},
         Command::follow,
         "",
         std::nullopt,
         false,
         everything},
        {{"add", "bob", "--status=dnd"}, Command::add, "bob@chat.example", std::nullopt, false, dnd},
        {{"conversations", "--birthday", "--xstatus-text", "today"},
         Command::conversations,
         "",
         std::nullopt,
         false,
         balloon},
    };
    for (const auto& c : cases) {
        auto options = parseCommandLine(line(c.command));
        // The last word serves as label because add and follow each appear in several rows, so the
        // command alone would not tell which one failed.
        const std::string label = c.command.back();
        EXPECT_EQ(options.command, c.expected) << label;
        EXPECT_EQ(options.peer, c.peer) << label;
        EXPECT_EQ(options.name, c.name) << label;
        EXPECT_EQ(options.acceptAll, c.acceptAll) << label;
        // Catches a status present on one side only. EXPECT_EQ lets the test go on after a
        // failure, so the condition below must still check both before dereferencing them.
        EXPECT_EQ(options.ownPresence.has_value(), c.ownPresence.has_value()) << label;
        if (options.ownPresence && c.ownPresence) {
            EXPECT_EQ(presence::ownPresenceToJson(*options.ownPresence),
                      presence::ownPresenceToJson(*c.ownPresence))
                << label;
        }
    }
}

// Each row must be refused with a UsageError whose message contains the given fragment, so a row
// refused for some other reason fails too.
TEST(CliOptions, ContactAndStatusOptionsThatDoNotHold) {
    struct Case {
        std::vector<std::string> command;
        std::string says;
    };
    // The numeric rows sit just outside the limits: --repeat takes 1 to 1000, so 0 and 1001 are
    // refused, and a status text of 513 bytes is one over the 512 allowed.
    const std::vector<Case> cases{
        {{"add"}, "add takes 1 argument"},
        {{"search", "hi", "--with", "a@b@c"}, "is no JID"},
        {{"history", "bob", "--with", "carol"}, "--with belongs to search"},
        {{"search", ""}, "must not be empty"},
        {{"accept", "bob", "carol"}, "accept takes 1 argument"},
        {{"decline", "a@b@c"}, "is no JID"},
        {{"accept", "bob", "--name", "Bob"}, "--name belongs to add"},
        {{"add", "bob", "--accept-all"}, "--accept-all belongs to follow"},
        {{"send", "bob", "hi", "--read"}, "--read belongs to follow"},
        {{"reply", "bob", "m1", "hi", "--repeat", "3"}, "--repeat belongs to send"},
        {{"send", "bob", "hi", "--repeat", "0"}, "--repeat"},
        {{"send", "bob", "hi", "--repeat", "1001"}, "--repeat is at most 1000"},
        {{"follow", "--status"}, "--status needs a value"},
        {{"follow", "--status", "sleepy"}, "\"sleepy\" is no standard status; known: online, free, away"},
        {{"follow", "--status", ""}, "is no standard status"},
        {{"follow", "--xstatus", "status_999"}, "\"status_999\" is no x-status; known: status_014"},
        {{"follow", "--xstatus-text", "tea"}, "--xstatus-text needs --xstatus or --birthday"},
        {{"follow", "--xstatus", "status_015", "--xstatus-text", std::string(513, 'x')},
         "longer than 512 bytes"},
    };
    for (const auto& c : cases) {
        // Written as try and catch because EXPECT_THROW checks only the exception's type, not its
        // message. ADD_FAILURE is reached only when the parser accepted the row.
        try {
            parseCommandLine(line(c.command));
            ADD_FAILURE() << "accepted: " << c.says;
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

TEST(CliOptions, SendFileOptions) {
    auto options = parseCommandLine(line(
        {"send-file", "bob", "/tmp/a b.png", "--kind", "file", "--caption=see this", "--mime", "image/png"}));
    EXPECT_EQ(options.path, "/tmp/a b.png");
    EXPECT_EQ(options.kind, "file");
    EXPECT_EQ(options.caption, "see this");
    EXPECT_EQ(options.mime, "image/png");
    auto plain = parseCommandLine(line({"send-file", "bob", "/tmp/a.png"}));
    // Options left out stay unset instead of taking a default, so the caller can tell that no kind
    // was chosen.
    EXPECT_EQ(plain.kind, std::nullopt);
    EXPECT_EQ(plain.caption, std::nullopt);
    EXPECT_EQ(parseCommandLine(line({"send-file", "bob", "/tmp/v.m4a", "--kind", "voice", "--duration", "7"}))
                  .durationSeconds,
              7u);

    // Options that are valid alone but not in this combination: --duration needs the voice kind,
    // which in turn takes no caption, and --caption and --mime are refused with send and
    // save-media. Only the exception type is checked here.
    const std::vector<std::vector<std::string>> refused{
        {"send-file", "bob", "/tmp/a", "--duration", "3"},
        {"send-file", "bob", "/tmp/a", "--kind", "voice", "--duration", "-1"},
        {"send-file", "bob", "/tmp/a", "--kind", "video"},
        {"send-file", "bob", "/tmp/a", "--kind", "voice", "--caption", "hi"},
        {"send", "bob", "hi", "--caption", "x"},
        {"save-media", "bob", "m1", "/tmp/o", "--mime", "text/plain"},
        {"send-file", "bob", ""},
        {"save-media", "bob", "m1"},
    };
    for (const auto& command : refused) {
        EXPECT_THROW(parseCommandLine(line(command)), UsageError) << command.front() << " " << command.back();
    }
}

// The folder name is user@domain, so two accounts on one machine get separate folders.
TEST(CliOptions, TheDefaultDataFolderBelongsToTheAccount) {
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    // XDG_DATA_HOME is the base when it is set. It has to be unset before the second check, which
    // expects the fallback to .local/share under HOME.
    EXPECT_EQ(defaultDataDir("alice", "chat.example"), "/srv/data/veltra-cli/alice@chat.example");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/alice", 1);
    EXPECT_EQ(defaultDataDir("alice", "chat.example"),
              "/home/alice/.local/share/veltra-cli/alice@chat.example");
}

}  // namespace
}  // namespace veltra::cli
