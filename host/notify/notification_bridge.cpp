/*
 * Turns core events into calls on the notifier and the badge, and the notifier's callbacks into
 * calls on the core. A message passes the focus check, the notice rules and the settings; then
 * bursts_ decides whether it is shown now, later by a GLib timer, or left to a timer already
 * running. A chat's notification therefore has state in three places: the notifier, bursts_ and
 * timers_. Whatever ends it has to bring all three into line, which withdraw does from this side
 * and the onEnded handler from the other. unread_ remembers the last counts, so that a chat
 * becoming read can be noticed.
 */
#include "host/notify/notification_bridge.hpp"

#include <memory>

#include "client/messaging/model/conversation_model.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "xmpp/jid.hpp"

namespace veltra::host {

namespace {

constexpr std::string_view TAG = "notify";
// Keys of notifications the page raised with notif_send, apart from the chats' own.
constexpr std::string_view PAGE_KEY_PREFIX = "page\n";

// Empty when the text does not parse as a JID; the handlers below take that as nothing to do.
std::string bareOf(const std::string& jid) {
    const auto parsed = xmpp::Jid::parse(jid);
    return parsed ? parsed->bareString() : std::string();
}

}  // namespace

NotificationBridge::NotificationBridge(NotificationBridgeOptions options) : options_(std::move(options)) {
    // Checked once here, so the other methods use both pointers without a test; the badge stays
    // optional and is tested at its use.
    if (!options_.notifier || !options_.settings)
        throw Error("the notification bridge needs a notifier and settings");
    options_.notifier->onActivated = [this](const std::string& key) {
        std::string jid = key;
        // A page key is the prefix, the JID and perhaps a line with the id: "page\na@b\n7" gives
        // "a@b". Without an id find returns npos and substr keeps the whole rest.
        if (jid.starts_with(PAGE_KEY_PREFIX)) {
            jid = jid.substr(PAGE_KEY_PREFIX.size());
            jid = jid.substr(0, jid.find('\n'));
        }
        jid = bareOf(jid);
        if (options_.openConversation && !jid.empty()) options_.openConversation(jid);
    };
    options_.notifier->onMarkRead = [this](const std::string& key) {
        // Page notifications stand for no chat message, so they become an empty JID and mark
        // nothing.
        const std::string jid = key.starts_with(PAGE_KEY_PREFIX) ? std::string() : bareOf(key);
        if (options_.markRead && !jid.empty()) options_.markRead(jid);
    };
    options_.notifier->onReplied = [this](const std::string& key, const std::string& text) {
        if (!key.starts_with(PAGE_KEY_PREFIX)) replied(key, text);
    };
    options_.notifier->onEnded = [this](const std::string& key) {
        // Reached when the notification ended on the desktop, so the notifier needs no call. A
        // waiting update is cancelled too, or it would bring back what the user has just
        // dismissed.
        cancelTimer(key);
        bursts_.ended(key);
    };
}

void NotificationBridge::replied(const std::string& conversation, const std::string& text) {
    const std::string jid = bareOf(conversation);
    if (jid.empty() || !options_.reply) return;
    // Answering is reading: the chat is marked read as the window would on sending.
    if (options_.markRead) options_.markRead(jid);
    // The answer may come after the bridge is destroyed. The lambda shares the flag and tests it
    // before it touches any member through this.
    auto alive = alive_;
    options_.reply(jid, text, [this, alive, jid](std::optional<std::string> failure) {
        if (!*alive || !failure) return;
        log::warn(TAG, "a reply from a notification was not sent: " + *failure);
        // Said where the user wrote it; the message also shows as failed in the chat, with Retry.
        NotificationContent notice{"Your reply was not sent", plainNotificationText(*failure), false, {}};
        // Goes straight to the notifier, so bursts_ does not count the notice as an incoming
        // message.
        options_.notifier->show(jid, notice);
    });
}

NotificationBridge::~NotificationBridge() {
    *alive_ = false;
    // Each source holds a raw pointer to this bridge. Removing it also runs the destroy function
    // that deletes its Due record.
    for (auto& [conversation, source] : timers_) g_source_remove(source);
    timers_.clear();
    options_.notifier->onActivated = nullptr;
    options_.notifier->onEnded = nullptr;
}

void NotificationBridge::windowStateChanged(bool visible, bool focused) {
    // Only the change from unfocused to focused counts; a repeated report of a focused window
    // withdraws nothing.
    const bool cameBack = focused && !focused_;
    visible_ = visible;
    focused_ = focused;
    // The user is looking at the window now: what the notifications said is in front of them.
    if (cameBack) {
        // showingConversations returns a copy of the names, so withdraw may change bursts_ while
        // the loop runs.
        for (const auto& conversation : bursts_.showingConversations()) withdraw(conversation);
    }
}

void NotificationBridge::withdraw(const std::string& conversation) {
    // The timer and the burst are cleared by hand because closing by key does not come back
    // through onEnded. Each step accepts a conversation for which it has nothing.
    cancelTimer(conversation);
    bursts_.ended(conversation);
    options_.notifier->close(conversation);
}

void NotificationBridge::coreEvent(const session::Event& event) {
    try {
        if (event.name == "message") {
            messageArrived(event.payload.value());
        } else if (event.name == "conversations") {
            conversationsChanged(event.payload);
        } else if (event.name == "connected") {
            const auto& value = event.payload.value();
            if (value.is_object() && value.contains("jid") && value["jid"].is_string()) {
                ownJid_ = bareOf(value["jid"].get<std::string>());
            }
        }
    } catch (const std::exception& error) {
        log::warn(TAG, std::string("a core event could not be shown: ") + error.what());
    }
}

void NotificationBridge::messageArrived(const nlohmann::json& payload) {
    // Looking at the window: the chat view (or the unread count) tells already.
    if (focused_) return;
    auto notice = noticeOf(payload, ownJid_);
    if (!notice) return;
    // Read for each message and not kept, so a changed setting counts from the next message on.
    const auto settings = NotificationSettings::fromJson(options_.settings->get(NOTIFICATION_SETTINGS_KEY));
    if (!settings.notificationsOn()) return;
    const auto step = bursts_.arrived(*notice, settings.previews, NotificationBursts::Clock::now());
    // When the step asks for neither, a timer is already waiting. It builds its text when it fires
    // and so includes this message.
    if (step.showNow) {
        cancelTimer(notice->conversation);
        show(notice->conversation, step.content);
    } else if (step.showAt) {
        scheduleShow(notice->conversation, *step.showAt);
    }
}

void NotificationBridge::show(const std::string& conversation, const NotificationContent& content) {
    if (!options_.notifier->show(conversation, content)) {
        log::warn(TAG, "sendNotification failed");
        // A refused notification brings no onEnded, so the burst is ended here; otherwise the chat
        // would go on counting as shown.
        bursts_.ended(conversation);
    }
}

void NotificationBridge::scheduleShow(const std::string& conversation,
                                      NotificationBursts::Clock::time_point at) {
    cancelTimer(conversation);
    // Cut down to whole milliseconds, so 1999.7 ms becomes 1999 and the timer may fire slightly
    // early. That does no harm, as due() does not compare the times. A moment already past gives
    // 0.
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(at - NotificationBursts::Clock::now());
    struct Due {
        NotificationBridge* bridge;
        std::string conversation;
    };
    auto* pending = new Due{this, conversation};
    const guint source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long long>(wait.count(), 0)),
        [](gpointer data) -> gboolean {
            auto* due = static_cast<Due*>(data);
            NotificationBridge* bridge = due->bridge;
            // Forgotten before anything is shown: the source ends by itself with G_SOURCE_REMOVE,
            // and a cancelTimer called from further down must not find its id.
            bridge->timers_.erase(due->conversation);
            if (auto content = bridge->bursts_.due(due->conversation, NotificationBursts::Clock::now())) {
                bridge->show(due->conversation, *content);
            }
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<Due*>(data); });
    timers_[conversation] = source;
}

