/*
 * Converts a credential between its record, the JSON exchanged with the page and the text kept in
 * the store. Both ways in end in credentialFromJson, so page input and stored text meet the same
 * field checks.
 */
#include "host/credentials/credential.hpp"

#include "common/error.hpp"

namespace veltra::host {

std::string serializeCredential(const StoredCredential& credential) {
    // nlohmann::json orders members by name; the entry keeps the record's own order.
    return "{\"username\":" + nlohmann::json(credential.username).dump() +
           ",\"password\":" + nlohmann::json(credential.password).dump() +
           ",\"resource\":" + nlohmann::json(credential.resource).dump() + "}";
}

nlohmann::json credentialToJson(const StoredCredential& credential) {
    return nlohmann::json{{"username", credential.username},
                          {"password", credential.password},
                          {"resource", credential.resource}};
}

StoredCredential credentialFromJson(const nlohmann::json& value) {
    if (!value.is_object()) throw Error("CredentialError", "credential: expected an object");
    StoredCredential credential;
    // Pairs each name with the field it fills. Checking follows this order and stops at the first
    // problem; unknown members are ignored.
    for (auto [name, field] :
         {std::pair{"username", &credential.username}, std::pair{"password", &credential.password},
          std::pair{"resource", &credential.resource}}) {
        auto it = value.find(name);
        if (it == value.end())
            throw Error("CredentialError", std::string("credential: missing field `") + name + "`");
        if (!it->is_string()) {
            throw Error("CredentialError", std::string("credential: field `") + name + "` must be a string");
        }
        *field = it->get<std::string>();
    }
    return credential;
}

StoredCredential parseCredential(const std::string& text) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // Only syntax errors are translated here; valid JSON of the wrong shape, such as [], is
        // refused by credentialFromJson.
        throw Error("CredentialError", std::string("credential: ") + e.what());
    }
    return credentialFromJson(value);
}

}  // namespace veltra::host
