#pragma once
// The command line of veltra-cli: options and one command with its arguments. Parsing is
// pure; a line that does not hold throws UsageError, which the program turns into exit code 2.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/presence/own_presence.hpp"

namespace veltra::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

inline constexpr const char* PASSWORD_VARIABLE = "VELTRA_CLI_PASSWORD";
inline constexpr const char* RECOVERY_CODE_VARIABLE = "VELTRA_CLI_RECOVERY_CODE";
inline constexpr const char* NEW_PASSWORD_VARIABLE = "VELTRA_CLI_NEW_PASSWORD";
inline constexpr const char* DEFAULT_RESOURCE = "veltra-cli";
inline constexpr std::chrono::seconds DEFAULT_TIMEOUT{30};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command {
    send,
    reply,
    edit,
    retract,
    deleteChat,
    typing,
    history,
    conversations,
    follow,
    add,
    accept,
    decline,
    sendFile,
    saveMedia,
    search,
    passwd,
};

struct CliOptions {
    std::string url;
    std::string domain;
    std::string caFile;
    std::string user;
    std::string resource = DEFAULT_RESOURCE;
    std::string dataDir;  // empty: defaultDataDir(user, domain)
    std::chrono::seconds timeout = DEFAULT_TIMEOUT;
    bool help = false;
    // The own status of this run (--status, --xstatus, --xstatus-text, --birthday), checked
    // against the catalogue; absent: the status saved in the installation stays.
    std::optional<presence::OwnPresence> ownPresence;

    Command command = Command::follow;
    std::string peer;
    std::string messageId;  // reply, edit, retract
    std::string text;       // send, reply, edit; search: the query
    bool waitReceipt = false;
    std::size_t repeat = 1;              // send: that many messages, numbered "<text> 1" … "<text> N"
    std::optional<std::size_t> limit;    // history, search
    std::optional<std::string> name;     // add
    bool acceptAll = false;              // follow
    bool markRead = false;               // follow
    std::string path;                    // send-file: the file to send; save-media: where to write
    std::optional<std::string> kind;     // send-file: "image", "file" or "voice"; absent: by type
    std::optional<std::string> caption;  // send-file
    std::optional<std::string> mime;     // send-file; absent: by the file name's extension
    std::size_t durationSeconds = 0;     // send-file --kind voice: the recording's length
};

// argv without the program name. "--" ends the options: later words are arguments even when
// they start with "--" (a text to send, for example).
CliOptions parseCommandLine(const std::vector<std::string>& arguments);

// ${XDG_DATA_HOME:-$HOME/.local/share}/veltra-cli/<user>@<domain>
std::string defaultDataDir(const std::string& user, const std::string& domain);

std::string usageText();

}  // namespace veltra::cli
