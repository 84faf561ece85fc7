#pragma once
// Who gets the user's presence. A request is granted without asking only when the user
// reached out first; anybody else waits for the user's answer.

#include "client/presence/roster_items.hpp"

namespace veltra::presence {

enum class SubscribeAnswer {
    grant,    // answer with "subscribed" and ask back ("subscribe"): mutual
    askUser,  // keep it pending and tell the interface
    ignore,   // the user's own account
};

struct SubscribeRequestContext {
    bool fromOwnAccount = false;
    // The requester's roster item, when the user's roster holds one.
    const RosterItem* rosterItem = nullptr;
    // The user opened a chat with the requester (openContact) in this run of the program.
    bool openedByUser = false;
};

// Granted when the user opened a chat with the requester, or the roster shows that the user
// asked for the requester's presence (ask="subscribe"), has it ("to", "both") or already
// shares it ("from"). A bare roster entry ("none" without a pending ask) proves nothing: some
// servers keep strangers' requests that way. Everybody else is asked about.
SubscribeAnswer answerSubscribeRequest(const SubscribeRequestContext& context);

}  // namespace veltra::presence
