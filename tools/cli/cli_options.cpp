#include "tools/cli/cli_options.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "xmpp/jid.hpp"

namespace veltra::cli {

namespace {

struct CommandShape {
    Command command;
    std::size_t arguments;  // positional words after the command's name
};

const std::map<std::string, CommandShape, std::less<>> COMMANDS{
    {"send", {Command::send, 2}},
    {"reply", {Command::reply, 3}},
    {"edit", {Command::edit, 3}},
    {"retract", {Command::retract, 2}},
    {"delete-chat", {Command::deleteChat, 1}},
    {"history", {Command::history, 1}},
    {"conversations", {Command::conversations, 0}},
    {"follow", {Command::follow, 0}},
};

std::size_t positiveNumber(const std::string& option, const std::string& text) {
    std::size_t value = 0;
    const auto* end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (failure != std::errc{} || stop != end || value == 0) {
        throw UsageError(option + " needs a whole number above 0, not \"" + text + "\"");
    }
    return value;
}

}  // namespace

CliOptions parseCommandLine(const std::vector<std::string>& arguments) {
    CliOptions options;
    std::vector<std::string> words;
    std::optional<std::string> limitText;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (optionsEnded || !word.starts_with("--")) {
            words.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--help") {
            options.help = true;
            continue;
        }
        if (word == "--wait-receipt") {
            options.waitReceipt = true;
            continue;
        }
        if (word == "--password" || word.starts_with("--password=")) {
            throw UsageError(std::string("passwords are never taken as arguments; set ") + PASSWORD_VARIABLE +
                             " or type it at the prompt");
        }
        std::string name = word;
        std::optional<std::string> value;
        if (auto equals = word.find('='); equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
        }
        static const std::map<std::string, std::string CliOptions::*, std::less<>> TEXT_OPTIONS{
            {"--url", &CliOptions::url},           {"--domain", &CliOptions::domain},
            {"--ca-file", &CliOptions::caFile},    {"--user", &CliOptions::user},
            {"--resource", &CliOptions::resource}, {"--data-dir", &CliOptions::dataDir},
        };
        const bool known = TEXT_OPTIONS.contains(name) || name == "--timeout" || name == "--limit";
        if (!known) throw UsageError("unknown option " + name);
        if (!value) {
            if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
            value = arguments[++i];
        }
        if (auto field = TEXT_OPTIONS.find(name); field != TEXT_OPTIONS.end()) {
            options.*(field->second) = *value;
        } else if (name == "--timeout") {
            options.timeout = std::chrono::seconds(positiveNumber(name, *value));
        } else {
            limitText = *value;
        }
    }
    if (options.help) return options;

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
    if (words.size() - 1 != shape->second.arguments) {
        throw UsageError(words.front() + " takes " + std::to_string(shape->second.arguments) + " argument" +
                         (shape->second.arguments == 1 ? "" : "s"));
    }
    if (options.waitReceipt && options.command != Command::send) {
        throw UsageError("--wait-receipt belongs to send");
    }
    if (limitText) {
        if (options.command != Command::history) throw UsageError("--limit belongs to history");
        options.limit = positiveNumber("--limit", *limitText);
    }
    if (shape->second.arguments > 0) options.peer = words[1];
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
        default:
            break;
    }
    if (!options.peer.empty()) {
        // A bare user name means a user of the same service.
        if (options.peer.find('@') == std::string::npos) options.peer.append("@").append(options.domain);
        std::string reason;
        auto peer = xmpp::Jid::parse(options.peer, &reason);
        if (!peer) throw UsageError("\"" + options.peer + "\" is no JID: " + reason);
        options.peer = peer->bareString();
    }
    if ((options.command == Command::send || options.command == Command::reply ||
         options.command == Command::edit) &&
        options.text.empty()) {
        throw UsageError("the text must not be empty");
    }
    return options;
}

std::string defaultDataDir(const std::string& user, const std::string& domain) {
    // Built as a path: GCC 12 at -O3 misreads the string assignments as overlapping copies.
    std::filesystem::path base(".");
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    }
    std::string account = user;
    account.append("@").append(domain);
    return (base / "veltra-cli" / account).string();
}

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

commands:
  send <jid> <text> [--wait-receipt]   prints the new message's id
  reply <jid> <id> <text>              prints the new message's id
  edit <jid> <id> <text>
  retract <jid> <id>
  delete-chat <jid>
  history <jid> [--limit N]            one JSON line per message, oldest first
  conversations                        one JSON line per conversation
  follow                               one JSON line per event until SIGINT/SIGTERM

The password comes from VELTRA_CLI_PASSWORD or a prompt; a recovery code from
VELTRA_CLI_RECOVERY_CODE. Exit codes: 0 ok, 1 failed, 2 usage.
)";
}

}  // namespace veltra::cli
