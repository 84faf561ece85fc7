/*
 * Builds and reads the signcrypt XML that an encrypted message carries. Both directions classify
 * elements through kindOf and rebuild them with shallowCopy, so just the name, namespace,
 * attributes and text of a recognised element pass through. buildSigncrypt writes the text
 * directly and closes the payload with a receipt request of its own. readSigncrypt parses the
 * text, takes the recipient and the time, then filters the payload's children. Nothing is kept
 * between calls.
 */
#include "client/e2e/signcrypt.hpp"

#include <charconv>

#include "client/messaging/wire/timestamps.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "common/error.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::e2e {

namespace {

// The stub is whole seconds; more digits than this cannot be a time.
constexpr std::size_t MAX_STUB_DIGITS = 12;

// The order matters: readSigncrypt uses body to request, 0 to 4, as indexes into its seen array. A
// new kind goes before other, and the array has to grow with it.
enum class Known { body, reply, replace, media, request, other };

Known kindOf(const xmpp::Element& element, bool insidePayload) {
    const std::string& name = element.name();
    const std::string& ns = element.ns();
    if (name == "body") {
        // Inside a parsed payload an unqualified body inherits the payload's namespace.
        const bool plain = ns.empty() || ns == xmpp::ns::client || (insidePayload && ns == OPENPGP_NS);
        return plain ? Known::body : Known::other;
    }
    if (name == "reply" && ns == xmpp::ns::reply) return Known::reply;
    if (name == "replace" && ns == xmpp::ns::replace) return Known::replace;
    if ((name == "audio" || name == "image" || name == "file") && ns == xmpp::ns::media) return Known::media;
    if (name == "request" && ns == xmpp::ns::receipts) return Known::request;
    return Known::other;
}

// The element without children (none of the known ones has any).
xmpp::Element shallowCopy(const xmpp::Element& element, std::string ns) {
    xmpp::Element copy(element.name(), std::move(ns));
    for (const auto& attribute : element.attributes()) copy.setAttribute(attribute.name, attribute.value);
    copy.setText(element.text());
    return copy;
}

// Takes digits alone once trimmed: "1700000000" gives 1700000000, "12x" stops before the end and
// "-5" parses but is negative, so both give nullopt. The digit limit also keeps the value far
// below the 64-bit maximum.
std::optional<std::int64_t> readStub(std::string_view text) {
    text = messaging::trimAsciiSpace(text);
    if (text.empty() || text.size() > MAX_STUB_DIGITS) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::optional<std::int64_t> readTime(const xmpp::Element& time) {
    // A stub decides alone: when it is present but unreadable the result is nullopt, and the stamp
    // is not tried.
    if (const std::string* stub = time.findAttribute("stub")) return readStub(*stub);
    // The standard form: an XEP-0082 date-time.
    if (const std::string* stamp = time.findAttribute("stamp")) {
        // Milliseconds are cut to whole seconds: 1700000000999 becomes 1700000000.
        if (auto ms = messaging::parseDateTime(*stamp)) return *ms / 1000;
    }
    return std::nullopt;
}

std::optional<SigncryptPayload> refuse(std::string* reason, std::string_view why) {
    if (reason != nullptr) *reason = std::string(why);
    return std::nullopt;
}

}  // namespace

std::string buildSigncrypt(std::string_view peerBareJid, std::int64_t sendTimeSeconds,
                           const std::vector<xmpp::Element>& content) {
    std::string out;
    out.append("<signcrypt xmlns=\"").append(OPENPGP_NS).append("\"><to jid=\"");
    // Escaped because a quote or an ampersand in the address would otherwise break the attribute.
    xmpp::appendEscaped(peerBareJid, out);
    out.append("\"/><time stub=\"").append(std::to_string(sendTimeSeconds)).append("\"/><payload>");
    for (const auto& element : content) {
        const Known kind = kindOf(element, false);
        // A request in the content is left out because one is appended after the loop; without
        // this the payload would carry two.
        if (kind == Known::other || kind == Known::request) continue;
        // Unqualified, as the receivers' readers expect it.
        xmpp::serializeTo(kind == Known::body ? shallowCopy(element, {}) : shallowCopy(element, element.ns()),
                          out);
    }
    out.append("<request xmlns=\"").append(xmpp::ns::receipts).append("\"/></payload></signcrypt>");
    return out;
}

std::optional<SigncryptPayload> readSigncrypt(std::string_view text, std::string* reason) {
    xmpp::Element root;
    try {
        root = xmpp::parseElement(text);
    } catch (const Error&) {
        return refuse(reason, "payload is not well-formed");
    }
    if (!root.is("signcrypt", OPENPGP_NS)) return refuse(reason, "payload is no signcrypt element");
    const xmpp::Element* payload = root.findChild("payload", OPENPGP_NS);
    if (payload == nullptr) return refuse(reason, "signcrypt without payload");

    SigncryptPayload read;
    if (const xmpp::Element* to = root.findChild("to", OPENPGP_NS)) read.to = to->attribute("jid");
    if (const xmpp::Element* time = root.findChild("time", OPENPGP_NS))
        read.sendTimeSeconds = readTime(*time);

    bool seen[5] = {};
    for (const auto& child : payload->children()) {
        const Known kind = kindOf(child, true);
        if (kind == Known::other) continue;
        // The first element of a kind wins. Audio, image and file share one kind, so an image that
        // follows an audio is dropped.
        bool& already = seen[static_cast<int>(kind)];
        if (already) continue;
        already = true;
        // The parser puts an unqualified body into the payload's namespace, so it is moved to the
        // client one here; the other kinds keep theirs.
        read.content.push_back(
            shallowCopy(child, kind == Known::body ? std::string(xmpp::ns::client) : child.ns()));
    }
    return read;
}

}  // namespace veltra::e2e
