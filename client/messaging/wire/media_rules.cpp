/*
 * Decides which URLs, media types and network addresses are acceptable, using only the arguments
 * and fixed tables. mediaUrlProblem judges the text of a URL, while isPublicAddress judges the raw
 * bytes of an address, so a host name that passes the first says nothing about the second.
 * validateMediaType rebuilds a type from checked pieces and asks isActiveMediaType about the bare
 * type/subtype. The remaining functions produce file extensions and readable sizes.
 */
#include "client/messaging/wire/media_rules.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "client/messaging/wire/media_elements.hpp"
#include "common/ascii.hpp"

namespace veltra::messaging {

namespace {

using ascii::lowered;
using ascii::startsWithIgnoringCase;

// RFC 3986 unreserved, reserved and '%': everything a well-formed URL is made of.
bool isUrlCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // Bytes outside ASCII, control characters and NUL are not in this list, so they are refused.
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool isLoopbackHost(std::string_view hostAndPort) {
    std::string_view host = hostAndPort;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        // After the bracket only a port may follow, so "[::1]:8080" matches and "[::1]x" does not.
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        return host.substr(0, close + 1) == "[::1]";
    }
    if (const auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    const std::string name = lowered(host);
    return name == "127.0.0.1" || name == "localhost";
}

// RFC 7230 tchar.
bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    // std::all_of is true for an empty range, hence the separate test for empty text.
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A quoted string without control characters; escapes kept as written.
bool isQuotedString(std::string_view text) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == '\\') {
            if (i + 2 >= text.size()) return false;  // the closing quote cannot be escaped
            ++i;
        } else if (c == '"') {
            return false;
        }
    }
    return true;
}

// The parameters after the essence, normalised to ";name=value" each; nullopt when one is
// not valid. Quoted values are not split on ';'.
std::optional<std::string> normalisedParameters(std::string_view text) {
    // Stays empty for a type without parameters, which is valid and differs from nullopt.
    std::string result;
    while (!text.empty()) {
        // Every round must begin at a separator, so leftovers after a quoted value, as in
        // `;a="x"y`, refuse the whole list.
        if (text.front() != ';') return std::nullopt;
        text.remove_prefix(1);
        // The search may run past a later ";", but then the name contains that ";" and fails
        // isToken: ";a;b=1" is refused, not read as two parameters.
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = trimmed(text.substr(0, equals));
        text.remove_prefix(equals + 1);
        std::size_t end = 0;
        if (!text.empty() && text.front() == '"') {
            end = 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            // Steps over the closing quote. An unclosed quote or a final backslash can carry `end`
            // beyond the text; the bound keeps the substr and remove_prefix below in range, and
            // isQuotedString then refuses the value.
            end = std::min(end + 1, text.size());
        } else {
            // find gives npos, the largest size_t, when no separator is left, so the minimum is
            // the rest of the text.
            end = std::min(text.find(';'), text.size());
        }
        const std::string_view value = trimmed(text.substr(0, end));
        text.remove_prefix(end);
        text = trimmed(text);
        if (!isToken(name) || !(isToken(value) || isQuotedString(value))) return std::nullopt;
        // Only the name is lower-cased, since a value may be case-sensitive: "; Charset=UTF-8"
        // becomes ";charset=UTF-8".
        result.append(";").append(lowered(name)).append("=").append(value);
    }
    return result;
}

// Keys must be lower case, because extensionForMediaType compares them with a lowered type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> EXTENSIONS{{
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/gif", ".gif"},
    {"image/webp", ".webp"},
    {"image/svg+xml", ".svg"},
    {"audio/webm", ".webm"},
    {"audio/mpeg", ".mp3"},
    {"audio/ogg", ".ogg"},
    {"audio/mp4", ".m4a"},
    {"video/mp4", ".mp4"},
    {"video/webm", ".webm"},
    {"application/pdf", ".pdf"},
    {"text/plain", ".txt"},
}};

}  // namespace

std::optional<std::string> mediaUrlProblem(std::string_view url, UrlPolicy policy) {
    if (url.empty()) return "no address";
    if (url.size() > MAX_MEDIA_URL_BYTES) return "address too long";
    // Checked before the URL is taken apart, so the steps below work on URL characters alone.
    if (!std::all_of(url.begin(), url.end(), isUrlCharacter))
        return "address with characters a URL cannot hold";
    std::string_view rest;
    bool plainHttp = false;
    if (startsWithIgnoringCase(url, "https://")) {
        rest = url.substr(8);
    } else if (startsWithIgnoringCase(url, "http://")) {
        rest = url.substr(7);
        plainHttp = true;
    } else {
        return "not an https address";
    }
    const std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (authority.find('@') != std::string_view::npos) return "address with user information";
    if (authority.empty() || authority.starts_with(':')) return "address without a host";
    // Plain http needs both the policy flag and a loopback host; otherwise it gets the same answer
    // as an unsupported scheme.
    if (plainHttp && !(policy.allowLoopbackHttp && isLoopbackHost(authority))) return "not an https address";
    return std::nullopt;
}

