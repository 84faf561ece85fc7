// The updater against a real HTTPS release server on loopback (tests/support/update_server.py):
// manifests and packages signed with a key the server makes, each way of going wrong refused
// with its own reason and nothing left behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/update/update_transfer.hpp"
#include "host/update/updater.hpp"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Drives the updater's check and download against a Python release server that runs as a child
// process for the whole suite. The child prints one JSON line with its endpoint template, public
// key, CA file and token, and the fixture builds a configuration for each scenario from it. Tests
// pass the offer from a check into a download, then look at the error text, the files left in the
// download folder and the server's own request log. The global server pointer is shared by the
// tests and is valid only between suite set-up and tear-down.
struct ReleaseServer {
    pid_t pid = -1;
    fs::path folder;
    Json facts;

    // The announced endpoint is a template, and the 10 is the length of "{scenario}" with its
    // braces. With "newer" the path becomes /newer/releases/..., which requests() relies on to
    // find the server's root. A template without the placeholder throws, because replace() would
    // start at npos.
    std::string endpoint(const std::string& scenario) const {
        std::string text = facts.at("endpoint").get<std::string>();
        return text.replace(text.find("{scenario}"), 10, scenario);
    }
    // Reads the package the server wrote for a scenario, in binary mode, so a download can be
    // compared with it byte for byte.
    std::string bytesOf(const std::string& scenario) const {
        std::ifstream in(folder / (scenario + ".deb"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

ReleaseServer* server = nullptr;

class UpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new ReleaseServer;
        // The process id keeps test programs that run at the same time out of each other's
        // folders; anything an earlier process with the same id left is removed next.
        server->folder = fs::temp_directory_path() / ("veltra-update-server-" + std::to_string(getpid()));
        fs::remove_all(server->folder);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        server->pid = fork();
        if (server->pid == 0) {
            // The child's standard output becomes the pipe. Both original descriptors can then be
            // closed, since the duplicate keeps the write end open across execl.
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            const std::string script = std::string(VELTRA_SOURCE_DIR) + "/tests/support/update_server.py";
            execl("/usr/bin/python3", "python3", script.c_str(), server->folder.c_str(), nullptr);
            // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied
            // from the parent, which must not run or be flushed twice.
            _exit(127);
        }
        // The parent has to drop its own write end. Otherwise read() would never see the end of
        // the pipe if the child died before printing its line, and the suite would hang instead of
        // failing.
        close(out[1]);
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(out[0]);
        // Parsing without exceptions turns an empty or broken line into a discarded value, which
        // the is_object() check then reports together with the text received.
        server->facts = Json::parse(line, nullptr, false);
        ASSERT_TRUE(server->facts.is_object()) << "the release server did not start: " << line;
    }
    static void TearDownTestSuite() {
        // The test for a positive id matters: kill(-1, ...) would signal every process the user
        // may signal, and -1 is both the initial value and what a failed fork returns. Waiting
        // reaps the child and makes sure it is gone before its folder is deleted.
        if (server->pid > 0) {
            kill(server->pid, SIGTERM);
            waitpid(server->pid, nullptr, 0);
        }
        fs::remove_all(server->folder);
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        // The path is the same for all tests of one process, so it is cleared before and after
        // each of them.
        downloads = fs::temp_directory_path() / ("veltra-updates-" + std::to_string(getpid()));
        fs::remove_all(downloads);
    }
    void TearDown() override { fs::remove_all(downloads); }

    // A working configuration for one scenario; tests copy it and spoil a single setting. The
    // server's CA has to be named for its certificate to be accepted, and 0.8.11 is the version
    // that offers are compared with.
    UpdaterConfig config(const std::string& scenario) const {
        UpdaterConfig config;
        config.endpoint = server->endpoint(scenario);
        config.publicKey = server->facts.at("publicKey").get<std::string>();
        config.runningVersion = "0.8.11";
        config.extraCaFile = server->facts.at("ca").get<std::string>();
        config.downloadFolder = downloads;
        return config;
    }
    static std::optional<UpdateToken> token() {
        return UpdateToken::fromText(server->facts.at("token").get<std::string>());
    }
    std::vector<fs::path> filesLeft() const {
        std::vector<fs::path> files;
        std::error_code error;
        // With an error code a missing folder gives an empty range instead of an exception, so
        // "nothing kept" holds whether or not the updater ever created the folder.
        for (const auto& entry : fs::directory_iterator(downloads, error)) files.push_back(entry.path());
        return files;
    }
    // Fetches the server's request log with the updater's own transfer class. The fetch is a
    // request too, so two calls in a row differ by one entry even when nothing else happened.
    Json requests() const {
        UpdateTransfer transfer({server->endpoint("newer"), server->facts.at("ca").get<std::string>(), false},
                                token());
        std::string body;
        std::string text = server->endpoint("newer");
        text = text.substr(0, text.find("/newer/")) + "/requests";
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(transfer.getText(text, 1 << 20, body), "");
        return Json::parse(body, nullptr, false);
    }

    fs::path downloads;
};

TEST_F(UpdaterTest, ChecksTellANewerReleaseFromNoneAndFromAFailure) {
    using Kind = UpdateCheck::Kind;
    struct Case {
        std::string scenario;
        bool withToken;
        Kind kind;
        std::string text;  // part of the error (Failed) or the reason (None)
    };
    const Case cases[] = {
        {"newer", true, Kind::Update, ""},
        {"older", true, Kind::None, "not newer"},
        {"same", true, Kind::None, "not newer"},
        {"wrong-target", true, Kind::Failed, "no package for linux-x86_64"},
        {"no-such-release", true, Kind::Failed, "HTTP 404"},
        {"newer", false, Kind::Failed, "no update access token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto result = Updater(config(c.scenario)).check(c.withToken ? token() : std::nullopt);
        EXPECT_EQ(result.kind, c.kind) << result.error;
        if (c.kind == Kind::Update) {
            EXPECT_EQ(result.offer.version, "0.9.0");
            EXPECT_EQ(result.offer.notes, "Faster start");
        } else {
            // The error field carries the reason for None as well as for Failed, so one substring
            // check serves both.
            EXPECT_NE(result.error.find(c.text), std::string::npos) << result.error;
        }
    }

    // The made-up token must be well formed enough for fromText, or the check would stop at "no
    // update access token" and never get the server's 401.
    const auto wrongToken = UpdateToken::fromText(std::string(40, 'a'));
    const auto refused = Updater(config("newer")).check(wrongToken);
    EXPECT_EQ(refused.kind, Kind::Failed);
    EXPECT_NE(refused.error.find("refused the access token (HTTP 401)"), std::string::npos) << refused.error;
    EXPECT_EQ(refused.error.find(std::string(40, 'a')), std::string::npos)
        << "the token leaked into the text";

    // Our own CA is not trusted by default, so the certificate check is really made.
    auto untrusted = config("newer");
    untrusted.extraCaFile.clear();
    EXPECT_EQ(Updater(untrusted).check(token()).kind, Kind::Failed);

    auto nowhere = config("newer");
    // The address is still https, so this exercises a failed connection and not the rule about the
    // scheme.
    nowhere.endpoint = "https://127.0.0.1:1/releases/download/latest/latest.json";
    EXPECT_EQ(Updater(nowhere).check(token()).kind, Kind::Failed);
}

TEST_F(UpdaterTest, AVerifiedPackageIsKeptWithProgressAndTheTokenStaysWithTheUpdateHost) {
    const Updater updater(config("newer"));
    const auto check = updater.check(token());
    ASSERT_EQ(check.kind, UpdateCheck::Kind::Update) << check.error;

    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    std::vector<std::string> events;
    DownloadProgress progress;
    progress.started = [&](std::optional<std::uint64_t> length) {
        announced = length;
        events.push_back("Started");
    };
    progress.received = [&](std::uint64_t length) {
        received += length;
        // Runs of progress calls are folded into one entry, as their number depends on how the
        // data arrives. back() needs a non-empty list, so this counts on started being called
        // first.
        if (events.back() != "Progress") events.push_back("Progress");
    };
    progress.finished = [&] { events.push_back("Finished"); };
    const auto package = updater.download(check.offer, token(), progress);
    ASSERT_EQ(package.error, "");
    EXPECT_EQ(package.path, downloads / "veltra_0.9.0_amd64.deb");
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    const std::string expected = server->bytesOf("newer");
    // An optional is compared with a number here, so a length that was never announced fails as
    // well as a wrong one.
    EXPECT_EQ(announced, expected.size());
    EXPECT_EQ(received, expected.size());
    std::ifstream in(package.path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    struct stat status {};
    ASSERT_EQ(stat(package.path.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may read the
    // package, and below, enter its folder.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(downloads.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(filesLeft().size(), 1u);

    // The manifest's host saw the token; the package host (another origin) never did.
    bool manifestAuthorized = false;
    bool packageRequested = false;
    for (const auto& request : requests()) {
        const auto path = request.at("path").get<std::string>();
        if (path == "/newer/releases/download/latest/latest.json")
            manifestAuthorized = request.at("authorization").get<bool>();
        if (path == "/pkg/newer.deb") {
            packageRequested = true;
            EXPECT_FALSE(request.at("authorization").get<bool>()) << "the package host got the token";
        }
    }
    EXPECT_TRUE(manifestAuthorized);
    // Without this the token check inside the loop could pass simply because no package request
    // was logged.
    EXPECT_TRUE(packageRequested);
}

TEST_F(UpdaterTest, EveryWrongPackageIsRefusedWithItsReasonAndNothingIsKept) {
    struct Case {
        std::string scenario;
        std::uint64_t limit;
        std::string error;
    };
    // Each row is a fault found only during the download; the check still accepts the manifest.
    // The last two lower the limit to 100 * 1024 = 102400 bytes to cover both ways of exceeding
    // it.
    const Case cases[] = {
        {"bad-signature", DEFAULT_MAX_PACKAGE_BYTES, "signature does not verify"},
        {"foreign-key", DEFAULT_MAX_PACKAGE_BYTES, "signed with another key"},
        {"truncated", DEFAULT_MAX_PACKAGE_BYTES, "ended early"},
        {"downgrade", DEFAULT_MAX_PACKAGE_BYTES,
         "the signature is for another file than veltra_9.9.9_amd64.deb"},
        {"unnamed", DEFAULT_MAX_PACKAGE_BYTES, "the signature names no file"},
        {"two-names", DEFAULT_MAX_PACKAGE_BYTES, "names more than one file"},
        {"newer", 100 * 1024, "larger than 102400 bytes"},    // announced too large
        {"chunked", 100 * 1024, "larger than 102400 bytes"},  // no length announced, too large
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto settings = config(c.scenario);
        settings.maxPackageBytes = c.limit;
        const Updater updater(settings);
        const auto check = updater.check(token());
        ASSERT_EQ(check.kind, UpdateCheck::Kind::Update) << check.error;
        bool finished = false;
        DownloadProgress progress;
        progress.finished = [&] { finished = true; };
        const auto package = updater.download(check.offer, token(), progress);
        EXPECT_TRUE(package.path.empty());
        EXPECT_NE(package.error.find(c.error), std::string::npos) << package.error;
        // finished must stay silent for a refused package, so a caller can treat it as proof of
        // success.
        EXPECT_FALSE(finished);
        EXPECT_TRUE(filesLeft().empty());
    }

    // An offer of the running version never reaches the server, whatever signed it.
    const Updater updater(config("newer"));
    const auto newer = updater.check(token());
    ASSERT_EQ(newer.kind, UpdateCheck::Kind::Update);
    // Only the version is changed, so the address and signature are still those of a good offer
    // and the version comparison is what refuses it.
    UpdateOffer same = newer.offer;
    same.version = updater.config().runningVersion;
    const auto before = requests().size();
    const auto package = updater.download(same, token(), {});
    EXPECT_NE(package.error.find("is not newer than the running"), std::string::npos) << package.error;
    EXPECT_EQ(requests().size(), before + 1) << "something was fetched besides the request log";
    EXPECT_TRUE(filesLeft().empty());
}

TEST_F(UpdaterTest, RedirectsAreFollowedAndCheckedAndACancelStopsTheDownload) {
    const Updater updater(config("redirected"));
    const auto check = updater.check(token());
    ASSERT_EQ(check.kind, UpdateCheck::Kind::Update) << check.error;
    const auto package = updater.download(check.offer, token(), {});
    EXPECT_EQ(package.error, "");

    // A redirect to plain http is refused like a plain http address.
    auto offer = check.offer;
    offer.url = "http://127.0.0.1:1/pkg/newer.deb";
    EXPECT_NE(updater.download(offer, token(), {}).error.find("refused"), std::string::npos);

    std::atomic<bool> cancelled{true};
    const auto stopped = Updater(config("newer")).download(check.offer, token(), {}, &cancelled);
    EXPECT_NE(stopped.error.find("cancelled"), std::string::npos) << stopped.error;
    // The first download in this test kept a package, so an empty folder also shows that a later
    // unsuccessful download does not leave the earlier package lying there.
    EXPECT_TRUE(filesLeft().empty());
}

}  // namespace
}  // namespace veltra::host
