#pragma once
// Keys shared by the OpenPGP tests (generated once per test process: key
// generation runs the slow password derivation) and packet inspection
// through librnp's JSON packet dump.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "pgp/armor.hpp"
#include "pgp/openpgp.hpp"

namespace veltra::pgp::testing {

struct TestKey {
    std::string userId;
    std::string password;
    GeneratedKey key;
};

const TestKey& alice();
const TestKey& bob();

// A public key with a primary key and no subkey, made directly with librnp
// (its own armor: CRLF line ends, 76 columns).
const std::string& publicKeyWithoutSubkey();

nlohmann::json dumpPackets(const detail::Bytes& bytes);
nlohmann::json dumpArmored(const std::string& armored, detail::ArmorType type);
nlohmann::json dumpBase64(const std::string& base64Text);

// Key id (lower-case hex) of the subkey of a generated public key.
std::string subkeyId(const std::string& publicKey);

std::vector<int> tagsOf(const nlohmann::json& packets);

// The version octet of the last packet (librnp's dump does not show it for
// encrypted data it cannot open).
int lastPacketVersion(const detail::Bytes& bytes);

// The error text of `call`, or "<no error>" when it succeeds.
template <typename Call>
std::string errorOf(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no error>";
}

}  // namespace veltra::pgp::testing
