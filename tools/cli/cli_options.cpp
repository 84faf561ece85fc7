/*
 * Turns the words of a command line into a checked CliOptions, or throws UsageError at the first
 * thing that does not hold. One pass sorts positional words from options; the command is looked up
 * only after it, so options tied to one command wait as raw text in LaterOptions until then. The
 * checks that follow run in a fixed order, and a line with several mistakes reports only the
 * first. Parsing reads no environment variables; only the default data folder depends on them.
 */
#include "tools/cli/cli_options.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>

#include "client/presence/status_catalogue.hpp"
#include "common/error.hpp"
#include "xmpp/jid.hpp"

namespace veltra::cli {

namespace {

// The argument count is exact, neither a minimum nor a maximum, so a text with spaces must reach
// the program as one word.
struct CommandShape {
    Command command;
    std::size_t arguments;  // positional words after the command's name
};

// The switch at the end of parseCommandLine reads words by index and trusts these counts: reply
// has 3 because it reads words[3]. A new command with at least one argument also gets its first
// one treated as the peer, unless it is excluded there as search is.
const std::map<std::string, CommandShape, std::less<>> COMMANDS{
    {"send", {Command::send, 2}},
    {"reply", {Command::reply, 3}},
    {"edit", {Command::edit, 3}},
    {"retract", {Command::retract, 2}},
    {"delete-chat", {Command::deleteChat, 1}},
    {"typing", {Command::typing, 1}},
    {"history", {Command::history, 1}},
    {"conversations", {Command::conversations, 0}},
    {"follow", {Command::follow, 0}},
    {"add", {Command::add, 1}},
    {"accept", {Command::accept, 1}},
    {"decline", {Command::decline, 1}},
    {"send-file", {Command::sendFile, 2}},
    {"save-media", {Command::saveMedia, 3}},
    {"search", {Command::search, 1}},
    {"passwd", {Command::passwd, 0}},
};

// Accepts plain decimal digits only. For "10s" from_chars stops at the "s", so stop differs from
// end and the text is refused; an empty text, a sign, a leading space or a number too large for
// size_t fails as well. Zero parses but is refused separately.
std::size_t positiveNumber(const std::string& option, const std::string& text) {
    std::size_t value = 0;
    const auto* end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (failure != std::errc{} || stop != end || value == 0) {
        throw UsageError(option + " needs a whole number above 0, not \"" + text + "\"");
    }
    return value;
}

// Joins the ids of a catalogue with commas for an error message; an empty catalogue gives an empty
// string.
template <typename Row>
std::string idsOf(std::span<const Row> rows) {
    std::string ids;
    for (const auto& row : rows) {
        if (!ids.empty()) ids.append(", ");
        ids.append(row.id);
    }
    return ids;
}

// Values of the options that belong to one command or describe the own status; judged once
// the command is known.
// Enough for any burst a test wants; more would only be a mistake.
constexpr std::size_t MAX_REPEAT = 1000;

// Being optional, each text keeps "not given" apart from "given but empty": "--caption=" still
// counts as given and is still refused for a command other than send-file.
struct LaterOptions {
    std::optional<std::string> limit;
    std::optional<std::string> name;
    std::optional<std::string> status;
    std::optional<std::string> xstatus;
    std::optional<std::string> xstatusText;
    std::optional<std::string> kind;
    std::optional<std::string> caption;
    std::optional<std::string> mime;
    std::optional<std::string> duration;
    std::optional<std::string> repeat;
    std::optional<std::string> with;
    bool birthday = false;
};

// Ids are looked up here first so that the message can list the known ones; anything else
// validatedChoice refuses is turned into a UsageError below. With none of the four options given
// the result is empty, which is different from a choice with empty fields.
std::optional<presence::OwnPresence> ownPresenceFrom(const LaterOptions& later) {
    if (!later.status && !later.xstatus && !later.xstatusText && !later.birthday) return std::nullopt;
    if (later.status && presence::standardStatusById(*later.status) == nullptr) {
        throw UsageError("--status \"" + *later.status +
                         "\" is no standard status; known: " + idsOf(presence::STANDARD_STATUSES));
    }
    if (later.xstatus && presence::xStatusById(*later.xstatus) == nullptr) {
        throw UsageError("--xstatus \"" + *later.xstatus +
                         "\" is no x-status; known: " + idsOf(presence::X_STATUSES));
    }
    // A description alone is never announced: it would be dropped without a word.
    if (later.xstatusText && !later.xstatus && !later.birthday) {
        throw UsageError("--xstatus-text needs --xstatus or --birthday");
    }
    presence::OwnPresence choice;
    choice.standardId = later.status;
    choice.xstatusId = later.xstatus;
    choice.xstatusDesc = later.xstatusText;
    choice.birthday = later.birthday;
    try {
        // The choice is returned as validatedChoice hands it back, not as it was put together
        // here.
        return presence::validatedChoice(std::move(choice));
    } catch (const Error& error) {
        throw UsageError(error.text());
    }
}

}  // namespace

// Options and positional words may be mixed in any order, since the words are collected
// separately. When an option with a value is repeated, the last value wins.
CliOptions parseCommandLine(const std::vector<std::string>& arguments) {
    CliOptions options;
    std::vector<std::string> words;
    LaterOptions later;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Only a double dash marks an option, so "-x" or a lone "-" is a positional word.
        if (optionsEnded || !word.starts_with("--")) {
            words.push_back(word);
            continue;
        }
        if (word == "--") {
            // The first "--" is dropped. Every later word is positional, including a second "--".
            optionsEnded = true;
            continue;
        }
        if (word == "--help") {
            options.help = true;
            continue;
        }
        // Flags are matched against the whole word, before any "=" is split off. "--read=1"
        // therefore does not match here and ends below as an unknown option.
        static const std::map<std::string, bool CliOptions::*, std::less<>> FLAGS{
            {"--wait-receipt", &CliOptions::waitReceipt},
            {"--accept-all", &CliOptions::acceptAll},
            {"--read", &CliOptions::markRead},
        };
        if (auto flag = FLAGS.find(word); flag != FLAGS.end()) {
            options.*(flag->second) = true;
            continue;
        }
        if (word == "--birthday") {
            later.birthday = true;
            continue;
        }
        // Both spellings are caught before the general option handling, and the message names only
        // the variable, so the password typed is not echoed.
        if (word == "--password" || word.starts_with("--password=")) {
            throw UsageError(std::string("passwords are never taken as arguments; set ") + PASSWORD_VARIABLE +
                             " or type it at the prompt");
        }
        std::string name = word;
        std::optional<std::string> value;
        // The split is at the first "=", so "--name=a=b" gives the name "--name" and the value
        // "a=b".
        if (auto equals = word.find('='); equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
        }
        // These options hold for any command and go straight into the result, while those in the
        // next table are held back until the command is known. An option added to either table is
        // accepted by the check below without further change.
        static const std::map<std::string, std::string CliOptions::*, std::less<>> TEXT_OPTIONS{
            {"--url", &CliOptions::url},           {"--domain", &CliOptions::domain},
            {"--ca-file", &CliOptions::caFile},    {"--user", &CliOptions::user},
            {"--resource", &CliOptions::resource}, {"--data-dir", &CliOptions::dataDir},
        };
        static const std::map<std::string, std::optional<std::string> LaterOptions::*, std::less<>>
            LATER_OPTIONS{
                {"--limit", &LaterOptions::limit},
                {"--name", &LaterOptions::name},
                {"--status", &LaterOptions::status},
                {"--xstatus", &LaterOptions::xstatus},
                {"--xstatus-text", &LaterOptions::xstatusText},
                {"--kind", &LaterOptions::kind},
                {"--caption", &LaterOptions::caption},
                {"--mime", &LaterOptions::mime},
                {"--duration", &LaterOptions::duration},
                {"--repeat", &LaterOptions::repeat},
                {"--with", &LaterOptions::with},
            };
        // The name is judged before a value is fetched, so a mistyped option at the end of the
        // line is reported as unknown, not as lacking a value.
        const bool known = TEXT_OPTIONS.contains(name) || LATER_OPTIONS.contains(name) || name == "--timeout";
        if (!known) throw UsageError("unknown option " + name);
        if (!value) {
            if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
            // The next word is taken as it stands, even when it starts with "--", and the
            // increment keeps the loop from reading it again.
            value = arguments[++i];
        }
        if (auto field = TEXT_OPTIONS.find(name); field != TEXT_OPTIONS.end()) {
            options.*(field->second) = *value;
        } else if (name == "--timeout") {
            options.timeout = std::chrono::seconds(positiveNumber(name, *value));
        } else {
            // The lookup cannot fail: a known name that is neither a text option nor "--timeout"
            // must be in this table.
            later.*(LATER_OPTIONS.at(name)) = *value;
        }
    }
    // Help returns before the required options are checked, so "--help" works alone. The loop has
    // still read the whole line by now, so an unknown option beside it throws.
    if (options.help) return options;

