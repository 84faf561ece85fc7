/*
 * Turns session statuses and failures into the words that the interface shows. Both the sign-in
 * text and the isAuthError overloads rely on the connection layer's classifier, so they agree on
 * what counts as an authentication failure.
 */
#include "client/session/session_types.hpp"

#include "xmpp/sasl.hpp"

namespace veltra::session {

std::string_view statusName(SessionStatus status) noexcept {
    switch (status) {
        case SessionStatus::disconnected:
            return "disconnected";
        case SessionStatus::connecting:
            return "connecting";
        case SessionStatus::online:
            return "online";
        case SessionStatus::reconnecting:
            return "reconnecting";
        case SessionStatus::error:
            return "error";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new status is not handled.
    return "error";
}

bool isAuthError(const Error* error) noexcept {
    return error != nullptr && xmpp::isAuthError(*error);
}

bool isAuthError(const Error& error) noexcept {
    return xmpp::isAuthError(error);
}

bool isAuthError(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        // An exception_ptr does not reveal its type, so it is rethrown and caught; the catch-all
        // keeps this noexcept function from terminating the program.
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return xmpp::isAuthError(failure);
    } catch (...) {
        return false;
    }
}

std::string signInFailureText(const std::exception_ptr& failure) {
    if (isAuthError(failure)) return "Wrong user name or password.";
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const Error& error) {
        if (error.name() == "TimeoutError") return "The server did not answer in time. Try again.";
        if (error.name() == "NetworkError") {
            const std::string& text = error.text();
            // The search is case-sensitive: a NetworkError with "TLS handshake failed" gives the
            // secure connection sentence, one with "connection refused" the next.
            if (text.find("TLS") != std::string::npos || text.find("certificate") != std::string::npos)
                return "A secure connection to the server could not be made.";
            return "The server cannot be reached. Check your connection and try again.";
        }
        if (!error.text().empty()) return error.text();
    } catch (...) {
    }
    // Reached by an empty pointer, an exception that is no Error, and an Error without text.
    return "The sign-in failed. Try again.";
}

}  // namespace veltra::session
