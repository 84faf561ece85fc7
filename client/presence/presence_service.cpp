/*
 * Ties one chat client to the conversation model for the user's own status, contacts' presence and
 * subscription requests. start() installs hooks and push handlers; what arrives through them ends
 * as a model update, an event or an outgoing stanza. beginSession opens a phase in which the
 * roster is not known yet, so what cannot be judged is held until finishHeldPhase replays it. The
 * methods share the roster, held, stale and pending collections without locks, which works only
 * because they all run on the core thread.
 */
#include "client/presence/presence_service.hpp"

#include <algorithm>
#include <utility>

#include "client/presence/contact_edits.hpp"
#include "client/presence/presence_stanza.hpp"
#include "client/presence/service_support.hpp"
#include "client/presence/subscription_policy.hpp"
#include "client/presence/wire_text.hpp"
#include "common/log.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::presence {

namespace asio = boost::asio;

namespace {

// Gives hooks that finish their work at once something to return. Those lambdas are plain
// functions, not coroutines, so no suspended frame depends on the captures of a lambda that stop()
// may have replaced.
asio::awaitable<void> nothing() {
    co_return;
}

}  // namespace

// ---------------------------------------------------------------- construction

PresenceService::PresenceService(std::shared_ptr<session::ChatClient> client,
                                 std::shared_ptr<messaging::MessagingService> messaging,
                                 store::LocalStore& store, OwnPresenceStorage& storage,
                                 PresenceOptions options)
    : client_(std::move(client)),
      messaging_(std::move(messaging)),
      store_(store),
      storage_(storage),
      options_(options) {
    // An unreadable record must not keep the service from being built; own_ then stays the
    // default, empty one.
    try {
        own_ = ownPresenceFromJson(storage_.load());
    } catch (const std::exception& error) {
        log::warn(PRESENCE_TAG, "saved own presence unreadable: " + describe(error));
    }
}

std::shared_ptr<PresenceService> PresenceService::create(
    std::shared_ptr<session::ChatClient> client, std::shared_ptr<messaging::MessagingService> messaging,
    store::LocalStore& store, OwnPresenceStorage& storage, PresenceOptions options) {
    // The constructor is private and so out of reach for make_shared. The object must be owned by
    // a shared_ptr before start(), which takes weak_from_this().
    return std::shared_ptr<PresenceService>(
        new PresenceService(std::move(client), std::move(messaging), store, storage, options));
}

PresenceService::~PresenceService() {
    // The weak pointers in the hooks can no longer be locked at this point, but the client may
    // live on, so its hooks and subscriptions still have to be removed.
    stop();
}

void PresenceService::start() {
    if (started_) return;
    started_ = true;
    // client_ keeps the client alive and the client keeps these lambdas, so a shared pointer in
    // them would form a cycle and the destructor would not run.
    std::weak_ptr<PresenceService> weak = weak_from_this();
    auto& hooks = client_->hooks();
    hooks.hasSavedOwnPresence = [weak] {
        auto self = weak.lock();
        return self && isWorthAnnouncing(self->own_);
    };
    hooks.restoreOwnPresence = [weak]() -> asio::awaitable<void> {
        if (auto self = weak.lock()) self->restoreOwnPresence();
        return nothing();
    };
    hooks.updateOwnConversation = [weak](bool online) {
        if (auto self = weak.lock()) self->setSelfOnline(online);
    };
    hooks.handlePresence = [weak](xmpp::Element presence) -> asio::awaitable<void> {
        if (auto self = weak.lock()) self->handlePresence(presence);
        return nothing();
    };
    hooks.refreshRoster = [weak]() -> asio::awaitable<void> {
        // Returns the fetch itself, which starts only when awaited, so whoever awaits the hook
        // waits for the roster. The other awaitable hooks have done their work by the time they
        // return.
        if (auto self = weak.lock()) return self->refreshRoster();
        return nothing();
    };
    auto& connection = client_->connection();
    unsubscribes_.push_back(connection.onOnline.subscribe([weak](const std::string&) {
        if (auto self = weak.lock()) self->beginSession();
    }));
    unsubscribes_.push_back(connection.handleIqRequests("query", std::string(xmpp::ns::roster),
                                                        [weak](const xmpp::Element& push) -> xmpp::Element {
                                                            if (auto self = weak.lock())
                                                                return self->handleRosterPush(push);
                                                            // An IQ request has to be answered, even when the
                                                            // service is already gone.
                                                            return refusalOf(push);
                                                        }));
    for (const char* command : {"block", "unblock"}) {
        unsubscribes_.push_back(connection.handleIqRequests(
            command, std::string(xmpp::ns::blocking), [weak](const xmpp::Element& push) -> xmpp::Element {
                if (auto self = weak.lock()) return self->handleBlocklistPush(push);
                return refusalOf(push);
            }));
    }
}

