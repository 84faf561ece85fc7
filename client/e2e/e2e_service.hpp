#pragma once
// E2eService: end-to-end encryption for one ChatClient — the key manager, key publication
// and discovery, the key initialisation after sign-in, and the encrypted envelope both ways.
//
// Plugging in: start() takes the session's initialiseKeys hook and, with a messaging
// service, becomes its decryptor and encryptor (refusing to send while the key is locked)
// and posts notices into its conversations.
//
// Key initialisation (every new session; one at a time):
//   1. a key stored on this device: unlocked with the password → ready (a recovery code typed
//      as well is reported as not needed); a password that does not unlock it → "locked", and
//      with a recovery code typed the server's escrow is opened with it (as in 2); without one
//      the escrow is tried with the password (another installation may have changed it), else
//      "key-restore-failed" "password-changed" asks for the previous password
//      (unlockWithPreviousPassword) or the recovery code;
//   2. else the own nodes are read: an escrow opens with the recovery code typed at sign-in
//      (each code is used once) or else with the password → restored;
//   3. else, only when both nodes answer that they are empty, a fresh identity.
//   A restore that fails, or nodes that cannot be read (time-out, server error), leave the
//   nodes alone and encryption off, and emit "key-restore-failed"; the interface then offers
//   retryRestore() or, after the user confirms it, startNewIdentity().
//   Then the own public key (and, while the recovery code is known, a fresh escrow) is
//   published — unless the public-key node holds another key: that is reported as a
//   conflict and nothing is published (a stale installation never overwrites a newer key).
//
// Inbound: a payload is accepted when its signature is valid for a key ever held for the
// sender (fetched first when none is held; the user's own key for the user's own copies),
// its `to` names the user (for own copies: the stanza's addressee) and its time reads. An
// archived message signed by a key never held for the sender (after a fetch) is kept and
// marked unverified: it is the user's history, it decrypted with the user's key and the
// server vouches for the sender. A live one, one signed by a key held for someone else (or
// the user's own), an invalid signature, or none, is refused. Only the known
// content elements are kept. Anything else becomes undecryptable, with a log line naming the
// reason and never the content.
//
// Peer keys: trust on first use. Fetches are single-flight per peer; after a fetch, another
// one for that peer waits out the cool-down (refreshes included; the user's Retry of a
// failed message does not wait). A key that differs from
// the held one replaces it with a "peer-key-changed" event and a notice in the conversation.
//
// Events (on the client's bus):
//   "key-state"           {state: "disabled"|"locked"|"ready", fingerprint}
//   "key-restored"        {fingerprint, method: "recovery-code"|"password"|"previous-password"}
//   "key-backup-required" {fingerprint} — a new identity; the code itself only through
//                         takeRecoveryCode(), never in an event
//   "key-restore-failed"  {reason, text} — reason: "wrong-recovery-code", "wrong-password",
//                         "key-locked", "password-changed", "unusable-key", "no-escrow",
//                         "unreachable"
//   "recovery-code-not-needed" {fingerprint} — a code typed at sign-in, while the stored key
//                         opened with the password
//   "key-conflict"        {fingerprint, publishedFingerprint}
//   "peer-key-changed"    {jid, oldFingerprint, newFingerprint}
//
// Threads: the core thread only; OpenPGP work runs on the crypto executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/e2e/key_directory.hpp"
#include "client/e2e/key_manager.hpp"
#include "client/messaging/service/inbound_stanza.hpp"
#include "client/session/chat_client.hpp"
#include "common/secrets.hpp"
#include "store/local_store.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {
class MessagingService;
}

namespace veltra::e2e {

inline constexpr std::chrono::milliseconds PEER_KEY_COOLDOWN_MS{30000};
// How long an arriving encrypted message waits for the key initialisation of the run.
inline constexpr std::chrono::milliseconds KEY_WAIT_MS{60000};

struct E2eOptions {
    std::chrono::milliseconds peerKeyCooldown = PEER_KEY_COOLDOWN_MS;
    std::chrono::milliseconds keyWait = KEY_WAIT_MS;
    // Simultaneous OpenPGP operations: the crypto executor's threads.
    std::size_t cryptoThreads = 1;
};

class E2eService : public std::enable_shared_from_this<E2eService> {
public:
    // The store must outlive the service.
    static std::shared_ptr<E2eService> create(std::shared_ptr<session::ChatClient> client,
                                              store::LocalStore& store, boost::asio::any_io_executor crypto,
                                              E2eOptions options = {});
    ~E2eService();
    E2eService(const E2eService&) = delete;
    E2eService& operator=(const E2eService&) = delete;