void NotificationBridge::cancelTimer(const std::string& conversation) {
    auto found = timers_.find(conversation);
    if (found == timers_.end()) return;
    g_source_remove(found->second);
    timers_.erase(found);
}

void NotificationBridge::endAll() {
    for (auto& [conversation, source] : timers_) g_source_remove(source);
    timers_.clear();
    bursts_.clear();
}

void NotificationBridge::conversationsChanged(const session::EventPayload& payload) {
    // The cast checks nothing, so a "conversations" event must carry a ConversationDelta or null.
    const auto delta = std::static_pointer_cast<const messaging::ConversationDelta>(payload.native());
    if (!delta) return;
    if (options_.badge) options_.badge->show(delta->unreadTotal);
    // A reset makes the old counts meaningless. They are dropped before the loop below, which
    // fills unread_ again from this same delta.
    if (delta->reset) {
        for (const auto& conversation : bursts_.showingConversations()) withdraw(conversation);
        endAll();
        unread_.clear();
    }
    // A chat read (here or on another device) needs no notification any more. Messages to the open
    // chat never count as unread, so only a count going down to nothing says the chat was read.
    for (const auto& conversation : delta->conversations) {
        if (!conversation) continue;
        const auto before = unread_.find(conversation->jid);
        const bool wasUnread = before != unread_.end();
        // With 2 stored and 0 reported now, the entry is erased and the notification withdrawn.
        // With nothing stored and 0 reported, nothing happens.
        if (conversation->unread > 0) {
            unread_[conversation->jid] = conversation->unread;
            continue;
        }
        if (wasUnread) unread_.erase(before);
        if (wasUnread && bursts_.showing(conversation->jid)) withdraw(conversation->jid);
    }
    for (const auto& removed : delta->removedConversations) {
        unread_.erase(removed);
        // Done without asking whether anything is showing, since withdraw copes with an unknown
        // chat.
        withdraw(removed);
    }
}

void NotificationBridge::registerCommands(Dispatcher& dispatcher) {
    // This desktop asks no permission: notifications work when a notification server answers.
    const auto serverAnswers = [this](const Json&, Reply reply) {
        reply(CommandResult::success(options_.notifier->available()));
    };
    dispatcher.addCommand("notif_permission_granted", {}, serverAnswers);
    dispatcher.addCommand("notif_request_permission", {}, serverAnswers);
    dispatcher.addCommand("notif_send",
                          {{"title", ArgumentType::string},
                           {"body", ArgumentType::string},
                           {"id", ArgumentType::nullableString},
                           {"jid", ArgumentType::string}},
                          [this](const Json& arguments, Reply reply) {
                              NotificationContent content{
                                  notificationTitleText(arguments.at("title").get<std::string>()),
                                  plainNotificationText(arguments.at("body").get<std::string>()),
                                  false,
                                  {}};
                              const std::string jid = arguments.at("jid").get<std::string>();
                              // Servers number notifications themselves; the id only keys the page's.
                              std::string key = std::string(PAGE_KEY_PREFIX).append(jid);
                              if (!arguments.at("id").is_null()) {
                                  if (auto id = parseNotificationId(arguments.at("id").get<std::string>())) {
                                      key.append("\n").append(std::to_string(*id));
                                  }
                              }
                              options_.notifier->show(key, content);
                              reply(CommandResult::success(nullptr));
                          });
}

}  // namespace veltra::host
