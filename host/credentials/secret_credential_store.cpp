/*
 * Reads, writes and deletes one secret at a time through libsecret's blocking calls. Opening an
 * entry only checks and keeps the two names; the keyring is first asked when a method of the entry
 * runs, so a missing secret shows up there and not at opening. Failures reported by libsecret
 * become a thrown Error, and the GError is freed on the way.
 */
#include "host/credentials/secret_credential_store.hpp"

#include <libsecret/secret.h>

#include "common/error.hpp"

namespace veltra::host {

namespace {

const SecretSchema* credentialSchema() {
    // Static, so the returned pointer stays valid between calls. The null name ends the attribute
    // list.
    static const SecretSchema schema = {
        "im.veltra.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,  // entries are found by service and account alone
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Takes over the error: its message is copied before it is freed, so callers must not touch it
// afterwards. A null error leaves the text as given.
[[noreturn]] void throwFrom(GError* error, const std::string& what) {
    std::string text = what;
    if (error) {
        text += ": ";
        text += error->message;
        g_error_free(error);
    }
    throw Error("CredentialStoreError", text);
}

class SecretEntry : public CredentialEntry {
public:
    SecretEntry(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    void setSecret(const std::string& secret) override {
        GError* error = nullptr;
        const std::string label = service_ + " (" + account_ + ")";
        // The two names are stored as attributes, by which lookup and clear find the secret again;
        // the label is only for display. The trailing nullptr ends the variable argument list.
        gboolean ok = secret_password_store_sync(credentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 secret.c_str(), nullptr, &error, "service", service_.c_str(),
                                                 "account", account_.c_str(), nullptr);
        if (!ok) throwFrom(error, "cannot store the credential");
    }

    std::string getSecret() override {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(credentialSchema(), nullptr, &error, "service",
                                                    service_.c_str(), "account", account_.c_str(), nullptr);
        if (error) throwFrom(error, "cannot read the credential");
        // No error and no secret means that the search worked but matched nothing.
        if (!secret) throw Error("CredentialStoreError", "No matching entry found in secure storage");
        std::string text(secret);
        // libsecret's own function wipes the buffer before freeing it, hence the copy above.
        secret_password_free(secret);
        return text;
    }

    void deleteEntry() override {
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(credentialSchema(), nullptr, &error, "service",
                                                      service_.c_str(), "account", account_.c_str(), nullptr);
        if (error) throwFrom(error, "cannot delete the credential");
        if (!removed) throw Error("CredentialStoreError", "No matching entry found in secure storage");
    }

private:
    std::string service_;
    std::string account_;
};

}  // namespace

std::unique_ptr<CredentialEntry> SecretCredentialStore::open(const std::string& service,
                                                             const std::string& account) {
    if (service.empty() || account.empty()) {
        throw Error("CredentialStoreError", "a credential entry needs a service and an account name");
    }
    return std::make_unique<SecretEntry>(service, account);
}

}  // namespace veltra::host
