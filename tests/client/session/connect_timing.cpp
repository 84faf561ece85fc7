// Measures the time from connect to "online" against the shared local service
// (start it with the prosody fixture first): prints the median of 20 sign-ins
// for each server variant. Not a test: figures only.
//
//   tests/fixtures/prosody/fixture setup <dir>; VELTRA_TEST_SERVICES_DIR=<dir> veltra_session_connect_timing

#include <algorithm>
#include <chrono>
#include <iostream>
#include <vector>

#include "client/session/client_runner.hpp"
#include "tests/client/session/session_test_support.hpp"

using namespace std::chrono_literals;
using veltra::session::ClientRunner;
using veltra::session::EventQueue;
using veltra::test::TestService;
using veltra::test::Variant;

int main() {
    constexpr int RUNS = 20;
    for (auto variant : {Variant::sasl2, Variant::legacy}) {
        auto service = TestService::shared(variant);
        const auto& account = service.account("alice");
        ClientRunner runner(veltra::session::testing::configFor(service));
        EventQueue events;
        runner.subscribe(events);
        std::vector<double> millis;
        for (int run = 0; run < RUNS; ++run) {
            const auto started = std::chrono::steady_clock::now();
            runner.connect({account.user, account.password}).get();
            if (!events.waitFor("status", "online", 5s)) return 1;
            const auto online = std::chrono::steady_clock::now();
            millis.push_back(std::chrono::duration<double, std::milli>(online - started).count());
            runner.disconnect().get();
            events.drain();
        }
        std::sort(millis.begin(), millis.end());
        const double median = (millis[RUNS / 2 - 1] + millis[RUNS / 2]) / 2;
        std::cout << veltra::test::variantName(variant) << ": connect -> online median " << median
                  << " ms (min " << millis.front() << ", max " << millis.back() << ", n=" << RUNS << ")"
                  << std::endl;
    }
    return 0;
}
