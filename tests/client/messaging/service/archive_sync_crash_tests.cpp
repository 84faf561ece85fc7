// A client killed with SIGKILL in the middle of an archive sync, then started again on the
// same folder, ends with every archived message stored exactly once: the sync point never
// commits ahead of the messages it covers.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <set>
#include <string>

#include "tests/client/messaging/service/service_test_support.hpp"

namespace veltra::messaging {
namespace {

using test::TestService;
using test::Variant;
using testing::Device;
using testing::freshAccount;

// Runs the syncing process until it has reported `reports` changes, then kills it.
void syncAndKill(const std::filesystem::path& folder, const test::Account& account, int reports) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::string program = VELTRA_ARCHIVE_SYNC_CRASH_PROCESS;
    std::string folderArgument = folder.string();
    std::string user = account.user;
    std::string password = account.password;
    char* arguments[] = {program.data(), folderArgument.data(), user.data(), password.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    ASSERT_EQ(spawned, 0);
    FILE* output = fdopen(pipeEnds[0], "r");
    char line[256];
    for (int seen = 0; seen < reports && std::fgets(line, sizeof line, output) != nullptr;) {
        if (std::string(line) == "changed\n") ++seen;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(output);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the sync ended before the kill";
}

class ArchiveSyncCrash : public ::testing::Test {
protected:
    ArchiveSyncCrash()
        : service(TestService::shared(Variant::sasl2)),
          user(freshAccount(Variant::sasl2, "crash")),
          peer(freshAccount(Variant::sasl2, "crash-peer")),
          folder(std::filesystem::temp_directory_path() / ("veltra-crash-" + newUuidV4())) {}
    ~ArchiveSyncCrash() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Archives `count` messages of the peer for the user, numbered from `first`.
    void fillArchive(int first, int count) {
        const std::string userJid = user.user + "@" + service.domain;
        Device phone(service, user, "phone");  // online, so nothing waits offline
        Device other(service, peer, "laptop");
        phone.connect();
        other.connect();
        for (int i = first; i < first + count; ++i) {
            const std::string id = std::string("crash-").append(std::to_string(i));
            expected.insert(id);
            other.send("<message xmlns='jabber:client' type='chat' to='" + userJid + "' id='" + id +
                       "'><body>n" + std::to_string(i) + "</body></message>");
        }
        other.runner().sendRawIq(xmpp::Element("ping", "urn:xmpp:ping")).get();
        // The phone's answer comes after every message routed to it: its sign-out acknowledges them
        // all, so none goes to offline storage.
        phone.runner().sendRawIq(xmpp::Element("ping", "urn:xmpp:ping")).get();
        other.disconnect();
        phone.disconnect();
    }

    // A restart on the folder syncs to the end; every archived message is stored exactly once.
    void expectEveryMessageOnce() {
        const std::string peerJid = peer.user + "@" + service.domain;
        Device again(service, user, "desk", folder);
        again.connect();
        again.syncHistory();
        again.drain();
        again.store().flush(boost::asio::use_future).get();
        auto rows = again.store().recentMessages(100000, boost::asio::use_future).get();
        std::multiset<std::string> stored;
        for (const auto& row : rows) {
            if (row.chat_id == peerJid) stored.insert(row.id);
        }
        EXPECT_EQ(stored.size(), expected.size());
        EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
    }

    TestService service;
    test::Account user;
    test::Account peer;
    std::filesystem::path folder;
    std::set<std::string> expected;
};

TEST_F(ArchiveSyncCrash, EveryArchivedMessageIsStoredOnceAfterKillsInTheWalkBack) {
    fillArchive(0, 150);
    // A new installation: the newest page, then the walk back, killed early and again later in
    // the sync that goes on from it.
    syncAndKill(folder, user, 4);
    syncAndKill(folder, user, 9);
    expectEveryMessageOnce();
}

TEST_F(ArchiveSyncCrash, EveryArchivedMessageIsStoredOnceAfterAKillInTheForwardSync) {
    fillArchive(0, 20);
    expectEveryMessageOnce();  // the whole archive is synced and the sync point stored
    fillArchive(20, 150);
    syncAndKill(folder, user, 6);  // pages forwards from the sync point
    expectEveryMessageOnce();
}

}  // namespace
}  // namespace veltra::messaging
