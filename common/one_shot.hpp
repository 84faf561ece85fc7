#pragma once
// OneShot: something coroutines on one executor wait for, once. set() wakes every waiter,
// and a wait that starts after it returns at once (a bare timer cancel would miss those).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veltra {

class OneShot {
public:
    explicit OneShot(const boost::asio::any_io_executor& executor)
        : timer_(executor, boost::asio::steady_timer::time_point::max()) {}

    void set() {
        done_ = true;
        timer_.cancel();
    }
    bool done() const noexcept { return done_; }

    boost::asio::awaitable<void> wait() {
        while (!done_) {
            boost::system::error_code ignored;
            co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        }
    }

private:
    boost::asio::steady_timer timer_;
    bool done_ = false;
};

}  // namespace veltra
