#pragma once
// In-band password change (XEP-0077 §3.3) for the signed-in account:
//
//   <iq type="set" to="<domain>"><query xmlns="jabber:iq:register">
//     <username>localpart</username><password>new</password></query></iq>
//
// A result means the server holds the new password; the session goes on. Pure.

#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::session {

inline constexpr std::string_view REGISTER_NS = "jabber:iq:register";

xmpp::Element buildPasswordChange(const std::string& username, const std::string& newPassword);

// The user's words for an error condition of the reply (or a time-out: "TimeoutError").
std::string passwordChangeErrorText(std::string_view condition);

}  // namespace veltra::session
