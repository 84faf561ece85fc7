#pragma once
// ClientRunner: the thread crossing of the client core. It owns the core's
// io_context thread and the ChatClient on it; other threads post operations
// and get their results back as futures, and receive the core's events on
// their own thread.
//
//   ClientRunner runner(config);
//   EventQueue events;                        // headless receiving side
//   runner.subscribe(events);
//   runner.connect({"alice", password}).get();  // throws the attempt's error
//   events.waitFor("status", "online", 5s);
//
// A GUI host subscribes with a Dispatcher that schedules the delivery on its
// main loop instead of an EventQueue.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "client/session/chat_client.hpp"

namespace veltra::session {

struct Event {
    std::string name;
    EventPayload payload;
};

// Runs a function on the receiving thread (for GTK: through g_idle_add).
using Dispatcher = std::function<void(std::function<void()>)>;

// The headless receiving side: a thread-safe record of every event in order,
// with a read position that the wait functions advance.
class EventQueue {
public:
    void push(Event event);
    // The first event after the read position that matches, waiting up to
    // `timeout`; the read position moves past it. Nullopt on timeout.
    std::optional<Event> waitFor(const std::function<bool(const Event&)>& matches, Milliseconds timeout);
    std::optional<Event> waitFor(const std::string& name, Milliseconds timeout);
    // An event of that name whose JSON payload equals `value` ("status", "online").
    std::optional<Event> waitFor(const std::string& name, const nlohmann::json& value, Milliseconds timeout);
    // The events after the read position; the position moves to the end.
    std::vector<Event> drain();
    // Every event received so far.
    std::vector<Event> history() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Event> events_;
    std::size_t readPosition_ = 0;
};

class ClientRunner {
public:
    explicit ClientRunner(ServiceConfig config, SessionTimings timings = {});
    // Shuts the client down (signing out when online), then ends the core thread.
    ~ClientRunner();
    ClientRunner(const ClientRunner&) = delete;
    ClientRunner& operator=(const ClientRunner&) = delete;

    // Runs `operation(client)` (returning awaitable<T>) on the core thread.
    template <typename Operation>
    auto run(Operation operation) {
        using Work = std::invoke_result_t<Operation&, ChatClient&>;
        return boost::asio::co_spawn(
            io_,
            [client = client_, operation = std::move(operation)]() mutable -> Work {
                co_return co_await operation(*client);
            },
            boost::asio::use_future);
    }

    // Runs a plain function on the core thread and waits for its result.
    template <typename Function>
    auto invoke(Function function) -> std::invoke_result_t<Function&, ChatClient&> {
        using Result = std::invoke_result_t<Function&, ChatClient&>;
        if (std::this_thread::get_id() == coreThreadId_) return function(*client_);
        std::packaged_task<Result()> task([client = client_, &function] { return function(*client); });
        auto result = task.get_future();
        boost::asio::post(io_, [&task] { task(); });
        return result.get();
    }

    std::future<void> connect(ConnectCredentials credentials);
    std::future<void> connectWithRetry(ConnectCredentials credentials, int attempts = STARTUP_ATTEMPTS);
    std::future<void> disconnect();
    std::future<Element> sendRawIq(Element child, std::optional<std::string> to = std::nullopt,
                                   std::string type = "get");
    SessionStatus status();
    std::string jid();

    // Triggers of the host: window shown or hidden, focus gained, network back.
    void windowVisibilityChanged();
    void windowFocused();
    void networkRestored();

    // Every event from now on reaches `callback` through `dispatcher`. The
    // returned function (callable from any thread) ends the subscription;
    // deliveries already dispatched are then dropped.
    std::function<void()> subscribe(Dispatcher dispatcher, std::function<void(const Event&)> callback);
    // The queue must outlive the subscription (or the runner).
    std::function<void()> subscribe(EventQueue& queue);

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    std::thread::id coreThreadId() const noexcept { return coreThreadId_; }

private:
    struct Subscriber {
        Dispatcher dispatcher;
        std::function<void(const Event&)> callback;
        std::shared_ptr<std::atomic<bool>> active;
    };

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool cryptoPool_{1};
    std::shared_ptr<ChatClient> client_;
    std::mutex subscribersMutex_;
    std::vector<Subscriber> subscribers_;
    std::thread coreThread_;
    std::thread::id coreThreadId_;
};

}  // namespace veltra::session
