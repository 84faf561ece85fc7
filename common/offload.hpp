#pragma once
// offload: the one way slow work leaves the core thread. Key derivation,
// OpenPGP unlocking, escrow and key generation all go through it, so the core
// keeps reading the stream and answering pings while they run.
//
//     auto proof = co_await offload(cryptoExecutor, [&] { return derive(...); });
//
// The callable runs on `executor`; the awaiting coroutine then resumes on its
// own executor, with the result or with the callable's exception rethrown.
// References the callable captures stay valid: the caller is suspended until
// the callable has returned. A callable that owns captures (by value) must be
// passed as a named variable; see below.
//
// `co_await asio::post(executor, use_awaitable)` is not a substitute: the
// completion goes back to the coroutine's own executor, so the work after it
// would still run on the core thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace veltra {

template <typename Work>
boost::asio::awaitable<std::invoke_result_t<std::decay_t<Work>&>> offload(
    boost::asio::any_io_executor executor, Work&& work) {
    // GCC 12 destroys a lambda written inside a co_await expression twice.
    // That is harmless for a lambda that only refers ([&]), and a use after
    // free for one that owns something; such a callable must be a named
    // variable, passed as it is (it is copied).
    static_assert(
        std::is_lvalue_reference_v<Work> || std::is_trivially_destructible_v<std::remove_reference_t<Work>>,
        "offload: pass a callable that owns anything as a named variable (lvalue)");
    using Callable = std::decay_t<Work>;
    using Result = std::invoke_result_t<Callable&>;
    // A named task for the same reason.
    auto task = [work = Callable(std::forward<Work>(work))]() mutable -> boost::asio::awaitable<Result> {
        co_return work();
    };
    co_return co_await boost::asio::co_spawn(std::move(executor), std::move(task),
                                             boost::asio::use_awaitable);
}

}  // namespace veltra
