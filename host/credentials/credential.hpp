#pragma once
// The remembered sign-in, as exchanged with the page and kept in the OS credential store.

#include <nlohmann/json.hpp>
#include <string>

namespace veltra::host {

struct StoredCredential {
    std::string username;
    std::string password;
    std::string resource;
};

// Compact JSON, members in the order username, password, resource.
std::string serializeCredential(const StoredCredential& credential);

// All three members are required strings; extra members are ignored.
// Throws veltra::Error with the parser's text.
StoredCredential credentialFromJson(const nlohmann::json& value);
StoredCredential parseCredential(const std::string& text);

nlohmann::json credentialToJson(const StoredCredential& credential);

}  // namespace veltra::host
