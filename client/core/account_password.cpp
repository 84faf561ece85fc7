/*
 * Runs a password change as one coroutine. It first checks the request against the signed-in
 * session without asking the server, and each failed check throws before anything has changed. It
 * then hands E2eService::changePassword the two passwords and a callback; the callback sends the
 * request to the server and, once that is accepted, updates the session's copy. The callback
 * borrows the new password from this coroutine, which therefore waits for the whole operation.
 */
#include "client/core/account_password.hpp"

#include "client/session/password_change_request.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "common/secrets.hpp"
#include "common/utf8.hpp"
#include "xmpp/iq_tracker.hpp"

namespace veltra::core {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "account";
// Far beyond any password a person types; keeps the request a sane size.
constexpr std::size_t MAX_PASSWORD_BYTES = 1024;

Error passwordError(const std::string& text) {
    return Error("PasswordError", text);
}

// Compares without stopping at the first difference.
bool samePassword(const std::string& left, const std::string& right) {
    // Unequal lengths set the result up front: "abc" and "abcd" agree in every compared byte but
    // still differ.
    unsigned char difference = left.size() == right.size() ? 0 : 1;
    const std::size_t length = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < length; ++i) {
        difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    }
    return difference == 0;
}

}  // namespace

asio::awaitable<std::optional<std::string>> changeAccountPassword(CoreParts& parts,
                                                                  std::string currentPassword,
                                                                  std::string newPassword) {
    // Set up before the checks, so the guards cover every exit, throws included.
    const WipeOnExit wipeCurrent(currentPassword);
    const WipeOnExit wipeNew(newPassword);
    auto client = parts.client;
    if (!client || client->status() != session::SessionStatus::online) throw passwordError("Not signed in.");
    if (!samePassword(currentPassword, client->loginPassword())) {
        throw passwordError("The current password is not right.");
    }
    if (newPassword.empty()) throw passwordError("The new password is empty.");
    // Counted in bytes: 300 characters of four bytes each make 1,200 and are refused.
    if (newPassword.size() > MAX_PASSWORD_BYTES || !utf8::isValid(newPassword)) {
        throw passwordError("The server does not accept this password.");
    }
    if (samePassword(newPassword, currentPassword))
        throw passwordError("The new password is the current one.");

    const std::string username = client->connection().options().username;
    const std::string domain = client->config().xmppDomain;
    std::function<asio::awaitable<void>()> changeOnServer = [client, username, domain,
                                                             &newPassword]() -> asio::awaitable<void> {
        // Empty means the server accepted, so the error texts must never be empty.
        std::string refusal;
        try {
            co_await client->sendRawIq(session::buildPasswordChange(username, newPassword), domain, "set");
        } catch (const xmpp::StanzaError& error) {
            refusal = session::passwordChangeErrorText(error.condition());
        } catch (const Error& error) {
            refusal = session::passwordChangeErrorText(error.name());
        }
        if (!refusal.empty()) {
            log::warn(TAG, "the server did not change the password: " + refusal);
            throw passwordError(refusal);
        }
        // Keeps loginPassword() in step with the server; the next change checks the current
        // password against it.
        client->replacePassword(newPassword);
        log::info(TAG, "the server holds the new password");
    };
    co_return co_await parts.e2e->changePassword(currentPassword, newPassword, std::move(changeOnServer));
}

}  // namespace veltra::core
