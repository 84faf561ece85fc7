// KeyManager: the own key under a new account password, and a new recovery code. Each change
// is prepared off the core thread first and takes effect only once the caller has put the
// matching escrow on the server, so that a failure anywhere leaves a key and an escrow that
// open with the password the server holds.

#include <boost/asio/use_awaitable.hpp>

#include "client/e2e/key_manager.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "pgp/escrow.hpp"
#include "pgp/key_protection.hpp"

namespace veltra::e2e {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "e2e";

}  // namespace

// Takes a locked key over to the present password. Unlike the prepare and commit pairs below, it
// takes effect at once, and publishing the new escrow is left to the caller afterwards. Returns a
// recovery code only if one had to be made here.
asio::awaitable<std::optional<std::string>> KeyManager::relockWithPrevious(std::string previousPassword,
                                                                           std::string password) {
    const WipeOnExit wipePrevious(previousPassword);
    const WipeOnExit wipePassword(password);
    if (state_ != KeyState::locked || secretKey_.empty()) throw Error("KeyError", "no locked key");
    struct Relocked {
        std::string secretKey;
        std::string recoveryCode;
        WipedString escrowed;
        WipedString passphrase;
    };
    // Copies, so the work handed to onCrypto reads no member. The lambda captures them by
    // reference, which holds because this coroutine's frame stays alive while it waits for the
    // result.
    const std::string current = secretKey_;
    const std::string heldCode = recoveryCode_;
    auto relock = [&] {
        Relocked relocked;
        try {
            relocked.secretKey = pgp::relockSecretKey(current, previousPassword, password);
        } catch (const Error&) {
            // unlockWithPreviousPassword matches on this condition to keep asking for the previous
            // password.
            throw Error("KeyError", "the previous password does not unlock the key",
                        "wrong-previous-password");
        }
        // The escrow on the server opens with the old password; its successor needs a code.
        relocked.recoveryCode = heldCode.empty() ? pgp::newRecoveryCode() : heldCode;
        relocked.escrowed = WipedString(pgp::unlockedSecretKey(relocked.secretKey, password));
        relocked.passphrase = WipedString(pgp::deriveEscrowPassphrase(password));
        return relocked;
    };
    Relocked relocked = co_await onCrypto(relock);
    // The pool is built and the row saved before the first member is assigned: if either throws,
    // the key in memory stays locked under its old password.
    auto pool = co_await unlockedPool(relocked.secretKey, password);
    co_await saveOwnRow(relocked.secretKey, relocked.recoveryCode);
    log::info(TAG, "the own key is locked with the new password");

    secretKey_ = std::move(relocked.secretKey);
    escrowPassphrase_ = std::move(relocked.passphrase);
    escrowedKey_ = std::move(relocked.escrowed);
    // Copied, not moved, because the code may still be returned below.
    recoveryCode_ = relocked.recoveryCode;
    sessions_ = std::move(pool);
    setState(KeyState::ready);
    if (heldCode.empty()) co_return relocked.recoveryCode;
    co_return std::nullopt;
}

