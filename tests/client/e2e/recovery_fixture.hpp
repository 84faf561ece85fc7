#pragma once
// The encryption tests' fixture for key restores against the local Prosody: installations of
// an account, accounts whose password the harness can change, and the account's key nodes.

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/e2e/key_nodes.hpp"
#include "tests/support/secure_device.hpp"

namespace veltra::e2e::testing {

using test::TestService;
using test::Variant;

inline void runHarness(const std::string& verb, const std::string& user, const std::string& password) {
    const auto directory = test::servicesDirectory() / std::string(test::variantName(Variant::sasl2));
    std::string command = "'";
    command.append(test::harnessPath().string())
        .append("' ")
        .append(verb)
        .append(" '")
        .append(directory.string())
        .append("' '")
        .append(user)
        .append("' '")
        .append(password)
        .append("' >/dev/null 2>&1");
    if (std::system(command.c_str()) != 0) throw Error("harness " + verb + " failed for " + user);
}

// An account whose name the harness can find again to change its password (it looks for
// plain names only).
inline test::Account plainAccount(const std::string& stem) {
    std::string suffix = newUuidV4().substr(0, 8);
    test::Account account{stem + suffix, "pass-" + stem + suffix};
    runHarness("register", account.user, account.password);
    return account;
}

// Sets another password for an account of the shared instance.
inline void changePassword(const test::Account& account, const std::string& password) {
    runHarness("passwd", account.user, password);
}

class RecoveryTest : public ::testing::Test {
protected:
    RecoveryTest()
        : service(TestService::shared(Variant::sasl2)),
          alice(freshAccount(Variant::sasl2, "alice")),
          bob(freshAccount(Variant::sasl2, "bob")) {}
    ~RecoveryTest() override {
        for (const auto& folder : folders) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    std::unique_ptr<SecureDevice> device(const test::Account& account, const std::string& resource,
                                         DeviceOptions options = {},
                                         std::optional<std::filesystem::path> folder = std::nullopt) {
        if (!folder) {
            folders.push_back(freshFolder());
            folder = folders.back();
        }
        return std::make_unique<SecureDevice>(service, account, resource, *folder, std::move(options));
    }
    std::string jidOf(const test::Account& account) const { return account.user + "@" + service.domain; }

    // A first installation of alice with a fresh identity; returns its recovery code.
    std::string firstInstallation(SecureDevice& desk) {
        desk.connect();
        desk.waitReady();
        auto code = desk.onCore([&](session::ChatClient&) { return desk.e2e().takeRecoveryCode(); });
        if (!code) throw Error("no recovery code");
        return *code;
    }

    struct Nodes {
        std::string publicKey;
        std::string escrow;
        bool operator==(const Nodes&) const = default;
    };
    Nodes nodesOf(SecureDevice& reader, const std::string& owner) {
        Nodes nodes;
        for (auto [node, text] :
             {std::pair{PUBLIC_KEYS_NODE, &nodes.publicKey}, {SECRET_KEYS_NODE, &nodes.escrow}}) {
            try {
                *text = readNodeText(reader.iq(buildRetrieve(node), owner, "get"), node).text;
            } catch (const Error& error) {
                *text = "[" + error.condition() + "]";
            }
        }
        return nodes;
    }
    static bool sawEvent(SecureDevice& device, const std::string& name) {
        for (const auto& event : device.events.history()) {
            if (event.name == name) return true;
        }
        return false;
    }

    TestService service;
    test::Account alice;
    test::Account bob;
    std::vector<std::filesystem::path> folders;
};

}  // namespace veltra::e2e::testing
