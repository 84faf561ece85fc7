// The host's own commands through the dispatcher, with a recorded window and task runner.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/error.hpp"
#include "host/commands/host_commands.hpp"
#include "host/commands/log_bridge.hpp"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// Runs the host's own commands through a real Dispatcher, with fakes that record window calls,
// queue tasks and keep secrets in a map, and a real settings file in a temporary folder. A test's
// call() dispatches as the main window and local origin, drains the queues until the answer lands,
// and the test then looks at what the fakes hold. The fixture owns the fakes and passes plain
// pointers to them in the command context, so they have to outlive the dispatcher. The two
// LogBridge tests go round the dispatcher and call the line writer directly.
class RecordingWindow : public WindowControl {
public:
    void show() override { steps.push_back("show"); }
    void unminimize() override { steps.push_back("unminimize"); }
    void focus() override { steps.push_back("focus"); }
    std::vector<std::string> steps;
};

// Background tasks and main-thread posts wait in queues until the test runs them.
class QueuedTasks : public TaskRunner {
public:
    void runInBackground(std::function<void()> task) override { background.push_back(std::move(task)); }
    void postToMain(std::function<void()> work) override { main.push_back(std::move(work)); }
    void drain() {
        // Work may queue more work: a credential task in the background queue posts its answer to
        // the main queue. The outer loop therefore goes round until both queues are empty at the
        // same time.
        while (!background.empty() || !main.empty()) {
            for (auto* queue : {&background, &main}) {
                while (!queue->empty()) {
                    // Moved out and popped before it runs, because the work may push onto this
                    // same queue while it is running.
                    auto work = std::move(queue->front());
                    queue->pop_front();
                    work();
                }
            }
        }
    }
    std::deque<std::function<void()>> background, main;
};

// Holds a reference to the store's map and not a copy, so a secret set through one entry is seen
// by the next entry opened under the same key. The map must outlive the entry.
class MemoryEntry : public CredentialEntry {
public:
    explicit MemoryEntry(std::map<std::string, std::string>& secrets, std::string key)
        : secrets_(secrets), key_(std::move(key)) {}
    void setSecret(const std::string& secret) override { secrets_[key_] = secret; }
    std::string getSecret() override {
        auto it = secrets_.find(key_);
        // The tests below see credential_get answer this throw with a successful null, while a
        // record that does not parse is a failure.
        if (it == secrets_.end()) throw Error("no entry");
        return it->second;
    }
    void deleteEntry() override {
        // erase gives the number of keys removed, so 0 means there was no entry, and
        // credential_delete fails.
        if (!secrets_.erase(key_)) throw Error("no entry to delete");
    }

private:
    std::map<std::string, std::string>& secrets_;
    std::string key_;
};

class MemoryStore : public CredentialStore {
public:
    std::unique_ptr<CredentialEntry> open(const std::string& service, const std::string& account) override {
        opened.push_back(service + "/" + account);
        // Service and account are joined with a slash. The fixture's app id and the account "main"
        // give "im.veltra.test/main", the key the tests read and plant directly.
        return std::make_unique<MemoryEntry>(secrets, service + "/" + account);
    }
    std::map<std::string, std::string> secrets;
    std::vector<std::string> opened;
};

class HostCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folder.
        folder_ = fs::temp_directory_path() /
                  (std::string("veltra-host-commands-").append(std::to_string(::getpid())));
        // Process ids are reused, so a folder left by an interrupted run could otherwise feed its
        // old settings into this one.
        fs::remove_all(folder_);
        settings_ = std::make_unique<SettingsStore>(folder_ / "settings.json");
        PermissionTable permissions;
        permissions.addCapability(localhostRemoteCapability(14310));
        // The page may not call the credential commands; the tests call them as the core would.
        permissions.addCapability(
            {"credential-tests",
             "http://localhost:14310",
             {"main"},
             {"allow-credential-set", "allow-credential-get", "allow-credential-delete"}});
        // The table is moved away here, so each capability has to be added before this line.
        dispatcher_ = std::make_unique<Dispatcher>(std::move(permissions));
        // The values go by position and must follow the member order of HostCommandContext.
        // settings_.get() needs the store made above; before that it would be null. The last value
        // records just the key of a changed setting.
        context_ = {"im.veltra.test",
                    "0.8.11",
                    &window_,
                    &store_,
                    settings_.get(),
                    &tasks_,
                    &out_,
                    &err_,
                    [this](const std::string& key, const Json&) { changedKeys_.push_back(key); }};
        registerHostCommands(*dispatcher_, context_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Dispatches and runs every queued task; answers must arrive on the "main thread" queue.
    CommandResult call(const std::string& command, const Json& args = Json::object()) {
        std::optional<CommandResult> answer;
        // The callback writes to a local by reference. That holds because drain() runs the queued
        // work before this function returns.
        dispatcher_->dispatch({"main", "http://localhost:14310"}, command, args,
                              [&](CommandResult result) { answer = std::move(result); });
        tasks_.drain();
        // ASSERT cannot be used in a function that returns a value, so a missing answer is
        // recorded here and the next line hands back a failure instead of reading an empty
        // optional.
        EXPECT_TRUE(answer.has_value()) << command;
        return answer.value_or(CommandResult::failure("no answer"));
    }

    // Members are destroyed in reverse order, so dispatcher_ goes before settings_ and the fakes
    // its commands point to.
    fs::path folder_;
    RecordingWindow window_;
    MemoryStore store_;
    QueuedTasks tasks_;
    std::ostringstream out_, err_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<Dispatcher> dispatcher_;
    HostCommandContext context_;
    std::vector<std::string> changedKeys_;
};

TEST(LogBridge, ErrorsGoToStandardErrorEverythingElseToStandardOutput) {
    struct Case {
        const char* level;
        const char* message;
        const char* out;
        const char* err;
    };
    // The level is compared exactly: "error" goes to err with its own prefix, while "Error" and
    // the unknown "info" go to out. An empty message still gives a whole line: prefix, space,
    // newline.
    const std::vector<Case> cases{
        {"log", "[logBridge] installed", "[webview] [logBridge] installed\n", ""},
        {"warn", "careful", "[webview] careful\n", ""},
        {"error", "boom {\"a\":1}", "", "[webview:error] boom {\"a\":1}\n"},
        {"Error", "case matters", "[webview] case matters\n", ""},
        {"info", "not produced by the bridge", "[webview] not produced by the bridge\n", ""},
        {"log", "", "[webview] \n", ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        writeWebviewLine(c.level, c.message, out, err);
        EXPECT_EQ(out.str(), c.out) << c.level;
        EXPECT_EQ(err.str(), c.err) << c.level;
    }
}

TEST(LogBridge, ABrokenStreamNeverFails) {
    std::ostringstream out, err;
    // A stream with badbit set takes no output, so "lost" disappears. That "kept" arrives
    // afterwards shows the writer clears the state, and one failed write costs one line and not
    // the rest of the log.
    out.setstate(std::ios::badbit);
    EXPECT_NO_THROW(writeWebviewLine("log", "lost", out, err));
    writeWebviewLine("log", "kept", out, err);
    EXPECT_EQ(out.str(), "[webview] kept\n");
}

TEST_F(HostCommandsTest, LogWebviewWritesTheLineAndAnswersNull) {
    auto result = call("log_webview", {{"level", "error"}, {"message", "bad thing"}});
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.value.is_null());
    EXPECT_EQ(err_.str(), "[webview:error] bad thing\n");
    // A missing message is refused, whereas an empty one is a valid line for the writer.
    EXPECT_FALSE(call("log_webview", {{"level", "log"}}).ok);
}

