/*
 * Spawns the tool with its three standard streams on pipes, while two threads turn what it prints
 * into recorded lines. A test either waits on outLines and errLines while the child still runs, or
 * calls wait() first and then takes output() and errors() whole. wait() reaps the child and joins
 * both readers, so the recorders are complete once it returns; before that the joined text may
 * still grow. Destruction kills a child that was not waited for, so a test that returns early
 * leaves none behind.
 */
#pragma once
// The veltra-cli binary run as a child process, as a script would run it: arguments, an
// environment of its own, standard output read line by line.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "tests/client/session/session_test_support.hpp"

extern char** environ;

namespace veltra::cli::testing {

using Environment = std::map<std::string, std::string>;

// The parent's environment without the variables the tool reads, then `extra`.
inline std::vector<std::string> childEnvironment(const Environment& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // A setting in the developer's shell must not reach the child: a test that passes no
        // password relies on there being none.
        if (text.starts_with("VELTRA_CLI_") || text.starts_with("VELTRA_LOG=")) continue;
        entries.push_back(text);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

// A running veltra-cli; its standard output and standard error are collected line by line.
class CliProcess {
public:
    CliProcess(const std::vector<std::string>& arguments, const Environment& environment) {
        int out[2];
        int err[2];
        int in[2];
        if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) throw Error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File actions run in the order they were added, so the pipe ends are copied onto 0, 1 and
        // 2 before the originals are closed.
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<std::string> argv{VELTRA_CLI_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argPointers;
        // Taken only once argv is complete: a growing vector moves its strings, which would leave
        // these pointers dangling.
        for (auto& word : argv) argPointers.push_back(word.data());
        argPointers.push_back(nullptr);
        auto env = childEnvironment(environment);
        std::vector<char*> envPointers;
        for (auto& entry : env) envPointers.push_back(entry.data());
        envPointers.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, VELTRA_CLI_PROGRAM, &actions, nullptr, argPointers.data(), envPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copies of the write ends, or the readers would never see end
        // of file and wait() would hang in join().
        close(in[0]);
        close(out[1]);
        close(err[1]);
        close(in[1]);  // standard input at its end: a prompt reads an empty line
        if (spawned != 0) throw Error("cannot start " + std::string(VELTRA_CLI_PROGRAM));
        outReader_ = std::thread([this, fd = out[0]] { readLines(fd, outLines); });
        errReader_ = std::thread([this, fd = err[0]] { readLines(fd, errLines); });
    }
    // A std::thread destroyed while still joinable ends the whole test program, so the readers are
    // joined here through wait().
    ~CliProcess() {
        if (!exited_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    // Both reader threads hold `this`, so the object has to stay where it was built.
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // The exit code (128 + signal for a killed process).
    int wait() {
        // A second call returns the stored code; the child is already reaped and its threads are
        // joined.
        if (!exited_) {
            int status = 0;
            waitpid(pid_, &status, 0);
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            coreDumped_ = WIFSIGNALED(status) && WCOREDUMP(status);
            exited_ = true;
            outReader_.join();
            errReader_.join();
        }
        return exitCode_;
    }
    void signal(int number) { kill(pid_, number); }
    // After wait(): the process ended by a signal and left a core file.
    bool coreDumped() const { return coreDumped_; }

    std::string output() const { return joined(outLines); }
    std::string errors() const { return joined(errLines); }

    session::testing::Recorder<std::string> outLines;
    session::testing::Recorder<std::string> errLines;

private:
    static void readLines(int fd, session::testing::Recorder<std::string>& lines) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const auto got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            // One read may bring several lines or part of one: "ab\ncd" records "ab" and keeps
            // "cd" for the next read.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                lines.add(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        if (!pending.empty()) lines.add(pending);
        close(fd);
    }
    // Ends each line with a newline, the last one too, so "id" and "id\n" from the child both come
    // out as "id\n".
    static std::string joined(const session::testing::Recorder<std::string>& lines) {
        std::string text;
        for (const auto& line : lines.items()) text.append(line).append("\n");
        return text;
    }

    pid_t pid_ = 0;
    bool exited_ = false;
    int exitCode_ = -1;
    bool coreDumped_ = false;
    std::thread outReader_;
    std::thread errReader_;
};

}  // namespace veltra::cli::testing
