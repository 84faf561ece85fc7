/*
 * Drives the SCRAM-SHA-256 client mechanism through whole exchanges without a network, playing the
 * server by hand. An exchange alternates response() and challenge() on one mechanism object, which
 * keeps the state between the calls, and ends with success(), which accepts only if the server
 * signature was verified. Fixed nonces make the published example reproducible byte for byte.
 * Further tests cover bad server input, the executor on which the key derivation runs, name
 * escaping, the derivation itself and the choice of mechanism.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <thread>

#include "client/session/scram_sha256.hpp"
#include "common/base64.hpp"
#include "common/error.hpp"

namespace veltra::session {
namespace {

namespace asio = boost::asio;

// RFC 7677, section 3.
constexpr const char* CLIENT_NONCE = "rOprNGfwEbeRWgbNEkqO";
// The nonce in r starts with CLIENT_NONCE and goes on with the server's part, beginning at the
// percent sign. The client accepts only a nonce that extends its own in this way.
constexpr const char* SERVER_FIRST =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// The value biws is the Base64 form of "n,,", the header that opens the first client message, so
// both messages must agree on it.
constexpr const char* CLIENT_FINAL =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+"
    "Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr const char* SERVER_FINAL = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// Runs one response() to completion on an io_context of its own. By the time run() returns the
// coroutine has finished, so get() does not block; it returns the message or rethrows what the
// coroutine threw. That is why callers can put try around respond().
std::string respond(ScramSha256Mechanism& mechanism, const xmpp::SaslCredentials& credentials,
                    std::optional<asio::any_io_executor> /*unused*/ = std::nullopt) {
    asio::io_context io;
    auto future = asio::co_spawn(io, mechanism.response(credentials), asio::use_future);
    io.run();
    return future.get();
}

// Replaces the random nonce with the published one; the proof depends on the nonce, so it could
// not be compared with a constant otherwise.
ScramSha256Mechanism rfcMechanism(std::optional<asio::any_io_executor> crypto = std::nullopt) {
    return ScramSha256Mechanism(crypto, [] { return std::string(CLIENT_NONCE); });
}

const xmpp::SaslCredentials USER{"user", "pencil"};

TEST(Scram, ReproducesTheRfc7677Exchange) {
    asio::thread_pool pool(1);
    // Both ways of running the derivation must give identical messages. Each round creates a new
    // mechanism because an exchange can't be restarted on a used one.
    for (bool offloaded : {false, true}) {
        auto mechanism = offloaded ? rfcMechanism(pool.get_executor()) : rfcMechanism();
        EXPECT_EQ(respond(mechanism, USER), std::string("n,,n=user,r=") + CLIENT_NONCE);
        mechanism.challenge(SERVER_FIRST);
        EXPECT_EQ(respond(mechanism, USER), CLIENT_FINAL);
        // The server's final message as a last challenge, then an empty response and a bare success.
        mechanism.challenge(SERVER_FINAL);
        EXPECT_EQ(respond(mechanism, USER), "");
        // Success without data passes here only because the signature already arrived as a
        // challenge and was checked.
        EXPECT_NO_THROW(mechanism.success(std::nullopt));
    }
    pool.join();
}

// The same signature may instead come with the success itself, so there is no extra challenge and
// no empty response.
TEST(Scram, AcceptsTheServerSignatureAsSuccessData) {
    auto mechanism = rfcMechanism();
    respond(mechanism, USER);
    mechanism.challenge(SERVER_FIRST);
    respond(mechanism, USER);
    EXPECT_NO_THROW(mechanism.success(std::string(SERVER_FINAL)));
}

