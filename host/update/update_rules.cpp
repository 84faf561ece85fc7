/*
 * Decides whether a release manifest offers a newer package, whether a URL may be fetched or carry
 * the access token, whether a signed comment names the right file, and when the next check is due.
 * parseManifest reads the members through stringMember, tests the package address with
 * updateUrlProblem and orders the versions with compareVersions. Bad input comes back as a
 * refusal, a problem text or an empty optional. UpdateSchedule keeps the last check time and a
 * stop flag between calls; its clock and random source are passed in, so its steps can be
 * reproduced.
 */
#include "host/update/update_rules.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <tuple>

#include <nlohmann/json.hpp>

#include "common/ascii.hpp"
#include "common/clock.hpp"

namespace veltra::host {
namespace {

using Json = nlohmann::json;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isIdentifierCharacter(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool isNumeric(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Empty parts are kept: "1..3" gives "1", "" and "3", and an empty text gives one empty part,
// which the version checks then refuse. The parts are views into `text` and live only as long as
// it does.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::uint64_t> versionNumber(std::string_view text) {
    // At most 18 digits keep the value below 10^18, so the sum cannot overflow 64 bits. "0"
    // passes, "01" does not.
    if (!isNumeric(text) || (text.size() > 1 && text.front() == '0') || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// Pre-release identifiers are checked with the flag set, build identifiers without it: "1.0.0-01"
// is refused, "1.0.0+01" is accepted.
bool validIdentifiers(const std::vector<std::string_view>& identifiers, bool numbersWithoutLeadingZeros) {
    for (const auto identifier : identifiers) {
        if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), isIdentifierCharacter))
            return false;
        if (numbersWithoutLeadingZeros && isNumeric(identifier) && identifier.size() > 1 &&
            identifier.front() == '0')
            return false;
    }
    return true;
}

// Numeric identifiers have no leading zeros, so the longer one is the larger.
std::strong_ordering compareIdentifiers(std::string_view left, std::string_view right) {
    const bool leftNumeric = isNumeric(left);
    const bool rightNumeric = isNumeric(right);
    if (leftNumeric && rightNumeric) {
        // "9" sorts before "10" by length alone; equal lengths compare digit by digit. Nothing is
        // converted to a number, so a long identifier cannot overflow.
        if (left.size() != right.size()) return left.size() <=> right.size();
        return left.compare(right) <=> 0;
    }
    if (leftNumeric != rightNumeric)
        return leftNumeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // This is byte order, so capitals come first: "Beta" sorts before "alpha".
    return left.compare(right) <=> 0;
}

using ascii::lowered;
using ascii::startsWithIgnoringCase;

// Equality compares the texts member by member, so it relies on originOf writing scheme and host
// in lower case and filling in the default port.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

// Scheme, lower-case host and effective port of an http(s) URL; nullopt for anything else.
std::optional<Origin> originOf(std::string_view url) {
    Origin origin;
    if (startsWithIgnoringCase(url, "https://")) {
        origin.scheme = "https";
        url.remove_prefix(8);
    } else if (startsWithIgnoringCase(url, "http://")) {
        origin.scheme = "http";
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const std::string_view authority = url.substr(0, std::min(url.find_first_of("/?#"), url.size()));
    // With user info, the host is only what follows the "@"; such addresses are refused rather
    // than split.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 address has colons of its own, so the port is looked for only after the closing
    // bracket. The brackets stay in the host, as isLoopbackHost expects.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || (!port.empty() && !isNumeric(port))) return std::nullopt;
    origin.host = lowered(host);
    // For https, "host", "host:" and "host:443" all get port 443 and so give equal origins.
    origin.port = port.empty() ? (origin.scheme == "https" ? "443" : "80") : std::string(port);
    return origin;
}

// Exact comparison: the host must come from originOf, already in lower case.
bool isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

ManifestOutcome refused(std::string text) {
    return {ManifestOutcome::Kind::Refused, {}, std::move(text)};
}

// A member that must be a string of at most `limit` bytes; `optional` members may be absent or null.
std::optional<std::string> stringMember(const Json& object, const char* name, std::size_t limit,
                                        bool optional, std::string& problem) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        // An absent optional member gives an empty string, so nullopt means failure in every case,
        // with `problem` set.
        if (optional) return std::string();
        problem = std::string("the manifest has no \"").append(name).append("\"");
        return std::nullopt;
    }
    if (!it->is_string()) {
        problem = std::string("the manifest's \"").append(name).append("\" is not a string");
        return std::nullopt;
    }
    const auto& value = it->get_ref<const std::string&>();
    if (value.size() > limit) {
        problem = std::string("the manifest's \"").append(name).append("\" is too long");
        return std::nullopt;
    }
    return value;
}

}  // namespace

