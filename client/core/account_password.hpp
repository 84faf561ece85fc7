#pragma once
// Changing the signed-in account's password: the server's copy (in-band, XEP-0077), the
// session's, and the own key with its escrow (E2eService::changePassword), as one operation
// that either completes or leaves the old password and key working.
//
// Errors are "PasswordError" values with the user's words: "Not signed in.", "The current
// password is not right.", "The new password is empty.", "The new password is the current
// one.", or the server's refusal (passwordChangeErrorText).

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "client/core/core_services.hpp"

namespace veltra::core {

// Returns the key's new recovery code when it had none (to be shown once).
boost::asio::awaitable<std::optional<std::string>> changeAccountPassword(CoreParts& parts,
                                                                         std::string currentPassword,
                                                                         std::string newPassword);

}  // namespace veltra::core
