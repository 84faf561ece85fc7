/*
 * Builds the query element that carries a new password and turns the error condition of a failed
 * change into a sentence for the user.
 */
#include "client/session/password_change_request.hpp"

namespace veltra::session {

xmpp::Element buildPasswordChange(const std::string& username, const std::string& newPassword) {
    // Only the query is built here; the surrounding iq, with its type and address, is left to the
    // caller.
    xmpp::Element query("query", std::string(REGISTER_NS));
    query.addChild("username", std::string(REGISTER_NS)).setText(username);
    query.addChild("password", std::string(REGISTER_NS)).setText(newPassword);
    return query;
}

// Conditions are matched exactly. One not listed gets the last sentence: "conflict" gives "The
// server refused the new password."
std::string passwordChangeErrorText(std::string_view condition) {
    if (condition == "not-acceptable") return "The server does not accept this password.";
    if (condition == "not-authorized" || condition == "forbidden" || condition == "not-allowed") {
        return "The server does not allow changing the password.";
    }
    if (condition == "service-unavailable" || condition == "feature-not-implemented" ||
        condition == "bad-request") {
        return "The server does not offer password changes.";
    }
    if (condition == "TimeoutError") return "The server did not answer; the password was not changed.";
    return "The server refused the new password.";
}

}  // namespace veltra::session
