#pragma once
// What the updater accepts and when it looks: the release manifest, version order, the access
// token of the update server, and the check schedule. Pure (the token file is the only I/O);
// the host drives the schedule with GLib timers, the page through commands.
//
// The access token is a secret: no text made here (errors included) ever contains it, and it
// goes only to the update host itself, never to a package host or a redirect elsewhere.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::host {

// The package this build installs.
inline constexpr std::string_view UPDATE_TARGET = "linux-x86_64";
inline constexpr std::string_view UPDATE_TOKEN_VARIABLE = "VELTRA_UPDATE_TOKEN";
inline constexpr std::string_view UPDATE_TOKEN_FILE_NAME = "update-token";

// A manifest is a few hundred bytes; the caps only keep a hostile server from making us hold
// or show megabytes.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_UPDATE_NOTES_BYTES = 16 * 1024;
inline constexpr std::size_t MAX_UPDATE_URL_BYTES = 2048;
inline constexpr std::size_t MAX_UPDATE_SIGNATURE_BYTES = 4096;
inline constexpr std::size_t MAX_VERSION_TEXT_BYTES = 64;
inline constexpr std::size_t MAX_PUB_DATE_BYTES = 64;

// The shortest wait between two checks; every scheduled wait adds a random extra below it.
inline constexpr std::int64_t UPDATE_CHECK_INTERVAL_MS = 8LL * 60 * 60 * 1000;

// --- Versions -----------------------------------------------------------------------------------

// "MAJOR.MINOR.PATCH", optionally after "v", optionally followed by "-pre.release" and
// "+build" (ignored). Numbers without leading zeros.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> preRelease;  // empty for a release
};

std::optional<Version> parseVersion(std::string_view text);

// Semantic-version precedence: a pre-release is older than its release, numeric identifiers
// compare as numbers and are older than alphanumeric ones.
std::strong_ordering compareVersions(const Version& left, const Version& right);

// --- The release manifest -----------------------------------------------------------------------

struct UpdateOffer {
    std::string version;
    std::string notes;    // "" when the manifest has none
    std::string pubDate;  // "" when the manifest has none
    std::string url;      // the package
    std::string signature;
};

struct ManifestOutcome {
    enum class Kind { Offer, NoUpdate, Refused };
    Kind kind = Kind::Refused;
    UpdateOffer offer;  // with Offer
    std::string text;   // with NoUpdate (why not) and Refused (what is wrong)
};

struct ManifestPolicy {
    std::string_view target = UPDATE_TARGET;
    // Plain http to the loopback address: test servers only.
    bool allowLoopbackHttp = false;
};

ManifestOutcome parseManifest(std::string_view jsonText, std::string_view runningVersion,
                              ManifestPolicy policy = {});

// Why a package's signed trusted comment does not vouch for `fileName`; nullopt when it does.
// The comment is minisign's tab-separated "key:value" fields; exactly one "file:" field must
// name the file exactly: otherwise an old signed package could be offered under a new version.
std::optional<std::string> trustedCommentProblem(std::string_view trustedComment, std::string_view fileName);

// Why the manifest or a package may not be fetched from this URL; nullopt when it may: an
// absolute https URL with a host and without user info, printable ASCII, at most
// MAX_UPDATE_URL_BYTES.
std::optional<std::string> updateUrlProblem(std::string_view url, bool allowLoopbackHttp = false);

// Whether a request to `url` may carry the access token: only when it goes to the update
// endpoint's own origin (scheme, host and port), so neither a package host nor a redirect
// elsewhere ever sees it.
bool isUpdateHost(std::string_view url, std::string_view updateEndpoint);

// --- The access token ---------------------------------------------------------------------------

// 40 lowercase hexadecimal digits. Deliberately not printable: no stream operator, and the
// value leaves only as the header.
class UpdateToken {
public:
    static std::optional<UpdateToken> fromText(std::string_view text);
    // The "Authorization" header's value: "token " followed by the token.
    std::string authorizationValue() const;

private:
    explicit UpdateToken(std::string value) : value_(std::move(value)) {}
    std::string value_;
};

bool isWellFormedUpdateToken(std::string_view text);

struct UpdateTokenOutcome {
    std::optional<UpdateToken> token;
    bool absent = false;  // neither the variable nor the file: updates are simply off
    std::string problem;  // without a token: why (never the token's text)
};

// The variable's value first (unset or empty: not given), else the file `update-token` in
// `configFolder`, which must be a regular file without any group or other permission, at most
// a few bytes, the token optionally followed by one line break.
UpdateTokenOutcome readUpdateToken(const char* variableValue, const std::filesystem::path& configFolder);
// The same with the process environment's VELTRA_UPDATE_TOKEN.
UpdateTokenOutcome readUpdateToken(const std::filesystem::path& configFolder);

// --- The check schedule -------------------------------------------------------------------------

// Background checking as a state machine. The caller runs what a Step says: a check (then
// calls checkFinished) or a timer (then calls dueTest). Times are milliseconds since the epoch,
// as the page stores the last check time.
class UpdateSchedule {
public:
    using Clock = std::function<std::int64_t()>;
    // A whole number in [0, bound).
    using RandomBelow = std::function<std::int64_t(std::int64_t bound)>;

    struct Step {
        enum class Kind { CheckNow, Wait, Stopped };
        Kind kind = Kind::Stopped;
        std::int64_t waitMs = 0;  // with Wait
        bool operator==(const Step&) const = default;
    };

    // `lastCheckMs` 0 means never checked.
    UpdateSchedule(Clock now, RandomBelow random, std::int64_t lastCheckMs);

    // Start, and every time a wait has run out.
    Step dueTest();
    // The scheduled check is over; a success becomes the last check time.
    Step checkFinished(bool succeeded);
    // The main window gained focus: whether to check now (8 hours since the last check, no
    // random part). The caller reports the result with recordCheck.
    bool focusGained();
    // A check outside the schedule (focus, manual) is over.
    void recordCheck(bool succeeded);
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }
    std::int64_t lastCheckMs() const { return lastCheckMs_; }

    // 8 hours plus a fresh random extra below 8 hours.
    std::int64_t drawInterval();

private:
    std::int64_t elapsed() const;

    Clock now_;
    RandomBelow random_;
    std::int64_t lastCheckMs_;
    bool stopped_ = false;
};

// A uniform source seeded by the system (the clock is veltra::nowMs).
UpdateSchedule::RandomBelow systemRandomBelow();

}  // namespace veltra::host
