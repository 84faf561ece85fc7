/*
 * Reads from the core and prints JSON lines, in two ways. History, search and the conversation
 * list first catch up with the archive, then take their result out of the core and print it on the
 * calling thread. Following instead prints inside the event subscription as the core delivers,
 * while the calling thread only waits for a stop signal. Failures in side work, such as reading
 * older pages or marking messages read, are logged and do not end the command.
 */
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "client/search/search_service.hpp"
#include "common/log.hpp"
#include "tools/cli/commands.hpp"

namespace veltra::cli {

namespace {

// Everything the archive holds beyond the stored history, applied to the model.
void catchUp(CliSession& session) {
    // One coroutine runs both steps, so drain() starts only after syncHistory() has completed and
    // a single time limit covers the two.
    session.await(session.core().run([](core::CoreParts& parts) -> boost::asio::awaitable<void> {
        co_await parts.messaging->syncHistory();
        co_await parts.messaging->drain();
    }),
                  "catching up with the archive");
}

// Memory holds a conversation's newest page: the rest is read back (store, then archive) until
// `wanted` messages are held or the beginning is reached.
boost::asio::awaitable<void> holdHistory(std::shared_ptr<messaging::MessagingService> messaging,
                                         std::string peer, std::optional<std::size_t> wanted) {
    // The conversation is looked up anew on each pass because the last page may have changed it.
    // With 50 messages held and 120 wanted, pages are loaded until at least 120 are there; the
    // surplus is cut off by runHistory. Without `wanted` only the beginning, an empty page or a
    // failure ends the loop.
    for (;;) {
        const auto held = messaging->model().conversation(peer);
        if (!held || (wanted && held->messages.size() >= *wanted)) co_return;
        messaging::MessagingService::OlderMessages page;
        try {
            page = co_await messaging->loadOlderMessages(peer);
        } catch (const std::exception& error) {
            // A failed page does not fail the command: what is held so far is still printed, and
            // the log says that older messages are lacking.
            log::warn("cli", std::string("older messages not read: ") + error.what());
            co_return;
        }
        // A page that added nothing ends the loop too, since asking again without progress could
        // go on until the time limit.
        if (page.beginning || page.added == 0) co_return;
    }
}

// Parameters by value: they live in the coroutine's frame.
boost::asio::awaitable<std::vector<store::SearchHit>> searchWhenIndexed(
    std::shared_ptr<search::SearchService> service, std::string text, std::optional<std::string> conversation,
    int limit) {
    // A search started before the index is complete could miss messages that the catch-up has just
    // brought in.
    co_await service->indexed();
    co_return co_await service->search(std::move(text), std::move(conversation), limit);
}

}  // namespace

int runHistory(CliSession& session, const CliOptions& options, LinePrinter& out) {
    catchUp(session);
    session.await(session.core().run([peer = options.peer, wanted = options.limit](core::CoreParts& parts) {
        return holdHistory(parts.messaging, peer, wanted);
    }),
                  "reading the history");
    auto conversation = session.core().invoke(
        [&](core::CoreParts& parts) { return parts.messaging->model().conversation(options.peer); });
    // Only what is stored is printed as history.
    session.ensureSaved();
    // An unknown peer is not an error: nothing is printed and the exit code is still EXIT_OK.
    if (!conversation) return EXIT_OK;
    std::vector<messaging::MessagePtr> messages(conversation->messages.begin(), conversation->messages.end());
    std::size_t first = 0;
    // Pages can overshoot the limit: with 150 messages held and a limit of 120, `first` is 30 and
    // the last 120 are printed. With fewer than the limit it stays 0.
    if (options.limit && messages.size() > *options.limit) first = messages.size() - *options.limit;
    for (std::size_t i = first; i < messages.size(); ++i)
        out.json(messageLine(conversation->jid, *messages[i]));
    return EXIT_OK;
}

int runSearch(CliSession& session, const CliOptions& options, LinePrinter& out) {
    catchUp(session);
    // The limit is capped while it is still a size_t, so a huge value cannot wrap around in the
    // cast to int.
    const int limit = static_cast<int>(std::min<std::size_t>(
        options.limit.value_or(search::DEFAULT_RESULT_LIMIT), search::MAX_RESULT_LIMIT));
    std::optional<std::string> conversation;
    // Without a peer the optional stays unset, which is different from naming a conversation with
    // an empty JID.
    if (!options.peer.empty()) conversation = options.peer;
    const auto hits =
        session.await(session.core().run([text = options.text, conversation, limit](core::CoreParts& parts) {
            return searchWhenIndexed(parts.search, text, conversation, limit);
        }),
                      "searching");
    for (const auto& hit : hits) out.json(search::hitJson(hit));
    return EXIT_OK;
}

int runConversations(CliSession& session, const CliOptions&, LinePrinter& out) {
    catchUp(session);
    // The order and the conversations are read in one call on the core, so the model cannot change
    // between the two. An entry of the order without a conversation is skipped.
    auto conversations = session.core().invoke([](core::CoreParts& parts) {
        std::vector<messaging::ConversationPtr> found;
        auto& model = parts.messaging->model();
        for (const auto& jid : model.order()) {
            if (auto conversation = model.conversation(jid)) found.push_back(conversation);
        }
        return found;
    });
    for (const auto& conversation : conversations) out.json(conversationLine(*conversation));
    return EXIT_OK;
}

// The handler keeps references to `out` and the core, so both must live until the returned
// function has been called. The two option flags are copied.
std::function<void()> printEvents(CliSession& session, const CliOptions& options, LinePrinter& out) {
    auto& core = session.core();
    std::function<void()> unsubscribe;
    // Subscribed on the core thread, where the store's failure is announced: one said before
    // is printed here, one said later arrives as its event, never both.
    core.invoke([&](core::CoreParts& now) {
        // The first function runs each delivery in place instead of handing it to another thread;
        // this keeps the printed order the same as the core's.
        unsubscribe = core.subscribe(
            [](std::function<void()> deliver) { deliver(); },
            [&out, &core, acceptAll = options.acceptAll,
             markRead = options.markRead](const session::Event& event) {
                out.json(eventLine(event));
                // Repeated on standard error so that a person sees it even when the JSON lines are
                // piped into another program.
                if (event.name == "store-error") {
                    std::cerr << "veltra-cli: " << event.payload.value().value("text", "") << std::endl;
                }
                if (markRead && event.name == "message") {
                    const auto& data = event.payload.value();
                    // A message whose `fresh` is false or absent is printed but not marked read.
                    if (!data.is_object() || !data.value("fresh", false)) return;
                    // Spawned and not waited for, because waiting inside the handler would hold up
                    // the delivery of events. The second function gets a null pointer on success.
                    core.spawn([jid = data.value("conversation", "")](
                                   core::CoreParts& parts) { return parts.messaging->markRead(jid); },
                               [](std::exception_ptr failure) {
                                   if (!failure) return;
                                   try {
                                       std::rethrow_exception(failure);
                                   } catch (const std::exception& error) {
                                       log::warn("cli", std::string("marking read failed: ") + error.what());
                                   }
                               });
                    return;
                }
                if (!acceptAll || event.name != "subscription-request") return;
                const auto& data = event.payload.value();
                if (!data.is_object()) return;
                // Answered once the service is done announcing the request.
                core.post([jid = data.value("jid", "")](core::CoreParts& parts) {
                    try {
                        parts.presence->acceptSubscription(jid);
                    } catch (const std::exception& error) {
                        log::warn("cli", "accepting the request of " + jid + " failed: " + error.what());
                    }
                });
            });
        // Both levels are tested because both are dereferenced below; either one being empty means
        // there is no failure to print.
        if (now.storeFailure && *now.storeFailure) {
            const auto& failure = **now.storeFailure;
            out.json(nlohmann::json{{"event", "store-error"},
                                    {"data", {{"reason", failure.reason}, {"text", failure.text}}}});
            std::cerr << "veltra-cli: " << failure.text << std::endl;
        }
    });
    return unsubscribe;
}

// The run's time limit does not apply to this wait. A stop signal is the regular end of following,
// hence the sign-out and EXIT_OK rather than an error.
int runFollow(CliSession& session, LinePrinter&, StopSignal& stop) {
    stop.wait();
    session.signOut();
    return EXIT_OK;
}

}  // namespace veltra::cli
