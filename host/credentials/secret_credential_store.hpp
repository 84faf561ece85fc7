#pragma once
// Credential store on the freedesktop Secret Service (gnome-keyring, KWallet) via libsecret.
// Calls block; run them off the main thread.

#include "host/credentials/credential_store.hpp"

namespace veltra::host {

class SecretCredentialStore : public CredentialStore {
public:
    std::unique_ptr<CredentialEntry> open(const std::string& service, const std::string& account) override;
};

}  // namespace veltra::host
