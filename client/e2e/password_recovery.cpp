// E2eService: the own key across password changes — made here, or elsewhere and found at
// sign-in — and new recovery codes. The rule behind every step: at each moment the server's
// escrow opens with the password the server holds (or the recovery code), whatever fails.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/e2e/e2e_service.hpp"
#include "client/messaging/service/messaging_service.hpp"
#include "common/error.hpp"
#include "common/log.hpp"

namespace veltra::e2e {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "e2e";
constexpr std::string_view PASSWORD_CHANGED_TEXT =
    "Your password was changed. Enter your previous password to unlock your encryption key.";

}  // namespace

std::string E2eService::currentPassword() const {
    if (!last_.password.empty()) return last_.password.get();
    if (auto client = client_.lock()) return client->loginPassword();
    return {};
}

void E2eService::catchUpWithArchive() {
    auto messaging = messaging_.lock();
    auto client = client_.lock();
    if (!messaging || !client || stopped_) return;
    // The sign-in's sync passed over what the key could not open; with the key it comes in now.
    auto sync = [messaging]() -> asio::awaitable<void> {
        try {
            co_await messaging->refetchHistory();
        } catch (const std::exception& error) {
            log::warn(TAG, std::string("the archive sync after the key came back failed: ") + error.what());
        }
    };
    asio::co_spawn(client->executor(), sync, asio::detached);
}

asio::awaitable<void> E2eService::publishEscrow(std::string blob) {
    co_await directory_.publish(SECRET_KEYS_NODE, std::move(blob), ACCESS_WHITELIST);
}

asio::awaitable<void> E2eService::recoverLockedKey(const Secrets& secrets) {
    const FetchedNode escrow = co_await directory_.fetch(secrets.bareJid, SECRET_KEYS_NODE);
    if (escrow.state == FetchedNode::State::held) {
        RestoreRequest request;
        request.bareJid = secrets.bareJid;
        request.password = secrets.password.get();
        request.blob = escrow.text;
        request.secret = EscrowSecret::password;
        request.requiredFingerprint = keys_.fingerprint();
        try {
            co_await keys_.restore(std::move(request));
        } catch (const Error& error) {
            log::info(TAG, "the escrow does not give the locked key with the sign-in password (" +
                               error.condition() + ")");
        }
        if (keys_.ready()) {
            emitKeyState();
            emit("key-restored", {{"fingerprint", keys_.fingerprint()}, {"method", "password"}});
            co_await publish(false);
            co_return;
        }
    }
    restoreFailed("password-changed", std::string(PASSWORD_CHANGED_TEXT));
}

asio::awaitable<std::optional<std::string>> E2eService::unlockWithPreviousPassword(std::string previous) {
    auto self = shared_from_this();
    const WipedString previousPassword(std::move(previous));
    std::optional<std::string> madeCode;
    std::function<asio::awaitable<void>()> work = [this, &previousPassword,
                                                   &madeCode]() -> asio::awaitable<void> {
        if (last_.bareJid.empty()) throw Error("KeyError", "not signed in");
        const Secrets secrets = last_;
        try {
            if (keys_.state() == KeyState::locked) {
                madeCode = co_await keys_.relockWithPrevious(previousPassword.get(), secrets.password.get());
            } else {
                const FetchedNode escrow = co_await directory_.fetch(secrets.bareJid, SECRET_KEYS_NODE);
                if (escrow.state != FetchedNode::State::held) {
                    restoreFailed(escrow.state == FetchedNode::State::failed ? "unreachable" : "no-escrow",
                                  "the server's key escrow could not be read");
                    throw Error("KeyError", "the server's key escrow could not be read");
                }
                RestoreRequest request;
                request.bareJid = secrets.bareJid;
                request.password = secrets.password.get();
                request.blob = escrow.text;
                request.secret = EscrowSecret::password;
                request.escrowPassword = previousPassword.get();
                madeCode = co_await keys_.restore(std::move(request));
            }
        } catch (const Error& error) {
            const bool wrong = error.condition() == "wrong-previous-password" ||
                               error.condition() == "wrong-secret" || error.condition() == "key-locked";
            if (!wrong) throw;
            // The question stays open.
            restoreFailed("password-changed", std::string(PASSWORD_CHANGED_TEXT));
            throw Error("KeyError", "That is not your previous password.", "wrong-previous-password");
        }
        emitKeyState();
        emit("key-restored", {{"fingerprint", keys_.fingerprint()}, {"method", "previous-password"}});
        // The stored key opens with the new password already: a failure here is made good by
        // the publication after the next sign-in.
        co_await publish(false);
        catchUpWithArchive();
    };
    co_await runExclusive(std::move(work));
    co_return madeCode;
}

