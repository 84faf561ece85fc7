// The user's edits of contacts: rename and remove (roster sets), block and unblock (the
// blocking command), and the list the Contacts section shows.

#include <boost/asio/use_awaitable.hpp>

#include "client/presence/contact_edits.hpp"
#include "client/presence/presence_service.hpp"
#include "client/presence/service_support.hpp"
#include "common/error.hpp"
#include "common/log.hpp"

namespace veltra::presence {

namespace asio = boost::asio;

namespace {

// A readable reason for the page: the server's own text when it gave one.
[[noreturn]] void failed(std::string_view what, const std::exception& error) {
    throw Error(std::string(what) + " failed: " + describe(error));
}

}  // namespace

asio::awaitable<std::vector<PresenceService::ContactEntry>> PresenceService::contacts() {
    // Keeps the service alive across the co_await: members are used after it resumes, and the
    // caller may have let go of its pointer by then.
    auto self = shared_from_this();
    if (online_) {
        try {
            xmpp::Element query = buildBlocklistQuery();
            const std::string type = "get";
            const xmpp::Element reply = co_await client_->sendRawIq(std::move(query), std::nullopt, type);
            // The set is replaced as a whole, so JIDs unblocked from another device drop out. A
            // reply without a blocklist leaves the earlier set as it was.
            if (auto list = readBlocklist(reply))
                blocked_ = std::set<std::string>(list->begin(), list->end());
        } catch (const std::exception& error) {
            // The list still shows the roster, with the blocked users last known.
            log::warn(PRESENCE_TAG, "blocklist fetch failed: " + describe(error));
        }
    }
    // Nothing suspends from here on, so on the core thread roster_ and blocked_ stay unchanged
    // while the two loops read them.
    std::vector<ContactEntry> entries;
    const std::string own = ownBareJid();
    for (const auto& [jid, item] : roster_) {
        if (jid == own) continue;
        entries.push_back({jid, item.name, item.subscription, item.askSubscribe, blocked_.contains(jid)});
    }
    for (const auto& jid : blocked_) {
        // Roster contacts are skipped here, so nobody is listed twice: roster {a, b} with blocked
        // {b, c} gives a, then b as blocked, then c with subscription "none".
        if (!roster_.contains(jid)) entries.push_back({jid, std::nullopt, "none", false, true});
    }
    // roster_ is unordered, so without the sort the order of the list could differ between calls.
    std::ranges::sort(entries, {}, &ContactEntry::jid);
    co_return entries;
}

asio::awaitable<void> PresenceService::renameContact(std::string jid, std::string name) {
    auto self = shared_from_this();
    const std::string bare = bareJidFromPage(jid);
    // Checked outside the try and before the request: a bad name fails with its own text, and
    // nothing is sent.
    const std::string cleaned = contactNameFrom(name);
    try {
        xmpp::Element query = buildRosterRename(bare, cleaned);
        const std::string type = "set";
        co_await client_->sendRawIq(std::move(query), std::nullopt, type);
    } catch (const std::exception& error) {
        failed("renaming the contact", error);
    }
    // stop() may have run while the answer was awaited; the server has the change then, but local
    // state is left alone.
    if (!started_) co_return;
    // Shown at once; the roster push that follows says the same.
    if (!cleaned.empty()) {
        messaging_->model().ensureConversation(bare, cleaned);
        // Looked up only after the await, and with find, so that renaming somebody outside the
        // roster does not create a roster item.
        if (auto found = roster_.find(bare); found != roster_.end()) found->second.name = cleaned;
        messaging_->changed();
    }
}

asio::awaitable<void> PresenceService::removeContact(std::string jid) {
    auto self = shared_from_this();
    const std::string bare = bareJidFromPage(jid);
    try {
        xmpp::Element query = buildRosterRemoval(bare);
        const std::string type = "set";
        co_await client_->sendRawIq(std::move(query), std::nullopt, type);
    } catch (const std::exception& error) {
        failed("removing the contact", error);
    }
    // If a roster push has already taken the contact out, the erase below finds no key and does
    // nothing.
    if (!started_) co_return;
    // The conversation and its history stay.
    roster_.erase(bare);
}

asio::awaitable<void> PresenceService::setBlocked(std::string jid, bool blocked) {
    auto self = shared_from_this();
    const std::string bare = bareJidFromPage(jid);
    try {
        xmpp::Element command = blocked ? buildBlock(bare) : buildUnblock(bare);
        const std::string type = "set";
        co_await client_->sendRawIq(std::move(command), std::nullopt, type);
    } catch (const std::exception& error) {
        failed(blocked ? "blocking the contact" : "unblocking the contact", error);
    }
    if (!started_) co_return;
    // Reached only once the server has agreed, as a refusal throws above. A push may have made the
    // same change already; inserting or erasing a second time has no effect.
    if (blocked) {
        blocked_.insert(bare);
    } else {
        blocked_.erase(bare);
    }
}

}  // namespace veltra::presence
