#pragma once
// PresenceService: the user's own status, contacts' presence, presence subscriptions, the
// roster and the user directory of one ChatClient. It shows everything through the
// messaging core's conversation model, so presence and roster changes reach the page in the
// same numbered, coalesced "conversations" deltas as messages.
//
// Who sees the user's presence is the user's choice: a subscription request is granted
// without asking only when the user reached out first (subscription_policy.hpp); any other
// waits for acceptSubscription or declineSubscription. Presence changes only conversations
// that exist or roster contacts; strangers change nothing. During sign-in, presences and
// requests that arrive before the roster are held (bounded) and judged once it is in.
//
// Calls for the interface (on the core thread; page input that does not hold fails the call
// with a veltra::Error whose text says why):
//   setOwnPresence(OwnPresence), clearOwnPresence(), ownPresence()
//   subscriptionRequests(), acceptSubscription(jid), declineSubscription(jid)
//   searchUsers(query) → results; fails with "SearchError" when the search itself failed
//   openContact(jid, name)
//
// Events on the client's bus (JSON payloads):
//   "own-presence"                    the saved record: {standardId, xStatus, birthday, xstatusId,
//   xstatusDesc} "subscription-request"            {jid}: somebody asks for the user's presence
//   "subscription-request-withdrawn"  {jid}: a pending request was taken back
//   "subscription-request-answered"   {jid, accepted}: the user answered a request
//   "roster"                          {jids: [...]} the roster's bare JIDs, after each fetch
//   "focus-conversation"              the bare JID that openContact opened
//
// Threads: the core thread only, like ChatClient.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/messaging/service/messaging_service.hpp"
#include "client/presence/own_presence.hpp"
#include "client/presence/own_presence_storage.hpp"
#include "client/presence/roster_items.hpp"
#include "client/presence/user_search.hpp"
#include "client/session/chat_client.hpp"
#include "store/local_store.hpp"

namespace veltra::presence {

struct PresenceOptions {
    // Presences from senders not known yet, kept until the roster of the session is in.
    std::size_t heldPresenceCap = 4096;
    // Subscription requests waiting for the user's answer.
    std::size_t pendingRequestCap = 256;
};

class PresenceService : public std::enable_shared_from_this<PresenceService> {
public:
    // The store and the storage must outlive the service. The saved own presence is read here.
    static std::shared_ptr<PresenceService> create(std::shared_ptr<session::ChatClient> client,
                                                   std::shared_ptr<messaging::MessagingService> messaging,
                                                   store::LocalStore& store, OwnPresenceStorage& storage,
                                                   PresenceOptions options = {});
    ~PresenceService();
    PresenceService(const PresenceService&) = delete;
    PresenceService& operator=(const PresenceService&) = delete;

    // Plugs into the client: own presence at sign-in, the own conversation, presence stanzas,
    // the roster fetch and roster pushes. Call once, after the messaging service's start.
    void start();
    void stop();

    // The user's own status. setOwnPresence and clearOwnPresence save the record (a failed
    // save is logged; the record stays in force) and announce it.
    const OwnPresence& ownPresence() const { return own_; }
    void setOwnPresence(OwnPresence choice);
    void clearOwnPresence();
    void restoreOwnPresence();
    // Mirrors the user's own state into the own conversation; offline also ends what is known
    // of contacts' presence.
    void setSelfOnline(bool online);

    // One incoming presence stanza.
    void handlePresence(const xmpp::Element& presence);

    // Requests waiting for the user, oldest first (bare JIDs).
    const std::vector<std::string>& subscriptionRequests() const { return pending_; }
    // Accepting shares presence both ways; declining refuses. Throws for a JID that does not
    // parse; accepting fails for a JID with no pending request.
    void acceptSubscription(const std::string& jid);
    void declineSubscription(const std::string& jid);

    // Fetches the roster into conversations (one delta); never fails outwards.
    boost::asio::awaitable<void> refreshRoster();
    const std::unordered_map<std::string, RosterItem>& roster() const { return roster_; }

    // The directory's users for a query; empty for a query under two characters (nothing is
    // sent). Fails with "SearchError" when the server refused or did not answer.
    boost::asio::awaitable<std::vector<SearchResult>> searchUsers(std::string query);
    // Opens (creating when needed, with a subscription request) the chat with a user.
    boost::asio::awaitable<void> openContact(std::string jid, std::optional<std::string> name = std::nullopt);

    // The user's edits of contacts (the server's answer first; the roster push that follows
    // updates the list). Each fails with the server's readable reason; a JID that does not
    // parse fails at once. Removing ends the subscriptions both ways and keeps the history.
    struct ContactEntry {
        std::string jid;
        std::optional<std::string> name;  // the roster's name
        std::string subscription;         // none, to, from, both
        bool askSubscribe = false;
        bool blocked = false;
    };
    // The roster and the blocked users (fetched from the server when online; blocked users
    // outside the roster are listed too).
    boost::asio::awaitable<std::vector<ContactEntry>> contacts();
    boost::asio::awaitable<void> renameContact(std::string jid, std::string name);
    boost::asio::awaitable<void> removeContact(std::string jid);
    boost::asio::awaitable<void> setBlocked(std::string jid, bool blocked);

private:
    PresenceService(std::shared_ptr<session::ChatClient> client,
                    std::shared_ptr<messaging::MessagingService> messaging, store::LocalStore& store,
                    OwnPresenceStorage& storage, PresenceOptions options);

    std::string ownBareJid() const;
    void send(xmpp::Element stanza);
    void announce(const OutboundPresence& presence);
    void save();
    void mirrorOwnState();
    void beginSession();
    void finishHeldPhase();

    bool applyPresence(const std::string& jid, const messaging::PresenceFields& fields);
    void markContactsOffline(const std::vector<std::string>& jids);
    void judgeRequest(const std::string& jid);
    void dropRequest(const std::string& jid);
    void grant(const std::string& jid);

    xmpp::Element handleRosterPush(const xmpp::Element& push);
    xmpp::Element handleBlocklistPush(const xmpp::Element& push);
    void announceRoster();
    void applyRosterItem(const RosterItem& item);

    std::shared_ptr<session::ChatClient> client_;
    std::shared_ptr<messaging::MessagingService> messaging_;
    store::LocalStore& store_;
    OwnPresenceStorage& storage_;
    PresenceOptions options_;

    OwnPresence own_;
    bool online_ = false;
    bool started_ = false;
    std::vector<std::function<void()>> unsubscribes_;

    std::unordered_map<std::string, RosterItem> roster_;
    std::set<std::string> blocked_;  // as last told by the server
    bool rosterLoaded_ = false;      // this session's roster is in: strangers are known as such
    std::unordered_map<std::string, messaging::PresenceFields> heldPresences_;
    std::vector<std::string> heldRequests_;
    std::unordered_set<std::string> stale_;  // shown online from an earlier session, not heard from since
    std::vector<std::string> pending_;
    std::unordered_set<std::string> openedByUser_;
};

}  // namespace veltra::presence
