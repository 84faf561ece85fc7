#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "tools/cli/commands.hpp"
#include "xmpp/iq_tracker.hpp"
#include "xmpp/namespaces.hpp"
#include "xmpp/xml.hpp"

namespace veltra::cli {

namespace {

namespace asio = boost::asio;

// The server handles a session's stanzas in order: once any reply to a ping is in, everything
// sent before it has been taken in (a subscription request stored for an offline user too).
asio::awaitable<void> serverCaughtUp(std::shared_ptr<session::ChatClient> client) {
    // Named, not temporaries: GCC 12 mishandles temporaries with destructors inside co_await.
    xmpp::Element ping("ping", std::string(xmpp::ns::ping));
    const std::string type = "get";
    try {
        co_await client->sendRawIq(std::move(ping), std::nullopt, type);
    } catch (const xmpp::StanzaError&) {
        // A refusal is a reply all the same.
    }
}

asio::awaitable<void> openContact(std::shared_ptr<presence::PresenceService> presence,
                                  std::shared_ptr<session::ChatClient> client, std::string jid,
                                  std::optional<std::string> name) {
    co_await presence->openContact(std::move(jid), std::move(name));
    co_await serverCaughtUp(std::move(client));
}

std::string seconds(std::chrono::seconds duration) {
    return std::to_string(duration.count()) + " s";
}

int addContact(CliSession& session, const CliOptions& options, LinePrinter& out) {
    session.await(session.core().run([peer = options.peer, name = options.name](core::CoreParts& parts) {
        return openContact(parts.presence, parts.client, peer, name);
    }),
                  "adding " + options.peer);
    out.text(options.peer);
    return EXIT_OK;
}

int answerRequest(CliSession& session, const CliOptions& options, LinePrinter& out) {
    const bool accepting = options.command == Command::accept;
    const std::string peer = options.peer;
    auto& core = session.core();
    // Requests stored while the user was away arrive at sign-in and wait until the roster is in;
    // checking and answering in one step leaves no gap for a withdrawal.
    const bool answered = session.waitUntil(
        [&] {
            return core.invoke([&](core::CoreParts& parts) {
                const auto& pending = parts.presence->subscriptionRequests();
                if (std::find(pending.begin(), pending.end(), peer) == pending.end()) return false;
                if (accepting) {
                    parts.presence->acceptSubscription(peer);
                } else {
                    parts.presence->declineSubscription(peer);
                }
                return true;
            });
        },
        "waiting for the subscription request of " + peer);
    if (!answered) {
        throw Error("TimeoutError",
                    "no subscription request from " + peer + " within " + seconds(options.timeout));
    }
    session.await(core.run([](core::CoreParts& parts) { return serverCaughtUp(parts.client); }),
                  std::string(accepting ? "accepting " : "declining ") + peer);
    out.text(peer);
    return EXIT_OK;
}

}  // namespace

int runContactCommand(CliSession& session, const CliOptions& options, LinePrinter& out) {
    switch (options.command) {
        case Command::add:
            return addContact(session, options, out);
        case Command::accept:
        case Command::decline:
            return answerRequest(session, options, out);
        default:
            throw Error("not a contact command");
    }
}

}  // namespace veltra::cli
