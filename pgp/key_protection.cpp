/*
 * Removes or replaces the password lock on an armored secret key. Both changing functions read the
 * key into a fresh librnp context, let removeLocks strip the primary key and its subkeys, and
 * export the result; relockSecretKey locks every part again in between. The caller's text is never
 * altered, so a failure midway leaves the old key usable.
 */
#include "pgp/key_protection.hpp"

#include <vector>

#include "pgp/operations.hpp"

namespace veltra::pgp {
namespace {

using detail::check;

constexpr std::size_t protectionIterations = 16'777'216;  // coded count 224

// Collects the primary key and every subkey with secret material into `parts` and removes
// their locks, checking the password against each.
void removeLocks(rnp_ffi_t ffi, const detail::Key& primary, const std::string& password,
                 std::vector<detail::Key>& parts) {
    // `parts` owns its handles, so the primary is looked up again by fingerprint for a second
    // handle, leaving the caller's in place.
    parts.push_back(detail::locateKey(ffi, "fingerprint", detail::fingerprintOf(primary.get())));
    const std::size_t count = detail::subkeyCount(primary.get());
    for (std::size_t i = 0; i < count; ++i) {
        detail::Key subkey = detail::subkeyAt(primary.get(), i);
        bool haveSecret = false;
        check(rnp_key_have_secret(subkey.get(), &haveSecret));
        // A subkey with only its public half has nothing to unlock or lock again, so it stays out
        // of `parts`.
        if (haveSecret) parts.push_back(std::move(subkey));
    }
    for (const auto& part : parts) {
        bool locked = false;
        check(rnp_key_is_protected(part.get(), &locked));
        // Each part carries its own lock, so one that does not open with the password fails the
        // whole call.
        if (locked) check(rnp_key_unprotect(part.get(), detail::passphraseText(password)));
    }
}

std::string exportSecret(const detail::Key& primary) {
    detail::Bytes bytes = detail::exportKey(primary.get(), RNP_KEY_EXPORT_SECRET);
    std::string armored = detail::armor(detail::ArmorType::privateKey, bytes);
    // Wipes the binary copy; the armored text returned holds the same secret and is the caller's
    // to protect.
    detail::wipe(bytes);
    return armored;
}

}  // namespace

bool isPasswordProtected(const std::string& secretKey) {
    detail::Ffi ffi;
    const detail::Key primary = detail::readSecretKey(ffi, secretKey);
    bool locked = false;
    // Looks at the primary key only; subkeys are not asked.
    check(rnp_key_is_protected(primary.get(), &locked));
    return locked;
}

std::string relockSecretKey(const std::string& secretKey, const std::string& currentPassword,
                            const std::string& newPassword) {
    detail::passphraseText(newPassword);
    // Refused before the key is even read, so no unlocked copy arises for a change that cannot be
    // finished.
    if (newPassword.empty()) detail::fail("the new password is empty");
    detail::Ffi ffi;
    const detail::Key primary = detail::readSecretKey(ffi, secretKey);
    std::vector<detail::Key> parts;
    removeLocks(ffi.get(), primary, currentPassword, parts);
    // Runs over the same parts that were just unlocked; one left out would be exported without a
    // lock.
    for (const auto& part : parts) {
        check(rnp_key_protect(part.get(), detail::passphraseText(newPassword), RNP_ALGNAME_AES_256, "CFB",
                              RNP_ALGNAME_SHA256, protectionIterations));
    }
    return exportSecret(primary);
}

std::string unlockedSecretKey(const std::string& secretKey, const std::string& password) {
    detail::Ffi ffi;
    const detail::Key primary = detail::readSecretKey(ffi, secretKey);
    std::vector<detail::Key> parts;
    removeLocks(ffi.get(), primary, password, parts);
    return exportSecret(primary);
}

}  // namespace veltra::pgp