void PresenceService::stop() {
    if (!started_) return;
    // Cleared first: a second stop() returns at once, and contact edits still waiting for the
    // server see it when they resume.
    started_ = false;
    for (auto& unsubscribe : unsubscribes_) unsubscribe();
    unsubscribes_.clear();
    auto& hooks = client_->hooks();
    hooks.hasSavedOwnPresence = nullptr;
    hooks.restoreOwnPresence = nullptr;
    hooks.updateOwnConversation = nullptr;
    hooks.handlePresence = nullptr;
    hooks.refreshRoster = nullptr;
}

std::string PresenceService::ownBareJid() const {
    return client_->bareJid();
}

void PresenceService::send(xmpp::Element stanza) {
    // A stanza that cannot go out is logged and given up. Choosing a status while offline
    // therefore still saves the record and updates the own conversation.
    try {
        client_->connection().send(std::move(stanza));
    } catch (const std::exception& error) {
        log::debug(PRESENCE_TAG, "not sent: " + describe(error));
    }
}

// ---------------------------------------------------------------- own presence

void PresenceService::save() {
    try {
        storage_.save(ownPresenceToJson(own_));
    } catch (const std::exception& error) {
        log::warn(PRESENCE_TAG, "own presence not saved: " + describe(error));
    }
    // Emitted after a failed save too, because own_ is the record in force either way.
    client_->emit("own-presence", ownPresenceToJson(own_));
}

void PresenceService::announce(const OutboundPresence& presence) {
    send(buildPresence(presence));
    mirrorOwnState();
}

void PresenceService::setOwnPresence(OwnPresence choice) {
    // A refused choice throws before the assignment, so own_, the stored value and the announced
    // presence stay as they were.
    own_ = validatedChoice(std::move(choice));
    save();
    announce(announcementOf(own_));
}

void PresenceService::clearOwnPresence() {
    own_ = withoutXStatus(own_);
    save();
    announce(standardAnnouncementOf(own_));
}

void PresenceService::restoreOwnPresence() {
    if (!isWorthAnnouncing(own_)) return;
    announce(announcementOf(own_));
}

void PresenceService::setSelfOnline(bool online) {
    // mirrorOwnState reads online_, so the order of these two lines matters.
    online_ = online;
    mirrorOwnState();
    // While reconnecting the stream may yet resume with everybody's presence intact; a new
    // session instead turns the silent ones offline once its roster is in.
    if (!online && client_->status() != session::SessionStatus::reconnecting) {
        // Signed out, nothing is known of anybody's presence any more.
        markContactsOffline(messaging_->model().order());
        // What was held belongs to the session that ended and must not be replayed into the next
        // one. pending_ is kept, so a request still waits for the user after a new sign-in.
        rosterLoaded_ = false;
        heldPresences_.clear();
        heldRequests_.clear();
        stale_.clear();
    }
    messaging_->changed();
}

void PresenceService::mirrorOwnState() {
    const std::string own = ownBareJid();
    // Without an account JID there is no conversation to mirror into, and none must be created
    // under an empty key.
    if (own.empty()) return;
    auto& model = messaging_->model();
    if (model.ownJid() != own) messaging_->setOwnJid(own);
    model.ensureConversation(own);
    if (model.updatePresence(own, ownConversationFields(own_, online_))) messaging_->changed();
}

