/*
 * Classifies errors held as a pointer, a reference or a captured exception by handing them to
 * xmpp::isAuthError.
 */
#include "client/session/session_types.hpp"

#include "xmpp/sasl.hpp"

namespace veltra::session {

bool isAuthError(const Error* error) noexcept {
    return error != nullptr && xmpp::isAuthError(*error);
}

bool isAuthError(const Error& error) noexcept {
    return xmpp::isAuthError(error);
}

bool isAuthError(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    // An exception_ptr reveals its type only when rethrown; catching everything keeps the noexcept
    // promise.
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return xmpp::isAuthError(failure);
    } catch (...) {
        return false;
    }
}

}  // namespace veltra::session