    // An empty value counts as missing, so "--url=" is refused like an absent "--url".
    const std::pair<const char*, const std::string*> required[] = {
        {"--url", &options.url}, {"--domain", &options.domain}, {"--user", &options.user}};
    for (const auto& [name, value] : required) {
        if (value->empty()) throw UsageError(std::string("missing ") + name);
    }
    if (options.resource.empty()) throw UsageError("--resource must not be empty");
    if (words.empty()) throw UsageError("missing command");
    auto shape = COMMANDS.find(words.front());
    if (shape == COMMANDS.end()) throw UsageError("unknown command \"" + words.front() + "\"");
    options.command = shape->second.command;
    // The first word is the command itself. "send bob hi" has 3 words, which leaves the 2 that
    // send needs; "send bob hi there" leaves 3 and is refused.
    if (words.size() - 1 != shape->second.arguments) {
        throw UsageError(words.front() + " takes " + std::to_string(shape->second.arguments) + " argument" +
                         (shape->second.arguments == 1 ? "" : "s"));
    }
    // From here on, an option that does not fit the command is an error instead of being ignored,
    // so the user learns that it would have had no effect.
    if (options.waitReceipt && options.command != Command::send) {
        throw UsageError("--wait-receipt belongs to send");
    }
    if (options.acceptAll && options.command != Command::follow) {
        throw UsageError("--accept-all belongs to follow");
    }
    if (options.markRead && options.command != Command::follow) throw UsageError("--read belongs to follow");
    if (later.repeat) {
        if (options.command != Command::send) throw UsageError("--repeat belongs to send");
        options.repeat = positiveNumber("--repeat", *later.repeat);
        // The limit itself is allowed: 1000 passes and 1001 is refused.
        if (options.repeat > MAX_REPEAT)
            throw UsageError(std::string("--repeat is at most ").append(std::to_string(MAX_REPEAT)));
    }
    if (later.limit) {
        if (options.command != Command::history && options.command != Command::search)
            throw UsageError("--limit belongs to history and search");
        options.limit = positiveNumber("--limit", *later.limit);
    }
    if (later.name) {
        if (options.command != Command::add) throw UsageError("--name belongs to add");
        options.name = *later.name;
    }
    if (later.kind || later.caption || later.mime) {
        if (options.command != Command::sendFile)
            throw UsageError("--kind, --caption and --mime belong to send-file");
        if (later.kind && *later.kind != "image" && *later.kind != "file" && *later.kind != "voice") {
            throw UsageError("--kind is image, file or voice, not \"" + *later.kind + "\"");
        }
        // An absent kind compares unequal to "voice", so a caption without --kind is accepted.
        if (later.caption && later.kind == "voice") throw UsageError("a voice note has no caption");
        options.kind = later.kind;
        options.caption = later.caption;
        options.mime = later.mime;
    }
    if (later.duration) {
        // For the same reason --duration needs an explicit "--kind voice"; leaving the kind to be
        // found from the file is not enough.
        if (options.command != Command::sendFile || later.kind != "voice")
            throw UsageError("--duration belongs to send-file --kind voice");
        options.durationSeconds = positiveNumber("--duration", *later.duration);
    }
    // The own status may go with any command, so no command is checked here.
    options.ownPresence = ownPresenceFrom(later);
    if (later.with && options.command != Command::search) throw UsageError("--with belongs to search");
    // The first argument of search is its query, not a peer. Commands without arguments keep an
    // empty peer, and words[1] is not touched for them.
    if (shape->second.arguments > 0 && options.command != Command::search) options.peer = words[1];
    // Every index used below is in range because the argument count was checked above. Commands
    // under default need nothing beyond the peer, if they have one.
    switch (options.command) {
        case Command::send:
            options.text = words[2];
            break;
        case Command::reply:
        case Command::edit:
            options.messageId = words[2];
            options.text = words[3];
            break;
        case Command::retract:
            options.messageId = words[2];
            break;
        case Command::sendFile:
            options.path = words[2];
            break;
        case Command::saveMedia:
            options.messageId = words[2];
            options.path = words[3];
            break;
        case Command::search:
            options.text = words[1];
            // Without --with the peer stays empty and the JID check below is skipped.
            options.peer = later.with.value_or("");
            break;
        default:
            break;
    }
    // The domain is added before parsing: with --domain localhost, "bob" becomes "bob@localhost",
    // while a peer that already has an "@" keeps its own domain.
    if (!options.peer.empty()) {
        // A bare user name means a user of the same service.
        if (options.peer.find('@') == std::string::npos) options.peer.append("@").append(options.domain);
        std::string reason;
        auto peer = xmpp::Jid::parse(options.peer, &reason);
        if (!peer) throw UsageError("\"" + options.peer + "\" is no JID: " + reason);
        // Only the bare form is kept, so "bob@localhost/phone" ends up as "bob@localhost".
        options.peer = peer->bareString();
    }
    // Only emptiness is judged; whether the path exists is not looked at here.
    if ((options.command == Command::sendFile || options.command == Command::saveMedia) &&
        options.path.empty()) {
        throw UsageError("the path must not be empty");
    }
    // An empty quoted argument still counts as a word, so the argument count alone does not catch
    // it.
    if ((options.command == Command::send || options.command == Command::reply ||
         options.command == Command::edit || options.command == Command::search) &&
        options.text.empty()) {
        throw UsageError("the text must not be empty");
    }
    return options;
}

