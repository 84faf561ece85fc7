// Signs in as the account given on the command line with a messaging service on the store
// folder given, and syncs the archive in small pages. Prints "changed" for every
// "conversations" event (one per archive page here), so a test can kill it in the middle of a
// sync and check what the store kept.

#include <cstdio>
#include <string>

#include "tests/client/messaging/service/service_test_support.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <folder> <user> <password>\n", argv[0]);
        return 2;
    }
    using namespace veltra;
    const auto service = test::TestService::shared(test::Variant::sasl2);
    messaging::MessagingOptions options;
    options.archivePageSize = 5;
    options.syncDeltaInterval = std::chrono::milliseconds(0);  // one report per page
    messaging::testing::Device device(service, {argv[2], argv[3]}, "desk", std::filesystem::path(argv[1]),
                                      options);
    device.connect();  // the archive sync starts with the online work
    for (;;) {
        if (!device.events.waitFor("conversations", std::chrono::seconds(30))) return 1;
        std::printf("changed\n");
        std::fflush(stdout);
    }
}