// ---------------------------------------------------------------- sessions

void PresenceService::beginSession() {
    // A fresh session: what contacts said before it may be out of date. Whoever has not spoken
    // again once the roster is in goes offline then, not now, so the list does not flicker.
    rosterLoaded_ = false;
    heldPresences_.clear();
    heldRequests_.clear();
    stale_.clear();
    const auto& model = messaging_->model();
    const std::string own = ownBareJid();
    for (const auto& jid : model.order()) {
        const auto conversation = model.conversation(jid);
        // A JID leaves stale_ when its contact speaks. Example: a and b are shown online and only
        // a sends presence before the roster is in; finishHeldPhase then finds b alone and marks
        // it offline.
        if (jid != own && conversation && conversation->presence.online) stale_.insert(jid);
    }
}

void PresenceService::finishHeldPhase() {
    rosterLoaded_ = true;
    // Moved out before the loop, so the calls in it never meet a half-processed member. The clear
    // is needed because a moved-from map has no guaranteed content.
    auto held = std::move(heldPresences_);
    heldPresences_.clear();
    for (const auto& [jid, fields] : held) {
        if (!applyPresence(jid, fields)) log::debug(PRESENCE_TAG, "presence from a stranger ignored");
    }
    auto requests = std::move(heldRequests_);
    heldRequests_.clear();
    // Judged only now because judgeRequest looks the sender up in roster_, which until this point
    // may still be that of an earlier session.
    for (const auto& jid : requests) judgeRequest(jid);
    std::vector<std::string> silent(stale_.begin(), stale_.end());
    stale_.clear();
    markContactsOffline(silent);
    // One notice for the whole batch: applyPresence and markContactsOffline change the model
    // without reporting it.
    messaging_->changed();
}

void PresenceService::markContactsOffline(const std::vector<std::string>& jids) {
    auto& model = messaging_->model();
    const std::string own = ownBareJid();
    messaging::PresenceFields offline;
    offline.statusType = "offline";
    for (const auto& jid : jids) {
        if (jid == own) continue;
        const auto conversation = model.conversation(jid);
        // Contacts already offline are left alone and keep the fields they have.
        if (conversation && conversation->presence.online) model.updatePresence(jid, offline);
    }
}

// ---------------------------------------------------------------- contacts' presence

bool PresenceService::applyPresence(const std::string& jid, const messaging::PresenceFields& fields) {
    auto& model = messaging_->model();
    // A roster contact without a conversation gets one with its first presence, under its roster
    // name. A removed item counts as a stranger and gives false. Calling changed() is left to the
    // caller.
    if (!model.conversation(jid)) {
        const auto item = roster_.find(jid);
        if (item == roster_.end() || item->second.removed()) return false;
        model.ensureConversation(jid, item->second.name);
    }
    model.updatePresence(jid, fields);
    return true;
}

void PresenceService::handlePresence(const xmpp::Element& presence) {
    std::string reason;
    auto read = readPresence(presence, &reason);
    if (!read) {
        log::debug(PRESENCE_TAG, "presence dropped: " + reason);
        return;
    }
    const std::string jid = read->from.bareString();
    if (jid == ownBareJid()) {
        // The own conversation mirrors this client's state: the server's echo and the user's
        // other devices do not change it.
        return;
    }
    switch (read->kind) {
        case PresenceKind::available:
        case PresenceKind::unavailable:
            // Going offline counts as being heard from as well, so finishHeldPhase has no reason
            // to touch this contact again.
            stale_.erase(jid);
            if (applyPresence(jid, read->fields)) {
                messaging_->changed();
            } else if (!rosterLoaded_) {
                // The cap counts senders, not stanzas: with 4096 held, a new JID is dropped, while
                // one already held still replaces its entry, so the latest presence wins.
                if (heldPresences_.size() < options_.heldPresenceCap || heldPresences_.contains(jid)) {
                    heldPresences_[jid] = read->fields;
                }
            } else {
                log::debug(PRESENCE_TAG, "presence from a stranger ignored");
            }
            return;
        case PresenceKind::subscribe:
            if (!rosterLoaded_) {
                // Held once per JID and in order of arrival, the order in which finishHeldPhase
                // judges them and the user then sees them.
                if (std::find(heldRequests_.begin(), heldRequests_.end(), jid) == heldRequests_.end() &&
                    heldRequests_.size() < options_.pendingRequestCap) {
                    heldRequests_.push_back(jid);
                }
                return;
            }
            judgeRequest(jid);
            return;
        case PresenceKind::unsubscribe:
            // A held request was never shown and goes quietly. A pending one was announced with an
            // event, so its withdrawal needs one too.
            std::erase(heldRequests_, jid);
            if (std::find(pending_.begin(), pending_.end(), jid) != pending_.end()) {
                dropRequest(jid);
                client_->emit("subscription-request-withdrawn", nlohmann::json{{"jid", jid}});
            }
            return;
        case PresenceKind::subscribed:
        case PresenceKind::unsubscribed:
        case PresenceKind::other:
            return;
    }
}

