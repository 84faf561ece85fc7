// E2eService: the key initialisation after sign-in, its retries, and the publication of the
// own key. See e2e_service.hpp for the decisions; the rule behind all of them is that a
// failure never destroys an identity: only nodes that answered "empty" lead to a new key.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/e2e/e2e_service.hpp"
#include "common/error.hpp"
#include "common/log.hpp"

namespace veltra::e2e {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "e2e";

}  // namespace

// Runs one piece of key work at a time; later callers queue in the loop. work is taken by value so
// that the closure lives in this frame: the coroutine it returns reads its captures from the
// closure and would dangle if that went first.
asio::awaitable<void> E2eService::runExclusive(std::function<asio::awaitable<void>()> work) {
    auto self = shared_from_this();
    // A loop, since the end of a run wakes all the waiters together: the first to resume sets
    // initialising_ again and the rest must go back to waiting. The wake-up is a cancelled wait,
    // whose error redirect_error absorbs.
    while (initialising_ && !stopped_) {
        boost::system::error_code ignored;
        co_await initialisationEnded_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (stopped_) co_return;
    initialising_ = true;
    restoreFailure_.reset();
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        // Held back so that the steps below run after a failure too; otherwise initialising_ would
        // stay true and later callers would wait for ever.
        failure = std::current_exception();
    }
    // A ready key needs the password no more; a retry after a failure still does.
    if (keys_.ready()) last_.password.clear();
    initialising_ = false;
    settledOnce_ = true;
    ++settledRuns_;
    initialisationEnded_.cancel();
    // Flags and counters are set before the waiters are woken, so these see a finished run. The
    // wake-up carries no result: it comes after failures as well, and a waiter has to look at the
    // key state itself.
    for (auto& waiter : keyWaiters_) waiter->cancel();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> E2eService::initialise(std::string bareJid, std::string password,
                                             std::string recoveryCode) {
    auto self = shared_from_this();
    Secrets secrets{std::move(bareJid), WipedString(std::move(password)), std::move(recoveryCode)};
    std::function<asio::awaitable<void>()> work = [this, secrets]() { return initialiseOnce(secrets); };
    co_await runExclusive(std::move(work));
}

asio::awaitable<void> E2eService::retryRestore(std::string recoveryCode) {
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> work = [this, recoveryCode]() -> asio::awaitable<void> {
        // last_ is filled by initialiseOnce and emptied by forgetSession, so an empty JID means
        // there is no sign-in to retry for.
        if (last_.bareJid.empty()) throw Error("KeyError", "not signed in");
        Secrets secrets = last_;
        secrets.recoveryCode = recoveryCode;
        // An empty code means the escrow is tried with the password kept in last_. usedCodes_ is
        // not consulted here, so a code that failed before can be entered again.
        co_await restoreFromEscrow(secrets, !recoveryCode.empty());
        if (keys_.ready()) catchUpWithArchive();
    };
    co_await runExclusive(std::move(work));
}

asio::awaitable<void> E2eService::startNewIdentity() {
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> work = [this]() -> asio::awaitable<void> {
        if (last_.bareJid.empty()) throw Error("KeyError", "not signed in");
        const Secrets secrets = last_;
        // Forced: publish skips its look at the public-key node, so a different key already there
        // is replaced instead of reported as a conflict.
        co_await createIdentity(secrets, true);
    };
    co_await runExclusive(std::move(work));
}

std::optional<std::string> E2eService::takeRecoveryCode() {
    std::optional<std::string> code = std::move(pendingRecoveryCode_);
    // A moved-from optional still counts as holding a value; without the reset a second call would
    // return a hollow code instead of nullopt.
    pendingRecoveryCode_.reset();
    return code;
}

// With peers false, the flag peersPreloaded_ stays as it is, so the next initialise does not load
// the contact keys again if they were loaded before.
void E2eService::forgetSession(bool peers) {
    keys_.unload(peers);
    if (peers) peersPreloaded_ = false;
    last_ = {};
    pendingRecoveryCode_.reset();
    restoreFailure_.reset();
    emitKeyState();
}

asio::awaitable<std::optional<bool>> E2eService::escrowOnServer() {
    auto self = shared_from_this();
    const std::string account = last_.bareJid.empty() ? keys_.ownJid() : last_.bareJid;
    if (account.empty()) co_return std::nullopt;
    const FetchedNode escrow = co_await directory_.fetch(account, SECRET_KEYS_NODE);
    // nullopt means unknown, not absent: a failed read must not be shown as a missing escrow.
    if (escrow.state == FetchedNode::State::failed) co_return std::nullopt;
    co_return escrow.state == FetchedNode::State::held;
}

// Reports a failure without throwing, so the run around it ends normally. The failure is stored
// before the event goes out, so a listener that reads the state finds it.
void E2eService::restoreFailed(std::string_view reason, const std::string& text) {
    log::warn(TAG, std::string("key restore failed (").append(reason).append("); encryption stays off"));
    restoreFailure_ = RestoreFailure{std::string(reason), text};
    emit("key-restore-failed", {{"reason", reason}, {"text", text}});
}

asio::awaitable<void> E2eService::initialiseOnce(Secrets secrets) {
    // Stored before anything can fail, so that retryRestore and startNewIdentity have the account
    // to work with after an unsuccessful run.
    last_ = secrets;
    directory_.forgetService();
    if (!peersPreloaded_) {
        try {
            co_await keys_.preloadPeerKeys();
            // Set only after success: a failed load is logged, the run goes on, and the next
            // initialise tries again.
            peersPreloaded_ = true;
        } catch (const std::exception& error) {
            log::warn(TAG, "loading the stored contact keys failed: " + textOf(error));
        }
    }

    // 1. The key kept on this device.
    if (std::optional<store::KeyRow> row = co_await keys_.storedKey(secrets.bareJid)) {
        const bool unlocked = co_await keys_.loadStored(std::move(*row), secrets.password.get());
        emitKeyState();
        // A typed code counts once. If initialise runs again with the same code, it is found in
        // usedCodes_ and ignored, and the password or the locked-key path decides instead.
        const bool codeTyped = !secrets.recoveryCode.empty() && !usedCodes_.contains(secrets.recoveryCode);
        if (unlocked) {
            if (codeTyped) emit("recovery-code-not-needed", {{"fingerprint", keys_.fingerprint()}});
            co_await publish(false);
        } else if (codeTyped) {
            // Locked (the password changed elsewhere): the code typed opens the server's escrow.
            usedCodes_.insert(secrets.recoveryCode);
            co_await restoreFromEscrow(secrets, true);
        } else {
            // Locked without a code: nothing is created; the escrow may already be under the
            // new password (changed from another installation), else the user is asked.
            co_await recoverLockedKey(secrets);
        }
        // A stored key, even a locked one, ends the run here, so the creation of a fresh identity
        // below is never reached while a row exists.
        co_return;
    }

    // 2. The server's escrow; 3. a fresh identity only when both nodes are known to be empty.
    const FetchedNode escrow = co_await directory_.fetch(secrets.bareJid, SECRET_KEYS_NODE);
    const FetchedNode published = co_await directory_.fetch(secrets.bareJid, PUBLIC_KEYS_NODE);
    // One failed read is enough to stop. With the escrow empty and the public node timed out, a
    // key may still be published, so nothing is created.
    if (escrow.state == FetchedNode::State::failed || published.state == FetchedNode::State::failed) {
        const std::string& error =
            escrow.state == FetchedNode::State::failed ? escrow.error : published.error;
        restoreFailed("unreachable", "the key nodes could not be read: " + error);
        co_return;
    }
    if (escrow.state == FetchedNode::State::held) {
        const bool useCode = !secrets.recoveryCode.empty() && !usedCodes_.contains(secrets.recoveryCode);
        // Marked before the attempt, so a wrong code is spent as well; another initialise with it
        // would open the escrow with the password.
        if (useCode) usedCodes_.insert(secrets.recoveryCode);
        co_await restoreFromServer(secrets, useCode, escrow, published);
        co_return;
    }
    // A public key shows that an identity exists although its secret is not here. The user has to
    // decide, through startNewIdentity, whether to replace it.
    if (published.state == FetchedNode::State::held) {
        restoreFailed("no-escrow", "the server holds a public key but no escrow of its secret key");
        co_return;
    }
    co_await createIdentity(secrets, false);
}

// Unlike initialiseOnce, this needs only the escrow: if the public node is empty or unreadable,
// the restore goes ahead without a published key to pass along.
asio::awaitable<void> E2eService::restoreFromEscrow(const Secrets& secrets, bool useRecoveryCode) {
    const FetchedNode escrow = co_await directory_.fetch(secrets.bareJid, SECRET_KEYS_NODE);
    const FetchedNode published = co_await directory_.fetch(secrets.bareJid, PUBLIC_KEYS_NODE);
    if (escrow.state == FetchedNode::State::failed) {
        restoreFailed("unreachable", "the key nodes could not be read: " + escrow.error);
    } else if (escrow.state == FetchedNode::State::empty) {
        restoreFailed("no-escrow", "the server holds no key escrow");
    } else {
        co_await restoreFromServer(secrets, useRecoveryCode, escrow, published);
    }
}

// Returns whether the key was restored, not whether it was published: a publish that returns false
// afterwards still gives true. Only Error is turned into a reported reason; other exceptions leave
// through runExclusive.
asio::awaitable<bool> E2eService::restoreFromServer(const Secrets& secrets, bool useRecoveryCode,
                                                    const FetchedNode& escrow, const FetchedNode& published) {
    std::optional<std::string> publishedKey;
    if (published.state == FetchedNode::State::held) publishedKey = published.text;
    RestoreRequest request;
    request.bareJid = secrets.bareJid;
    request.password = secrets.password.get();
    request.blob = escrow.text;
    request.secret = useRecoveryCode ? EscrowSecret::recoveryCode : EscrowSecret::password;
    if (useRecoveryCode) request.recoveryCode = secrets.recoveryCode;
    request.publishedPublicKey = std::move(publishedKey);
    std::string failedReason;
    std::string failedText;
    try {
        co_await keys_.restore(std::move(request));
    } catch (const Error& error) {
        failedText = error.text();
        // The same condition yields two reasons, since only this method knows which secret was
        // tried: a wrong-secret error with useRecoveryCode false becomes "wrong-password".
        if (error.condition() == "wrong-secret") {
            failedReason = useRecoveryCode ? "wrong-recovery-code" : "wrong-password";
        } else if (error.condition() == "key-locked") {
            failedReason = "key-locked";
        } else {
            failedReason = "unusable-key";
        }
    }
    if (!failedReason.empty()) {
        restoreFailed(failedReason, failedText);
        co_return false;
    }
    emitKeyState();
    emit("key-restored",
         {{"fingerprint", keys_.fingerprint()}, {"method", useRecoveryCode ? "recovery-code" : "password"}});
    co_await publish(false);
    co_return true;
}

asio::awaitable<void> E2eService::createIdentity(const Secrets& secrets, bool force) {
    // The code is in place before the key-backup-required event, so a listener can call
    // takeRecoveryCode at once. Publishing comes last; if it returns false, the new key and its
    // code remain.
    pendingRecoveryCode_ = co_await keys_.createKey(secrets.bareJid, secrets.password.get());
    emitKeyState();
    emit("key-backup-required", {{"fingerprint", keys_.fingerprint()}});
    co_await publish(force);
}

asio::awaitable<bool> E2eService::publishOwnKey() {
    auto self = shared_from_this();
    co_return co_await publish(false);
}

// Publishes the public key, then the escrow, and returns true only when no step failed. If the
// escrow fails, the public key is already out; a later call finds its own fingerprint on the node,
// passes the conflict check and repeats both.
asio::awaitable<bool> E2eService::publish(bool force) {
    if (!keys_.ready() || keys_.publicKey().empty()) co_return false;
    const std::string own = keys_.ownJid();
    if (!force) {
        // A stale installation must not overwrite a newer key.
        const FetchedNode current = co_await directory_.fetch(own, PUBLIC_KEYS_NODE);
        if (current.state == FetchedNode::State::failed) {
            log::warn(TAG,
                      "publish own public key skipped: the node could not be read (" + current.error + ")");
            co_return false;
        }
        if (current.state == FetchedNode::State::held) {
            std::string publishedFingerprint;
            try {
                publishedFingerprint = co_await keys_.fingerprintOf(current.text);
            } catch (const std::exception&) {
                // An unreadable key on the node is no identity worth keeping.
            }
            // An empty fingerprint means the node's text could not be read, and such a key is
            // overwritten. A matching one is published again, which does no harm.
            if (!publishedFingerprint.empty() && publishedFingerprint != keys_.fingerprint()) {
                log::warn(TAG, "the public-key node holds another key; nothing published");
                emit("key-conflict",
                     {{"fingerprint", keys_.fingerprint()}, {"publishedFingerprint", publishedFingerprint}});
                co_return false;
            }
        }
    }
    try {
        co_await directory_.publish(PUBLIC_KEYS_NODE, keys_.publicKey(), ACCESS_OPEN);
    } catch (const std::exception& error) {
        log::warn(TAG, "publish own public key failed: " + textOf(error));
        co_return false;
    }
    // Without a recovery code in memory the escrow step is left out, the server's blob stays
    // untouched, and the public key alone counts as success.
    if (keys_.recoveryCode().empty()) co_return true;
    try {
        std::string blob = co_await keys_.escrowBlob();
        co_await directory_.publish(SECRET_KEYS_NODE, std::move(blob), ACCESS_WHITELIST);
    } catch (const std::exception& error) {
        log::warn(TAG, "publish own secret-keys escrow failed: " + textOf(error));
        co_return false;
    }
    co_return true;
}

}  // namespace veltra::e2e
