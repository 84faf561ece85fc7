#include "client/session/session_types.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace veltra::session {

bool isAuthError(const Error* error) noexcept {
    if (error == nullptr) return false;
    if (error->name() == "SASLError") return true;
    static constexpr std::array<std::string_view, 5> authConditions = {
        "not-authorized", "invalid-mechanism", "forbidden", "account-disabled", "registration-required"};
    return std::find(authConditions.begin(), authConditions.end(), error->condition()) !=
           authConditions.end();
}

bool isAuthError(const Error& error) noexcept {
    return isAuthError(&error);
}

bool isAuthError(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return isAuthError(&failure);
    } catch (...) {
        return false;
    }
}

std::string bareJidOf(std::string_view jid) {
    if (jid.find('@') == std::string_view::npos) return std::string(jid);
    std::string bare(jid.substr(0, jid.find('/')));
    std::transform(bare.begin(), bare.end(), bare.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return bare;
}

}  // namespace veltra::session
