#pragma once
// HTTP file upload ("urn:xmpp:http:upload:0"): the upload service's address, its advertised
// maximum, the slot request and its reply, and the headers the upload's PUT carries. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xmpp/xml.hpp"

namespace veltra::messaging {

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

struct UploadSlot {
    std::string putUrl;                  // where the bytes go
    std::string getUrl;                  // where they can be fetched afterwards
    std::vector<HttpHeader> putHeaders;  // what the PUT must carry, as the service gave it

    bool operator==(const UploadSlot&) const = default;
};

// The upload service's JID from the configured upload URL: its host, lower-cased, without
// port; a setting that is no URL is taken as the JID itself (trailing "/" removed). nullopt
// when that is no valid domain JID.
std::optional<std::string> uploadServiceJid(std::string_view httpUploadUrl);

// <query xmlns="http://jabber.org/protocol/disco#info"/>, asked of the upload service.
xmpp::Element buildServiceInfoQuery();

// The "max-file-size" of the service's upload form in a disco#info result; nullopt when it
// advertises none (no limit known) or an unreadable one.
std::optional<std::uint64_t> readMaxFileSize(const xmpp::Element& infoResult);

// <request xmlns="urn:xmpp:http:upload:0" filename=".." size=".." content-type="..">
//   <filename>..</filename><size>..</size><content-type>..</content-type></request>
// The values go both as attributes (what services read) and as child elements.
xmpp::Element buildSlotRequest(std::string_view fileName, std::uint64_t size, std::string_view mime);

// The slot of the service's reply (the IQ result or its child). Throws veltra::Error
// "UploadError" with "no upload slot returned" when there is none and "upload slot missing
// URLs" when `put` or `get` has no url. Headers without a name or value are left out.
UploadSlot readSlot(const xmpp::Element& reply);

// The headers of the upload's PUT: Content-Type = mime, then the slot's headers that may be
// passed on — only Authorization, Cookie and Expires, without CR, LF or NUL in name or
// value. A header replaces an earlier one of the same name, compared without case.
std::vector<HttpHeader> uploadHeaders(std::string_view mime, const std::vector<HttpHeader>& slotHeaders);

// The name a file is uploaded under: its own name when given (an empty one too), else
// "media-" + `uuid` + the extension of its type.
std::string uploadFileName(const std::optional<std::string>& name, std::string_view mime,
                           std::string_view uuid);

}  // namespace veltra::messaging
