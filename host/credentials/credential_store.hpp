#pragma once
// The operating system's credential store, one entry by service and account.
// Implementations: secret_credential_store (Secret Service over libsecret).

#include <memory>
#include <string>

namespace veltra::host {

class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;
    // Each throws veltra::Error with a readable text on failure.
    virtual void setSecret(const std::string& secret) = 0;
    // Throws when there is no entry too.
    virtual std::string getSecret() = 0;
    virtual void deleteEntry() = 0;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Opens (does not create) the entry; throws veltra::Error when that is impossible.
    virtual std::unique_ptr<CredentialEntry> open(const std::string& service, const std::string& account) = 0;
};

}  // namespace veltra::host
