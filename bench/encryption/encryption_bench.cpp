// Figures for end-to-end encryption; build the release preset for meaningful numbers.
//   archive: decrypt, verify and apply 1,000 archived encrypted messages, client-side (the
//     results are handed to the messaging service as the connection would; no server)
//   first send: the first encrypted message to a contact whose key is not held yet, on a
//     private Prosody over loopback — the key fetch, the encryption, and until the contact
//     has applied it

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "client/e2e/envelope.hpp"
#include "client/e2e/signcrypt.hpp"
#include "client/messaging/wire/timestamps.hpp"
#include "common/log.hpp"
#include "pgp/key_session.hpp"
#include "tests/support/secure_device.hpp"

namespace {

using namespace veltra;
using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond by converting to a floating-point duration. The steady clock
// cannot jump when the system time is adjusted.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Only composes a path and creates nothing on disk. The random UUID keeps runs apart, so no run
// starts with another's stored data.
std::filesystem::path freshFolder(const std::string& stem) {
    return std::filesystem::temp_directory_path() / (stem + "-" + newUuidV4());
}

// Builds the keys, both services and the whole archive page first, so that the clock covers only
// handing over the stanzas and waiting until they are applied.
void archiveDecryption(std::size_t threads) {
    constexpr int MESSAGES = 1000;
    const std::string alice = "alice@example.org";
    const std::string bob = "bob@example.org";
    const auto folder = freshFolder("veltra-encryption-bench");
    const pgp::GeneratedKey bobKey = pgp::generateKey(bob, "pass-bob");

    // The runner is declared after the store and the pool, so it is destroyed before them. Code
    // running in it uses both by reference.
    store::LocalStore store(folder);
    boost::asio::thread_pool crypto(threads);
    session::ClientRunner runner(session::ServiceConfig{});
    std::shared_ptr<messaging::MessagingService> messagingService;
    std::shared_ptr<e2e::E2eService> service;
    runner.invoke([&](session::ChatClient& client) {
        messagingService = messaging::MessagingService::create(client.shared_from_this(), store);
        messagingService->setOwnJid(alice);
        messagingService->start();
        e2e::E2eOptions options;
        options.cryptoThreads = threads;
        service = e2e::E2eService::create(client.shared_from_this(), store, crypto.get_executor(), options);
        service->start(messagingService);
        return 0;
    });
    // Both keys must be in place before the envelopes arrive: alice's opens them, and bob's public
    // key is what his signatures are checked against. Each get() waits for its step to finish.
    runner.run([&](session::ChatClient&) { return service->keys().createKey(alice, "pass-alice"); }).get();
    runner.run([&](session::ChatClient&) { return service->keys().registerPeerKey(bob, bobKey.publicKey); })
        .get();
    const std::string aliceKey = service->keys().publicKey();

    // The archive page as the server sends it: bob's envelopes, each in a result wrapper.
    std::vector<xmpp::Element> results;
    {
        // Bob takes part only as a key session, with no client of his own. The block ends the
        // session before anything is timed.
        pgp::KeySession bobSession;
        bobSession.unlock(bobKey.privateKey, "pass-bob");
        const std::int64_t start = 1700000000000;
        for (int i = 0; i < MESSAGES; ++i) {
            xmpp::Element body("body", "jabber:client");
            body.setText("archived message number " + std::to_string(i));
            // The payload carries seconds and the delay stamp below milliseconds, and both must
            // name the same moment. For i = 5 they are 1700000005 and 1700000005000.
            const std::string payload = e2e::buildSigncrypt(alice, start / 1000 + i, {body});
            // Each message has its own id, m-0 to m-999, so the model can count them separately.
            xmpp::Element inner =
                e2e::buildEnvelope(alice, "m-" + std::to_string(i), "m-" + std::to_string(i),
                                   bobSession.encryptSign(aliceKey, payload));
            inner.setAttribute("from", bob + "/laptop");
            xmpp::Element wrapper("message", "jabber:client");
            wrapper.setAttribute("to", alice + "/desk");
            // The references returned by addChild point into the wrapper, so the wrapper is moved
            // into the list only after the last use of them.
            xmpp::Element& result = wrapper.addChild("result", "urn:xmpp:mam:2");
            result.setAttribute("queryid", "q");
            result.setAttribute("id", "archive-" + std::to_string(i));
            xmpp::Element& forwarded = result.addChild("forwarded", "urn:xmpp:forward:0");
            forwarded.addChild("delay", "urn:xmpp:delay")
                .setAttribute("stamp", messaging::formatDateTimeUtc(start + i * 1000));
            forwarded.addChild(std::move(inner));
            results.push_back(std::move(wrapper));
        }
    }
    // Lets work left over from start-up and key registration finish, so that it is not charged to
    // the archive.
    runner.run([&](session::ChatClient&) { return messagingService->drain(); }).get();

    const auto begin = Clock::now();
    // Hands over all the stanzas in one go, as a full page would arrive. They are moved out, so
    // the list cannot be used for a second run.
    runner.invoke([&](session::ChatClient&) {
        for (auto& stanza : results) messagingService->receive(std::move(stanza));
        return 0;
    });
    // Receiving only starts the work. The clock may stop only once the drain has finished.
    runner.run([&](session::ChatClient&) { return messagingService->drain(); }).get();
    const double elapsed = millisecondsSince(begin);
    // Printed beside the expected 1,000, so a run that lost messages shows in the output. A
    // conversation that was never created counts as 0.
    const std::size_t applied = runner.invoke([&](session::ChatClient&) {
        auto conversation = messagingService->model().conversation(bob);
        return conversation ? conversation->messages.size() : std::size_t{0};
    });
    std::printf(
        "archive: %d encrypted messages decrypted, verified and applied in %.1f ms with %zu crypto "
        "thread(s); %zu applied (goal <= 300 ms on two cores)\n",
        MESSAGES, elapsed, threads, applied);

    // Stops the encryption service before the messaging service it was started with, and drops
    // both references held here while still inside the runner.
    runner.invoke([&](session::ChatClient&) {
        service->stop();
        messagingService->stop();
        service.reset();
        messagingService.reset();
        return 0;
    });
    // Blocks until the pool has no work left, so it comes after the services have been stopped.
    crypto.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Both figures of the first send count from the same start, so the time until applied includes the
// time for the envelope.
void firstSend() {
    auto privateService = test::TestService::startPrivate(test::Variant::sasl2);
    const auto& service = privateService->service();
    const auto aliceFolder = freshFolder("veltra-encryption-bench-alice");
    const auto bobFolder = freshFolder("veltra-encryption-bench-bob");
    {
        e2e::testing::SecureDevice alice(service, service.account("alice"), "desk", aliceFolder);
        e2e::testing::SecureDevice bob(service, service.account("bob"), "laptop", bobFolder);
        alice.connect();
        bob.connect();
        // Signing in and setting up keys must be over on both sides, or the first figure would
        // include them.
        alice.waitReady();
        bob.waitReady();
        const std::string bobJid = bob.bareJid();

        const auto begin = Clock::now();
        xmpp::Element body("body", "jabber:client");
        body.setText("the first message");
        auto e2eService = alice.e2ePointer();
        // Returns only when the envelope is complete, which for this contact includes fetching the
        // key.
        xmpp::Element stanza = alice.run([&](session::ChatClient&) {
            return e2eService->buildEnvelope(bobJid, {body}, "first-1", "first-1");
        });
        const double built = millisecondsSince(begin);
        alice.send(stanza);
        // Gives up after ten seconds. The second figure is then just the length of the wait, and
        // the output marks it as never arrived.
        const bool arrived = e2e::testing::eventually(
            [&] { return bob.message(alice.bareJid(), "first-1") != nullptr; }, std::chrono::seconds(10));
        const double delivered = millisecondsSince(begin);
        std::printf("first send: key fetch and envelope %.1f ms; applied by the contact after %.1f ms%s\n",
                    built, delivered, arrived ? "" : " (never arrived)");

        const auto again = Clock::now();
        // The same contact again, now with the key held. The envelope is built and thrown away, so
        // the figure contains no delivery.
        alice.run([&](session::ChatClient&) {
            return e2eService->buildEnvelope(bobJid, {body}, "second", "second");
        });
        std::printf("next send: envelope %.1f ms (key held)\n", millisecondsSince(again));
    }
    std::error_code ignored;
    std::filesystem::remove_all(aliceFolder, ignored);
    std::filesystem::remove_all(bobFolder, ignored);
}

}  // namespace

int main() {
    // Keeps lower-level log output from slowing the timed sections and cluttering the figures.
    veltra::log::setMinimumLevel(veltra::log::Level::warn);
    archiveDecryption(1);
    archiveDecryption(2);
    firstSend();
    return 0;
}
