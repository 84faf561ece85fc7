#pragma once
// The signcrypt payload: what an encrypted message carries inside its OpenPGP envelope.
//
//   <signcrypt xmlns="urn:xmpp:openpgp:0"><to jid="bob@example.org"/><time stub="1700000000"/>
//   <payload><body>hi</body><request xmlns="urn:xmpp:receipts"/></payload></signcrypt>
//
// (one line, nothing between the elements). `stub` is the send time in whole seconds since
// the Unix epoch. Installations of this client and its peers read exactly this form.
//
// Reading keeps only the elements a message of this client may carry (body, reply,
// correction, media, receipt request); anything else in a payload is dropped, so an
// encrypted payload can never smuggle in receipts, markers, retractions or wrappers that
// the reader would then take as the sender's. Pure: no clock, no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xmpp/xml.hpp"

namespace veltra::e2e {

inline constexpr std::string_view OPENPGP_NS = "urn:xmpp:openpgp:0";

// Elements that are not among the known ones are skipped when building too.
std::string buildSigncrypt(std::string_view peerBareJid, std::int64_t sendTimeSeconds,
                           const std::vector<xmpp::Element>& content);

struct SigncryptPayload {
    std::string to;                               // the `jid` of `to`; "" when absent
    std::optional<std::int64_t> sendTimeSeconds;  // nullopt when `time` is missing or unreadable
    // The known elements, each at most once, in payload order; `body` in jabber:client.
    std::vector<xmpp::Element> content;
};

// nullopt when the text is no signcrypt element (not well-formed, another root, no
// payload); `reason` then gets a short fixed text that never repeats the content.
std::optional<SigncryptPayload> readSigncrypt(std::string_view text, std::string* reason = nullptr);

}  // namespace veltra::e2e
