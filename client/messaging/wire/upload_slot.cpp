/*
 * Covers the wire side of a file upload, from finding the service to the headers of the final PUT.
 * uploadServiceJid gives the address to ask, readMaxFileSize the advertised limit, and
 * buildSlotRequest and readSlot the exchange that yields the two URLs. readSlot keeps the
 * service's headers unfiltered, so they must pass through uploadHeaders before they are used in a
 * request. A missing limit is reported as nullopt, whereas an unusable slot throws.
 */
#include "client/messaging/wire/upload_slot.hpp"

#include <charconv>

#include "client/messaging/wire/media_elements.hpp"
#include "client/messaging/wire/media_rules.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "common/ascii.hpp"
#include "common/error.hpp"
#include "xmpp/jid.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::messaging {

namespace {

constexpr std::size_t MAX_HEADER_VALUE_BYTES = 8 * 1024;
// These spellings are the ones sent, whatever case the service used. Content-Type is not listed,
// so a slot cannot replace the file's own type.
constexpr std::string_view PASSED_HEADERS[] = {"Authorization", "Cookie", "Expires"};

bool hasLineBreakOrNul(std::string_view text) {
    // The explicit length 3 is needed: without it the view would end at the NUL and never search
    // for it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A replacement keeps the earlier header's position and leaves one entry per name.
void putHeader(std::vector<HttpHeader>& headers, HttpHeader header) {
    for (auto& held : headers) {
        if (ascii::equalsIgnoringCase(held.name, header.name)) {
            held = std::move(header);
            return;
        }
    }
    headers.push_back(std::move(header));
}

std::optional<std::uint64_t> readUnsigned(std::string_view text) {
    text = trimAsciiSpace(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a decimal number: "10 MB" stops at the space and "-1" at the sign,
    // and a value beyond 64 bits reports an error. All three give nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> uploadServiceJid(std::string_view httpUploadUrl) {
    std::string_view host = httpUploadUrl;
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos) {
        host.remove_prefix(scheme + 3);
        // The path is cut off before looking for '@', since an '@' inside the path would otherwise
        // be taken as the end of the user part.
        host = host.substr(0, std::min(host.find_first_of("/?#"), host.size()));
        if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
        if (host.starts_with('[')) return std::nullopt;  // an IP literal is no service JID
        // The port comes off last, because a user part may contain a ':' of its own.
        host = host.substr(0, std::min(host.find(':'), host.size()));
    } else {
        while (host.ends_with('/')) host.remove_suffix(1);
    }
    // Mainly matters for a setting that is no URL: one with a user part or an inner '/' is refused
    // instead of being shortened to a domain.
    if (host.empty() || host.find_first_of("@/") != std::string_view::npos) return std::nullopt;
    auto jid = xmpp::Jid::parse(host);
    if (!jid || !jid->local().empty() || !jid->isBare()) return std::nullopt;
    return jid->bareString();
}

xmpp::Element buildServiceInfoQuery() {
    return xmpp::Element("query", std::string(xmpp::ns::discoInfo));
}

std::optional<std::uint64_t> readMaxFileSize(const xmpp::Element& infoResult) {
    // Accepts the `query` itself or an element that holds it as a child.
    const xmpp::Element* query = infoResult.is("query", xmpp::ns::discoInfo)
                                     ? &infoResult
                                     : infoResult.findChild("query", xmpp::ns::discoInfo);
    if (query == nullptr) return std::nullopt;
    for (const xmpp::Element* form : query->findChildren("x", xmpp::ns::dataForms)) {
        // The two fields may come in either order, so both are collected before the form is
        // judged.
        bool uploadForm = false;
        std::optional<std::uint64_t> maximum;
        for (const xmpp::Element* field : form->findChildren("field", xmpp::ns::dataForms)) {
            const std::string& var = field->attribute("var");
            const std::string& value = field->childText("value", xmpp::ns::dataForms);
            if (var == "FORM_TYPE") uploadForm = trimAsciiSpace(value) == xmpp::ns::httpUpload;
            if (var == "max-file-size") maximum = readUnsigned(value);
        }
        // The first upload form decides, even when its limit is missing or unreadable; later forms
        // are not consulted.
        if (uploadForm) return maximum;
    }
    return std::nullopt;
}

xmpp::Element buildSlotRequest(std::string_view fileName, std::uint64_t size, std::string_view mime) {
    const std::string sizeText = std::to_string(size);
    xmpp::Element request("request", std::string(xmpp::ns::httpUpload));
    request.setAttribute("filename", std::string(fileName));
    request.setAttribute("size", sizeText);
    request.setAttribute("content-type", std::string(mime));
    request.addChild("filename", std::string(xmpp::ns::httpUpload)).setText(std::string(fileName));
    request.addChild("size", std::string(xmpp::ns::httpUpload)).setText(sizeText);
    request.addChild("content-type", std::string(xmpp::ns::httpUpload)).setText(std::string(mime));
    return request;
}

UploadSlot readSlot(const xmpp::Element& reply) {
    const xmpp::Element* slot =
        reply.is("slot", xmpp::ns::httpUpload) ? &reply : reply.findChild("slot", xmpp::ns::httpUpload);
    if (slot == nullptr) throw Error("UploadError", "no upload slot returned");
    const xmpp::Element* put = slot->findChild("put", xmpp::ns::httpUpload);
    const xmpp::Element* get = slot->findChild("get", xmpp::ns::httpUpload);
    // An empty or overlong url counts as missing, and so ends in the same error as an absent `put`
    // or `get`.
    auto putUrl = put ? boundedAttribute(*put, "url", MAX_MEDIA_URL_BYTES) : std::nullopt;
    auto getUrl = get ? boundedAttribute(*get, "url", MAX_MEDIA_URL_BYTES) : std::nullopt;
    if (!putUrl || !getUrl) throw Error("UploadError", "upload slot missing URLs");
    UploadSlot result{std::move(*putUrl), std::move(*getUrl), {}};
    // `put` cannot be null here, since without it there is no putUrl and the check above has
    // thrown.
    for (const xmpp::Element* header : put->findChildren("header", xmpp::ns::httpUpload)) {
        const std::string& name = header->attribute("name");
        const std::string& value = header->text();
        if (name.empty() || value.empty()) continue;
        result.putHeaders.push_back({name, value});
    }
    return result;
}

std::vector<HttpHeader> uploadHeaders(std::string_view mime, const std::vector<HttpHeader>& slotHeaders) {
    std::vector<HttpHeader> headers{{"Content-Type", std::string(mime)}};
    for (const HttpHeader& header : slotHeaders) {
        const auto allowed = std::find_if(
            std::begin(PASSED_HEADERS), std::end(PASSED_HEADERS),
            [&](std::string_view passed) { return ascii::equalsIgnoringCase(passed, header.name); });
        if (allowed == std::end(PASSED_HEADERS)) continue;
        // An unusable header is skipped, not fatal, and an earlier valid one of the same name
        // stays in place.
        if (header.value.empty() || header.value.size() > MAX_HEADER_VALUE_BYTES) continue;
        if (hasLineBreakOrNul(header.value) || hasLineBreakOrNul(header.name)) continue;
        // "authorization" followed by "AUTHORIZATION" leaves a single "Authorization" holding the
        // second value.
        putHeader(headers, {std::string(*allowed), header.value});
    }
    return headers;
}

std::string uploadFileName(const std::optional<std::string>& name, std::string_view mime,
                           std::string_view uuid) {
    if (name) return *name;
    std::string generated = "media-";
    // Nothing is put between the uuid and the extension, so any dot has to come from
    // extensionForMediaType.
    generated.append(uuid).append(extensionForMediaType(mime));
    return generated;
}

}  // namespace veltra::messaging
