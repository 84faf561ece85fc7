#pragma once
// "xmpp:" links (as a desktop hands them to the program): which chat they name. Pure.

#include <optional>
#include <string>
#include <string_view>

namespace veltra::host {

// Longer than any JID can be, even with every byte percent-encoded.
inline constexpr std::size_t MAX_XMPP_URI_BYTES = 3 * 3071 + 64;

struct XmppUriTarget {
    std::optional<std::string> bareJid;  // the chat to open
    std::string error;                   // without a JID: why not
};

// "xmpp:user@domain", optionally with an authority ("xmpp://me@domain/user@domain", which names
// the account to use: there is only one), a query ("?message") and a fragment, both ignored.
// The path is percent-decoded and must be a user's JID (local part and domain); a resource is
// dropped.
XmppUriTarget parseXmppUri(std::string_view uri);

bool looksLikeXmppUri(std::string_view argument);

}  // namespace veltra::host
