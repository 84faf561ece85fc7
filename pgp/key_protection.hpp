#pragma once
// The password lock of the own secret key: changing it, and the unlocked form that only
// ever travels inside an escrow (an encrypted message, pgp/escrow.hpp), so that either of
// the escrow's secrets alone gives a usable key. Stateless like openpgp.hpp; failures throw
// "OpenPGPError" with "OpenPGP: " texts (a wrong password is such a failure).

#include <string>

namespace veltra::pgp {

// Whether the armored secret key's secret parts are locked with a password.
bool isPasswordProtected(const std::string& secretKey);

// The same key with its secret parts locked with `newPassword` (AES-256, iterated and
// salted SHA-256 S2K, 16,777,216 octets). `currentPassword` must unlock it; a key without a
// lock takes any.
std::string relockSecretKey(const std::string& secretKey, const std::string& currentPassword,
                            const std::string& newPassword);

// The same key with no lock on its secret parts; `password` must unlock it (a key without a
// lock takes any).
std::string unlockedSecretKey(const std::string& secretKey, const std::string& password);

}  // namespace veltra::pgp
