// Fetches of a peer's file against the test service's real HTTPS file share on loopback: a
// policy without private addresses never connects there; one with them does. A server that
// drips one byte per second is given up at the transfer's deadline.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "client/messaging/media/media_transfer.hpp"
#include "common/error.hpp"
#include "tests/support/drip_server.hpp"
#include "tests/support/test_service.hpp"

namespace veltra::messaging {
namespace {

std::string fetchError(const TransferSettings& settings, const std::string& url) {
    MediaTransfers transfers(settings);
    boost::asio::io_context context;
    auto done = boost::asio::co_spawn(context, transfers.get(url, 1024), boost::asio::use_future);
    context.run();
    try {
        done.get();
        return "fetched";
    } catch (const Error& error) {
        return error.what();
    }
}

TEST(MediaTransfer, ARefusedPrivateAddressIsNeverConnectedTo) {
    const auto service = test::TestService::shared(test::Variant::sasl2);
    const std::string url = service.uploadHttpUrl + "no-such-file.png";
    TransferSettings settings;
    settings.extraCaFile = service.caFile;

    settings.urlPolicy = {.allowLoopbackHttp = false, .allowPrivateAddresses = false};
    EXPECT_EQ(fetchError(settings, url),
              "download refused: the file's server is on this computer or a private network");

    settings.urlPolicy.allowPrivateAddresses = true;
    EXPECT_EQ(fetchError(settings, url), "download failed: HTTP 404");
}

TEST(MediaTransfer, TheDeadlineGrowsWithTheSizeUpToTheCeiling) {
    using std::chrono::milliseconds;
    TransferSettings settings;
    settings.shortestDeadline = std::chrono::seconds(30);
    settings.longestDeadline = std::chrono::seconds(600);
    settings.slowestRateBytesPerSecond = 32 * 1024;
    struct Case {
        std::optional<std::uint64_t> size;
        milliseconds deadline;
    };
    const Case cases[] = {
        {0, milliseconds(30'000)},
        {16 * 1024, milliseconds(30'500)},
        {4 * 1024 * 1024, milliseconds(30'000 + 128'000)},
        {64 * 1024 * 1024, milliseconds(600'000)},                           // ceiling
        {std::numeric_limits<std::uint64_t>::max(), milliseconds(600'000)},  // no overflow
        {std::nullopt, milliseconds(600'000)},                               // not announced: the ceiling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size ? std::to_string(*c.size) : "unknown");
        EXPECT_EQ(transferDeadline(settings, c.size), c.deadline);
    }
}

TEST(MediaTransfer, AServerThatDripsIsGivenUpAtTheDeadline) {
    const auto service = test::TestService::shared(test::Variant::sasl2);
    test::DripServer drips(test::DripServer::certificatesOf(service.caFile), "fast", 1000);
    TransferSettings settings;
    settings.extraCaFile = service.caFile;
    settings.urlPolicy = {.allowLoopbackHttp = false, .allowPrivateAddresses = true};
    settings.shortestDeadline = std::chrono::seconds(2);
    settings.longestDeadline = std::chrono::seconds(60);
    settings.slowestRateBytesPerSecond = 1000;  // 1000 announced bytes: 3 s in all

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetchError(settings, drips.url("/drip/slow.png")), "download failed: not finished within 3 s");
    // Given up at its deadline, long before the drip (1000 s) or the ceiling would end it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(fetchError(settings, drips.url("/fast.png")), "fetched");
}

}  // namespace
}  // namespace veltra::messaging
