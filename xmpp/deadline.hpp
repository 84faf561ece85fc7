#pragma once
// One way to bound a wait: race an operation against a deadline.
//
//   auto frame = co_await raceDeadline(transport->read(), 2s, "no answer in time",
//                                      [transport] { transport->abort(); });
//
// The operation runs in a coroutine of its own. The call ends with the first
// of: the operation's end (its result, or its error rethrown), the deadline
// (onExpiry runs, then the call fails with a "TimeoutError"), or an interrupt
// through a RaceInterrupt (the call fails with the interrupt's error). In the
// last two cases the operation is left to finish on its own and its outcome is
// dropped, so it must own what it uses (hold a shared_ptr to its object); an
// onExpiry that aborts the underlying I/O makes it finish promptly.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error.hpp"

namespace veltra::xmpp {

// Ends the race it is handed to from outside (a stop while connecting). An
// interrupt while no race runs does nothing.
class RaceInterrupt {
public:
    void interrupt(const Error& error) {
        if (handler_) handler_(error);
    }
    // Set and cleared by raceDeadline.
    void setHandler(std::function<void(const Error&)> handler) { handler_ = std::move(handler); }

private:
    std::function<void(const Error&)> handler_;
};

namespace detail {

template <typename Value>
struct RaceState {
    explicit RaceState(const boost::asio::any_io_executor& executor)
        : wake(executor, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer wake;
    bool finished = false;
    bool expired = false;
    std::exception_ptr failure;
    std::optional<Value> value;
    std::optional<Error> interruptedBy;

    bool over() const noexcept { return finished || expired || interruptedBy.has_value(); }
};

}  // namespace detail

template <typename T>
boost::asio::awaitable<T> raceDeadline(boost::asio::awaitable<T> operation, std::chrono::milliseconds limit,
                                       std::string timeoutText, std::function<void()> onExpiry = {},
                                       RaceInterrupt* interrupt = nullptr) {
    namespace asio = boost::asio;
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<detail::RaceState<Value>>(executor);

    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(executor, std::move(operation), [state](std::exception_ptr failure) {
            if (state->over()) return;
            state->finished = true;
            state->failure = std::move(failure);
            state->wake.cancel();
        });
    } else {
        asio::co_spawn(executor, std::move(operation), [state](std::exception_ptr failure, T value) {
            if (state->over()) return;
            state->finished = true;
            state->failure = std::move(failure);
            if (!state->failure) state->value.emplace(std::move(value));
            state->wake.cancel();
        });
    }
    asio::steady_timer deadline(executor, limit);
    deadline.async_wait([state, onExpiry = std::move(onExpiry)](const boost::system::error_code& ec) {
        if (ec || state->over()) return;
        state->expired = true;
        state->wake.cancel();
        if (onExpiry) onExpiry();
    });
    if (interrupt != nullptr) {
        std::weak_ptr<detail::RaceState<Value>> weak = state;
        interrupt->setHandler([weak](const Error& error) {
            auto race = weak.lock();
            if (!race || race->over()) return;
            race->interruptedBy = error;
            race->wake.cancel();
        });
    }

    boost::system::error_code ignored;
    while (!state->over()) {
        co_await state->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    deadline.cancel();
    if (interrupt != nullptr) interrupt->setHandler(nullptr);

    if (state->finished) {
        if (state->failure) std::rethrow_exception(state->failure);
        if constexpr (std::is_void_v<T>) {
            co_return;
        } else {
            co_return std::move(*state->value);
        }
    }
    if (state->interruptedBy) throw *state->interruptedBy;
    throw Error("TimeoutError", timeoutText);
}

}  // namespace veltra::xmpp