TEST(Scram, RejectsAWrongOrMissingServerSignature) {
    // In turn: well-formed Base64 that does not match, text that is not Base64, a server error in
    // place of a signature, and no data at all. The last one matters most, because a server that
    // does not know the password could simply report success.
    const std::vector<std::optional<std::string>> finals = {
        std::string("v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), std::string("v=!!"),
        std::string("e=other-error"), std::nullopt};
    for (const auto& final : finals) {
        auto mechanism = rfcMechanism();
        respond(mechanism, USER);
        mechanism.challenge(SERVER_FIRST);
        respond(mechanism, USER);
        try {
            mechanism.success(final);
            ADD_FAILURE() << "accepted " << final.value_or("(nothing)");
        } catch (const Error& error) {
            EXPECT_EQ(error.name(), "SASLError");
        }
    }
}

TEST(Scram, RejectsAServerNonceThatDoesNotExtendOurs) {
    auto mechanism = rfcMechanism();
    respond(mechanism, USER);
    // This nonce does not begin with ours. The error comes out of the next response(), not out of
    // challenge(), so the future is where it is expected.
    mechanism.challenge("r=someoneElse,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
    asio::io_context io;
    auto future = asio::co_spawn(io, mechanism.response(USER), asio::use_future);
    io.run();
    EXPECT_THROW(future.get(), Error);
}

// CPU time used so far by the calling thread.
std::chrono::nanoseconds threadCpuTime() {
    // This clock counts only CPU time used by the calling thread. Time spent blocked or waiting
    // adds nothing, which lets the two threads be compared below.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The same nonce and salt as SERVER_FIRST but without the iteration count, so that each test can
// append its own.
constexpr const char* SERVER_NONCE =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==";

TEST(Scram, KeyDerivationLeavesTheCoreThreadAndResumesThere) {
    asio::io_context crypto;
    // Without this guard run() could return before the derivation is posted, since the context
    // starts with no work.
    auto keepCryptoRunning = asio::make_work_guard(crypto);
    std::chrono::nanoseconds cryptoCpu{};
    // The measurement has to be taken inside this thread because the clock is per thread. The main
    // thread reads cryptoCpu only after join(), so the two accesses don't overlap.
    std::thread cryptoThread([&] {
        const auto start = threadCpuTime();
        crypto.run();
        cryptoCpu = threadCpuTime() - start;
    });

    auto mechanism = rfcMechanism(crypto.get_executor());
    respond(mechanism, USER);
    // The most iterations allowed: the derivation outweighs everything else by far.
    mechanism.challenge(std::string(SERVER_NONCE) + ",i=" + std::to_string(MAX_SCRAM_ITERATIONS));
    asio::io_context core;
    std::thread::id resumedOn;
    auto future = asio::co_spawn(
        core,
        [&]() -> asio::awaitable<std::string> {
            auto message = co_await mechanism.response(USER);
            resumedOn = std::this_thread::get_id();
            co_return message;
        },
        asio::use_future);
    const auto coreStart = threadCpuTime();
    core.run();
    const auto coreCpu = threadCpuTime() - coreStart;
    // Must come before join(): as long as the guard exists, crypto.run() does not return and the
    // join would wait forever.
    keepCryptoRunning.reset();
    cryptoThread.join();

    EXPECT_EQ(future.get().rfind("c=biws,r=rOprNGfwEbeRWgbNEkqO%", 0), 0u);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    // A factor of four leaves room for the work that stays on the core thread, such as parsing and
    // scheduling, while still failing if the derivation ran there.
    EXPECT_GT(cryptoCpu, 4 * coreCpu) << "the derivation ran on the core thread (core " << coreCpu.count()
                                      << " ns, crypto " << cryptoCpu.count() << " ns)";
}

TEST(Scram, RefusesUnusableOrExcessiveIterationCounts) {
    // The first row has no count at all, and 4k checks that trailing characters are not ignored.
    // 1000001 is the first value above the limit, so it fixes the boundary exactly.
    const std::pair<std::string, std::string> cases[] = {
        {"", "the server sent an unusable iteration count"},
        {",i=0", "the server sent an unusable iteration count"},
        {",i=-4096", "the server sent an unusable iteration count"},
        {",i=4k", "the server sent an unusable iteration count"},
        {",i=99999999999999999999999", "the server sent an unusable iteration count"},
        {",i=1000001", "the server asks for more than 1000000 iterations"},
        // Would wrap to 1 as a 32-bit count.
        {",i=4294967297", "the server asks for more than 1000000 iterations"},
    };
    for (const auto& [iterations, text] : cases) {
        auto mechanism = rfcMechanism();
        respond(mechanism, USER);
        mechanism.challenge(SERVER_NONCE + iterations);
        try {
            respond(mechanism, USER);
            ADD_FAILURE() << "accepted " << iterations;
        } catch (const Error& error) {
            EXPECT_EQ(error.name(), "SASLError") << iterations;
            EXPECT_EQ(error.text(), "SCRAM-SHA-256: " + text) << iterations;
        }
    }
}

TEST(Scram, EscapesTheUserNameAndDrawsAFreshNonce) {
    // The equals sign has to be escaped before or together with the comma. Replacing commas first
    // would turn "=," into "==2C" and then into "=3D=3D2C" instead of "=3D=2C".
    EXPECT_EQ(scramEscape("a=b,c"), "a=3Db=2Cc");
    EXPECT_EQ(scramEscape("=,"), "=3D=2C");
    ScramSha256Mechanism first;
    ScramSha256Mechanism second;
    auto one = respond(first, {"we,ird=", "x"});
    auto two = respond(second, {"we,ird=", "x"});
    EXPECT_EQ(one.rfind("n,,n=we=2Cird=3D,r=", 0), 0u);
    EXPECT_NE(one, two);
    // What remains after the fixed prefix is the generated nonce, so its length is pinned at 24
    // characters.
    EXPECT_EQ(one.size() - std::string("n,,n=we=2Cird=3D,r=").size(), 24u);
}

// With one iteration the derivation is a single HMAC keyed with the password, over the salt
// followed by the block number. That can be computed directly here as an independent check.
TEST(Scram, OneIterationIsTheFirstHmacBlock) {
    std::vector<unsigned char> salt = {1, 2, 3, 4};
    auto salted = scramSaltedPassword("secret", salt, 1);
    std::vector<unsigned char> block = salt;
    // The block number 1 as four bytes, most significant first.
    block.insert(block.end(), {0, 0, 0, 1});
    unsigned char expected[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), "secret", 6, block.data(), block.size(), expected, &length);
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(salted, std::vector<unsigned char>(expected, expected + 32));
}

// SCRAM wins wherever it stands in the list, even with an empty password. PLAIN needs both a user
// name and a password; otherwise the result is ANONYMOUS, even when the usable list does not
// contain it.
TEST(Scram, ChoiceRule) {
    struct Case {
        std::vector<std::string> usable;
        std::string username;
        std::string password;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"PLAIN", "SCRAM-SHA-256"}, "alice", "pw", "SCRAM-SHA-256"},
        {{"SCRAM-SHA-256", "PLAIN"}, "alice", "", "SCRAM-SHA-256"},
        {{"PLAIN"}, "alice", "pw", "PLAIN"},
        {{"PLAIN"}, "alice", "", "ANONYMOUS"},
        {{"PLAIN", "ANONYMOUS"}, "", "pw", "ANONYMOUS"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(chooseSaslMechanism(entry.usable, entry.username, entry.password), entry.expected);
    }
}

}  // namespace
}  // namespace veltra::session
