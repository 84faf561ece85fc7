// A process that saves messages continuously is killed with SIGKILL; the
// file must stay sound, keep every committed save and never be migrated
// twice.

#include "store/local_store.hpp"
#include "store/migrations.hpp"
#include "tests/store/store_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veltra::store {
namespace {

using testing::RawDatabase;
using testing::TemporaryDirectory;

// Runs the writer until it has reported `reports` flushes, then kills it.
// Returns the number of the last save it reported committed (-1: none).
long runWriterAndKill(const std::filesystem::path& folder, const std::string& prefix, int reports) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, which is how its reports reach the
    // loop below.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    // Local copies, because the argument array needs writable `char*` pointers that stay valid
    // during the spawn.
    std::string program = VELTRA_STORE_CRASH_WRITER;
    std::string folderArgument = folder.string();
    std::string prefixArgument = prefix;
    char* arguments[] = {program.data(), folderArgument.data(), prefixArgument.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end open, `fgets` would never see end of file if the writer
    // exited early.
    close(pipeEnds[1]);
    if (spawned != 0) throw std::runtime_error("cannot start the writer");

    FILE* output = fdopen(pipeEnds[0], "r");
    long committed = -1;
    char line[256];
    // With `reports` at 0 nothing is read, so the kill follows the spawn directly and the result
    // is -1.
    for (int seen = 0; seen < reports && std::fgets(line, sizeof line, output) != nullptr;) {
        char* end = nullptr;
        const long number = std::strtol(line, &end, 10);
        // The number must fill the whole line: "12" followed by a newline counts as save 12, while
        // "12 rows" stops at the space and is skipped.
        if (end == line || (*end != '\n' && *end != '\0')) continue;  // a log line
        committed = number;
        ++seen;
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the process is really gone, so it no longer writes to the file or holds locks
    // when the caller opens it.
    waitpid(child, &status, 0);
    // Also closes the read end of the pipe, which the stream owns since `fdopen`.
    std::fclose(output);
    // A writer that exited or crashed by itself fails the test.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return committed;
}

// All rounds share one directory, so each later writer starts on the file its killed predecessor
// left. The prefix keeps the rounds' messages apart.
TEST(CrashSafety, KilledWriterLeavesASoundFileWithEveryCommittedSave) {
    TemporaryDirectory directory;
    // The first round is killed at once, possibly while migrating.
    const int reportsPerRound[] = {0, 1, 8, 40};
    for (int round = 0; round < static_cast<int>(std::size(reportsPerRound)); ++round) {
        const std::string prefix = std::string("round").append(std::to_string(round));
        const long committed = runWriterAndKill(directory.path(), prefix, reportsPerRound[round]);
        if (reportsPerRound[round] > 0) {
            ASSERT_GE(committed, 0) << "the writer reported nothing";
        }

        const auto file = directory.path() / "veltra.db";
        // The kill can come before the database was created, which leaves nothing to check.
        if (!std::filesystem::exists(file)) continue;
        {
            RawDatabase raw(file);
            EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
            // Whatever the kill interrupted, opening again finishes the
            // schema and applies nothing that was already recorded.
            std::vector<std::int64_t> recordedBefore;
            try {
                for (const auto& version : raw.column("SELECT version FROM schema_migrations")) {
                    recordedBefore.push_back(std::stoll(version));
                }
            } catch (const std::exception&) {
                // Killed before the bookkeeping table existed.
            }
            // Returns the versions it applied just now; none may be among those recorded before.
            const auto applied = migrate(raw.handle(), schemaMigrations());
            for (const auto version : applied) {
                EXPECT_THAT(recordedBefore, ::testing::Not(::testing::Contains(version)));
            }
            // Versions 1 and 2 would give "1,2", compared below with the recorded ones sorted by
            // version. This relies on `schemaMigrations()` being in ascending order.
            std::string everyVersion;
            for (const auto& migration : schemaMigrations()) {
                everyVersion += (everyVersion.empty() ? "" : ",") + std::to_string(migration.version);
            }
            EXPECT_EQ(raw.value("SELECT COUNT(*) FROM schema_migrations"),
                      std::to_string(schemaMigrations().size()));
            EXPECT_EQ(
                raw.value("SELECT group_concat(version) FROM (SELECT version FROM schema_migrations ORDER BY "
                          "version)"),
                everyVersion);
        }

        LocalStore store(directory.path());
        EXPECT_NO_THROW(store.latestTimestamp(std::nullopt, boost::asio::use_future).get());
        RawDatabase raw(file);
        // Ids look like "round2-5". The prefix has 6 characters and `substr` counts from 1, so
        // position 8 yields "5", and the body must be "message 5". Saves above `committed` are
        // left out, as the writer may have stored more than was read from the pipe.
        const auto present = std::stol(
            raw.value("SELECT COUNT(*) FROM messages WHERE id LIKE '" + prefix + "-%' AND CAST(substr(id, " +
                      std::to_string(prefix.size() + 2) + ") AS INTEGER) <= " + std::to_string(committed) +
                      " AND body = 'message ' || substr(id, " + std::to_string(prefix.size() + 2) + ")"));
        // Numbering starts at 0, so a last report of 7 means 8 rows, and -1 means none.
        EXPECT_EQ(present, committed + 1) << "round " << round;
    }
}

}  // namespace
}  // namespace veltra::store
