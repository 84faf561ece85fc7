#pragma once
// Internal: the steps shared by the stateless calls, the session and escrow.

#include <string>
#include <string_view>
#include <vector>

#include "pgp/armor.hpp"
#include "pgp/openpgp.hpp"
#include "pgp/rnp_support.hpp"

namespace veltra::pgp::detail {

// Reads one armored transferable public key into `ffi`: armor type, checksum
// and framing are checked, exactly one primary key is accepted, and every
// self-signature and subkey binding must verify. Returns the primary key.
Key readPublicKey(const Ffi& ffi, std::string_view armored);

// Reads one armored transferable secret key into `ffi` (still locked).
Key readSecretKey(const Ffi& ffi, std::string_view armored);

// The key in binary transferable form (RNP_KEY_EXPORT_PUBLIC or _SECRET), subkeys included.
Bytes exportKey(rnp_key_handle_t key, std::uint32_t flags);

// Checks every self-signature and subkey binding of a primary key in `ffi`.
void verifySelfSignatures(rnp_key_handle_t primary);

// The last subkey of a primary key, or null when it has none.
Key lastSubkey(rnp_key_handle_t primary);

// Signs (primary `signer`, unlocked) and encrypts to the recipient subkey and,
// when given, the sender's subkey, in that order. Binary message.
Bytes encryptSignWith(rnp_ffi_t ffi, rnp_key_handle_t signer, rnp_key_handle_t recipientSubkey,
                      rnp_key_handle_t senderSubkey, std::string_view plaintext);

// Trims white space (Unicode included) and decodes base64 strictly.
Bytes decodeCiphertext(std::string_view text);

// Key ids (lower-case hex) named by the public-key session packets in front
// of a message; an all-zero (hidden recipient) id is returned as is.
std::vector<std::string> recipientKeyIds(const Bytes& message);
inline constexpr std::string_view hiddenRecipient = "0000000000000000";

// Decrypts with whatever secret key in `ffi` is unlocked (or with the
// password provider already set) and reports signatures against the sender's
// primary fingerprint (may be empty).
DecryptedMessage decryptVerifyWith(rnp_ffi_t ffi, const Bytes& message, const std::string& senderFingerprint);

// Fails with the "missing key" text when none of `ownKeyIds` is a recipient.
void requireAddressedTo(const std::vector<std::string>& recipients,
                        const std::vector<std::string>& ownKeyIds);

}  // namespace veltra::pgp::detail
