// Figures for signing in to a roster of 500 contacts that are all online; build the release
// preset for meaningful numbers. A scripted server on its own thread plays the service: it
// answers the initial presence with every contact's presence (as a real server does, before
// the roster reply) and the roster get with 500 items. Measured on the core thread, whose CPU
// clock leaves the server's work out:
//   sign-in  CPU from connect() to the "conversations" delta that completes the list
//            (TLS, authentication and the online work included)
//   list     CPU from the session being bound to that delta
//   deltas   "conversations" deltas emitted between the two
// A second run sends the presences after the roster reply instead; a third signs in to an
// empty roster, which leaves the connection's own share.

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client/messaging/service/messaging_service.hpp"
#include "client/presence/presence_service.hpp"
#include "client/session/client_runner.hpp"
#include "common/random.hpp"
#include "store/local_store.hpp"
#include "tests/xmpp/scripted_server.hpp"

namespace {

using namespace veltra;
namespace asio = boost::asio;
using xmpp::testing::ScriptedPeer;
using xmpp::testing::ScriptedServer;

constexpr int CONTACTS = 500;
constexpr int RUNS = 7;
const std::string BOUND_JID = "user@localhost/desk";

std::string contactJid(int index) {
    return "contact-" + std::to_string(index) + "@localhost";
}

std::string contactPresence(int index) {
    // A realistic mix: a status, a caption for some, a picture for others.
    static const char* const STANDARD[] = {"online", "away", "occupied", "lunch", "work", "home"};
    static const char* const SHOW[] = {"", "away", "dnd", "xa", "xa", "chat"};
    const int kind = index % 6;
    std::string stanza =
        "<presence xmlns='jabber:client' from='" + contactJid(index) + "/laptop' to='" + BOUND_JID + "'>";
    if (*SHOW[kind] != '\0') stanza.append("<show>").append(SHOW[kind]).append("</show>");
    if (index % 3 == 0)
        stanza.append("<status>caption number ").append(std::to_string(index)).append("</status>");
    stanza.append("<standard xmlns='veltra:standard' show='").append(STANDARD[kind]).append("'/>");
    if (index % 4 == 0) {
        stanza.append("<xstatus xmlns='veltra:xstatus' id='status_0")
            .append(std::to_string(14 + index % 34))
            .append(index % 8 == 0 ? "' birthday='true'/>" : "'/>");
    }
    return stanza.append("</presence>");
}

std::string rosterReply(const std::string& id, int contacts) {
    std::string reply =
        "<iq xmlns='jabber:client' type='result' id='" + id + "'><query xmlns='jabber:iq:roster'>";
    for (int i = 0; i < contacts; ++i) {
        reply.append("<item jid='")
            .append(contactJid(i))
            .append("' name='Contact ")
            .append(std::to_string(i));
        reply.append("' subscription='both'/>");
    }
    return reply.append("</query></iq>");
}

asio::awaitable<void> serve(ScriptedPeer& peer, int contacts, bool presencesFirst) {
    co_await peer.acceptStream(
        "<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism>"
        "<inline><bind xmlns='urn:xmpp:bind:0'/></inline></authentication>");
    co_await peer.read();  // authenticate
    co_await peer.send("<success xmlns='urn:xmpp:sasl:2'><authorization-identifier>" + BOUND_JID +
                       "</authorization-identifier><bound xmlns='urn:xmpp:bind:0'/></success>");
    for (;;) {
        auto element = co_await peer.read();
        if (element.name() == "presence" && !element.hasAttribute("type") && !element.hasAttribute("to")) {
            if (presencesFirst) {
                for (int i = 0; i < contacts; ++i) co_await peer.send(contactPresence(i));
            }
            continue;
        }
        if (element.name() != "iq") continue;
        const std::string id = element.attribute("id");
        if (element.findChild("query", "jabber:iq:roster") != nullptr) {
            co_await peer.send(rosterReply(id, contacts));
            if (!presencesFirst) {
                for (int i = 0; i < contacts; ++i) co_await peer.send(contactPresence(i));
            }
            continue;
        }
        co_await peer.send("<iq xmlns='jabber:client' type='result' id='" + id + "'/>");
    }
}

double threadCpuMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Figures {
    double signInMs = 0;
    double listMs = 0;
    int deltas = 0;
};

Figures signIn(int contacts, bool presencesFirst) {
    asio::io_context serverIo;
    ScriptedServer server(serverIo, [contacts, presencesFirst](ScriptedPeer& peer, int) {
        return serve(peer, contacts, presencesFirst);
    });
    std::thread serverThread([&serverIo] { serverIo.run(); });

    const auto folder = std::filesystem::temp_directory_path() / ("veltra-bench-presence-" + newUuidV4());
    Figures figures;
    {
        store::LocalStore store(folder);
        presence::MemoryOwnPresenceStorage storage;
        session::ServiceConfig config;
        config.xmppWsUrl = server.url();
        config.xmppDomain = "localhost";
        config.extraCaFile = server.caFile();
        session::ClientRunner runner(config);

        std::shared_ptr<messaging::MessagingService> messaging;
        std::shared_ptr<presence::PresenceService> presence;
        clockid_t coreClock{};
        double atOnline = 0;
        double atComplete = 0;
        int deltas = 0;
        int deltasAtOnline = 0;
        bool complete = false;
        std::promise<void> listComplete;
        std::vector<std::function<void()>> unsubscribes;
        runner.invoke([&](session::ChatClient& client) {
            pthread_getcpuclockid(pthread_self(), &coreClock);
            messaging = messaging::MessagingService::create(client.shared_from_this(), store);
            messaging->start();
            presence =
                presence::PresenceService::create(client.shared_from_this(), messaging, store, storage);
            presence->start();
            unsubscribes.push_back(client.connection().onOnline.subscribe([&](const std::string&) {
                atOnline = threadCpuMs(coreClock);
                deltasAtOnline = deltas;
            }));
            // The list is complete with the delta that shows every contact online; an empty
            // roster has nothing to show and completes with the roster itself.
            auto check = [&, contacts](bool delta) {
                if (complete || atOnline == 0 ||
                    presence->roster().size() != static_cast<std::size_t>(contacts))
                    return;
                if (contacts > 0 && !delta) return;
                for (int i = 0; i < contacts; ++i) {
                    auto conversation = messaging->model().conversation(contactJid(i));
                    if (!conversation || !conversation->presence.online) return;
                }
                complete = true;
                atComplete = threadCpuMs(coreClock);
                listComplete.set_value();
            };
            unsubscribes.push_back(client.on("conversations", [&, check](const session::EventPayload&) {
                ++deltas;
                check(true);
            }));
            unsubscribes.push_back(
                client.on("roster", [check](const session::EventPayload&) { check(false); }));
        });
        const double atStart = threadCpuMs(coreClock);
        runner.connect({"user", "secret", std::string("desk")}).get();
        if (listComplete.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fprintf(stderr, "the list never completed\n");
        }
        runner.invoke([&](session::ChatClient&) {
            for (auto& unsubscribe : unsubscribes) unsubscribe();
            figures = {atComplete - atStart, atComplete - atOnline, deltas - deltasAtOnline};
            presence->stop();
            messaging->stop();
        });
    }
    server.close();
    serverIo.stop();
    serverThread.join();
    std::filesystem::remove_all(folder);
    return figures;
}

void report(const char* what, int contacts, bool presencesFirst) {
    std::vector<Figures> runs;
    for (int run = 0; run < RUNS; ++run) runs.push_back(signIn(contacts, presencesFirst));
    auto median = [&runs](auto field) {
        std::vector<double> values;
        for (const auto& figures : runs) values.push_back(static_cast<double>(figures.*field));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    int mostDeltas = 0;
    for (const auto& figures : runs) mostDeltas = std::max(mostDeltas, figures.deltas);
    std::printf("%-34s sign-in %6.1f ms CPU   list %6.1f ms CPU   deltas %d (at most %d)   median of %d\n",
                what, median(&Figures::signInMs), median(&Figures::listMs),
                static_cast<int>(median(&Figures::deltas)), mostDeltas, RUNS);
}

}  // namespace

int main() {
    std::printf("%d contacts, all online, core thread CPU until the list is complete\n", CONTACTS);
    report("presences before the roster reply", CONTACTS, true);
    report("presences after the roster reply", CONTACTS, false);
    // The connection's own share (TLS, authentication, online work) with an empty roster.
    report("empty roster", 0, true);
    return 0;
}
