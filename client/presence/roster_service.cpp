// PresenceService: the roster (fetch and pushes), the user directory and opening a contact.

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "client/messaging/wire/wire_values.hpp"
#include "client/presence/contact_edits.hpp"
#include "client/presence/presence_service.hpp"
#include "client/presence/presence_stanza.hpp"
#include "client/presence/service_support.hpp"
#include "client/presence/wire_text.hpp"
#include "common/log.hpp"

namespace veltra::presence {

namespace asio = boost::asio;

// ---------------------------------------------------------------- roster

void PresenceService::applyRosterItem(const RosterItem& item) {
    if (item.removed()) {
        // The conversation stays: it may hold messages.
        roster_.erase(item.jid);
        return;
    }
    const auto previous = roster_.find(item.jid);
    // A name changed in the roster (here or on another device) renames the conversation.
    const bool renamed = previous != roster_.end() && item.name && previous->second.name != item.name;
    roster_.insert_or_assign(item.jid, item);
    if (item.jid == ownBareJid()) return;
    auto& model = messaging_->model();
    // Otherwise an existing conversation keeps its name.
    if (!model.conversation(item.jid) || renamed) model.ensureConversation(item.jid, item.name);
}

asio::awaitable<void> PresenceService::refreshRoster() {
    auto self = shared_from_this();
    std::optional<RosterReading> reading;
    try {
        // Named, not temporaries: GCC 12 mishandles temporaries with destructors inside co_await.
        xmpp::Element query = buildRosterQuery();
        const std::string type = "get";
        const xmpp::Element reply = co_await client_->sendRawIq(std::move(query), std::nullopt, type);
        reading = readRosterItems(reply);
    } catch (const std::exception& error) {
        log::warn(PRESENCE_TAG, "roster fetch failed: " + describe(error));
    }
    if (!started_) co_return;
    if (reading) {
        for (const auto& reason : reading->skipped)
            log::debug(PRESENCE_TAG, "roster item skipped: " + reason);
        roster_.clear();
        for (const auto& item : reading->items) applyRosterItem(item);
    }
    // Judged now that the roster tells contacts from strangers.
    finishHeldPhase();
    if (reading) announceRoster();
}

void PresenceService::announceRoster() {
    nlohmann::json jids = nlohmann::json::array();
    for (const auto& [jid, item] : roster_) jids.push_back(jid);
    client_->emit("roster", nlohmann::json{{"jids", std::move(jids)}});
}

xmpp::Element PresenceService::handleRosterPush(const xmpp::Element& push) {
    std::string own = ownBareJid();
    const auto ownJid = own.empty() ? std::optional<xmpp::Jid>() : xmpp::Jid::parse(own);
    if (push.attribute("type") != "set" || !isFromOwnAccount(push, ownJid.value_or(xmpp::Jid()))) {
        log::debug(PRESENCE_TAG, "roster push refused: not from the own account");
        return refusalOf(push);
    }
    if (const auto reading = readRosterItems(push)) {
        for (const auto& reason : reading->skipped)
            log::debug(PRESENCE_TAG, "roster item skipped: " + reason);
        for (const auto& item : reading->items) applyRosterItem(item);
        messaging_->changed();
        announceRoster();
    }
    return rosterPushResult(push);
}

xmpp::Element PresenceService::handleBlocklistPush(const xmpp::Element& push) {
    std::string own = ownBareJid();
    const auto ownJid = own.empty() ? std::optional<xmpp::Jid>() : xmpp::Jid::parse(own);
    const auto change = readBlocklistPush(push);
    if (push.attribute("type") != "set" || !change || !isFromOwnAccount(push, ownJid.value_or(xmpp::Jid()))) {
        log::debug(PRESENCE_TAG, "blocklist push refused: not from the own account");
        return refusalOf(push);
    }
    if (change->everyone) blocked_.clear();
    for (const auto& jid : change->jids) {
        if (change->blocked) {
            blocked_.insert(jid);
        } else {
            blocked_.erase(jid);
        }
    }
    announceRoster();
    return rosterPushResult(push);
}

// ---------------------------------------------------------------- user directory

asio::awaitable<std::vector<SearchResult>> PresenceService::searchUsers(std::string query) {
    auto self = shared_from_this();
    const auto text = searchText(query);
    if (!text) co_return std::vector<SearchResult>{};
    const std::string own = ownBareJid();
    const auto ownJid = own.empty() ? std::optional<xmpp::Jid>() : xmpp::Jid::parse(own);
    std::optional<std::string> directory =
        ownJid ? std::string(ownJid->domain()) : client_->config().xmppDomain;
    xmpp::Element reply;
    try {
        xmpp::Element request = buildSearchQuery(*text);
        const std::string type = "set";
        reply = co_await client_->sendRawIq(std::move(request), directory, type);
    } catch (const std::exception& error) {
        log::warn(PRESENCE_TAG, "user search failed: " + describe(error));
        throw Error("SearchError", "user search failed: " + describe(error));
    }
    auto reading = readSearchResults(reply, ownJid.value_or(xmpp::Jid()));
    for (const auto& reason : reading.skipped) log::debug(PRESENCE_TAG, "search result skipped: " + reason);
    co_return std::move(reading.results);
}

// ---------------------------------------------------------------- opening a contact

asio::awaitable<void> PresenceService::openContact(std::string jid, std::optional<std::string> name) {
    auto self = shared_from_this();
    // The interface may hand over a full JID; the chat is the bare one's.
    const std::string bare = bareJidFromPage(std::string_view(jid).substr(0, jid.find('/')));
    if (name) {
        name = truncateUtf8(messaging::trimAsciiSpace(*name), MAX_NAME_BYTES);
        if (name->empty()) name.reset();
    }
    const bool toSelf = bare == ownBareJid();
    openedByUser_.insert(bare);
    auto& model = messaging_->model();
    const bool asked = std::find(pending_.begin(), pending_.end(), bare) != pending_.end();
    if (asked) {
        // Reaching out to somebody who asked is the answer: the server delivers a request only
        // once, so none comes back to grant later.
        dropRequest(bare);
        grant(bare);
    }
    if (!model.conversation(bare)) {
        model.ensureConversation(bare, name);
        // The server adds the roster entry when the request goes out.
        if (!toSelf && !asked) send(buildSubscriptionPresence(bare, "subscribe"));
        messaging_->changed();
    }

    // The contact row keeps every other column (the peer's public key above all).
    std::vector<store::ContactRow> rows = co_await store_.contacts();
    // Stopped meanwhile: the store may be closing.
    if (!started_) co_return;
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&bare](const store::ContactRow& row) { return row.jid == bare; });
    store::ContactRow row;
    if (found != rows.end()) row = *found;
    row.jid = bare;
    row.name = name ? *name : row.name.value_or(localPartName(bare));
    co_await store_.saveContact(std::move(row), asio::use_awaitable);

    messaging_->setActiveConversation(bare);
    client_->emit("focus-conversation", nlohmann::json(bare));
}

}  // namespace veltra::presence