// --- Versions -----------------------------------------------------------------------------------

std::optional<Version> parseVersion(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // The build part goes first because it may hold a dash: "1.2.3+a-b" would otherwise seem to
    // have the pre-release "b".
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!validIdentifiers(split(text.substr(plus + 1), '.'), false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view preRelease;
    bool hasPreRelease = false;
    // Only the first dash separates: "1.0.0-rc-1" has the pre-release "rc-1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        preRelease = text.substr(dash + 1);
        // Remembered apart from the text so that "1.0.0-" is refused for its empty identifier
        // instead of passing as a release.
        hasPreRelease = true;
        text = text.substr(0, dash);
    }
    const auto numbers = split(text, '.');
    if (numbers.size() != 3) return std::nullopt;
    Version version;
    const auto major = versionNumber(numbers[0]);
    const auto minor = versionNumber(numbers[1]);
    const auto patch = versionNumber(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    if (hasPreRelease) {
        const auto identifiers = split(preRelease, '.');
        if (!validIdentifiers(identifiers, true)) return std::nullopt;
        version.preRelease.assign(identifiers.begin(), identifiers.end());
    }
    return version;
}

std::strong_ordering compareVersions(const Version& left, const Version& right) {
    if (const auto order =
            std::tie(left.major, left.minor, left.patch) <=> std::tie(right.major, right.minor, right.patch);
        order != 0)
        return order;
    // Here at least one side is a release, so equal sizes mean both are. Otherwise the release is
    // newer: 1.0.0 comes after 1.0.0-rc.1.
    if (left.preRelease.empty() || right.preRelease.empty())
        return right.preRelease.size() == left.preRelease.size() ? std::strong_ordering::equal
               : left.preRelease.empty()                         ? std::strong_ordering::greater
                                                                 : std::strong_ordering::less;
    const std::size_t common = std::min(left.preRelease.size(), right.preRelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compareIdentifiers(left.preRelease[i], right.preRelease[i]); order != 0)
            return order;
    }
    // The shared identifiers are equal, so the longer list is newer: "alpha" comes before
    // "alpha.1".
    return left.preRelease.size() <=> right.preRelease.size();
}

// --- The release manifest -----------------------------------------------------------------------

std::optional<std::string> updateUrlProblem(std::string_view url, bool allowLoopbackHttp) {
    if (url.empty()) return "no address";
    if (url.size() > MAX_UPDATE_URL_BYTES) return "address too long";
    // Bytes of 0x80 and above fail whether char is signed or not. The backslash is excluded
    // because some URL parsers read it as a slash and would end the host elsewhere.
    if (!std::all_of(url.begin(), url.end(), [](char c) { return c > ' ' && c < 0x7f && c != '\\'; }))
        return "address with characters a URL cannot hold";
    const bool https = startsWithIgnoringCase(url, "https://");
    if (!https && !startsWithIgnoringCase(url, "http://")) return "not an https address";
    const std::string_view rest = url.substr(https ? 8 : 7);
    const std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    // originOf refuses user info too; testing it first gives the more exact message.
    if (authority.find('@') != std::string_view::npos) return "address with user information";
    const auto origin = originOf(url);
    if (!origin) return "address without a valid host";
    // Plain http can only be judged once the host is parsed, since it passes for a loopback host
    // alone, and only with the flag set.
    if (!https && !(allowLoopbackHttp && isLoopbackHost(origin->host))) return "not an https address";
    return std::nullopt;
}

