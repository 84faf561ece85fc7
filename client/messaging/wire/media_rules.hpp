#pragma once
// What the client accepts about media from the network and the user: which URLs it may
// upload to or fetch from, which MIME types it passes on (and which the page may only offer
// as a file), and the size figures of sending and fetching. Pure.
//
// Figures. The upload service advertises its own maximum (the test service: 16 MiB). A file
// travels inline only up to MAX_INLINE_FILE_BYTES (4 MiB): base64 inside the payload, then
// the OpenPGP message as base64 again makes about 16/9 of the file, 7.2 MiB, under the
// 10 MiB frame every client here reads and the server's stanza limit (the test service:
// 10 MiB). A fetched file is at most MAX_DOWNLOAD_BYTES (64 MiB); a note to oneself, which
// never leaves the device, at most MAX_LOCAL_MEDIA_BYTES (32 MiB).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltra::messaging {

inline constexpr std::uint64_t MAX_INLINE_FILE_BYTES = 4 * 1024 * 1024;
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 64 * 1024 * 1024;
inline constexpr std::uint64_t MAX_LOCAL_MEDIA_BYTES = 32 * 1024 * 1024;

// The type given to content whose own type is missing or not valid.
inline constexpr std::string_view FALLBACK_MEDIA_TYPE = "application/octet-stream";

struct UrlPolicy {
    // Plain http to the loopback address (127.0.0.1, [::1], localhost): a development
    // service only; never in a release build.
    bool allowLoopbackHttp = false;
    // Fetches from loopback, link-local and private addresses (the development service runs on
    // loopback). A release build refuses them, checked at every connection a fetch makes,
    // redirects included: a stranger's link must not reach the user's own machine or network.
    bool allowPrivateAddresses = false;
};

#ifdef NDEBUG
inline constexpr UrlPolicy BUILD_URL_POLICY{};
#else
inline constexpr UrlPolicy BUILD_URL_POLICY{.allowLoopbackHttp = true, .allowPrivateAddresses = true};
#endif

// Whether an IPv4 (4 bytes) or IPv6 (16 bytes) address is one of the public internet: not
// unspecified, loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7), shared (100.64/10),
// link-local (169.254/16, fe80::/10), multicast, reserved or broadcast; IPv4 inside IPv6
// (::ffff:0:0/96, 64:ff9b::/96) is judged as IPv4. Any other length is not public.
bool isPublicAddress(std::span<const unsigned char> address);

// Why this URL may not be uploaded to or fetched from, as a short text; nullopt when it may:
// an absolute https URL (see UrlPolicy for http) with a host, without user info, at most
// 8 KiB of printable ASCII (no spaces, quotes, angle brackets or backslashes).
std::optional<std::string> mediaUrlProblem(std::string_view url, UrlPolicy policy);

struct MediaType {
    std::string value;    // lower-case type/subtype, with its parameters when it had valid ones
    bool active = false;  // the page shows it only as a file to save, never renders it

    bool operator==(const MediaType&) const = default;
};

// A type as given by a peer or the user: "type/subtype" of token characters, optionally
// followed by "; name=value" parameters (value a token or a quoted string), at most 255 bytes.
// Anything else becomes FALLBACK_MEDIA_TYPE.
MediaType validateMediaType(std::optional<std::string_view> given);

// HTML, XHTML, XML of any kind (…/xml, …+xml, SVG included), scripts (any type that names
// javascript or ecmascript), CSS, WebAssembly, Flash and XSLT: content a webview would run or
// let style or script the page.
bool isActiveMediaType(std::string_view typeAndSubtype);

// The extension a file of that type gets in a generated name: a fixed table for common
// types, else "." + the subtype; "" for a type without "/". Parameters after ";" are ignored.
std::string extensionForMediaType(std::string_view mime);

// "4 MiB", "512 KiB", "17 bytes": a size for a sentence the user reads (rounded down).
std::string describeSize(std::uint64_t bytes);

}  // namespace veltra::messaging
