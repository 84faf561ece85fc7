/*
 * Runs the commands that change a conversation and decides when a sent message counts as done. An
 * event queue is subscribed before anything goes out; the messaging service then does the work on
 * the core and returns the new id, and send and reply look through the queue for the event that
 * settles this id before they print it. Messages to the own account skip that wait. Edits,
 * retractions and deletions are done as soon as the service's call completes, and typing just
 * holds the session open for a moment.
 */
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/messaging/outbound/composing_tracker.hpp"

#include "client/session/client_runner.hpp"
#include "tools/cli/commands.hpp"

namespace veltra::cli {

namespace {

// The event's name is tested before the payload is touched, so the fields are read from
// message-status events only. A missing id or status reads as an empty string.
bool isStatusOf(const session::Event& event, const std::string& id,
                std::initializer_list<const char*> statuses) {
    if (event.name != "message-status") return false;
    const auto& data = event.payload.value();
    if (data.value("id", "") != id) return false;
    // value() with a literal as its default returns a std::string, so the comparison below is one
    // of text and not of pointers.
    const auto status = data.value("status", "");
    for (const auto* wanted : statuses) {
        if (status == wanted) return true;
    }
    return false;
}

// Waits for the server's acknowledgement of the message, or with `receipt` for the peer's;
// a "failed" status or the time limit fails the wait.
void waitForDelivery(session::EventQueue& events, const std::string& id, bool receipt,
                     std::chrono::milliseconds timeout) {
    // "failed" is looked for in both modes, so a failure ends the wait at once instead of running
    // into the time limit. With `receipt`, "read" is accepted besides "delivered", and the
    // server's acknowledgement alone is not enough.
    auto settled = events.waitFor(
        [&](const session::Event& event) {
            if (isStatusOf(event, id, {"failed"})) return true;
            if (receipt) return isStatusOf(event, id, {"delivered", "read"});
            return event.name == "message-acknowledged" && event.payload.value().value("id", "") == id;
        },
        timeout);
    if (!settled) {
        throw Error("TimeoutError",
                    std::string(receipt ? "no delivery receipt" : "no acknowledgement of the server") +
                        " for message " + id + " within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                        " s");
    }
    // The wait ends on success and failure alike; looking at the returned event again tells the
    // two apart.
    if (isStatusOf(*settled, id, {"failed"})) throw Error("message " + id + " failed");
}

// Waits for every message of the set, in whatever order their acknowledgements (or receipts)
// come; the time limit counts from the last progress. A "failed" status fails the wait.
void waitForDeliveries(session::EventQueue& events, const std::vector<std::string>& ids, bool receipt,
                       std::chrono::milliseconds timeout) {
    std::set<std::string> waiting(ids.begin(), ids.end());
    // Gives the id an event settles, or nothing when the event is of no interest. It serves twice:
    // as the filter of the wait and to get the id from the event found. A failure settles its id
    // as well and is sorted out after the wait.
    const auto settles = [&](const session::Event& event) -> std::optional<std::string> {
        const auto& data = event.payload.value();
        if (event.name == "message-status") {
            const std::string status = data.value("status", "");
            if (status == "failed") return data.value("id", "");
            if (receipt && (status == "delivered" || status == "read")) return data.value("id", "");
        } else if (!receipt && event.name == "message-acknowledged") {
            return data.value("id", "");
        }
        return std::nullopt;
    };
    while (!waiting.empty()) {
        // Every round gets the full time limit: with 30 s and three messages the whole wait can
        // come close to 90 s, as long as one message settles within each 30 s.
        auto progress = events.waitFor(
            [&](const session::Event& event) {
                const auto id = settles(event);
                // Ids no longer in the set are passed over. When a message is first "delivered"
                // and later "read", the first event erases it and the second must not count as
                // progress.
                return id && waiting.contains(*id);
            },
            timeout);
        if (!progress) {
            // The set is sorted, so the id named here is the smallest in string order and not
            // necessarily the first one sent.
            throw Error(
                "TimeoutError",
                std::string(receipt ? "no delivery receipt" : "no acknowledgement of the server") + " for " +
                    std::to_string(waiting.size()) + " message(s), the first " + *waiting.begin() +
                    ", within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s");
        }
        // The dereference holds because the filter accepted only events for which `settles` gives
        // an id.
        const std::string id = *settles(*progress);
        if (isStatusOf(*progress, id, {"failed"})) throw Error("message " + id + " failed");
        waiting.erase(id);
    }
}

}  // namespace

int runSendingCommand(CliSession& session, const CliOptions& options, LinePrinter& out) {
    session::EventQueue events;
    // With a repeated send, the first acknowledgements can arrive while later messages are still
    // going out. The queue collects them until waitForDeliveries looks.
    auto unsubscribe = session.core().subscribe(events);
    // Declared after the queue so that it is destroyed before it: the subscription ends while
    // `events` is still alive, also when a wait throws.
    struct Unsubscribe {
        std::function<void()>& done;
        ~Unsubscribe() { done(); }
    } unsubscribeOnReturn{unsubscribe};

    auto& core = session.core();
    const std::string peer = options.peer;
    const bool toSelf = core.invoke([&](core::CoreParts& parts) { return parts.client->isSelf(peer); });
    switch (options.command) {
        case Command::send:
        case Command::reply: {
            std::string id;
            // A repeat of 1 takes the ordinary path below, where the text goes out without a
            // number.
            if (options.command == Command::send && options.repeat > 1) {
                // Back to back: every message goes out before any acknowledgement is awaited.
                std::vector<std::string> ids;
                // Counts from 1: the text "hi" repeated three times is sent as "hi 1", "hi 2" and
                // "hi 3".
                for (std::size_t n = 1; n <= options.repeat; ++n) {
                    const std::string numbered =
                        std::string(options.text).append(" ").append(std::to_string(n));
                    // This waits for the service to return the id, not for the server's
                    // acknowledgement. Taking the ids one at a time keeps them in sending order.
                    ids.push_back(session.await(core.run([peer, numbered](core::CoreParts& parts) {
                        return parts.messaging->sendMessage(peer, numbered);
                    }),
                                                "sending"));
                }
                if (!toSelf) waitForDeliveries(events, ids, options.waitReceipt, options.timeout);
                // Printed only after the whole set has settled, so a single failure or timeout
                // means that none of the ids is printed.
                for (const auto& sent : ids) out.text(sent);
                return EXIT_OK;
            }
            if (options.command == Command::send) {
                // The captures are copies because the await can give up on a timeout or stop
                // signal while the core still holds the lambda.
                id = session.await(core.run([peer, text = options.text](core::CoreParts& parts) {
                    return parts.messaging->sendMessage(peer, text);
                }),
                                   "sending");
            } else {
                id = session.await(core.run([peer, text = options.text,
                                             replied = options.messageId](core::CoreParts& parts) {
                    return parts.messaging->sendReply(peer, text, replied);
                }),
                                   "sending the reply");
            }
            // Notes to oneself never leave the device: stored is done.
            if (!toSelf) waitForDelivery(events, id, options.waitReceipt, options.timeout);
            out.text(id);
            return EXIT_OK;
        }
        case Command::edit:
            // No acknowledgement is awaited for a correction, a retraction or a deletion; an error
            // of the service still fails the command through the await.
            session.await(
                core.run([peer, id = options.messageId, text = options.text](core::CoreParts& parts) {
                    return parts.messaging->sendEdit(peer, id, text);
                }),
                "sending the correction");
            return EXIT_OK;
        case Command::retract:
            session.await(core.run([peer, id = options.messageId](core::CoreParts& parts) {
                return parts.messaging->sendRetract(peer, id);
            }),
                          "sending the retraction");
            return EXIT_OK;
        case Command::deleteChat:
            session.await(core.run([peer](core::CoreParts& parts) {
                return parts.messaging->deleteConversation(peer);
            }),
                          "deleting the conversation");
            return EXIT_OK;
        case Command::typing:
            // This only notes the typing and returns. The sleep that follows blocks the calling
            // thread and not the core, which has to stay connected and running to send the
            // "paused".
            core.invoke([peer](core::CoreParts& parts) { parts.messaging->noteComposing(peer); });
            // Long enough for the core's "paused" to follow the "composing".
            std::this_thread::sleep_for(messaging::COMPOSING_PAUSE + std::chrono::milliseconds(700));
            return EXIT_OK;
        default:
            throw Error("not a sending command");
    }
}

}  // namespace veltra::cli
