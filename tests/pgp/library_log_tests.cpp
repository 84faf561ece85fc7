// librnp's own diagnostics end up in the project log, tagged, without secrets.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "pgp/escrow.hpp"
#include "pgp/library_log.hpp"

namespace veltra::pgp {
namespace {

TEST(LibraryLog, LibrnpLinesBecomeTaggedDebugLines) {
    std::mutex mutex;
    std::vector<std::string> lines;
    log::setMinimumLevel(log::Level::debug);
    log::setSink([&](log::Level, const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    ASSERT_TRUE(routeLibraryLogToProjectLog());

    const std::string code = "SECRETCODESECRETCODEABCD";
    const std::string blob = escrowSecret("key text", code, "password");
    EXPECT_THROW(unlockEscrowed(blob, "WRONGCODEWRONGCODEWRONGX"), std::exception);

    bool found = false;
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(mutex);
        for (const auto& line : lines) found = found || line.rfind("[pgp] librnp: [", 0) == 0;
    }
    log::setSink({});
    log::setMinimumLevel(log::Level::info);
    EXPECT_TRUE(found);
    std::lock_guard lock(mutex);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("WRONGCODE"), std::string::npos) << line;
        EXPECT_EQ(line.find(code), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace veltra::pgp