    void start(std::shared_ptr<messaging::MessagingService> messaging = nullptr);
    // Leaves the client; no OpenPGP work starts afterwards. Shutting down: stop() on the
    // core, then join the crypto executor, then stop the core (its executor must outlive
    // the crypto work that runs).
    void stop();

    KeyManager& keys() { return keys_; }
    const KeyManager& keys() const { return keys_; }

    // ---- key initialisation

    // The session hook: runs the initialisation (waits for one already running).
    boost::asio::awaitable<void> initialise(std::string bareJid, std::string password,
                                            std::string recoveryCode);
    // "Try again" after "key-restore-failed": restores from the server's escrow with the
    // recovery code, or with the sign-in password when `recoveryCode` is empty.
    boost::asio::awaitable<void> retryRestore(std::string recoveryCode);
    // "Start a new identity", only after the user confirmed it: a fresh key replaces the one
    // on the server, whatever is there. The code shows through takeRecoveryCode().
    boost::asio::awaitable<void> startNewIdentity();
    // ---- password changes (password_recovery.cpp)

    // After "key-restore-failed" for a changed password: the previous password unlocks the key
    // kept here (or, on a new installation, the server's escrow); the key is then locked with
    // the sign-in password and a fresh escrow goes up. Returns a new recovery code when the key
    // had none (shown once; never in an event). Throws "KeyError" "wrong-previous-password".
    boost::asio::awaitable<std::optional<std::string>> unlockWithPreviousPassword(std::string previous);
    // Changes the account password as one operation: the key is locked with the new one, an
    // escrow that opens with both passwords goes up, then `changeOnServer` (which also makes the
    // session use the new one), then the key is stored and the final escrow goes up. A failure
    // before the server changed leaves the old password and key working. Returns a new recovery
    // code when the key had none. Without a ready key only `changeOnServer` runs.
    boost::asio::awaitable<std::optional<std::string>> changePassword(
        std::string current, std::string next, std::function<boost::asio::awaitable<void>()> changeOnServer);
    // A new recovery code: an escrow that opens with it (and the password, not the old code)
    // goes up, then the code is stored and returned — only here, never in an event.
    boost::asio::awaitable<std::string> makeNewRecoveryCode();

    // An initialisation, retry or new identity is running (publication included).
    bool initialising() const { return initialising_; }
    // How many have ended so far.
    std::uint64_t settledRuns() const { return settledRuns_; }
    // The recovery code of a key created in this run, once; nothing afterwards.
    std::optional<std::string> takeRecoveryCode();
    bool recoveryCodeWaiting() const { return pendingRecoveryCode_.has_value(); }
    // Why the last initialisation, retry or new identity could not restore the key; cleared
    // when the next one starts.
    struct RestoreFailure {
        std::string reason;
        std::string text;
    };
    const std::optional<RestoreFailure>& restoreFailure() const { return restoreFailure_; }
    // Signing out: the unlocked key, the sign-in's secrets and an unshown recovery code leave
    // memory. With `peers`, the held contact keys too (the local data is gone). Emits
    // "key-state".
    void forgetSession(bool peers = false);
    // Whether the server keeps an escrow of the own key: nullopt when that cannot be told
    // (not signed in, no answer).
    boost::asio::awaitable<std::optional<bool>> escrowOnServer();
    // Publishes the own public key and, while the recovery code is known, a fresh escrow,
    // after checking that the public-key node holds no other key. Failures are logged.
    // Returns false on a conflict or a failure.
    boost::asio::awaitable<bool> publishOwnKey();

    // ---- peers

