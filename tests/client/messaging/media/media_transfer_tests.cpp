// Fetches of a peer's file against the test service's real HTTPS file share on loopback: a
// policy without private addresses never connects there; one with them does.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>

#include "client/messaging/media/media_transfer.hpp"
#include "common/error.hpp"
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

}  // namespace
}  // namespace veltra::messaging
