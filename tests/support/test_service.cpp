/*
 * Drives an external harness program that starts, changes and stops XMPP server instances for
 * tests, and turns the service.env file in an instance's folder into a TestService value. A
 * private instance passes its folder to the harness and, except after a stop, rereads that file,
 * so what callers see comes from the file and not from the arguments they gave. Shared instances
 * are only looked up and read here. Failures of the harness, the file or its values are thrown as
 * TestServiceError.
 */
#include "tests/support/test_service.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "common/error.hpp"

#ifndef VELTRA_TEST_SERVICES_DIR
#error "VELTRA_TEST_SERVICES_DIR must be defined by the build"
#endif
#ifndef VELTRA_SOURCE_DIR
#error "VELTRA_SOURCE_DIR must be defined by the build"
#endif

extern char** environ;

namespace veltra::test {
namespace {

Error serviceError(const std::string& text) {
    return Error("TestServiceError", text);
}

// A variable that is set but empty counts as unset, so the fallback applies to it too.
std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

std::uint16_t parsePort(const std::string& key, const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "5281x" parses as 5281 but stops before the x, so the
    // end check rejects it. "70000" fits an unsigned and fails only on the range.
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) {
        throw serviceError(key + " is not a port: \"" + text + "\"");
    }
    return static_cast<std::uint16_t>(value);
}

std::vector<Account> parseAccounts(const std::string& text) {
    std::vector<Account> accounts;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // The split is at the first colon, so a password may hold colons itself: "erin:a:b" gives
        // user "erin" and password "a:b". A missing colon or an empty user is refused, while an
        // empty text gives an empty list.
        const auto colon = word.find(':');
        if (colon == std::string::npos || colon == 0)
            throw serviceError("bad account entry \"" + word + "\"");
        accounts.push_back({word.substr(0, colon), word.substr(colon + 1)});
    }
    return accounts;
}

Variant parseVariant(const std::string& text) {
    if (text == "sasl2") return Variant::sasl2;
    if (text == "legacy") return Variant::legacy;
    throw serviceError("unknown variant \"" + text + "\"");
}

// Runs the harness with the given arguments (no shell in between) and returns
// its output; a failure carries the output, which names the cause.
std::string runHarness(const std::vector<std::string>& arguments) {
    const std::string program = harnessPath().string();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of words, which must therefore be complete by now and
    // stay unchanged until the spawn. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    // Close-on-exec keeps the two original ends out of the harness; the copies that dup2 puts on 1
    // and 2 do not carry the flag and stay open there.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw serviceError(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input, a harness that tries to read gets end of file instead of
    // waiting on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    pid_t child = 0;
    const int spawnError = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end, because read reports end of file only once no
    // write end is left open; otherwise the loop below would never finish.
    close(pipeEnds[1]);
    // posix_spawn returns its error number instead of setting errno, so that value goes to
    // strerror.
    if (spawnError != 0) {
        close(pipeEnds[0]);
        throw serviceError("cannot run " + program + ": " + std::strerror(spawnError));
    }

    std::string output;
    char buffer[4096];
    // The output is drained before waitpid: a child that fills the pipe blocks until someone
    // reads, so waiting first could hang both sides. An interrupted read is tried again; another
    // error ends the loop with what has arrived.
    for (;;) {
        const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as a failure too, since WIFEXITED is false then.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command = "harness";
        for (const auto& argument : arguments) command += " " + argument;
        throw serviceError(command + " failed:\n" + output);
    }
    return output;
}

std::filesystem::path makeTemporaryDirectory() {
    const auto base = std::filesystem::temp_directory_path() / "veltra-prosody-XXXXXX";
    std::string pattern = base.string();
    // mkdtemp writes the real name over the six X characters in place, so pattern must be a
    // modifiable string and holds the created folder afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw serviceError("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    }
    return pattern;
}

}  // namespace

std::string_view variantName(Variant variant) {
    return variant == Variant::sasl2 ? "sasl2" : "legacy";
}

std::filesystem::path servicesDirectory() {
    return environmentOr("VELTRA_TEST_SERVICES_DIR", VELTRA_TEST_SERVICES_DIR);
}

std::filesystem::path harnessPath() {
    // This override names the program itself, not a folder, and wins over both forms of
    // VELTRA_SOURCE_DIR.
    const char* explicitPath = std::getenv("VELTRA_HARNESS");
    if (explicitPath != nullptr && *explicitPath != '\0') return explicitPath;
    return std::filesystem::path(environmentOr("VELTRA_SOURCE_DIR", VELTRA_SOURCE_DIR)) / "tests" /
           "fixtures" / "prosody" / "harness";
}

