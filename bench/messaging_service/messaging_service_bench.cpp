// Figures for the messaging service; build the release preset for meaningful numbers.
//   archive catch-up: 1,000 plaintext messages from a private Prosody; the client's share is
//     the whole sync minus the time the same page queries take for a client that applies
//     nothing (the server's time)
//   hydration: 200 conversations x 50 messages out of a 100,000-row database, from start()
//     to the first snapshot
//   history: a new installation signs in to a 5,000-message archive: the newest message held
//     (the page is told within one coalescing window), the whole archive stored, this process's
//     CPU per 1,000 archived messages; then scroll-back pages from the store and from the archive

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "client/messaging/model/hydration.hpp"
#include "client/messaging/wire/message_archive.hpp"
#include "tests/client/messaging/service/service_test_support.hpp"

namespace {

using namespace veltra;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Returns fractional seconds. Callers that report milliseconds multiply by 1000.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::filesystem::path freshFolder(const std::string& stem) {
    return std::filesystem::temp_directory_path() / (stem + "-" + newUuidV4());
}

// Fills the archive, times the bare page queries, then times a real sync into an empty store. The
// difference is the client's share: a sync of 0.90 s against 0.80 s of queries leaves 0.10 s.
void archiveCatchUp() {
    auto privateService = test::TestService::startPrivate(test::Variant::sasl2);
    const auto& service = privateService->service();
    const test::Account alice = service.account("alice");
    const test::Account bob = service.account("bob");
    const std::string aliceJid = "alice@" + service.domain;
    constexpr int MESSAGES = 1000;
    {
        // The phone stays online while the messages are sent, so that they do not wait for alice
        // in offline storage.
        messaging::testing::Device phone(service, alice, "phone");
        messaging::testing::Device peer(service, bob, "laptop");
        phone.connect();
        peer.connect();
        for (int i = 0; i < MESSAGES; ++i) {
            peer.send("<message xmlns='jabber:client' type='chat' to='" + aliceJid + "' id='b-" +
                      std::to_string(i) + "'><body>message number " + std::to_string(i) +
                      "</body></message>");
        }
        // Acts as a barrier. The server handles the stanzas of one connection in order, so the
        // reply shows that it has taken in all the messages before it.
        peer.runner().sendRawIq(xmpp::Element("ping", "urn:xmpp:ping")).get();
    }

    // The server's time: the same pages for a client that applies nothing.
    double serverSeconds = 0;
    {
        messaging::testing::Device probe(service, alice, "probe");
        probe.connect();
        const auto start = Clock::now();
        std::optional<std::string> after;
        // A cap in case the archive never reports its end. Twenty pages cover the 1,000 messages
        // if each page holds at least 50.
        for (int page = 0; page < 20; ++page) {
            messaging::ArchiveQuery query;
            query.queryId = "veltra-" + newUuidV4();
            query.after = after;
            auto reply =
                probe.runner().sendRawIq(messaging::buildArchiveQuery(query), std::nullopt, "set").get();
            auto fin = messaging::readArchiveFin(reply);
            // Stops on a reply that cannot be read, on a page without a last id and on the final
            // page. Without a last id the next query would have nowhere to continue from.
            if (!fin || !fin->last || fin->complete) break;
            after = fin->last;
        }
        serverSeconds = secondsSince(start);
    }

    const auto folder = freshFolder("veltra-bench-archive");
    {
        messaging::testing::Device desk(service, alice, "desk", folder);
        // The sync is run by hand below, timed; the one after sign-in is switched off.
        desk.runner().invoke([](session::ChatClient& client) {
            client.hooks().syncHistory = []() -> boost::asio::awaitable<void> { co_return; };
        });
        desk.connect();
        // Lets the work that follows sign-in finish before the clock starts.
        desk.drain();
        const auto start = Clock::now();
        desk.syncHistory();
        // The sync's own return is not the end of the measurement: the drain waits for the
        // messages it brought in to be applied.
        desk.drain();
        const double applied = secondsSince(start);
        // Both readings share one start, so the stored time includes the applied time plus
        // whatever the store still had to write.
        desk.store().flush(boost::asio::use_future).get();
        const double stored = secondsSince(start);
        const std::string bobJid = "bob@" + service.domain;
        std::printf(
            "archive catch-up: %zu messages; total %.3f s (%.3f s until stored), server %.3f s, "
            "client %.3f s (goal <= 0.15 s)\n",
            desk.messageCount(bobJid), applied, stored, serverSeconds, applied - serverSeconds);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Takes a copy because it sorts. The list must not be empty. An even count yields the upper of the
// two middle values: for 20 values that is index 10, the 11th smallest.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// Adds user and system time over all threads of this process. The server runs as a process of its
// own and is not included.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Joins whole seconds and microseconds: 2 s and 500,000 µs become 2.5.
    const auto seconds = [](const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Milliseconds of each of `pages` scroll-back pages of the conversation; stops at its beginning.
std::vector<double> scrollBackPages(messaging::testing::Device& device, const std::string& peer, int pages) {
    std::vector<double> times;
    for (int page = 0; page < pages; ++page) {
        const auto start = Clock::now();
        const auto older = device.loadOlder(peer);
        // The page that reaches the beginning is timed too, so the list has at least one entry
        // whenever pages is positive. The callers' median and maximum depend on that.
        times.push_back(secondsSince(start) * 1000);
        if (older.beginning) break;
    }
    return times;
}

void historyCatchUp() {
    auto privateService = test::TestService::startPrivate(test::Variant::sasl2);
    const auto& service = privateService->service();
    const test::Account alice = service.account("alice");
    const test::Account bob = service.account("bob");
    const std::string aliceJid = "alice@" + service.domain;
    const std::string bobJid = "bob@" + service.domain;
    constexpr int MESSAGES = 5000;
    {
        // Alice's phone is online, so nothing waits in offline storage: the archive alone holds it.
        messaging::testing::Device phone(service, alice, "phone");
        messaging::testing::Device peer(service, bob, "laptop");
        phone.connect();
        peer.connect();
        for (int i = 0; i < MESSAGES; ++i) {
            peer.send("<message xmlns='jabber:client' type='chat' to='" + aliceJid + "' id='b-" +
                      std::to_string(i) + "'><body>message number " + std::to_string(i) +
                      " of a long conversation</body></message>");
        }
        // Waits until the server has taken in all the messages, as in archiveCatchUp.
        peer.runner().sendRawIq(xmpp::Element("ping", "urn:xmpp:ping")).get();
    }

    const auto folder = freshFolder("veltra-bench-history");
    {
        // Read before the device exists, so the CPU figure includes opening the store and signing
        // in. The sending devices are already destroyed and add nothing to it.
        const double cpuBefore = processCpuSeconds();
        const auto start = Clock::now();
        messaging::testing::Device desk(service, alice, "desk", folder);
        desk.connect();  // the sync runs after sign-in, as in the program
        // The sender numbers its ids from 0, so the newest of 5,000 messages is b-4999.
        const std::string newestId = "b-" + std::to_string(MESSAGES - 1);
        messaging::testing::eventually([&] { return desk.message(bobJid, newestId) != nullptr; }, 120s);
        const double newest = secondsSince(start);
        messaging::testing::eventually(
            [&] {
                // Spaces out the count queries so that polling adds little to the CPU figure. In
                // return, the time for the whole archive can be late by about one such pause.
                std::this_thread::sleep_for(80ms);
                return desk.store().countMessages(boost::asio::use_future).get() >= MESSAGES;
            },
            300s);
        const double whole = secondsSince(start);
        const double cpu = processCpuSeconds() - cpuBefore;
        // The CPU time is scaled to 1,000 messages: 1.0 s for 5,000 gives 0.2 s.
        std::printf(
            "history: new installation, %d archived messages: newest held after %.0f ms, all %lld stored "
            "after %.2f s; CPU %.2f s = %.3f s per 1,000 (goal <= 0.20, this process: core and store)\n",
            MESSAGES, newest * 1000,
            static_cast<long long>(desk.store().countMessages(boost::asio::use_future).get()), whole, cpu,
            cpu / (MESSAGES / 1000.0));
        // Uses the same device, whose store has been filled by the sync, so the older pages can be
        // read locally.
        const auto fromStore = scrollBackPages(desk, bobJid, 20);
        std::printf(
            "history: scroll-back page of 50 from the store: median %.2f ms, slowest %.2f ms over %zu "
            "pages\n",
            median(fromStore), *std::ranges::max_element(fromStore), fromStore.size());
    }

    const auto fresh = freshFolder("veltra-bench-history-archive");
    {
        messaging::testing::Device laptop(service, alice, "laptop", fresh);
        // With the sync replaced by an empty coroutine, nothing fills the new store after sign-in,
        // and the older pages have to come from the server.
        laptop.runner().invoke([](session::ChatClient& client) {
            client.hooks().syncHistory = []() -> boost::asio::awaitable<void> { co_return; };
        });
        laptop.connect();
        laptop.drain();
        const auto fromArchive = scrollBackPages(laptop, bobJid, 20);
        std::printf(
            "history: scroll-back page of 50 from the archive (empty store): median %.2f ms, slowest %.2f ms "
            "over "
            "%zu pages\n",
            median(fromArchive), *std::ranges::max_element(fromArchive), fromArchive.size());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(fresh, ignored);
}

// Discards what it is given, so a visit with it measures the store's reading without the cost of
// building records.
class NoVisit final : public store::RecentMessagesVisitor {
public:
    void row(const store::MessageRowView&) override {}
    void conversationEnd(std::string_view) override {}
};

// Every conversation's records, as hydration reads them.
std::vector<messaging::StoredHistory> readHistories(store::LocalStore& store) {
    std::vector<messaging::StoredHistory> histories;
    // The coroutine runs on the calling thread, inside collector.run(), so the callback can append
    // to the local list.
    boost::asio::io_context collector;
    auto read = boost::asio::co_spawn(
        collector,
        messaging::readStoredHistory(
            store, 50, collector.get_executor(),
            [&](messaging::StoredHistory history) { histories.push_back(std::move(history)); }),
        boost::asio::use_future);
    // Must come before get(): nothing else drives the coroutine, so waiting on the future first
    // would block forever. Once run() returns the result is ready, and get() rethrows an error if
    // there was one.
    collector.run();
    read.get();
    return histories;
}

// The parts of hydration one after another on one thread (the service
// overlaps the store's share with the model's), and the one-by-one path it
// replaced, each the median of several runs.
void hydrationPhases(store::LocalStore& store) {
    // An odd number, so the median is a true middle value: index 3 of 7.
    constexpr int RUNS = 7;
    std::vector<double> sqlite, records, model, oneByOneRead, oneByOneModel;
    for (int run = 0; run < RUNS; ++run) {
        auto start = Clock::now();
        store.visitRecentMessages(50, std::make_shared<NoVisit>(), boost::asio::use_future).get();
        sqlite.push_back(secondsSince(start) * 1000);

        start = Clock::now();
        auto histories = readHistories(store);
        // The cost of building records is the full read minus the plain visit of the same run: 20
        // ms against 12 ms gives 8 ms. The visit's time must therefore be pushed first.
        records.push_back(secondsSince(start) * 1000 - sqlite.back());

        // Both models refer to this sink, so it is declared before them and outlives them.
        messaging::NoPersistence sink;
        {
            messaging::ConversationModel bulk(sink);
            bulk.setOwnJid("me@localhost");
            // Restarted after the model is constructed, so that only loading is timed. The result
            // is recorded before the block ends, which keeps the model's destruction out too.
            start = Clock::now();
            // Stages every conversation before a single commit. The histories are moved out and
            // not needed again in this run.
            for (auto& history : histories) bulk.stageHistory(std::move(history));
            bulk.commitHistory();
            auto delta = bulk.takeDelta();
            model.push_back(secondsSince(start) * 1000);
        }

        start = Clock::now();
        const auto rows = store.recentMessages(50, boost::asio::use_future).get();
        oneByOneRead.push_back(secondsSince(start) * 1000);
        messaging::ConversationModel oneByOne(sink);
        oneByOne.setOwnJid("me@localhost");
        start = Clock::now();
        for (const auto& row : rows)
            oneByOne.upsert(messaging::fromRow(row), messaging::MessageSource::hydration);
        // Taken inside the timed part, as in the bulk path, so the two model figures can be
        // compared.
        auto delta = oneByOne.takeDelta();
        oneByOneModel.push_back(secondsSince(start) * 1000);
    }
    std::printf(
        "hydration phases (median of %d, one thread): SQLite %.1f ms, records %.1f ms, model load %.1f ms; "
        "one-by-one path: read %.1f ms, model %.1f ms\n",
        RUNS, median(sqlite), median(records), median(model), median(oneByOneRead), median(oneByOneModel));
}

void hydration() {
    const auto folder = freshFolder("veltra-bench-hydration");
    {
        // Filling has its own store in its own block. It is closed before the measured store opens
        // the same folder.
        store::LocalStore fill(folder);
        for (int i = 0; i < 100000; ++i) {
            store::MessageRow row;
            row.id = std::string("m-").append(std::to_string(i));
            // Spreads the 100,000 rows over 200 conversations, 500 in each, of which hydration
            // loads 50.
            row.chat_id = std::string("peer").append(std::to_string(i % 200)) + "@localhost";
            // Every third message is the user's own. The others copy chat_id, which must be set
            // first.
            row.sender = i % 3 == 0 ? "me@localhost" : row.chat_id;
            row.body = std::string("a stored message of ordinary length, number ").append(std::to_string(i));
            // Rows are one millisecond apart, so no two share a timestamp and a higher number is
            // always newer.
            row.timestamp = 1'700'000'000'000 + i;
            row.status = "delivered";
            fill.saveMessage(std::move(row));
        }
        // Waits for the queued rows to be written before the store is closed.
        fill.flush(boost::asio::use_future).get();
    }
    store::LocalStore store(folder);
    store.latestTimestamp(std::nullopt, boost::asio::use_future).get();  // opened and migrated before timing
    session::ServiceConfig config;
    // The runner needs a configuration, but this function makes no connection: everything measured
    // comes from the local store.
    config.xmppWsUrl = "wss://localhost:1/xmpp-websocket";
    config.xmppDomain = "localhost";
    session::ClientRunner runner(config);
    session::EventQueue events;
    // Subscribed before the service starts, or the first snapshot event could pass unnoticed.
    auto unsubscribe = runner.subscribe(events);
    const auto start = Clock::now();
    // The clock already runs here, so creating the service counts towards the first snapshot as
    // well.
    auto service = runner.invoke([&](session::ChatClient& client) {
        auto created = messaging::MessagingService::create(client.shared_from_this(), store);
        created->setOwnJid("me@localhost");
        created->start();
        return created;
    });
    // Empty if no snapshot arrives within 30 seconds. The output then says "nothing" in place of
    // the conversations.
    auto first = events.waitFor("conversations", std::chrono::seconds(30));
    const double seconds = secondsSince(start);
    // Counts what the model really holds, to be set against the expected 200 x 50 = 10,000.
    std::size_t held = runner.invoke([&](session::ChatClient&) {
        std::size_t count = 0;
        for (const auto& conversation : service->model().snapshot().conversations)
            count += conversation->messages.size();
        return count;
    });
    std::printf("hydration: %zu messages in %s; first snapshot after %.1f ms (goal <= 50 ms)\n", held,
                first ? "200 conversations" : "nothing", seconds * 1000);
    // Releases the service inside the runner, and before the phases below, so that they have the
    // store to themselves.
    runner.invoke([&](session::ChatClient&) {
        service->stop();
        service.reset();
    });
    unsubscribe();
    hydrationPhases(store);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

// With case names ("hydration", "archive", "history") only those run; without, all.
int main(int argc, char** argv) {
    // Compares the text of the arguments. A name that matches no case is ignored, so a run given
    // only unknown names does nothing.
    const auto wanted = [&](std::string_view name) {
        if (argc < 2) return true;
        for (int index = 1; index < argc; ++index) {
            if (name == argv[index]) return true;
        }
        return false;
    };
    // The cases run in this fixed order whatever the order of the arguments, and a name given
    // twice still runs once.
    if (wanted("hydration")) hydration();
    if (wanted("archive")) archiveCatchUp();
    if (wanted("history")) historyCatchUp();
}
