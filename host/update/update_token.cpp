// Reading and checking the access token of the update server. No text made here contains it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/update/update_rules.hpp"

namespace veltra::host {
namespace {

// The token and one line break; anything longer is not a token file.
constexpr std::size_t MAX_TOKEN_FILE_BYTES = 64;
// With a two-byte line break a valid file is 42 bytes at most, well inside the size limit above.
constexpr std::size_t TOKEN_LENGTH = 40;

}  // namespace

// Uppercase digits are refused as well. As nothing but these characters passes, a token cannot
// bring a line break into the HTTP header built from it.
bool isWellFormedUpdateToken(std::string_view text) {
    return text.size() == TOKEN_LENGTH && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Text is checked before a token is built, so code that gets its token here need not check the
// form again.
std::optional<UpdateToken> UpdateToken::fromText(std::string_view text) {
    if (!isWellFormedUpdateToken(text)) return std::nullopt;
    return UpdateToken(std::string(text));
}

// The result holds the token itself, 46 characters with its prefix, so it must stay out of logs
// and error texts.
std::string UpdateToken::authorizationValue() const {
    std::string value = "token ";
    value.append(value_);
    return value;
}

UpdateTokenOutcome readUpdateToken(const char* variableValue, const std::filesystem::path& configFolder) {
    UpdateTokenOutcome outcome;
    // A variable that is set wins, even when malformed: the file is not tried as a fallback, and
    // the problem names the variable. An empty variable counts as unset.
    if (variableValue != nullptr && *variableValue != '\0') {
        outcome.token = UpdateToken::fromText(variableValue);
        if (!outcome.token)
            outcome.problem.append(UPDATE_TOKEN_VARIABLE).append(" is not 40 lowercase hexadecimal digits");
        return outcome;
    }
    const std::filesystem::path path = configFolder / UPDATE_TOKEN_FILE_NAME;
    const std::string shown = path.string();
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO with no writer; the file type
    // is checked further down.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        // Only a missing file, or a missing folder on its way, sets absent, which switches updates
        // off quietly. Other errors, such as denied permission, are reported as a problem with a
        // token that was meant to be there.
        if (errno == ENOENT || errno == ENOTDIR) {
            outcome.absent = true;
            outcome.problem.append("no update access token: neither ")
                .append(UPDATE_TOKEN_VARIABLE)
                .append(" nor ")
                .append(shown);
        } else {
            outcome.problem = "cannot open " + shown + ": " + std::strerror(errno);
        }
        return outcome;
    }
    // Closes the descriptor on each return below.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(descriptor), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    struct stat status {};
    // Inspects the open descriptor, not the path, so type and mode belong to the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(descriptor, &status) != 0) {
        outcome.problem = "cannot inspect " + shown + ": " + std::strerror(errno);
        return outcome;
    }
    if (!S_ISREG(status.st_mode)) {
        outcome.problem = shown + " is not a regular file";
        return outcome;
    }
    // Any group or other bit is enough to refuse: 0600 and 0400 pass, 0640 does not.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        std::array<char, 8> mode{};
        std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(status.st_mode & 07777));
        outcome.problem = shown + " may be read or changed by other users (mode " + mode.data() +
                          "); it must have mode 0600";
        return outcome;
    }
    // The one byte beyond the limit is how an oversized file is noticed: 65 bytes read means too
    // large, with no need to read the rest.
    std::array<char, MAX_TOKEN_FILE_BYTES + 1> buffer{};
    std::size_t length = 0;
    // A read may return less than asked for or be interrupted by a signal, so it repeats until end
    // of file or a full buffer.
    while (length < buffer.size()) {
        const auto got = ::read(descriptor, buffer.data() + length, buffer.size() - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            outcome.problem = "cannot read " + shown + ": " + std::strerror(errno);
            return outcome;
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    if (length > MAX_TOKEN_FILE_BYTES) {
        outcome.problem = shown + " is too large for an access token";
        return outcome;
    }
    std::string_view text(buffer.data(), length);
    // The two-character ending is tried first, since removing just the newline would leave a
    // carriage return and fail the token. One line break is allowed; a second one makes the text
    // malformed.
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    outcome.token = UpdateToken::fromText(text);
    // text points into this buffer, so it is blanked only after the token has been copied out, and
    // text is of no use afterwards.
    std::fill(buffer.begin(), buffer.end(), '\0');
    if (!outcome.token) outcome.problem = shown + " does not hold 40 lowercase hexadecimal digits";
    return outcome;
}

UpdateTokenOutcome readUpdateToken(const std::filesystem::path& configFolder) {
    // getenv needs a terminated string, hence the temporary. It gives null for an unset variable,
    // which the other overload takes as a cue to try the file.
    return readUpdateToken(std::getenv(std::string(UPDATE_TOKEN_VARIABLE).c_str()), configFolder);
}

}  // namespace veltra::host