TestService TestService::fromEnvFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw serviceError("cannot read " + file.string());
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        // The empty test has to come first, as front() needs at least one character.
        if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
        // Only the first equals sign separates, so a value may contain more of them. Nothing is
        // trimmed, and a repeated key keeps its last value.
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A key with an empty value is treated as missing. The returned reference points into values,
    // which no longer changes from here on.
    auto required = [&](const std::string& key) -> const std::string& {
        const auto found = values.find(key);
        if (found == values.end() || found->second.empty()) {
            throw serviceError(file.string() + " lacks " + key);
        }
        return found->second;
    };
    auto optional = [&](const std::string& key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    };

    TestService service;
    service.wsUrl = required("VELTRA_TEST_WS_URL");
    service.domain = required("VELTRA_TEST_DOMAIN");
    service.uploadUrl = required("VELTRA_TEST_UPLOAD_URL");
    service.uploadJid = optional("VELTRA_TEST_UPLOAD_JID");
    service.uploadHttpUrl = optional("VELTRA_TEST_UPLOAD_HTTP_URL");
    service.caFile = required("VELTRA_TEST_CA_FILE");
    service.httpsPort = parsePort("VELTRA_TEST_HTTPS_PORT", required("VELTRA_TEST_HTTPS_PORT"));
    // Without this key the port stays 0, which parsePort would refuse as a value in the file.
    if (const auto c2s = optional("VELTRA_TEST_C2S_PORT"); !c2s.empty()) {
        service.c2sPort = parsePort("VELTRA_TEST_C2S_PORT", c2s);
    }
    service.pid = std::atoi(required("VELTRA_TEST_PID").c_str());
    service.configFile = required("VELTRA_TEST_CONFIG");
    service.logFile = optional("VELTRA_TEST_LOG");
    service.variant = parseVariant(required("VELTRA_TEST_VARIANT"));
    service.accounts = parseAccounts(optional("VELTRA_TEST_ACCOUNTS"));
    return service;
}

TestService TestService::shared(Variant variant) {
    const auto file = servicesDirectory() / std::string(variantName(variant)) / "service.env";
    // fromEnvFile would fail on a missing file as well; checking here allows a message that says
    // how to get the service started.
    if (!std::filesystem::exists(file)) {
        throw serviceError("no shared test service at " + file.string() +
                           " — run the test through ctest, whose fixture \"prosody\" starts it");
    }
    return fromEnvFile(file);
}

std::unique_ptr<PrivateService> TestService::startPrivate(Variant variant,
                                                          const std::vector<Account>& accounts) {
    return std::make_unique<PrivateService>(variant, accounts);
}

// The reference points into this object's accounts, so it must not outlive the object or a reload
// that replaces it.
const Account& TestService::account(std::string_view user) const {
    for (const auto& account : accounts) {
        if (account.user == user) return account;
    }
    throw serviceError("the test service has no account \"" + std::string(user) + "\"");
}

std::string TestService::wsUrlViaPort(std::uint16_t port) const {
    return "wss://" + domain + ":" + std::to_string(port) + "/xmpp-websocket";
}

PrivateService::PrivateService(Variant variant, const std::vector<Account>& accounts)
    : directory_(makeTemporaryDirectory()) {
    std::vector<std::string> arguments{"start",       directory_.string(),
                                       "--variant",   std::string(variantName(variant)),
                                       "--watch-pid", std::to_string(getpid())};
    if (!accounts.empty()) {
        std::string list;
        for (const auto& account : accounts) {
            // The accounts travel as one text, "user:password" joined by spaces, so a space in
            // either part or a colon in the user would be split in the wrong place. A colon in the
            // password does no harm.
            if (account.user.empty() || account.password.empty() ||
                account.user.find_first_of(": ") != std::string::npos ||
                account.password.find(' ') != std::string::npos) {
                std::filesystem::remove_all(directory_);
                throw serviceError("account \"" + account.user + "\" cannot be registered by the harness");
            }
            list += (list.empty() ? "" : " ") + account.user + ":" + account.password;
        }
        arguments.insert(arguments.end(), {"--accounts", list});
    }
    // A constructor that throws gets no destructor call, so the clean-up is repeated here. Stop is
    // tried even if start failed, because the failure may also come from reload, after the server
    // is up. The inner catch keeps the first error as the one rethrown.
    try {
        runHarness(arguments);
        reload();
    } catch (...) {
        std::error_code ignored;
        try {
            runHarness({"stop", directory_.string()});
        } catch (...) {
        }
        std::filesystem::remove_all(directory_, ignored);
        throw;
    }
}

PrivateService::~PrivateService() {
    // An exception that leaves a destructor ends the process, so a failing harness is swallowed
    // here, and the folder is removed through the overload that reports errors by code.
    try {
        runHarness({"stop", directory_.string()});
    } catch (...) {
        // The watchdog stops the server when this process ends, whatever happens here.
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void PrivateService::restart() {
    runHarness({"restart", directory_.string()});
    reload();
}

void PrivateService::stop() {
    // There is no reload here, so service() goes on showing the values read before the stop, the
    // old pid included.
    runHarness({"stop", directory_.string()});
}

void PrivateService::start() {
    // Variant and accounts are not passed again; the folder is all that identifies the instance.
    runHarness({"start", directory_.string(), "--watch-pid", std::to_string(getpid())});
    reload();
}

void PrivateService::registerAccount(const std::string& user, const std::string& password) {
    runHarness({"register", directory_.string(), user, password});
    reload();
}

void PrivateService::changePassword(const std::string& user, const std::string& password) {
    runHarness({"passwd", directory_.string(), user, password});
    reload();
}

void PrivateService::reload() {
    // The file is read in full before the assignment, so a failed read leaves the earlier values
    // in place. A successful one invalidates references obtained from service().account().
    service_ = TestService::fromEnvFile(directory_ / "service.env");
}

}  // namespace veltra::test
