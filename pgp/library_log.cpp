#include "pgp/library_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "common/log.hpp"

namespace veltra::pgp {
namespace {

// A signal handler installed without SA_RESTART (by anyone in the process)
// interrupts these calls; giving up there would end the pump, and every
// writer to standard error would then block once the pipe is full.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

bool isLibraryLine(const std::string& line) {
    static const auto* pattern = new std::regex(R"(^\[[A-Za-z_0-9:~<>]+\(\) [^ \]]+:[0-9]+\] ?)");
    return std::regex_search(line, *pattern);
}

// The reader must never wait for the project log: a thread holding the log's
// lock may itself be writing to standard error, that is, into our pipe. So
// the reader only queues librnp's lines and a second thread logs them.
struct LineQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> lines;
};

// Never destroyed: its threads outlive static destruction at exit.
LineQueue& queue() {
    static auto* instance = new LineQueue;
    return *instance;
}

void forward() {
    auto& q = queue();
    for (;;) {
        std::string line;
        {
            std::unique_lock lock(q.mutex);
            q.ready.wait(lock, [&] { return !q.lines.empty(); });
            line = std::move(q.lines.front());
            q.lines.pop_front();
        }
        log::debug("pgp", "librnp: " + line);
    }
}

void enqueue(std::string line) {
    auto& q = queue();
    {
        std::lock_guard lock(q.mutex);
        if (q.lines.size() > 10'000) q.lines.pop_front();
        q.lines.push_back(std::move(line));
    }
    q.ready.notify_one();
}

void pump(int readEnd, int originalError) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t count = read(readEnd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(count));
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = pending.find('\n', start);
            if (end == std::string::npos) break;
            const std::string line = pending.substr(start, end - start);
            if (isLibraryLine(line)) {
                enqueue(line);
            } else {
                writeAll(originalError, pending.data() + start, end - start + 1);
            }
            start = end + 1;
        }
        pending.erase(0, start);
        // Only a possible librnp line (it writes one line in several pieces)
        // waits for its end; other text passes at once.
        if (!pending.empty() && pending.front() != '[') {
            writeAll(originalError, pending.data(), pending.size());
            pending.clear();
        }
    }
}

}  // namespace

bool routeLibraryLogToProjectLog() {
    static std::once_flag once;
    static bool routed = false;
    std::call_once(once, [] {
        // Child processes inherit standard error (the new fd 2) as usual, but
        // not the pump's own descriptors: a child holding the read end could
        // steal lines, one holding the saved standard error keeps it open.
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        const int originalError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (originalError < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
            close(ends[0]);
            close(ends[1]);
            if (originalError >= 0) close(originalError);
            return;
        }
        close(ends[1]);
        std::thread(forward).detach();
        std::thread(pump, ends[0], originalError).detach();
        routed = true;
    });
    return routed;
}

}  // namespace veltra::pgp
