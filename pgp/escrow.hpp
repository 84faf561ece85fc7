#pragma once
// Key escrow: an armored OpenPGP message holding the armored secret key, that
// opens with a passphrase derived from the account password and, when one is
// given, with the recovery code. The key inside is the caller's text: the key
// manager escrows it without its password lock (pgp/key_protection.hpp), so the
// recovery code alone restores it after the password changed; older escrows
// hold it locked with the password of their time. Stateless and thread-safe like openpgp.hpp;
// failures throw veltra::Error "OpenPGPError" with "OpenPGP: " texts.

#include <string>
#include <vector>

namespace veltra::pgp {

inline constexpr std::size_t recoveryCodeLength = 24;
inline constexpr const char* recoveryCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// 24 characters of the 32-character alphabet from the secure random source.
std::string newRecoveryCode();

// PBKDF2-HMAC-SHA-256 of the password (fixed salt, 200,000 iterations) as 64
// lower-case hex digits.
std::string deriveEscrowPassphrase(const std::string& password);

// A new escrow blob (armored "PGP MESSAGE"). An empty recovery code gives a
// blob that opens with the password only.
std::string escrowSecret(const std::string& secretKey, const std::string& recoveryCode,
                         const std::string& password);

// The same with the escrow passphrase already derived from the password, so that a caller
// can keep the passphrase instead of the password.
std::string escrowSecretWithPassphrase(const std::string& secretKey, const std::string& recoveryCode,
                                       const std::string& escrowPassphrase);

// The same with several escrow passphrases, one session-key packet each (the recovery
// code's last): while the account password changes, one blob opens with the old and the new.
std::string escrowSecretWithPassphrases(const std::string& secretKey, const std::string& recoveryCode,
                                        const std::vector<std::string>& escrowPassphrases);

// The text held in a blob, opened with the recovery code (or with any escrow
// passphrase, compared byte for byte).
std::string unlockEscrowed(const std::string& escrowedBlob, const std::string& recoveryCode);

// The text held in a blob, opened with the account password.
std::string unlockEscrowedWithPassword(const std::string& escrowedBlob, const std::string& password);

}  // namespace veltra::pgp
