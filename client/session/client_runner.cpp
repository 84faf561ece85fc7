/*
 * Carries work and events between the core thread, which runs the io_context and the ChatClient,
 * and the threads that use them. Operations go in through run or invoke and come back as futures
 * or blocking results. Events go the other way: the onAny callback hands them to the subscribers'
 * dispatchers, and an EventQueue records them for threads that wait. The subscriber list and the
 * queue have a mutex each.
 */
#include "client/session/client_runner.hpp"

#include <atomic>
#include <chrono>

#include "common/log.hpp"

namespace veltra::session {

namespace asio = boost::asio;

// ---------------------------------------------------------------- EventQueue

void EventQueue::push(Event event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Waiters may want different events, so all must wake; waking one could pick a thread that
    // ignores this event.
    arrived_.notify_all();
}

// `matches` runs with the mutex held, so it must not call back into this queue. Events skipped on
// the way to a match count as read: with "connecting" and "online" queued at position 0, waiting
// for "online" returns index 1 and sets the position to 2, so a later wait no longer sees
// "connecting". A time-out leaves the position alone.
std::optional<Event> EventQueue::waitFor(const std::function<bool(const Event&)>& matches,
                                         Milliseconds timeout) {
    // One deadline for the whole call, so unrelated events do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    std::size_t scanned = readPosition_;
    for (;;) {
        for (; scanned < events_.size(); ++scanned) {
            if (matches(events_[scanned])) {
                readPosition_ = scanned + 1;
                return events_[scanned];
            }
        }
        // An event arriving just as the time runs out is still scanned.
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && scanned == events_.size()) {
            return std::nullopt;
        }
    }
}

std::optional<Event> EventQueue::waitFor(const std::string& name, Milliseconds timeout) {
    return waitFor([&name](const Event& event) { return event.name == name; }, timeout);
}

std::optional<Event> EventQueue::waitFor(const std::string& name, const nlohmann::json& value,
                                         Milliseconds timeout) {
    // The name is compared first, so a lazily rendered payload of another event is not built here.
    return waitFor([&](const Event& event) { return event.name == name && event.payload.value() == value; },
                   timeout);
}

std::vector<Event> EventQueue::drain() {
    std::lock_guard lock(mutex_);
    std::vector<Event> pending(events_.begin() + static_cast<std::ptrdiff_t>(readPosition_), events_.end());
    readPosition_ = events_.size();
    return pending;
}

std::vector<Event> EventQueue::history() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// ---------------------------------------------------------------- ClientRunner

ClientRunner::ClientRunner(ServiceConfig config, SessionTimings timings) : work_(io_.get_executor()) {
    client_ = ChatClient::create(io_.get_executor(), std::move(config), timings, cryptoPool_.get_executor());
    client_->onAny([this](const std::string& name, const EventPayload& payload) {
        std::vector<Subscriber> receivers;
        {
            // Copying the list lets the dispatchers run without the mutex, so a callback may
            // subscribe or unsubscribe without deadlock.
            std::lock_guard lock(subscribersMutex_);
            receivers = subscribers_;
        }
        for (auto& receiver : receivers) {
            if (!receiver.active->load()) continue;
            receiver.dispatcher([receiver, event = Event{name, payload}] {
                // Checked again at delivery, because the subscription may have ended while the
                // event waited in the receiver's loop.
                if (receiver.active->load()) receiver.callback(event);
            });
        }
    });
    std::promise<std::thread::id> started;
    auto startedId = started.get_future();
    coreThread_ = std::thread([this, &started] {
        started.set_value(std::this_thread::get_id());
        try {
            io_.run();
        } catch (const std::exception& error) {
            log::error("xmpp", std::string("core thread stopped: ") + error.what());
        }
    });
    coreThreadId_ = startedId.get();
}

ClientRunner::~ClientRunner() {
    {
        std::lock_guard lock(subscribersMutex_);
        // Drops deliveries still pending, and makes an unsubscribe function called later return
        // before it touches the destroyed runner.
        for (auto& subscriber : subscribers_) subscriber.active->store(false);
        subscribers_.clear();
    }
    auto stopped = run([](ChatClient& client) -> asio::awaitable<void> {
        if (client.status() == SessionStatus::online) {
            try {
                co_await client.disconnect();
            } catch (...) {  // shutting down anyway
            }
        }
        co_await client.shutdown();
    });
    // The connection's closing waits are bounded; this is a last resort.
    if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        log::warn("xmpp", "client did not stop in time");
    }
    work_.reset();
    asio::post(io_, [this] { client_.reset(); });
    io_.stop();
    // The destructor must run on another thread: the core thread can neither wait for its own work
    // nor join itself.
    coreThread_.join();
    cryptoPool_.join();
}

std::future<void> ClientRunner::connect(ConnectCredentials credentials) {
    // The operation owns the credentials, and the coroutine keeps the operation until the attempt
    // ends.
    return run(
        [credentials = std::move(credentials)](ChatClient& client) { return client.connect(credentials); });
}

std::future<void> ClientRunner::connectWithRetry(ConnectCredentials credentials, int attempts) {
    return run([credentials = std::move(credentials), attempts](ChatClient& client) {
        return client.connectWithRetry(credentials, attempts);
    });
}

std::future<void> ClientRunner::disconnect() {
    return run([](ChatClient& client) { return client.disconnect(); });
}

std::future<Element> ClientRunner::sendRawIq(Element child, std::optional<std::string> to, std::string type) {
    return run([child = std::move(child), to = std::move(to), type = std::move(type)](ChatClient& client) {
        return client.sendRawIq(child, to, type);
    });
}

SessionStatus ClientRunner::status() {
    // Blocks until the core thread answers; called on the core thread itself, invoke runs the
    // function directly instead of waiting for itself.
    return invoke([](ChatClient& client) { return client.status(); });
}

std::string ClientRunner::jid() {
    return invoke([](ChatClient& client) { return client.jid(); });
}

void ClientRunner::windowVisibilityChanged() {
    asio::post(io_, [client = client_] { client->windowVisibilityChanged(); });
}

void ClientRunner::windowFocused() {
    asio::post(io_, [client = client_] { client->windowFocused(); });
}

void ClientRunner::networkRestored() {
    asio::post(io_, [client = client_] { client->networkRestored(); });
}

std::function<void()> ClientRunner::subscribe(Dispatcher dispatcher,
                                              std::function<void(const Event&)> callback) {
    auto active = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard lock(subscribersMutex_);
        subscribers_.push_back(Subscriber{std::move(dispatcher), std::move(callback), active});
    }
    return [this, active] {
        // The exchange lets only the first call go on to remove the entry.
        if (!active->exchange(false)) return;
        std::lock_guard lock(subscribersMutex_);
        // The shared flag's address identifies the entry, since std::function objects cannot be
        // compared.
        std::erase_if(subscribers_,
                      [&](const Subscriber& subscriber) { return subscriber.active == active; });
    };
}

std::function<void()> ClientRunner::subscribe(EventQueue& queue) {
    return subscribe([](std::function<void()> deliver) { deliver(); },
                     [&queue](const Event& event) { queue.push(event); });
}

}  // namespace veltra::session
