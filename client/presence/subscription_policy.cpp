/*
 * Checks the cases in order, first match wins: the own account is ignored even if its chat was
 * opened, and strangers reach the user.
 */
#include "client/presence/subscription_policy.hpp"

namespace veltra::presence {

SubscribeAnswer answerSubscribeRequest(const SubscribeRequestContext& context) {
    if (context.fromOwnAccount) return SubscribeAnswer::ignore;
    if (context.openedByUser) return SubscribeAnswer::grant;
    const RosterItem* item = context.rosterItem;
    if (item != nullptr && (item->userAsked() || item->subscription == "from")) return SubscribeAnswer::grant;
    return SubscribeAnswer::askUser;
}

}  // namespace veltra::presence
