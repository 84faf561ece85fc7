// Figures for the connection layer: parsing and dispatching typical small
// stanzas, and the SCRAM-SHA-256 proof at the usual iteration count.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "client/session/scram_sha256.hpp"
#include "xmpp/namespaces.hpp"
#include "xmpp/xml.hpp"

namespace {

using namespace veltra;

// ParseAndDispatch cycles through all of these, so adding or removing one shifts its figures.
// SerializeMessage takes the first entry by index; keep the full chat message in that place.
const std::vector<std::string> STANZAS = {
    "<message xmlns='jabber:client' from='bob@localhost/phone' to='alice@localhost/desk' type='chat' "
    "id='6c0e1a3a-4b7e-4f55-9d1e-2f1f0b6f9c11'><body>See you at eight?</body>"
    "<request xmlns='urn:xmpp:receipts'/><markable xmlns='urn:xmpp:chat-markers:0'/>"
    "<origin-id xmlns='urn:xmpp:sid:0' id='0f5c2f4e-8a71-4c7c-9b4b-5d3f0a1e2b3c'/></message>",
    "<presence xmlns='jabber:client' from='carol@localhost/laptop' to='alice@localhost'>"
    "<show>away</show><status>lunch</status><priority>5</priority></presence>",
    "<iq xmlns='jabber:client' from='localhost' to='alice@localhost/desk' type='result' "
    "id='1b4e28ba-2fa1-11d2-883f-0016d3cca427'/>",
    "<message xmlns='jabber:client' from='dave@localhost/x' to='alice@localhost/desk' type='chat'>"
    "<composing xmlns='http://jabber.org/protocol/chatstates'/></message>",
};

// What the layer does for every frame: parse it, classify it, look into it.
void ParseAndDispatch(benchmark::State& state) {
    // One parser serves all iterations, so its construction is not part of the time per frame.
    xmpp::ElementParser parser;
    std::size_t index = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Takes the frames in turn: with four of them, the fifth iteration parses the first one
        // again.
        const auto& frame = STANZAS[index++ % STANZAS.size()];
        auto element = parser.parse(frame);
        bool stanza = element.ns() == xmpp::ns::client;
        const auto& body = element.childText("body", xmpp::ns::client);
        const auto* receipt = element.findChild("request", "urn:xmpp:receipts");
        // The results are otherwise unused; passing them on keeps the compiler from dropping the
        // lookups being measured.
        benchmark::DoNotOptimize(stanza);
        benchmark::DoNotOptimize(body.size());
        benchmark::DoNotOptimize(receipt);
        // Frames differ in length, so the bytes are summed per frame rather than multiplied out at
        // the end.
        bytes += frame.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(ParseAndDispatch);

void SerializeMessage(benchmark::State& state) {
    // Parsed once before the loop, which leaves only the serialising in the measurement.
    auto element = xmpp::parseElement(STANZAS[0]);
    for (auto _ : state) {
        auto text = xmpp::serialize(element);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(SerializeMessage);

// The client's whole share of one SCRAM-SHA-256 exchange at 4096 iterations.
void ScramProof4096(benchmark::State& state) {
    // SCRAM requires the server's nonce to begin with the client's. This one starts with the value
    // the nonce function below returns, so the two must be changed together.
    const std::string serverFirst =
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
    for (auto _ : state) {
        // An exchange carries state from step to step, so each iteration starts with a new
        // mechanism. The fixed nonce replaces a random one to fit the prepared server message.
        session::ScramSha256Mechanism mechanism(std::nullopt,
                                                [] { return std::string("rOprNGfwEbeRWgbNEkqO"); });
        boost::asio::io_context io;
        // co_spawn only queues the coroutine; it runs inside io.run() below. Capturing by
        // reference works because run() returns before the captured locals go out of scope.
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                const xmpp::SaslCredentials credentials{"user", "pencil"};
                // The steps follow the protocol: the client's first message, the server's
                // challenge, then the final message with the proof. The first result is not needed
                // here, but the step is.
                co_await mechanism.response(credentials);
                mechanism.challenge(serverFirst);
                auto final = co_await mechanism.response(credentials);
                benchmark::DoNotOptimize(final.data());
            },
            boost::asio::detached);
        io.run();
    }
}
BENCHMARK(ScramProof4096)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main(), which runs the benchmarks registered above.
BENCHMARK_MAIN();
