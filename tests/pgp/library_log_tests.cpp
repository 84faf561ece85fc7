// librnp's own diagnostics end up in the project log, tagged, without secrets.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "pgp/escrow.hpp"
#include "pgp/library_log.hpp"

namespace veltra::pgp {
namespace {

std::set<int> openDescriptors() {
    std::set<int> descriptors;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return descriptors;
    const int own = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') descriptors.insert(std::stoi(entry->d_name));
    }
    closedir(directory);
    descriptors.erase(own);
    return descriptors;
}

std::string descriptorTarget(int fd) {
    char target[256] = {};
    const ssize_t length = readlink((std::string("/proc/self/fd/").append(std::to_string(fd))).c_str(),
                                    target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Routing is once per process; remember which descriptors it opened.
struct Routing {
    bool routed = false;
    std::vector<int> opened;
};

const Routing& routeOnce() {
    static const Routing routing = [] {
        Routing result;
        const auto before = openDescriptors();
        result.routed = routeLibraryLogToProjectLog();
        for (const int fd : openDescriptors()) {
            if (!before.contains(fd)) result.opened.push_back(fd);
        }
        return result;
    }();
    return routing;
}

// Collects the project log's lines while alive.
class CapturedLog {
public:
    CapturedLog() {
        log::setMinimumLevel(log::Level::debug);
        log::setSink([this](log::Level, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~CapturedLog() {
        log::setSink({});
        log::setMinimumLevel(log::Level::info);
    }

    // Waits (up to about two seconds) for a line that satisfies `match`.
    bool waitFor(const std::function<bool(const std::string&)>& match) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& line : lines_) {
                    if (match(line)) return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(LibraryLog, LibrnpLinesBecomeTaggedDebugLines) {
    CapturedLog captured;
    ASSERT_TRUE(routeOnce().routed);

    const std::string code = "SECRETCODESECRETCODEABCD";
    const std::string blob = escrowSecret("key text", code, "password");
    EXPECT_THROW(unlockEscrowed(blob, "WRONGCODEWRONGCODEWRONGX"), std::exception);

    EXPECT_TRUE(
        captured.waitFor([](const std::string& line) { return line.rfind("[pgp] librnp: [", 0) == 0; }));
    for (const auto& line : captured.lines()) {
        EXPECT_EQ(line.find("WRONGCODE"), std::string::npos) << line;
        EXPECT_EQ(line.find(code), std::string::npos) << line;
    }
}

TEST(LibraryLog, OnlyStandardErrorIsInheritedByChildProcesses) {
    const auto& routing = routeOnce();
    ASSERT_TRUE(routing.routed);
    EXPECT_FALSE(routing.opened.empty());
    for (const int fd : routing.opened) {
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC)
            << "descriptor " << fd << " (" << descriptorTarget(fd) << ")";
    }
    EXPECT_FALSE(fcntl(STDERR_FILENO, F_GETFD) & FD_CLOEXEC);
}

std::atomic<pid_t> interruptedThread{0};

void noteInterruption(int) {
    interruptedThread = static_cast<pid_t>(syscall(SYS_gettid));
}

// The thread of this process blocked reading `fd`, or 0.
pid_t threadReading(int fd) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%ld 0x%x ", static_cast<long>(SYS_read), static_cast<unsigned>(fd));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream file(std::string("/proc/self/task/") + entry->d_name + "/syscall");
        std::string line;
        std::getline(file, line);
        if (line.rfind(prefix, 0) == 0) found = static_cast<pid_t>(std::stoi(entry->d_name));
    }
    closedir(tasks);
    return found;
}

TEST(LibraryLog, AnInterruptingSignalDoesNotStopThePump) {
    CapturedLog captured;
    const auto& routing = routeOnce();
    ASSERT_TRUE(routing.routed);
    // The pump reads the pipe that standard error now writes into.
    int readEnd = -1;
    for (const int fd : routing.opened) {
        if (descriptorTarget(fd) == descriptorTarget(STDERR_FILENO)) readEnd = fd;
    }
    ASSERT_GE(readEnd, 0);

    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = noteInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read fails with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    pid_t pump = 0;
    for (int attempt = 0; attempt < 200 && pump == 0; ++attempt) {
        pump = threadReading(readEnd);
        if (pump == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(pump, 0) << "no thread reads the pipe";
    interruptedThread = 0;
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), pump, SIGUSR1), 0);
    for (int attempt = 0; attempt < 200 && interruptedThread != pump; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(interruptedThread, pump);

    const std::string line = "[rnp_interrupt_probe() probe.cpp:7] after the signal\n";
    ASSERT_EQ(write(STDERR_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_TRUE(captured.waitFor([](const std::string& logged) {
        return logged == "[pgp] librnp: [rnp_interrupt_probe() probe.cpp:7] after the signal";
    }));
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace veltra::pgp