// A variable that is set but empty counts as unset. XDG_DATA_HOME wins over HOME, and with neither
// the folder lies under the current directory. With HOME=/home/bob, user bob and domain localhost
// the result is /home/bob/.local/share/veltra-cli/bob@localhost.
std::string defaultDataDir(const std::string& user, const std::string& domain) {
    // Built as a path: GCC 12 at -O3 misreads the string assignments as overlapping copies.
    std::filesystem::path base(".");
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    }
    // User and domain together name the folder, so the same user name on two services gets two
    // folders.
    std::string account = user;
    account.append("@").append(domain);
    return (base / "veltra-cli" / account).string();
}

// The commands and default values are written out by hand here, so a change to COMMANDS,
// DEFAULT_RESOURCE or DEFAULT_TIMEOUT has to be repeated in this text. The raw string ends at the
// first closing parenthesis directly followed by a double quote, so the text must not contain that
// pair.
std::string usageText() {
    return R"(usage: veltra-cli --url <wss url> --domain <domain> --user <name> [options] <command>

options:
  --url <wss url>      the service's WebSocket endpoint
  --domain <domain>    the service's XMPP domain
  --ca-file <pem>      an extra CA to trust
  --user <name>        the account's user name
  --resource <name>    the resource to bind (default: veltra-cli)
  --data-dir <folder>  the installation's folder (default: $XDG_DATA_HOME/veltra-cli/<user>@<domain>)
  --timeout <seconds>  how long each step may take (default: 30)
  --status <id>        the own standard status for this run (online, away, dnd, ...)
  --xstatus <id>       the own x-status for this run (status_014, ...)
  --xstatus-text <t>   the x-status's description (with --xstatus or --birthday)
  --birthday           the birthday balloon

commands:
  send <jid> <text> [--wait-receipt] [--repeat N]
                                       prints the new message's id; --repeat sends N numbered
                                       messages ("<text> 1" … "<text> N") back to back
  reply <jid> <id> <text>              prints the new message's id
  edit <jid> <id> <text>
  retract <jid> <id>
  delete-chat <jid>
  typing <jid>                         types for a moment: "composing", then "paused"
  history <jid> [--limit N]            one JSON line per message, oldest first
  conversations                        one JSON line per conversation
  follow [--accept-all] [--read]       one JSON line per event until SIGINT/SIGTERM;
                                       --accept-all accepts every subscription request,
                                       --read reads every new message (read markers go out)
  add <jid> [--name NAME]              opens the chat, asking for the user's presence; prints the JID
  accept <jid>                         accepts that user's subscription request; prints the JID
  decline <jid>                        declines that user's subscription request; prints the JID
  send-file <jid> <path> [--kind image|file|voice] [--caption TEXT] [--mime TYPE] [--duration S]
                                       sends a picture, file or voice note; prints the new message's id
                                       (kind by default: image for image types, else file; type by
                                       default: from the file name's extension)
  save-media <jid> <id> <path>         writes that message's media to a new file; prints one JSON
                                       line: its type, size and whether it is active content
  search <query> [--with <jid>] [--limit N]
                                       searches the local history (words match as prefixes, "…"
                                       an exact phrase); one JSON line per match, newest first
  passwd                               changes the account's password (the new one from
                                       VELTRA_CLI_NEW_PASSWORD or the next line of the prompt) and
                                       re-locks the key and its escrow; prints {"recoveryCode"}:
                                       null, or the new code when the key had none

The password comes from VELTRA_CLI_PASSWORD or a prompt; a recovery code from
VELTRA_CLI_RECOVERY_CODE. Exit codes: 0 ok, 1 failed, 2 usage.
)";
}

}  // namespace veltra::cli