// ---------------------------------------------------------------- subscriptions

void PresenceService::judgeRequest(const std::string& jid) {
    const auto item = roster_.find(jid);
    SubscribeRequestContext context;
    context.fromOwnAccount = jid == ownBareJid();
    // Points into roster_ and is meant for this call only; null says that the sender is not in the
    // roster.
    context.rosterItem = item == roster_.end() ? nullptr : &item->second;
    context.openedByUser = openedByUser_.contains(jid);
    switch (answerSubscribeRequest(context)) {
        case SubscribeAnswer::grant:
            // An earlier request from this JID may still be waiting, and the user should not be
            // asked about something already granted.
            dropRequest(jid);
            grant(jid);
            return;
        case SubscribeAnswer::ignore:
            return;
        case SubscribeAnswer::askUser:
            // A repeat ends here, so one waiting JID gives one entry and one event. With the
            // default cap of 256, the 257th sender is dropped and gets no answer.
            if (std::find(pending_.begin(), pending_.end(), jid) != pending_.end()) return;
            if (pending_.size() >= options_.pendingRequestCap) {
                log::debug(PRESENCE_TAG, "subscription request dropped: too many waiting");
                return;
            }
            pending_.push_back(jid);
            client_->emit("subscription-request", nlohmann::json{{"jid", jid}});
            return;
    }
}

void PresenceService::dropRequest(const std::string& jid) {
    std::erase(pending_, jid);
}

void PresenceService::grant(const std::string& jid) {
    // The first stanza lets the contact see the user's presence; the second only asks for the
    // contact's, which the contact may still decline.
    send(buildSubscriptionPresence(jid, "subscribed"));
    send(buildSubscriptionPresence(jid, "subscribe"));
}

void PresenceService::acceptSubscription(const std::string& jid) {
    const std::string bare = bareJidFromPage(jid);
    // The page may be showing an old list. This check keeps an accept from sharing presence with a
    // JID whose request was withdrawn or never came.
    if (std::find(pending_.begin(), pending_.end(), bare) == pending_.end()) {
        throw Error("PresenceError", "no subscription request from " + bare);
    }
    dropRequest(bare);
    // judgeRequest passes this on to the policy if the same JID asks again later.
    openedByUser_.insert(bare);
    grant(bare);
    messaging_->model().ensureConversation(bare);
    messaging_->changed();
    client_->emit("subscription-request-answered", nlohmann::json{{"jid", bare}, {"accepted", true}});
}

void PresenceService::declineSubscription(const std::string& jid) {
    const std::string bare = bareJidFromPage(jid);
    // Needs no waiting request, unlike accepting: dropping an unknown JID does nothing and the
    // refusal still goes out. In XMPP "unsubscribed" also cancels a subscription granted earlier,
    // so for an existing contact this ends their view of the user's presence.
    dropRequest(bare);
    send(buildSubscriptionPresence(bare, "unsubscribed"));
    client_->emit("subscription-request-answered", nlohmann::json{{"jid", bare}, {"accepted", false}});
}

}  // namespace veltra::presence
