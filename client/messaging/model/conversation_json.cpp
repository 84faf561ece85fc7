/*
 * Builds the JSON that the page receives: full snapshots, deltas, and the message list of one
 * conversation. messageJson and conversationHeaderJson each write one record, and the other
 * builders assemble their output from these two, so a message or header has the same fields
 * wherever it appears. Messages are grouped under their conversation's JID, apart from the
 * headers. jsonText turns the finished value into text.
 */
#include "client/messaging/model/conversation_json.hpp"

#include "client/messaging/model/media_handles.hpp"
#include "client/messaging/wire/media_rules.hpp"

namespace veltra::messaging {
namespace {

// An absent value leaves the key out altogether, rather than writing null.
template <typename T>
void putOptional(nlohmann::json& object, const char* name, const std::optional<T>& value) {
    if (value) object[name] = *value;
}

nlohmann::json messageList(const MessageList& messages, std::string_view conversation) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& message : messages) list.push_back(messageJson(*message, conversation));
    return list;
}

}  // namespace

// `conversation` is the key under which the message is held and serves only to form the media
// handle; when it is empty, the object has no mediaSource even if hasMedia is true. The inline
// base64 is never written here.
nlohmann::json messageJson(const ChatMessage& message, std::string_view conversation) {
    nlohmann::json object = {
        {"id", message.id},
        {"from", message.from},
        {"to", message.to},
        {"body", message.body},
        {"timestamp", message.timestamp},
        {"arrival", message.arrival},
        {"status", statusText(message.status)},
        // null: stored by an older build, which did not keep it.
        {"encrypted", message.encryption == Encryption::unknown
                          ? nlohmann::json()
                          : nlohmann::json(message.encryption == Encryption::openpgp)},
        {"undecryptable", message.undecryptable},
        {"isNew", message.isNew},
        {"markedRead", message.markedRead},
        {"hasMedia", message.hasMedia()},
    };
    // This flag and the next are written only when true, so a missing key means false.
    if (message.notice) object["notice"] = true;
    if (message.signatureUnverified) object["signatureUnverified"] = true;
    putOptional(object, "originId", message.originId);
    putOptional(object, "replyTo", message.replyTo);
    putOptional(object, "editOf", message.editOf);
    putOptional(object, "failureReason", message.failureReason);
    putOptional(object, "mediaKind", message.mediaKind);
    putOptional(object, "mediaName", message.mediaName);
    putOptional(object, "mediaMime", message.mediaMime);
    putOptional(object, "mediaDuration", message.mediaDuration);
    putOptional(object, "mediaSize", message.mediaSize);
    // Content a webview would run: the page offers it only as a file to save.
    if (message.mediaMime && validateMediaType(*message.mediaMime).active) object["mediaActive"] = true;
    // The page loads the bytes by this handle, through the host's URI scheme.
    if (message.hasMedia() && !conversation.empty()) {
        // The handle needs both parts, because a message id is an identity only within its
        // conversation.
        object["mediaSource"] = runMediaHandles().uriFor({std::string(conversation), message.id});
    }
    return object;
}

// Carries no messages, so a change of name, presence or unread count can be sent without them.
nlohmann::json conversationHeaderJson(const Conversation& conversation) {
    const PresenceFields& presence = conversation.presence;
    nlohmann::json object = {
        {"jid", conversation.jid},       {"name", conversation.name}, {"unread", conversation.unread},
        {"typing", conversation.typing}, {"online", presence.online}, {"statusType", presence.statusType},
    };
    putOptional(object, "standardType", presence.standardType);
    putOptional(object, "statusText", presence.statusText);
    putOptional(object, "xstatusId", presence.xstatusId);
    putOptional(object, "xstatusBirthday", presence.xstatusBirthday);
    putOptional(object, "xstatusDesc", presence.xstatusDesc);
    return object;
}

nlohmann::json deltaJson(const ConversationDelta& delta) {
    // The containers are created up front, so a delta without changes still has them, as empty
    // arrays and objects.
    nlohmann::json object = {
        {"seq", delta.seq},
        {"reset", delta.reset},
        {"removedConversations", delta.removedConversations},
        {"conversations", nlohmann::json::array()},
        {"removedMessages", nlohmann::json::object()},
        {"messages", nlohmann::json::object()},
        {"unreadTotal", delta.unreadTotal},
    };
    // Without an order in the delta the key is missing, which differs from an empty order.
    if (delta.order) object["order"] = *delta.order;
    for (const auto& conversation : delta.conversations) {
        object["conversations"].push_back(conversationHeaderJson(*conversation));
    }
    for (const auto& [jid, ids] : delta.removedMessages) object["removedMessages"][jid] = ids;
    for (const auto& [jid, messages] : delta.messages) {
        // The empty array is stored first and then filled in place through the reference, so a
        // conversation listed without messages still appears, as [].
        auto& list = object["messages"][jid] = nlohmann::json::array();
        for (const auto& message : messages) list.push_back(messageJson(*message, jid));
    }
    return object;
}

nlohmann::json messageListJson(const Conversation& conversation) {
    return messageList(conversation.messages, conversation.jid);
}

// With newestOnly each conversation brings at most its last message in display order: one holding
// three messages sends just the third, and an empty one sends []. Otherwise the whole list is
// written.
nlohmann::json snapshotJson(const ConversationSnapshot& snapshot, bool newestOnly) {
    nlohmann::json object = {
        {"seq", snapshot.seq},
        {"order", nlohmann::json::array()},
        {"conversations", nlohmann::json::array()},
        {"messages", nlohmann::json::object()},
    };
    for (const auto& conversation : snapshot.conversations) {
        // The order is simply the sequence of the snapshot's conversations, kept as JIDs beside
        // the headers.
        object["order"].push_back(conversation->jid);
        object["conversations"].push_back(conversationHeaderJson(*conversation));
        if (!newestOnly) {
            object["messages"][conversation->jid] = messageList(conversation->messages, conversation->jid);
            continue;
        }
        auto& list = object["messages"][conversation->jid] = nlohmann::json::array();
        // back() is null for an empty conversation, and the list then stays empty.
        if (MessagePtr newest = conversation->messages.back())
            list.push_back(messageJson(*newest, conversation->jid));
    }
    return object;
}

// Writes compact text without line breaks and leaves non-ASCII characters as UTF-8. Invalid UTF-8
// is detected only when the value is dumped, and the library's default is to throw then; with
// `replace` a bad byte in a body or name becomes U+FFFD, and the rest of the snapshot or delta
// still gets through.
std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace veltra::messaging
