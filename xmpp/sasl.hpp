#pragma once
// Pluggable SASL mechanisms. The connection drives one fresh mechanism object
// per negotiation: response() for each client message (the first call gives the
// initial response), challenge() for each server challenge, and success() with
// the additional data of the server's success for a final check.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace veltra::xmpp {

struct SaslCredentials {
    std::string username;
    std::string password;
};

class SaslMechanism {
public:
    virtual ~SaslMechanism() = default;

    virtual std::string name() const = 0;
    // The next client message; throws veltra::Error ("SASLError") to abort.
    virtual boost::asio::awaitable<std::string> response(const SaslCredentials& credentials) = 0;
    // Absorbs a decoded server challenge; throws to abort.
    virtual void challenge(std::string_view data) = 0;
    // The server reported success, with its additional data when it sent any.
    // Throws when the mechanism cannot accept it (a wrong server signature).
    virtual void success(const std::optional<std::string>& additionalData) { (void)additionalData; }
};

using SaslMechanismFactory = std::function<std::unique_ptr<SaslMechanism>()>;

// RFC 4616: authorisation identity (empty), NUL, user name, NUL, password.
std::unique_ptr<SaslMechanism> makePlainMechanism();
// RFC 4505: an empty initial response.
std::unique_ptr<SaslMechanism> makeAnonymousMechanism();

// The one classifier of authentication failures, which nothing retries: an
// error named "SASLError", or one whose condition is not-authorized,
// invalid-mechanism, forbidden, account-disabled or registration-required.
// Every other error counts as a passing network failure.
bool isAuthError(const Error& error) noexcept;

}  // namespace veltra::xmpp