asio::awaitable<std::optional<std::string>> E2eService::changePassword(
    std::string current, std::string next, std::function<asio::awaitable<void>()> changeOnServer) {
    auto self = shared_from_this();
    const WipedString currentPassword(std::move(current));
    const WipedString newPassword(std::move(next));
    std::optional<std::string> madeCode;
    std::function<asio::awaitable<void>()> work = [this, &currentPassword, &newPassword, &changeOnServer,
                                                   &madeCode]() -> asio::awaitable<void> {
        if (!keys_.ready()) {
            co_await changeOnServer();
            co_return;
        }
        PasswordChange change =
            co_await keys_.preparePasswordChange(currentPassword.get(), newPassword.get());
        // First an escrow that opens with either password: the server's password may change
        // at any moment from here on.
        co_await publishEscrow(change.bridgingBlob);
        std::exception_ptr refused;
        try {
            co_await changeOnServer();
        } catch (...) {
            refused = std::current_exception();
        }
        if (refused) {
            log::warn(TAG,
                      "the password change did not take place; the escrow goes back to the old password");
            try {
                std::string previousBlob = co_await keys_.escrowBlob();
                co_await publishEscrow(std::move(previousBlob));
            } catch (const std::exception&) {
                // The bridging escrow opens with the old password too.
            }
            std::rethrow_exception(refused);
        }
        const std::string finalBlob = change.finalBlob;
        if (change.newRecoveryCode) madeCode = change.recoveryCode;
        co_await keys_.commitPasswordChange(std::move(change));
        log::info(TAG, "the own key is locked with the new password");
        try {
            co_await publishEscrow(finalBlob);
        } catch (const std::exception&) {
            // The bridging escrow opens with the new password as well; the next sign-in's
            // publication replaces it.
            log::warn(TAG, "publishing the escrow under the new password failed; the next sign-in retries");
        }
    };
    co_await runExclusive(std::move(work));
    // A retry of a failed restore uses the password the server holds now.
    if (!keys_.ready() && !last_.bareJid.empty()) last_.password = newPassword;
    co_return madeCode;
}

asio::awaitable<std::string> E2eService::makeNewRecoveryCode() {
    auto self = shared_from_this();
    std::string code;
    std::function<asio::awaitable<void>()> work = [this, &code]() -> asio::awaitable<void> {
        if (!keys_.ready()) throw Error("KeyError", "own key not ready");
        const std::string password = currentPassword();
        KeyManager::RecoveryCodeChange change = co_await keys_.prepareRecoveryCode(password);
        // Up first: until the code is stored here, the next publication still uses the old one,
        // which is the one the user knows.
        co_await publishEscrow(change.blob);
        co_await keys_.commitRecoveryCode(change.recoveryCode, password);
        log::info(TAG, "a new recovery code protects the escrow");
        code = std::move(change.recoveryCode);
    };
    co_await runExclusive(std::move(work));
    if (code.empty()) throw Error("KeyError", "the encryption service has stopped");
    co_return code;
}

}  // namespace veltra::e2e