// Computes everything for the change and touches no member, so dropping the result leaves the old
// key in force. The caller publishes bridgingBlob, changes the server's password, calls
// commitPasswordChange and then publishes finalBlob.
asio::awaitable<PasswordChange> KeyManager::preparePasswordChange(std::string currentPassword,
                                                                  std::string newPassword) {
    const WipeOnExit wipeCurrent(currentPassword);
    const WipeOnExit wipeNew(newPassword);
    if (state_ != KeyState::ready || secretKey_.empty()) throw Error("KeyError", "own key not ready");
    const std::string current = secretKey_;
    const std::string heldCode = recoveryCode_;
    auto prepare = [&] {
        PasswordChange change;
        try {
            change.secretKey = pgp::relockSecretKey(current, currentPassword, newPassword);
        } catch (const Error&) {
            throw Error("KeyError", "the current password does not unlock the key", "wrong-password");
        }
        // With no code held, a new one is made and the flag tells the caller to hand it on;
        // otherwise the held code goes into both blobs and the flag is false.
        change.newRecoveryCode = heldCode.empty();
        change.recoveryCode = change.newRecoveryCode ? pgp::newRecoveryCode() : heldCode;
        change.escrowedKey = WipedString(pgp::unlockedSecretKey(change.secretKey, newPassword));
        const WipedString& escrowed = change.escrowedKey;
        const WipedString oldPassphrase(pgp::deriveEscrowPassphrase(currentPassword));
        change.escrowPassphrase = WipedString(pgp::deriveEscrowPassphrase(newPassword));
        // Takes the old and the new passphrase, to cover the span in which the server may hold
        // either password. finalBlob drops the old one.
        change.bridgingBlob = pgp::escrowSecretWithPassphrases(
            escrowed.get(), change.recoveryCode, {oldPassphrase.get(), change.escrowPassphrase.get()});
        change.finalBlob = pgp::escrowSecretWithPassphrase(escrowed.get(), change.recoveryCode,
                                                           change.escrowPassphrase.get());
        return change;
    };
    co_return co_await onCrypto(prepare);
}

// Called once the server has accepted the new password. The row is written first, so a failed save
// leaves the members on the old key.
asio::awaitable<void> KeyManager::commitPasswordChange(PasswordChange change) {
    if (state_ != KeyState::ready) throw Error("KeyError", "own key not ready");
    co_await saveOwnRow(change.secretKey, change.recoveryCode);
    secretKey_ = std::move(change.secretKey);
    escrowPassphrase_ = std::move(change.escrowPassphrase);
    escrowedKey_ = std::move(change.escrowedKey);
    recoveryCode_ = change.recoveryCode;
    // Comes after the last assignment, so the callback finds the new key and code together.
    if (changed_) changed_();
}

// The secret key isn't relocked: unlocking it checks the password and yields the key to wrap in
// the new escrow. No member changes, so the old code stays in use until commitRecoveryCode.
asio::awaitable<KeyManager::RecoveryCodeChange> KeyManager::prepareRecoveryCode(std::string password) {
    const WipeOnExit wipePassword(password);
    if (state_ != KeyState::ready || secretKey_.empty()) throw Error("KeyError", "own key not ready");
    const std::string current = secretKey_;
    auto prepare = [&] {
        RecoveryCodeChange change;
        WipedString escrowed;
        try {
            escrowed = WipedString(pgp::unlockedSecretKey(current, password));
        } catch (const Error&) {
            throw Error("KeyError", "the password does not unlock the key", "wrong-password");
        }
        change.recoveryCode = pgp::newRecoveryCode();
        const WipedString passphrase(pgp::deriveEscrowPassphrase(password));
        change.blob = pgp::escrowSecretWithPassphrase(escrowed.get(), change.recoveryCode, passphrase.get());
        return change;
    };
    co_return co_await onCrypto(prepare);
}

asio::awaitable<void> KeyManager::commitRecoveryCode(std::string recoveryCode, std::string password) {
    const WipeOnExit wipePassword(password);
    if (state_ != KeyState::ready) throw Error("KeyError", "own key not ready");
    // Both values are derived into locals before the save, so a failure in any of the three awaits
    // leaves the old passphrase, escrowed key and code in memory. The recovery code is moved only
    // at the end because each of those steps needs it.
    WipedString passphrase = co_await escrowPassphraseFor(recoveryCode, password);
    WipedString escrowed = co_await escrowedKeyFor(recoveryCode, secretKey_, password);
    co_await saveOwnRow(secretKey_, recoveryCode);
    escrowPassphrase_ = std::move(passphrase);
    escrowedKey_ = std::move(escrowed);
    recoveryCode_ = std::move(recoveryCode);
    if (changed_) changed_();
}

}  // namespace veltra::e2e
