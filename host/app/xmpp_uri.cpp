/*
 * Reduces an xmpp: link to the bare JID of one contact, or to a text saying why it cannot.
 * parseXmppUri first cuts the raw text down to its path, then decodes the escapes, then checks the
 * bytes and lets the JID parser judge them. A failed step returns at once, so bareJid is set only
 * when all of them passed.
 */
#include "host/app/xmpp_uri.hpp"

#include "common/ascii.hpp"
#include "common/utf8.hpp"
#include "xmpp/jid.hpp"

namespace veltra::host {

namespace {

constexpr std::string_view SCHEME = "xmpp:";

XmppUriTarget refused(std::string text) {
    return {std::nullopt, std::move(text)};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two digits must follow: in "a%4" i is 1 and 1 + 2 reaches the size 3, so it is refused.
        // "%41" gives 4 * 16 + 1 = 65, an "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

}  // namespace

bool looksLikeXmppUri(std::string_view argument) {
    return ascii::startsWithIgnoringCase(argument, SCHEME);
}

XmppUriTarget parseXmppUri(std::string_view uri) {
    if (!ascii::startsWithIgnoringCase(uri, SCHEME)) return refused("not an xmpp: address");
    if (uri.size() > MAX_XMPP_URI_BYTES) return refused("the xmpp: address is too long");
    std::string_view rest = uri.substr(SCHEME.size());
    // Cut before decoding, so an escaped %3F or %23 stays part of the address instead of starting
    // a query or fragment.
    rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    if (rest.starts_with("//")) {
        // Searching from 2 skips the authority's own slashes: "//a/b" leaves "b".
        const auto slash = rest.find('/', 2);
        if (slash == std::string_view::npos) return refused("the xmpp: address names no contact");
        rest = rest.substr(slash + 1);
    }
    if (rest.empty()) return refused("the xmpp: address names no contact");
    const auto decoded = percentDecoded(rest);
    if (!decoded) return refused("the xmpp: address has a broken %-escape");
    if (!utf8::isValid(*decoded)) return refused("the xmpp: address is not valid UTF-8");
    std::string reason;
    const auto jid = xmpp::Jid::parse(*decoded, &reason);
    if (!jid) return refused("the xmpp: address is not a valid JID: " + reason);
    if (jid->local().empty()) return refused("the xmpp: address names a server, not a contact");
    return {jid->bareString(), {}};
}

}  // namespace veltra::host