bool isUpdateHost(std::string_view url, std::string_view updateEndpoint) {
    const auto request = originOf(url);
    const auto endpoint = originOf(updateEndpoint);
    // An address that does not parse matches nothing, so the answer is false even when both fail.
    return request && endpoint && *request == *endpoint;
}

ManifestOutcome parseManifest(std::string_view jsonText, std::string_view runningVersion,
                              ManifestPolicy policy) {
    const auto running = parseVersion(runningVersion);
    if (!running) return refused("the running version is not a version");
    // Checked before parsing, so an oversized text never reaches the JSON parser.
    if (jsonText.size() > MAX_MANIFEST_BYTES) return refused("the manifest is too large");
    // The last argument turns exceptions off; a syntax error then gives a discarded value, tested
    // next.
    const Json manifest = Json::parse(jsonText, nullptr, false);
    if (manifest.is_discarded()) return refused("the manifest is not valid JSON");
    if (!manifest.is_object()) return refused("the manifest is not a JSON object");

    std::string problem;
    const auto version = stringMember(manifest, "version", MAX_VERSION_TEXT_BYTES, false, problem);
    if (!version) return refused(problem);
    const auto notes = stringMember(manifest, "notes", MAX_UPDATE_NOTES_BYTES, true, problem);
    if (!notes) return refused(problem);
    const auto pubDate = stringMember(manifest, "pub_date", MAX_PUB_DATE_BYTES, true, problem);
    if (!pubDate) return refused(problem);
    const auto offered = parseVersion(*version);
    if (!offered) return refused("the manifest's version \"" + *version + "\" is not a version");

    const auto platforms = manifest.find("platforms");
    if (platforms == manifest.end()) return refused("the manifest has no \"platforms\"");
    if (!platforms->is_object()) return refused("the manifest's \"platforms\" is not an object");
    const auto package = platforms->find(std::string(policy.target));
    if (package == platforms->end())
        return refused(std::string("the manifest has no package for ").append(policy.target));
    if (!package->is_object())
        return refused(
            std::string("the manifest's package for ").append(policy.target).append(" is not an object"));
    const auto url = stringMember(*package, "url", MAX_UPDATE_URL_BYTES, false, problem);
    if (!url) return refused(problem);
    if (const auto urlProblem = updateUrlProblem(*url, policy.allowLoopbackHttp))
        return refused("the package address is refused: " + *urlProblem);
    const auto signature = stringMember(*package, "signature", MAX_UPDATE_SIGNATURE_BYTES, false, problem);
    if (!signature) return refused(problem);
    // stringMember accepts an empty string, so this needs its own test. The url does not:
    // updateUrlProblem refuses an empty address.
    if (signature->empty()) return refused("the manifest's \"signature\" is empty");

    // Compared last, so a manifest with a broken package entry is Refused even when its version is
    // old. Equal versions are no update, and build parts do not count: "1.2.3+5" offered to a
    // running "1.2.3" gives NoUpdate.
    if (compareVersions(*offered, *running) != std::strong_ordering::greater) {
        std::string why = "version ";
        why.append(*version).append(" is not newer than the running ").append(runningVersion);
        return {ManifestOutcome::Kind::NoUpdate, {}, std::move(why)};
    }
    return {ManifestOutcome::Kind::Offer, {*version, *notes, *pubDate, *url, *signature}, {}};
}

