// The deadline race: the operation's result or error when it ends first, a
// TimeoutError (after onExpiry) when the deadline passes first, the
// interrupt's error when interrupted; a lost operation still runs to its end.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "xmpp/deadline.hpp"

namespace veltra::xmpp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An operation that ends when its gate opens (the gate timer is cancelled);
// it owns what it uses, as raceDeadline asks.
asio::awaitable<int> waitAtGate(std::shared_ptr<asio::steady_timer> gate, std::shared_ptr<bool> ended,
                                int value, bool fail) {
    // The cancelled wait ends with operation_aborted. Redirected into this variable, the error is
    // not thrown, so the coroutine goes on to set the flag and to return or throw as the test
    // asked.
    boost::system::error_code ignored;
    co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    *ended = true;
    if (fail) throw Error("NetworkError", "the operation failed");
    co_return value;
}

// The timer and the flag are held by shared pointers that the coroutine copies, so an operation
// that lost its race can still use both while it stays suspended. With its expiry at
// time_point::max() the timer does not fire by itself; the operation ends when open() is called.
struct Gate {
    explicit Gate(asio::io_context& io)
        : timer(std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max())) {}
    asio::awaitable<int> wait(int value, bool fail) { return waitAtGate(timer, ended, value, fail); }
    // Cancelling wakes only waits that have already begun. A wait started after open() would sleep
    // on, so the io_context has to run the operation up to its wait first.
    void open() { timer->cancel(); }

    std::shared_ptr<asio::steady_timer> timer;
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
};

struct Outcome {
    bool done = false;
    std::optional<int> value;
    std::optional<Error> failure;
};

// When the coroutine threw, co_spawn passes a default value beside the exception, so the value is
// stored only without a failure. An exception that is not an Error leaves through the io_context's
// run call and fails the test.
void collect(Outcome& outcome, std::exception_ptr failure, int value) {
    outcome.done = true;
    if (!failure) {
        outcome.value = value;
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        outcome.failure = error;
    }
}

TEST(RaceDeadline, EndsWithWhicheverComesFirst) {
    enum class First { result, failure, deadline, interrupt };
    for (auto first : {First::result, First::failure, First::deadline, First::interrupt}) {
        SCOPED_TRACE(static_cast<int>(first));
        asio::io_context io;
        Gate gate(io);
        RaceInterrupt interrupt;
        int expired = 0;
        Outcome outcome;
        // Both branches take the common type, milliseconds. An hour is far beyond the test's own
        // limits, so the deadline can pass first only in its own case.
        const auto limit = first == First::deadline ? 1ms : 1h;
        asio::co_spawn(
            io,
            raceDeadline(
                gate.wait(42, first == First::failure), limit, "too slow", [&] { ++expired; }, &interrupt),
            [&](std::exception_ptr failure, int value) { collect(outcome, failure, value); });
        // Runs whatever is ready without blocking, which brings the operation to its gate before
        // the gate is opened or the race interrupted.
        io.poll();
        if (first == First::result || first == First::failure) gate.open();
        if (first == First::interrupt) interrupt.interrupt(Error("NetworkError", "cancelled"));
        // run_one_for returns 0 when five seconds bring no handler or no work is left, so a race
        // that never ends fails the assertion below instead of hanging the test.
        while (!outcome.done && io.run_one_for(5s) > 0) {
        }
        ASSERT_TRUE(outcome.done);
        switch (first) {
            case First::result:
                EXPECT_EQ(outcome.value, 42);
                break;
            case First::failure:
                ASSERT_TRUE(outcome.failure);
                EXPECT_EQ(outcome.failure->text(), "the operation failed");
                break;
            case First::deadline:
                ASSERT_TRUE(outcome.failure);
                EXPECT_EQ(outcome.failure->name(), "TimeoutError");
                EXPECT_EQ(outcome.failure->text(), "too slow");
                break;
            case First::interrupt:
                ASSERT_TRUE(outcome.failure);
                EXPECT_EQ(outcome.failure->text(), "cancelled");
                break;
        }
        EXPECT_EQ(expired, first == First::deadline ? 1 : 0);
        // Once the race is over, an interrupt changes nothing.
        interrupt.interrupt(Error("NetworkError", "late"));
        if (first == First::deadline || first == First::interrupt) {
            // The lost operation is still running; it ends on its own.
            EXPECT_FALSE(*gate.ended);
            gate.open();
            io.run_for(100ms);
            EXPECT_TRUE(*gate.ended);
        }
    }
}

TEST(RaceDeadline, VoidOperations) {
    asio::io_context io;
    bool ran = false;
    bool done = false;
    // The coroutine reaches the captures through the lambda object, so the lambda is a named local
    // that outlives the run instead of a temporary.
    auto operation = [&]() -> asio::awaitable<void> {
        ran = true;
        co_return;
    };
    asio::co_spawn(io, raceDeadline(operation(), 1h, "never"), [&](std::exception_ptr failure) {
        EXPECT_FALSE(failure);
        done = true;
    });
    // Returns as soon as the io_context has no work left, at the latest after five seconds,
    // although the race's limit is an hour.
    io.run_for(5s);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace veltra::xmpp
