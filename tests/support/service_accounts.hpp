#pragma once
// Reaching the local Prosody from tests: the configuration for a test service, fresh accounts
// (so that tests never see each other's archives or rosters), the harness's password change,
// and polling.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "client/session/service_config.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "tests/support/test_service.hpp"

namespace veltra::test {

using namespace std::chrono_literals;

// `viaPort`: the same service reached through a LoopbackProxy on that port.
inline session::ServiceConfig configFor(const TestService& service,
                                        std::optional<std::uint16_t> viaPort = std::nullopt) {
    session::ServiceConfig config;
    config.xmppWsUrl = viaPort ? service.wsUrlViaPort(*viaPort) : service.wsUrl;
    config.xmppDomain = service.domain;
    config.httpUploadUrl = service.uploadUrl;
    config.extraCaFile = service.caFile;
    return config;
}

// Runs the test service's harness (`register`, `passwd`) on the shared instance of `variant`.
inline bool runHarness(Variant variant, const std::string& verb, const std::string& user,
                       const std::string& password) {
    const auto directory = servicesDirectory() / std::string(variantName(variant));
    // Appended piece by piece: GCC 12 -O3 misreports `"literal" + std::string&&` (-Wrestrict).
    std::string command = "'";
    command.append(harnessPath().string())
        .append("' ")
        .append(verb)
        .append(" '")
        .append(directory.string())
        .append("' '")
        .append(user)
        .append("' '")
        .append(password)
        .append("' >/dev/null 2>&1");
    return std::system(command.c_str()) == 0;
}

// A new account on the shared instance of that variant, named `stem` plus a random suffix.
inline Account freshAccount(Variant variant, const std::string& stem) {
    const std::string user = stem + "-" + newUuidV4().substr(0, 8);
    const std::string password = "pass-" + user;
    // Registrations from tests running side by side may collide in prosodyctl: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (runHarness(variant, "register", user, password)) return {user, password};
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * (attempt + 1)));
    }
    throw Error("could not register " + user);
}

// An account of the SASL2 instance whose name the harness can find again to change its
// password (it looks for plain names only).
inline Account registerPlainAccount(const std::string& stem) {
    const std::string suffix = newUuidV4().substr(0, 8);
    Account account{stem + suffix, "pass-" + stem + suffix};
    if (!runHarness(Variant::sasl2, "register", account.user, account.password)) {
        throw Error("harness register failed for " + account.user);
    }
    return account;
}

// Sets another password for an account of the SASL2 instance.
inline void changeAccountPassword(const Account& account, const std::string& password) {
    if (!runHarness(Variant::sasl2, "passwd", account.user, password)) {
        throw Error("harness passwd failed for " + account.user);
    }
}

// Polls `condition` (run on the test's thread) until it holds; false when `timeout` passes first.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace veltra::test