std::optional<std::string> trustedCommentProblem(std::string_view trustedComment, std::string_view fileName) {
    constexpr std::string_view FILE_FIELD = "file:";
    // Stays unset until a "file:" field is seen, which keeps a missing field apart from one with
    // an empty name.
    std::optional<std::string_view> named;
    std::size_t from = 0;
    // In "timestamp:1", tab, "file:a", the first field ends at 11 and the second runs from 12 to
    // the end at 18; `from` then becomes 19 and the loop stops. With "<=", an empty field after a
    // last tab is still visited.
    while (from <= trustedComment.size()) {
        const std::size_t tab = std::min(trustedComment.find('\t', from), trustedComment.size());
        const std::string_view field = trustedComment.substr(from, tab - from);
        if (field.starts_with(FILE_FIELD)) {
            if (named) return std::string("the signature names more than one file");
            named = field.substr(FILE_FIELD.size());
        }
        from = tab + 1;
    }
    if (!named) return std::string("the signature names no file");
    if (*named != fileName) return "the signature is for another file than " + std::string(fileName);
    return std::nullopt;
}

// --- The check schedule -------------------------------------------------------------------------

UpdateSchedule::UpdateSchedule(Clock now, RandomBelow random, std::int64_t lastCheckMs)
    : now_(std::move(now)),
      random_(std::move(random)),
      lastCheckMs_(std::max<std::int64_t>(lastCheckMs, 0)) {}

std::int64_t UpdateSchedule::drawInterval() {
    std::int64_t extra = random_(UPDATE_CHECK_INTERVAL_MS);
    // A number outside the range counts as no extra, so the result stays at 8 hours or more and
    // below 16 whatever the random source returns.
    if (extra < 0 || extra >= UPDATE_CHECK_INTERVAL_MS) extra = 0;
    return UPDATE_CHECK_INTERVAL_MS + extra;
}

// A last check in the future (a clock set back, a corrupt stored value) counts as none: waiting
// for it would stop updates for as long as it lies ahead.
std::int64_t UpdateSchedule::elapsed() const {
    const std::int64_t now = now_();
    // For a last check in the future this is the whole time since the epoch, far above any drawn
    // interval, so a check is due at once. The same holds for 0, never checked.
    return lastCheckMs_ <= now ? now - lastCheckMs_ : now;
}

UpdateSchedule::Step UpdateSchedule::dueTest() {
    if (stopped_) return {};
    const std::int64_t since = elapsed();
    if (since >= drawInterval()) return {Step::Kind::CheckNow, 0};
    // This is a second, independent draw, which may be shorter than the time already passed. With
    // 10 hours elapsed, a first draw of 12 means not due; a second draw of 9 would give -1 hour,
    // raised to 0, and the caller simply tests again.
    return {Step::Kind::Wait, std::max<std::int64_t>(drawInterval() - since, 0)};
}

UpdateSchedule::Step UpdateSchedule::checkFinished(bool succeeded) {
    // Comes before the stop test, so a success that ends after stop() is still recorded.
    recordCheck(succeeded);
    if (stopped_) return {};
    // A failure leaves the last check time alone, so dueTest could answer CheckNow again at once;
    // a full drawn interval keeps failed checks apart.
    if (!succeeded) return {Step::Kind::Wait, drawInterval()};
    return dueTest();
}

bool UpdateSchedule::focusGained() {
    // Uses the bare 8 hours and changes no state, so it stays true on each focus until a success
    // is recorded.
    return !stopped_ && elapsed() >= UPDATE_CHECK_INTERVAL_MS;
}

void UpdateSchedule::recordCheck(bool succeeded) {
    if (succeeded) lastCheckMs_ = now_();
}

UpdateSchedule::RandomBelow systemRandomBelow() {
    // std::function needs a copyable callable and a mutex cannot be copied, so the state sits
    // behind a shared pointer. Copies of the returned function then share one generator and its
    // lock.
    auto state = std::make_shared<std::pair<std::mutex, std::mt19937_64>>();
    state->second.seed(std::random_device{}());
    return [state](std::int64_t bound) -> std::int64_t {
        if (bound <= 0) return 0;
        const std::scoped_lock lock(state->first);
        // The distribution includes both ends, hence bound - 1; the test for bound <= 0 above
        // keeps its range valid.
        return std::uniform_int_distribution<std::int64_t>(0, bound - 1)(state->second);
    };
}

}  // namespace veltra::host