MediaType validateMediaType(std::optional<std::string_view> given) {
    const MediaType fallback{std::string(FALLBACK_MEDIA_TYPE), false};
    // The limit applies to the text as given, before surrounding blanks are trimmed.
    if (!given || given->empty() || given->size() > MAX_MEDIA_MIME_BYTES) return fallback;
    const std::string_view text = trimmed(*given);
    const auto parameters = std::min(text.find(';'), text.size());
    const std::string_view essence = trimmed(text.substr(0, parameters));
    const auto slash = essence.find('/');
    // A second slash needs no test of its own, because "/" is not a token character and fails the
    // subtype.
    if (slash == std::string_view::npos || !isToken(essence.substr(0, slash)) ||
        !isToken(essence.substr(slash + 1))) {
        return fallback;
    }
    const auto normalised = normalisedParameters(text.substr(parameters));
    if (!normalised) return fallback;
    MediaType type;
    // The value is put together from the checked parts: `Text/HTML ; Charset="UTF-8"` becomes
    // `text/html;charset="UTF-8"`, with active set from "text/html" alone.
    type.value = lowered(essence) + *normalised;
    type.active = isActiveMediaType(lowered(essence));
    return type;
}

// Expects parameters to be cut off already: "text/html;charset=utf-8" would match none of the
// tests. Case does not matter.
bool isActiveMediaType(std::string_view typeAndSubtype) {
    const std::string type = lowered(typeAndSubtype);
    const auto slash = type.find('/');
    const std::string_view subtype =
        slash == std::string::npos ? std::string_view() : std::string_view(type).substr(slash + 1);
    // Matching the subtype's ending catches XML-based types that no table lists, such as
    // "image/svg+xml".
    if (subtype == "xml" || subtype.ends_with("+xml") || subtype.ends_with("-xml")) return true;
    // Searches the whole type, so variants such as "application/x-javascript" are caught too.
    if (type.find("javascript") != std::string::npos || type.find("ecmascript") != std::string::npos ||
        type.find("jscript") != std::string::npos) {
        return true;
    }
    constexpr std::array<std::string_view, 6> ACTIVE{"text/html",        "text/css",
                                                     "application/wasm", "application/x-shockwave-flash",
                                                     "text/xsl",         "text/vnd.wap.wml"};
    return std::find(ACTIVE.begin(), ACTIVE.end(), type) != ACTIVE.end() || subtype == "html";
}

std::string extensionForMediaType(std::string_view mime) {
    // Reduces "Image/JPEG; q=1" to "image/jpeg", which the table turns into ".jpg"; an unlisted
    // "application/zip" falls through to ".zip".
    const std::string essence = lowered(trimmed(mime.substr(0, std::min(mime.find(';'), mime.size()))));
    for (const auto& [type, extension] : EXTENSIONS) {
        if (type == essence) return std::string(extension);
    }
    const auto slash = essence.find('/');
    if (slash == std::string::npos) return {};
    return std::string(".").append(essence.substr(slash + 1));
}

std::string describeSize(std::uint64_t bytes) {
    constexpr std::uint64_t KIB = 1024;
    // Exact multiples are handled first so that they print without a decimal: 4194304 gives "4
    // MiB", 4718592 gives "4.5 MiB".
    if (bytes >= KIB * KIB && bytes % (KIB * KIB) == 0) return std::to_string(bytes / (KIB * KIB)) + " MiB";
    if (bytes >= KIB * KIB) {
        // One decimal: 4.5 MiB.
        const std::uint64_t tenths = bytes * 10 / (KIB * KIB);
        // Integer division cuts rather than rounds, so one byte over 4 MiB reads "4.0 MiB".
        return std::to_string(tenths / 10) + std::string(".").append(std::to_string(tenths % 10)) + " MiB";
    }
    if (bytes >= KIB) return std::to_string(bytes / KIB) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

// Reads the first three bytes without checking the length; isPublicAddress passes it exactly four.
bool isPublicIpv4(std::span<const unsigned char> a) {
    const unsigned first = a[0];
    const unsigned second = a[1];
    if (first == 0 || first == 10 || first == 127 || first >= 224) return false;  // 224/4 and 240/4 too
    if (first == 100 && (second & 0xc0) == 64) return false;
    if (first == 169 && second == 254) return false;
    // Matches second bytes 16 to 31 through their shared upper four bits.
    if (first == 172 && (second & 0xf0) == 16) return false;
    if (first == 192 && second == 168) return false;
    if (first == 192 && second == 0 && a[2] == 0) return false;
    if (first == 198 && (second & 0xfe) == 18) return false;  // benchmarking
    return true;
}

}  // namespace

bool isPublicAddress(std::span<const unsigned char> address) {
    if (address.size() == 4) return isPublicIpv4(address);
    if (address.size() != 16) return false;
    // Tests the half-open byte range from `from` up to but not including `to`.
    const auto zeros = [&](std::size_t from, std::size_t to) {
        return std::all_of(address.begin() + static_cast<std::ptrdiff_t>(from),
                           address.begin() + static_cast<std::ptrdiff_t>(to),
                           [](unsigned char b) { return b == 0; });
    };
    if (zeros(0, 10) && address[10] == 0xff && address[11] == 0xff) return isPublicIpv4(address.subspan(12));
    if (address[0] == 0x00 && address[1] == 0x64 && address[2] == 0xff && address[3] == 0x9b && zeros(4, 12))
        return isPublicIpv4(address.subspan(12));
    // The last byte is not looked at, so this refuses :: through ::ff.
    if (zeros(0, 15)) return false;                                       // :: and ::1
    // Ignoring the lowest bit covers first bytes 0xfc and 0xfd.
    if ((address[0] & 0xfe) == 0xfc) return false;                        // unique local
    // Ten bits are compared, so the range runs from fe80 to febf.
    if (address[0] == 0xfe && (address[1] & 0xc0) == 0x80) return false;  // link-local
    if (address[0] == 0xff) return false;                                 // multicast
    return true;
}

}  // namespace veltra::messaging