TEST_F(HostCommandsTest, VersionAndWindowOperations) {
    EXPECT_EQ(call("app_version").value, "0.8.11");
    EXPECT_TRUE(call("window_show").ok);
    EXPECT_TRUE(call("window_unminimize").ok);
    EXPECT_TRUE(call("window_set_focus").ok);
    EXPECT_EQ(window_.steps, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST_F(HostCommandsTest, SettingsRoundTripAndPersist) {
    // A key that was never set reads as null and not as an error.
    EXPECT_TRUE(call("settings_get", {{"key", "veltra.theme"}}).value.is_null());
    ASSERT_TRUE(call("settings_set", {{"key", "veltra.theme"}, {"value", "light"}}).ok);
    Json notifications{{"enabled", true}, {"sound", false}};
    ASSERT_TRUE(call("settings_set", {{"key", "veltra.notifications"}, {"value", notifications}}).ok);
    EXPECT_EQ(call("settings_get", {{"key", "veltra.theme"}}).value, "light");
    EXPECT_EQ(changedKeys_, (std::vector<std::string>{"veltra.theme", "veltra.notifications"}));
    // A second store opened on the same file finds the value, so settings_set has written to disk
    // by the time it answers.
    EXPECT_EQ(SettingsStore(folder_ / "settings.json").get("veltra.notifications"), notifications);

    // The error names "key", so it is the key that is refused and not the value 1. It lacks the
    // "veltra." prefix that the accepted keys carry.
    auto bad = call("settings_set", {{"key", "theme"}, {"value", 1}});
    ASSERT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("invalid argument \"key\" of command \"settings_set\""), std::string::npos)
        << bad.error;
    EXPECT_FALSE(call("settings_set", {{"key", "veltra.theme"}}).ok) << "value is required (null removes)";
    // Still the two from above: a refused set does not reach the change callback.
    EXPECT_EQ(changedKeys_.size(), 2u);
}

TEST_F(HostCommandsTest, CredentialCommandsRunAsTasksAndAnswerOnTheMainThread) {
    // Dispatched by hand, since call() would drain both queues and hide the stages in between.
    std::optional<CommandResult> answer;
    dispatcher_->dispatch({"main", "http://localhost:14310"}, "credential_get", Json::object(),
                          [&](CommandResult result) { answer = std::move(result); });
    EXPECT_FALSE(answer) << "nothing runs before the task does";
    ASSERT_EQ(tasks_.background.size(), 1u);
    tasks_.background.front()();
    // Popped here, or drain() would run the same read again.
    tasks_.background.pop_front();
    EXPECT_FALSE(answer) << "the answer is posted to the main thread";
    tasks_.drain();
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_TRUE(answer->value.is_null());
}

TEST_F(HostCommandsTest, CredentialFailureTable) {
    // No entry: set creates, get is null, delete fails.
    EXPECT_TRUE(call("credential_get").value.is_null());
    EXPECT_FALSE(call("credential_delete").ok);
    ASSERT_TRUE(
        call("credential_set", {{"credential", {{"username", "a"}, {"password", "p"}, {"resource", "r"}}}})
            .ok);
    // Compared as exact text, so the field order and the absence of spaces are part of the stored
    // format.
    EXPECT_EQ(store_.secrets.at("im.veltra.test/main"), R"({"username":"a","password":"p","resource":"r"})");

    // Not a record: get gives the parser's error; set replaces; delete deletes.
    store_.secrets["im.veltra.test/main"] = "{broken";
    auto read = call("credential_get");
    ASSERT_FALSE(read.ok);
    EXPECT_NE(read.error.find("parse error"), std::string::npos) << read.error;
    // Deleting does not need the record to parse, so a broken entry can still be removed.
    EXPECT_TRUE(call("credential_delete").ok);
    EXPECT_TRUE(store_.secrets.empty());

    // One value is not an object at all, the other is an object without "resource". Both have to
    // fail as a bad argument, before anything is stored.
    for (const auto& bad : {Json("text"), Json{{"username", "a"}, {"password", "p"}}}) {
        auto result = call("credential_set", {{"credential", bad}});
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("\"credential\" of command \"credential_set\""), std::string::npos)
            << result.error;
    }
    EXPECT_TRUE(store_.secrets.empty());
}

}  // namespace
}  // namespace veltra::host
