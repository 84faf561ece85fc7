/*
 * Changes the account's password through the core and prints the recovery code that comes back as
 * one JSON line.
 */
#include "client/core/account_password.hpp"
#include "common/secrets.hpp"
#include "tools/cli/commands.hpp"

namespace veltra::cli {

int runPasswd(CliSession& session, std::string currentPassword, std::string newPassword, LinePrinter& out) {
    const WipeOnExit wipeCurrent(currentPassword);
    const WipeOnExit wipeNew(newPassword);
    const auto code =
        session.await(session.core().run([currentPassword, newPassword](core::CoreParts& parts) {
            return core::changeAccountPassword(parts, currentPassword, newPassword);
        }),
                      "changing the password");
    // The key is printed even when there is no code, so a script can read it without testing for
    // its presence.
    out.json({{"recoveryCode", code ? nlohmann::json(*code) : nlohmann::json(nullptr)}});
    return EXIT_OK;
}

}  // namespace veltra::cli
