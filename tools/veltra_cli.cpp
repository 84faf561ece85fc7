// veltra-cli: the scripting face of the client. Signs in with a data folder of its own (an
// installation like the window's), runs one command, signs out. Standard output carries only
// the command's lines (documented in the README); diagnostics go to standard error.
// Exit codes: 0 ok, 1 failed, 2 usage.

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/secrets.hpp"
#include "tools/cli/cli_options.hpp"
#include "tools/cli/cli_output.hpp"
#include "tools/cli/cli_session.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/diagnostics.hpp"
#include "tools/password_prompt.hpp"

namespace {

using namespace veltra::cli;

// An empty variable counts as unset, so a blank VELTRA_LOG still gets the warn level and a blank
// password variable still leads to the prompt.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Taken out of the environment: the process's own copy is overwritten, so neither its memory
// nor /proc/<pid>/environ shows the secret afterwards.
std::optional<std::string> takeSecretFromEnvironment(const char* name) {
    char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::string secret(value);
    explicit_bzero(value, secret.size());
    unsetenv(name);
    return secret;
}

// Commands that main refuses unless the encryption key is "ready". A new command that sends
// belongs in this list, or it would run whatever the key's state.
bool sends(Command command) {
    return command == Command::send || command == Command::reply || command == Command::edit ||
           command == Command::retract || command == Command::deleteChat || command == Command::sendFile;
}

// The account's password and, for passwd, the new one: each from its variable or else the next
// line of the prompt.
struct Passwords {
    veltra::WipedString current;
    veltra::WipedString next;
};

int runCommand(CliSession& session, const CliOptions& options, LinePrinter& out, StopSignal& stop,
               const Passwords& passwords) {
    switch (options.command) {
        case Command::passwd:
            return runPasswd(session, passwords.current.get(), passwords.next.get(), out);
        case Command::history:
            return runHistory(session, options, out);
        case Command::conversations:
            return runConversations(session, options, out);
        case Command::search:
            return runSearch(session, options, out);
        case Command::follow:
            return runFollow(session, out, stop);
        case Command::sendFile:
            return runSendFile(session, options, out);
        case Command::saveMedia:
            return runSaveMedia(session, options, out);
        case Command::add:
        case Command::accept:
        case Command::decline:
            return runContactCommand(session, options, out);
        default:
            return runSendingCommand(session, options, out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The password and the unlocked key live in this process: no core file may carry them.
    veltra::disableCoreDumps();
    CliOptions options;
    try {
        options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "veltra-cli: " << error.what() << "\n\n" << usageText();
        return EXIT_USAGE;
    }
    if (options.help) {
        std::cout << usageText();
        return EXIT_OK;
    }

    // Standard output belongs to the command's lines.
    veltra::log::setSink([](veltra::log::Level, const std::string& line) { std::cerr << line << '\n'; });
    if (!environment("VELTRA_LOG")) veltra::log::setMinimumLevel(veltra::log::Level::warn);

    std::string password = takeSecretFromEnvironment(PASSWORD_VARIABLE).value_or("");
    if (password.empty()) password = veltra::tools::promptPassword();
    if (password.empty()) {
        std::cerr << "veltra-cli: no password (set " << PASSWORD_VARIABLE << " or type it at the prompt)\n";
        return EXIT_USAGE;
    }

    Passwords passwords;
    if (options.command == Command::passwd) {
        passwords.current = veltra::WipedString(password);
        std::string next = takeSecretFromEnvironment(NEW_PASSWORD_VARIABLE).value_or("");
        if (next.empty()) next = veltra::tools::promptPassword("New password: ");
        passwords.next = veltra::WipedString(std::move(next));
        if (passwords.next.empty()) {
            std::cerr << "veltra-cli: no new password (set " << NEW_PASSWORD_VARIABLE
                      << " or type it at the prompt)\n";
            return EXIT_USAGE;
        }
    }

    StopSignal stop;  // before any thread starts
    routeDiagnostics();
    LinePrinter out;
    try {
        CliSession session(options, stop);
        std::function<void()> unsubscribe;
        if (options.command == Command::follow) unsubscribe = printEvents(session, options, out);
        session.signIn(std::move(password), takeSecretFromEnvironment(RECOVERY_CODE_VARIABLE));
        std::string keyState;
        try {
            keyState = session.waitForKeys();
        } catch (const veltra::Error& error) {
            // follow goes on: the key's later state arrives as an event.
            if (options.command != Command::follow) throw;
            std::cerr << "veltra-cli: " << error.text() << std::endl;
        }
        if (sends(options.command) && keyState != "ready") {
            session.signOut();
            // A key that could not be stored is the disk's fault, and says so.
            session.throwIfStoreFailing();
            throw veltra::Error("the encryption key is " + keyState + "; nothing can be sent");
        }
        const int code = runCommand(session, options, out, stop, passwords);
        if (options.command != Command::follow) session.signOut();
        // What the run received or sent is not lost quietly: a store that cannot write fails the run.
        session.ensureSaved();
        if (unsubscribe) unsubscribe();
        session.core().shutdown();
        return code;
    } catch (const veltra::Error& error) {
        std::cerr << "veltra-cli: " << error.text() << std::endl;
        return EXIT_FAILED;
    } catch (const std::exception& error) {
        std::cerr << "veltra-cli: " << error.what() << std::endl;
        return EXIT_FAILED;
    }
}