    // Fetches the peer's key unless one is held, a fetch is under way (then waits for it) or
    // the cool-down runs. Never fails.
    boost::asio::awaitable<void> ensurePeerKey(std::string jid);
    // Fetches the peer's key again (held or not), within the same limits. Never fails.
    boost::asio::awaitable<void> refreshPeerKey(std::string jid);
    // Contact key requests sent so far (for diagnostics).
    std::uint64_t peerKeyFetches() const { return peerKeyFetches_; }

    // ---- messages

    // The encrypted envelope of `content` for the peer: on failure the peer's key is fetched
    // once and encryption tried once more; then the error propagates. Nothing is sent here.
    boost::asio::awaitable<xmpp::Element> buildEnvelope(std::string peerJid,
                                                        std::vector<xmpp::Element> content, std::string id,
                                                        std::string originId);
    // The messaging decryptor: the rebuilt payload, or nullopt when it is undecryptable or
    // refused.
    boost::asio::awaitable<std::optional<xmpp::Element>> decryptInbound(messaging::InboundStanza stanza);

private:
    E2eService(std::shared_ptr<session::ChatClient> client, store::LocalStore& store,
               boost::asio::any_io_executor crypto, E2eOptions options);

    struct Flight;
    struct Secrets {
        std::string bareJid;
        WipedString password;
        std::string recoveryCode;
    };
    enum class Restore { recoveryCode, password };

    boost::asio::awaitable<void> runExclusive(std::function<boost::asio::awaitable<void>()> work);
    void emit(const std::string& name, nlohmann::json payload);
    boost::asio::awaitable<void> initialiseOnce(Secrets secrets);
    // The server's escrow, opened with the recovery code or else the password.
    boost::asio::awaitable<void> restoreFromEscrow(const Secrets& secrets, bool useRecoveryCode);
    boost::asio::awaitable<bool> restoreFromServer(const Secrets& secrets, bool useRecoveryCode,
                                                   const FetchedNode& escrow, const FetchedNode& published);
    boost::asio::awaitable<void> createIdentity(const Secrets& secrets, bool force);
    boost::asio::awaitable<void> recoverLockedKey(const Secrets& secrets);
    // After a key that came back later than the sign-in: the archive's messages again.
    void catchUpWithArchive();
    boost::asio::awaitable<void> publishEscrow(std::string blob);
    std::string currentPassword() const;
    boost::asio::awaitable<bool> publish(bool force);
    boost::asio::awaitable<void> waitForKeys();
    boost::asio::awaitable<void> fetchPeerKey(std::string bareJid, bool refresh);
    void restoreFailed(std::string_view reason, const std::string& text);
    enum class SignatureVerdict { verified, unverified, refused };
    // How the signature of a message from `sender` (not the user) stands: against every key
    // ever held for them, after a fetch of their current key when it names an unknown one.
    // `opened` is replaced when another key had to be tried.
    boost::asio::awaitable<SignatureVerdict> judgeSignature(std::string sender, std::string ciphertext,
                                                            bool history,
                                                            std::optional<pgp::DecryptedMessage>& opened);
    void emitKeyState();

    std::weak_ptr<session::ChatClient> client_;
    store::LocalStore& store_;
    E2eOptions options_;
    KeyManager keys_;
    KeyDirectory directory_;
    std::weak_ptr<messaging::MessagingService> messaging_;
    bool started_ = false;
    bool stopped_ = false;

    // One initialisation at a time; arriving messages wait for the first to end.
    bool initialising_ = false;
    bool settledOnce_ = false;
    std::uint64_t settledRuns_ = 0;
    boost::asio::steady_timer initialisationEnded_;
    std::vector<std::shared_ptr<boost::asio::steady_timer>> keyWaiters_;
    Secrets last_;                     // the sign-in's secrets, for retryRestore()
    std::set<std::string> usedCodes_;  // recovery codes already tried
    std::optional<std::string> pendingRecoveryCode_;
    std::optional<RestoreFailure> restoreFailure_;
    bool peersPreloaded_ = false;

    std::map<std::string, std::shared_ptr<Flight>> flights_;
    std::uint64_t peerKeyFetches_ = 0;
    std::map<std::string, std::chrono::steady_clock::time_point> lastFetch_;
};

}  // namespace veltra::e2e
