// CPU cost of the conversation model per applied change, with 1,000 to
// 100,000 messages held: the cost must stay flat as the history grows.

#include "client/messaging/model/conversation_json.hpp"
#include "client/messaging/model/conversation_model.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace veltra::messaging;

const std::string OWN = "me@example.org";

std::string contact(long number) {
    return std::string("contact").append(std::to_string(number)) + "@example.org";
}

// A typical text message: UUID-shaped ids and a chat-length body.
ChatMessage received(long number, const std::string& from, std::int64_t timestamp) {
    ChatMessage message;
    message.id = std::string("0b6f1c2e-6a51-4c3e-9d4b-").append(std::to_string(100000000000 + number));
    message.originId = std::string("5d2a7f0e-3b9c-4e8a-8f61-").append(std::to_string(200000000000 + number));
    message.from = from;
    message.to = OWN;
    message.body = std::string("A message of ordinary length, about as long as most chat lines are. #")
                       .append(std::to_string(number));
    message.timestamp = timestamp;
    message.status = DeliveryStatus::delivered;
    message.encryption = Encryption::openpgp;
    return message;
}

ChatMessage sent(long number, const std::string& to, std::int64_t timestamp) {
    ChatMessage message = received(number, OWN, timestamp);
    message.to = to;
    message.status = DeliveryStatus::sending;
    return message;
}

// Fills the model as start-up would, half received and half sent.
struct HeldHistory {
    HeldHistory(long conversationCount, long perConversation) : conversations(conversationCount) {
        model.setOwnJid(OWN);
        long number = 0;
        for (long index = 0; index < perConversation; ++index) {
            for (long peer = 0; peer < conversationCount; ++peer) {
                const std::string jid = contact(peer);
                ChatMessage message =
                    number % 2 == 0 ? received(number, jid, number * 1000) : sent(number, jid, number * 1000);
                message.to = jid;  // hydrated rows carry their conversation
                model.upsert(std::move(message), MessageSource::hydration);
                ++number;
            }
        }
        next = number;
        model.takeDelta();
    }

    NoPersistence sink;
    ConversationModel model{sink};
    long conversations;
    long next = 0;
};

void setCounters(benchmark::State& state, long held) {
    state.counters["held"] = static_cast<double>(held);
    state.SetItemsProcessed(state.iterations());
}

// A live message from one of the peers, newest of all; a delta is taken
// every 16 messages as the service's coalescing would.
void ApplyIncomingMessage(benchmark::State& state) {
    HeldHistory history(state.range(0), state.range(1));
    long sinceDelta = 0;
    for (auto _ : state) {
        const long number = history.next++;
        auto result = history.model.upsert(
            received(number, contact(number % history.conversations), number * 1000), MessageSource::live);
        benchmark::DoNotOptimize(result);
        if (++sinceDelta == 16) {
            benchmark::DoNotOptimize(history.model.takeDelta());
            sinceDelta = 0;
        }
    }
    setCounters(state, state.range(0) * state.range(1));
}
BENCHMARK(ApplyIncomingMessage)
    ->Args({100, 10})
    ->Args({100, 100})
    ->Args({100, 1000})
    ->Args({1, 1000})
    ->Args({1, 100000})
    ->Unit(benchmark::kMicrosecond);

// An archive result older than what is held: it lands inside the list.
void ApplyArchivedMessageInTheMiddle(benchmark::State& state) {
    HeldHistory history(state.range(0), state.range(1));
    std::mt19937_64 random(5);
    const auto newest = static_cast<std::uint64_t>(history.next * 1000);
    for (auto _ : state) {
        const long number = history.next++;
        const auto timestamp = static_cast<std::int64_t>(random() % newest);
        auto result = history.model.upsert(
            received(number, contact(number % history.conversations), timestamp), MessageSource::archive);
        benchmark::DoNotOptimize(result);
        if (number % 16 == 0) benchmark::DoNotOptimize(history.model.takeDelta());
    }
    setCounters(state, state.range(0) * state.range(1));
}
BENCHMARK(ApplyArchivedMessageInTheMiddle)
    ->Args({100, 10})
    ->Args({100, 1000})
    ->Args({1, 100000})
    ->Unit(benchmark::kMicrosecond);

// A delivery state change of one of the user's held messages.
void ApplyStatusChange(benchmark::State& state) {
    HeldHistory history(state.range(0), state.range(1));
    std::vector<std::pair<std::string, std::string>> own;  // peer, id
    for (long number = 1; number < history.next; number += 2) {
        own.emplace_back(contact(number % history.conversations), received(number, "", 0).id);
    }
    std::size_t index = 0;
    for (auto _ : state) {
        const auto& [peer, id] = own[index++ % own.size()];
        // Failed and back again: a status change every time.
        auto changed = history.model.markFailed(peer, id);
        if (!changed) changed = history.model.resend(peer, id);
        benchmark::DoNotOptimize(changed);
        if (index % 16 == 0) benchmark::DoNotOptimize(history.model.takeDelta());
    }
    setCounters(state, state.range(0) * state.range(1));
}
BENCHMARK(ApplyStatusChange)
    ->Args({100, 10})
    ->Args({100, 1000})
    ->Args({1, 100000})
    ->Unit(benchmark::kMicrosecond);

// One coalesced delta of 16 new messages, as text for the page.
void DeltaAsJsonText(benchmark::State& state) {
    HeldHistory history(100, 1000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int count = 0; count < 16; ++count) {
            const long number = history.next++;
            history.model.upsert(received(number, contact(number % 100), number * 1000), MessageSource::live);
        }
        state.ResumeTiming();
        const std::string text = jsonText(deltaJson(*history.model.takeDelta()));
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(DeltaAsJsonText)->Unit(benchmark::kMicrosecond);

}  // namespace

// Start-up: 200 conversations x 50 stored rows into an empty model, plus the
// first delta (native; the page's JSON is rendered when it reads it).
void HydrateStoredHistory(benchmark::State& state) {
    for (auto _ : state) {
        HeldHistory history(200, 50);
        benchmark::DoNotOptimize(history.model.order());
    }
    state.SetItemsProcessed(state.iterations() * 200 * 50);
}
BENCHMARK(HydrateStoredHistory)->Unit(benchmark::kMillisecond);
