#pragma once
// The IQ tracker's bookkeeping and rules, without sockets or timers: which
// outgoing requests wait for a reply, which incoming IQ is the reply to one of
// them (same id, from the party the request went to), what an error reply
// means, and what the responder answers to requests nobody else handles.
//
// The waiting itself (a timer per request) belongs to the connection, which
// keeps its waiter in the tracker entry.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "xmpp/jid.hpp"
#include "xmpp/xml.hpp"

namespace veltra::xmpp {

// An IQ error reply; condition and text come from the error element.
class StanzaError : public Error {
public:
    // `condition` is copied, not moved: the text may be made of it in the same argument list.
    StanzaError(const std::string& condition, const std::string& text, std::string type)
        : Error("StanzaError", text.empty() ? condition : text, condition), type_(std::move(type)) {}
    const std::string& type() const noexcept { return type_; }

private:
    std::string type_;
};

// The error an IQ of type "error" carries ("undefined-condition" when it
// names none).
StanzaError stanzaErrorOf(const Element& iq);

// Whether a reply from `from` may answer a request sent to `to` (empty: no
// addressee, so the user's own account answers). Addresses compare in their
// normalised form. The own account (bare or full JID of the session, or the
// service's domain for requests without addressee) may answer without a
// `from`. A `from` that is not a valid JID never matches.
bool isExpectedReplySender(std::string_view to, std::string_view from, const Jid& ownJid, const Jid& domain);

// The answer to an incoming IQ get or set that nothing else handles: an empty
// result for a ping, "service-unavailable" for any other single child,
// "bad-request" for none or several.
Element answerUnhandledIq(const Element& request);

template <typename Waiter>
class IqTracker {
public:
    enum class Verdict {
        untracked,    // no request waits with that id
        wrongSender,  // a request waits with that id, but not for this sender
        reply,        // the reply: the entry is taken out, its waiter returned
    };
    struct Match {
        Verdict verdict = Verdict::untracked;
        std::optional<Waiter> waiter;
    };

    // A request with this id was sent to `to` (empty: the own account).
    void track(std::string id, std::string to, Waiter waiter) {
        pending_.insert_or_assign(std::move(id), Entry{std::move(to), std::move(waiter)});
    }

    // An incoming IQ of type "result" or "error".
    Match takeReply(const Element& iq, const Jid& ownJid, const Jid& domain) {
        Match match;
        auto found = pending_.find(iq.attribute("id"));
        if (found == pending_.end()) return match;
        if (!isExpectedReplySender(found->second.to, iq.attribute("from"), ownJid, domain)) {
            match.verdict = Verdict::wrongSender;
            return match;
        }
        match.verdict = Verdict::reply;
        match.waiter = std::move(found->second.waiter);
        pending_.erase(found);
        return match;
    }

    // The request gave up waiting (its timeout).
    std::optional<Waiter> forget(const std::string& id) {
        auto found = pending_.find(id);
        if (found == pending_.end()) return std::nullopt;
        auto waiter = std::move(found->second.waiter);
        pending_.erase(found);
        return waiter;
    }

    // Every waiter, in id order; the tracker is empty afterwards.
    std::vector<Waiter> takeAll() {
        std::vector<Waiter> waiters;
        for (auto& [id, entry] : pending_) waiters.push_back(std::move(entry.waiter));
        pending_.clear();
        return waiters;
    }

    std::size_t size() const noexcept { return pending_.size(); }

private:
    struct Entry {
        std::string to;
        Waiter waiter;
    };
    std::map<std::string, Entry, std::less<>> pending_;
};

}  // namespace veltra::xmpp
