#pragma once
// Values of the session: sign-in credentials, timings, statuses and the one
// classifier that tells authentication failures (never retried) from the rest.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace veltra::session {

using Milliseconds = std::chrono::milliseconds;

inline constexpr int KEEPALIVE_INTERVAL_MS = 30000;
inline constexpr int PING_TIMEOUT_MS = 10000;
inline constexpr int RETRY_DELAY_MS = 10000;
inline constexpr int CONNECT_TIMEOUT_MS = 30000;
inline constexpr int IQ_TIMEOUT_MS = 30000;
inline constexpr int STARTUP_ATTEMPTS = 3;
inline constexpr int STARTUP_PAUSE_MS = 1000;  // times the attempt number
inline constexpr std::string_view DEFAULT_RESOURCE = "veltra-desktop";

// Every wait of the session, so tests can shorten them.
struct SessionTimings {
    Milliseconds keepaliveInterval{KEEPALIVE_INTERVAL_MS};
    Milliseconds pingTimeout{PING_TIMEOUT_MS};
    Milliseconds retryDelay{RETRY_DELAY_MS};
    Milliseconds connectTimeout{CONNECT_TIMEOUT_MS};
    Milliseconds iqTimeout{IQ_TIMEOUT_MS};
    Milliseconds startupPause{STARTUP_PAUSE_MS};
};

struct ConnectCredentials {
    // The local part; a full JID is accepted and cut at the first "@" (the
    // domain is always the service's).
    std::string username;
    std::string password;
    // Absent: "veltra-desktop"; empty: the server chooses.
    std::optional<std::string> resource{};
    std::optional<std::string> recoveryCode{};
};

// The session's connection status. statusName gives the word the interface receives
// ("disconnected", "connecting", "online", "reconnecting", "error").
enum class SessionStatus { disconnected, connecting, online, reconnecting, error };
std::string_view statusName(SessionStatus status) noexcept;

// The connection layer's classifier (xmpp::isAuthError): "SASLError" and the
// conditions not-authorized, invalid-mechanism, forbidden, account-disabled
// and registration-required. Nothing (a null pointer, an empty exception_ptr,
// an exception that is no veltra::Error) is not an authentication failure.
bool isAuthError(const Error* error) noexcept;
bool isAuthError(const Error& error) noexcept;
bool isAuthError(const std::exception_ptr& error) noexcept;

// What the sign-in screen says about a failed sign-in: a plain sentence for an authentication
// failure, an unreachable server, a failed secure connection and a time-out (the server's own
// wording stays in the log); any other failure's own readable text.
std::string signInFailureText(const std::exception_ptr& failure);

}  // namespace veltra::session
