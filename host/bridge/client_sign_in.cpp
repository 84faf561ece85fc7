// The bridge's sign-in flows: the automatic one with the stored credential, the one with the
// password the user typed, signing out, and changing the password. The password goes from the form or the
// credential store straight to the core; only the user name and the resource ever go back to the page.

#include <thread>

#include "client/core/account_password.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "host/bridge/client_bridge.hpp"

namespace veltra::host {

namespace {
constexpr std::string_view TAG = "host";
}

// Every Error, whether from opening the store, reading the secret or parsing it, becomes an empty
// result, so callers cannot tell a missing credential from a damaged one. Exceptions of other
// types pass through.
std::optional<StoredCredential> readStoredCredential(CredentialStore& store, const std::string& appId) {
    try {
        return parseCredential(store.open(appId, CREDENTIAL_ACCOUNT)->getSecret());
    } catch (const Error&) {
        // Missing, unreadable or damaged: nothing to sign in with.
        return std::nullopt;
    }
}

// Replaces the whole stored secret, user name and resource included, so a caller changing one
// field must pass the others along. Errors are left to the caller: signing in and changing the
// password report them beside a success, signing out fails with them.
void writeStoredCredential(CredentialStore& store, const std::string& appId,
                           const StoredCredential& credential) {
    store.open(appId, CREDENTIAL_ACCOUNT)->setSecret(serializeCredential(credential));
}

// Writes the setting only when it differs from the stored one. A failure is only logged, because
// the sign-in has already succeeded by the time this is called.
void ClientBridge::rememberAccount(const std::string& bareJid) {
    try {
        if (options_.settings->get(ACCOUNT_SETTING) != Json(bareJid))
            options_.settings->set(ACCOUNT_SETTING, bareJid);
    } catch (const Error& error) {
        log::warn(TAG, std::string("the account could not be remembered: ").append(error.text()));
    }
}

namespace {

// All three keys are present in every result, null where there is nothing to say. The outcome is
// one of no-credential, needs-password, signed-in, auth-failed and unreachable.
Json autoSignInResult(std::string_view outcome, const std::optional<StoredCredential>& prefill,
                      std::optional<std::string> error) {
    Json value = {{"outcome", outcome}, {"prefill", nullptr}, {"error", nullptr}};
    // Copies the two fields by name, so a prefill that still carries a password does not pass it
    // on.
    if (prefill) value["prefill"] = {{"username", prefill->username}, {"resource", prefill->resource}};
    if (error) value["error"] = *error;
    return value;
}

}  // namespace

// The credential reads and their pauses run in the background; the connection attempts on
// the core. Only the user name and the resource go back to the page.
void ClientBridge::autoSignIn(Reply reply) {
    // The flag is shared with signIn, so an automatic and a typed sign-in exclude each other as
    // well.
    if (shared_->signingIn) {
        reply(CommandResult::failure("a sign-in is already running"));
        return;
    }
    shared_->signingIn = true;
    // Wraps the reply so that each way of finishing also clears the flag; a path that replied
    // directly would leave every later sign-in refused. It holds the shared state itself and does
    // not need the bridge for this.
    auto finish = [shared = shared_, reply](CommandResult result) mutable {
        shared->signingIn = false;
        reply(std::move(result));
    };
    CredentialStore* store = options_.credentials;
    // The task carries this along but does not touch it in the background: the bridge may be gone
    // by then, and only the shared state is sure to exist.
    options_.tasks->runInBackground([this, shared = shared_, store, appId = options_.appId,
                                     pauses = options_.credentialPauses, finish]() mutable {
        std::optional<StoredCredential> stored;
        // The list sets both the number of reads and the wait after each unsuccessful one: three
        // pauses allow up to three reads, and the third pause also passes before the result is
        // handed on. An empty list reads nothing and leads to no-credential.
        for (const auto pause : pauses) {
            stored = readStoredCredential(*store, appId);
            // Checked after each read, so a bridge that has gone away costs no further pauses.
            if (stored || !shared->alive) break;
            std::this_thread::sleep_for(pause);
        }
        // Goes through shared->tasks and not options_, which belongs to the bridge. The alive
        // check then runs on the main thread, before the first use of this.
        shared->tasks->postToMain([this, shared, stored = std::move(stored), finish]() mutable {
            if (shared->alive) connectStored(std::move(stored), std::move(finish));
        });
    });
}

// Continues autoSignIn on the main thread. Everything the page can act on, a refused password
// included, is a successful command with an outcome; finish must be called on each path while the
// bridge is alive, as it also releases the sign-in flag.
void ClientBridge::connectStored(std::optional<StoredCredential> stored,
                                 std::function<void(CommandResult)> finish) {
    if (!stored)
        return finish(CommandResult::success(autoSignInResult("no-credential", std::nullopt, std::nullopt)));
    // The state signOut leaves behind: the user name and the resource are known, the password is
    // blank. No connection is tried, and the form is filled from the rest.
    if (stored->password.empty()) {
        return finish(CommandResult::success(autoSignInResult("needs-password", stored, std::nullopt)));
    }
    session::ConnectCredentials credentials;
    credentials.username = stored->username;
    credentials.password = stored->password;
    // An empty resource is left unset instead of being passed on as an empty string.
    if (!stored->resource.empty()) credentials.resource = stored->resource;
    // Built without the password, because this copy travels through the callbacks up to the page's
    // answer.
    StoredCredential prefill{stored->username, {}, stored->resource};
    core_->spawn(
        [credentials =
             std::move(credentials)](core::CoreParts& parts) mutable -> boost::asio::awaitable<std::string> {
            // A session that is already online is kept, and its jid is returned as if it had just
            // signed in.
            if (parts.client->status() != session::SessionStatus::online)
                co_await parts.client->connectWithRetry(std::move(credentials));
            co_return parts.client->bareJid();
        },
        [this, shared = shared_, prefill, finish](std::exception_ptr failure, std::string bareJid) mutable {
            // The completion posts to the main thread before it uses the bridge, so the alive
            // check and the use of this happen in one main-thread task.
            shared->tasks->postToMain([this, shared, prefill, failure, bareJid, finish]() mutable {
                if (!shared->alive) return;
                if (!failure) {
                    rememberAccount(bareJid);
                    return finish(
                        CommandResult::success(autoSignInResult("signed-in", prefill, std::nullopt)));
                }
                log::warn(TAG, std::string("automatic sign-in failed: ").append(errorTextOf(failure)));
                const std::string text = session::signInFailureText(failure);
                // Only an authentication error asks for another password; every other failure
                // counts as unreachable. The log gets the raw error text, the page the wording
                // from signInFailureText.
                const char* outcome = session::isAuthError(failure) ? "auth-failed" : "unreachable";
                finish(CommandResult::success(autoSignInResult(outcome, prefill, text)));
            });
        });
}

// Signs in with what the user typed. Unlike the automatic flow it calls connect, not
// connectWithRetry, and a failure is a failed command rather than an outcome. The credential is
// stored only after the connection succeeds, so a mistyped password does not replace a good one.
void ClientBridge::signIn(StoredCredential credential, std::optional<std::string> recoveryCode, Reply reply) {
    if (shared_->signingIn) {
        reply(CommandResult::failure("a sign-in is already running"));
        return;
    }
    shared_->signingIn = true;
    session::ConnectCredentials credentials;
    credentials.username = credential.username;
    credentials.password = credential.password;
    credentials.resource = credential.resource;
    credentials.recoveryCode = std::move(recoveryCode);
    core_->spawn(
        [credentials =
             std::move(credentials)](core::CoreParts& parts) mutable -> boost::asio::awaitable<std::string> {
            co_await parts.client->connect(std::move(credentials));
            co_return parts.client->bareJid();
        },
        [this, shared = shared_, credential = std::move(credential), reply = std::move(reply)](
            std::exception_ptr failure, std::string bareJid) mutable {
            shared->tasks->postToMain([this, shared, credential = std::move(credential),
                                       reply = std::move(reply), failure, bareJid]() mutable {
                if (!shared->alive) return;
                // Cleared before the failure branch, so a failed attempt can be followed by
                // another. On success it is cleared before the credential is written in the
                // background.
                shared->signingIn = false;
                if (failure) {
                    log::warn(TAG, std::string("sign-in failed: ").append(errorTextOf(failure)));
                    return reply(CommandResult::failure(session::signInFailureText(failure)));
                }
                rememberAccount(bareJid);
                // Signed in either way; a credential that could not be kept is the page's to show.
                answerInBackground(std::move(reply), [store = options_.credentials, appId = options_.appId,
                                                      credential = std::move(credential)] {
                    // A null credentialError means the credential was saved; otherwise it holds
                    // the error text, and the command still succeeds.
                    Json result = {{"credentialError", nullptr}};
                    try {
                        writeStoredCredential(*store, appId, credential);
                    } catch (const Error& error) {
                        log::warn(TAG, std::string("the sign-in could not be saved: ").append(error.text()));
                        result["credentialError"] = error.text();
                    }
                    return CommandResult::success(std::move(result));
                });
            });
        });
}

// The password leaves the credential store; the user name and the resource stay for the form.
void ClientBridge::signOut(Reply reply) {
    core_->spawn(
        [](core::CoreParts& parts) -> boost::asio::awaitable<void> {
            // Disconnecting comes first. If it throws, forgetSession is not reached, and the
            // completion receives the exception.
            co_await parts.client->disconnect();
            parts.e2e->forgetSession();
        },
        [this, shared = shared_, reply = std::move(reply)](std::exception_ptr failure) mutable {
            shared->tasks->postToMain([this, shared, failure, reply = std::move(reply)]() mutable {
                if (!shared->alive) return;
                // A failure is logged and the flow goes on, since the stored password has to go
                // even when the disconnect went wrong; left in place, it would sign the user in
                // again at the next start.
                if (failure) log::warn(TAG, std::string("signing out: ").append(errorTextOf(failure)));
                answerInBackground(std::move(reply), [store = options_.credentials, appId = options_.appId] {
                    std::optional<StoredCredential> stored = readStoredCredential(*store, appId);
                    // With no readable credential, or one already blank, nothing is written and
                    // signing out succeeds.
                    if (stored && !stored->password.empty()) {
                        stored->password.clear();
                        try {
                            writeStoredCredential(*store, appId, *stored);
                        } catch (const Error& error) {
                            // Thrown on, not logged as elsewhere, so the success below is not
                            // returned while the password is still stored.
                            throw Error(
                                std::string("signed out, but the stored password could not be removed: ")
                                    .append(error.text()));
                        }
                    }
                    return CommandResult::success();
                });
            });
        });
}

// The server, the session and the key first; then the stored credential, so that the next
// start signs in with the new password.
void ClientBridge::changePassword(std::string currentPassword, std::string newPassword, Reply reply) {
    // Carries the outcome from the core's coroutine to the main thread. The new password is part
    // of the credential, so this must not go to the page as a whole.
    struct Changed {
        std::optional<std::string> recoveryCode;
        StoredCredential credential;
    };
    core_->spawn(
        [currentPassword, newPassword](core::CoreParts& parts) mutable -> boost::asio::awaitable<Changed> {
            Changed changed;
            // newPassword is passed as a copy because it is needed again for the credential below;
            // currentPassword has no further use and is moved.
            changed.recoveryCode =
                co_await core::changeAccountPassword(parts, std::move(currentPassword), newPassword);
            // The user name and the resource come from the running connection, so the change works
            // without reading the store first.
            const auto& options = parts.client->connection().options();
            changed.credential = {options.username, newPassword, options.resource};
            co_return changed;
        },
        [this, shared = shared_, reply = std::move(reply)](std::exception_ptr failure,
                                                           Changed changed) mutable {
            shared->tasks->postToMain([this, shared, failure, changed = std::move(changed),
                                       reply = std::move(reply)]() mutable {
                if (!shared->alive) return;
                // Returns before the store is touched, so after a failed change the old credential
                // remains.
                if (failure) return reply(CommandResult::failure(errorTextOf(failure)));
                answerInBackground(std::move(reply), [store = options_.credentials, appId = options_.appId,
                                                      changed = std::move(changed)] {
                    Json result = {
                        {"recoveryCode", changed.recoveryCode ? Json(*changed.recoveryCode) : Json(nullptr)},
                        {"credentialError", nullptr}};
                    try {
                        StoredCredential credential = changed.credential;
                        // A resource already stored wins over the session's: with "desk" stored
                        // and "tmp" in the session, "desk" is written back. If the store has no
                        // readable credential or an empty resource, the session's is used.
                        if (auto stored = readStoredCredential(*store, appId)) {
                            if (!stored->resource.empty()) credential.resource = stored->resource;
                        }
                        writeStoredCredential(*store, appId, credential);
                    } catch (const Error& error) {
                        log::warn(TAG,
                                  std::string("the new password could not be saved: ").append(error.text()));
                        // The account already has the new password here, so a failed save is
                        // reported beside the recovery code; failing the command would lose that
                        // code.
                        result["credentialError"] = error.text();
                    }
                    return CommandResult::success(std::move(result));
                });
            });
        });
}

}  // namespace veltra::host
