// The client_… commands through the dispatcher, against the shared Prosody: what the page may
// call, what it gets back (never a password or a key), and the sign-in, sign-out, recovery code
// and factory reset flows end to end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "host/bridge/client_bridge.hpp"
#include "host/commands/contract.hpp"
#include "tests/client/messaging/service/service_test_support.hpp"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using messaging::testing::configFor;
using messaging::testing::freshAccount;
using test::TestService;
using test::Variant;

// Background work on real threads; main-thread work waits in a queue the test pumps.
class PumpedTasks : public TaskRunner {
public:
    // Joins before the members go, because a running task may still call postToMain and use the
    // mutex and the queue, and because destroying a joinable thread ends the program. Main-thread
    // work that is still queued is dropped without running.
    ~PumpedTasks() override {
        for (auto& thread : threads_) thread.join();
    }
    // Each task gets its own thread, kept until the destructor joins it. The vector has no lock,
    // so calls must come from one thread.
    void runInBackground(std::function<void()> task) override { threads_.emplace_back(std::move(task)); }
    void postToMain(std::function<void()> work) override {
        // Background threads post here while the test thread takes work out, so both sides hold
        // this mutex.
        std::lock_guard lock(mutex_);
        main_.push_back(std::move(work));
        arrived_.notify_all();
    }
    // Runs main-thread work until `done` holds; false when `timeout` passed first.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        // The deadline is fixed once, so arriving work does not restart the timeout. It matters
        // only while the queue is empty: work that is already queued still runs after it.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                // When time runs out, the condition is asked a last time, since it may have come
                // true without any queued work.
                if (!arrived_.wait_until(lock, end, [this] { return !main_.empty(); })) return done();
                work = std::move(main_.front());
                main_.pop_front();
            }
            // Runs after the lock is released. The work may call postToMain, which takes the same
            // mutex and would deadlock if it were still held.
            work();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> main_;
    std::vector<std::thread> threads_;
};

// A keyring entry over a map that its store owns, so the store must outlive it. What one entry
// writes, the next one opened reads. The failure flag is copied when the entry is opened, so a
// change to the store's flag affects only entries opened later.
class MemoryEntry : public CredentialEntry {
public:
    MemoryEntry(std::map<std::string, std::string>& secrets, bool failWrites)
        : secrets_(secrets), failWrites_(failWrites) {}
    void setSecret(const std::string& secret) override {
        // This text is expected again, word for word, as the credentialError of a sign-in that
        // succeeds but cannot be remembered.
        if (failWrites_) throw Error("the keyring is locked");
        secrets_["main"] = secret;
    }
    std::string getSecret() override {
        auto it = secrets_.find("main");
        // A missing entry is reported by throwing, so it cannot be mistaken for an empty secret.
        if (it == secrets_.end()) throw Error("no entry");
        return it->second;
    }
    void deleteEntry() override { secrets_.erase("main"); }

private:
    std::map<std::string, std::string>& secrets_;
    bool failWrites_;
};

class MemoryStore : public CredentialStore {
public:
    // Both names are ignored: there is a single slot, "main", whatever entry is asked for.
    std::unique_ptr<CredentialEntry> open(const std::string&, const std::string&) override {
        return std::make_unique<MemoryEntry>(secrets, failWrites);
    }
    // Looks into the map directly, past the entry interface and its failure flag. Nothing stored
    // gives nullopt, which differs from the record with an empty password that a sign-out leaves
    // behind.
    std::optional<StoredCredential> stored() const {
        auto it = secrets.find("main");
        if (it == secrets.end()) return std::nullopt;
        return parseCredential(it->second);
    }
    std::map<std::string, std::string> secrets;
    bool failWrites = false;
};

// One installation of the window's core, without the window.
class Installation {
public:
    explicit Installation(const TestService& service, std::string wsUrl = {})
        : folder_(fs::temp_directory_path() /
                  std::string("veltra-bridge-").append(newUuidV4().substr(0, 8))) {
        // The settings and the dispatcher are built before the bridge, because its options hold a
        // pointer to the first and registerCommands fills the second.
        settings_ = std::make_unique<SettingsStore>(folder_ / "settings.json");
        PermissionTable permissions;
        permissions.addCapability(localhostRemoteCapability(14310));
        dispatcher_ = std::make_unique<Dispatcher>(std::move(permissions));
        ClientBridgeOptions options;
        options.core.service = configFor(service);
        // Replaces the address of the shared service for this installation alone, which lets a
        // test act out an unreachable server without disturbing the others.
        if (!wsUrl.empty()) options.core.service.xmppWsUrl = wsUrl;
        options.core.dataFolder = folder_;
        options.core.timings.startupPause = 10ms;
        options.appId = "im.veltra.test";
        options.credentials = &credentials;
        options.settings = settings_.get();
        options.tasks = &tasks_;
        options.emitToPage = [this](const std::string& name, const Json& payload) {
            // Each emitted event is checked against the event table, so a name missing there fails
            // whichever test caused it. The events vector has no lock and is read while the queue
            // is pumped, so emission has to happen on the test's thread.
            EXPECT_NE(findEventContract(name), nullptr) << "\"" << name << "\" is not in the event table";
            events.emplace_back(name, payload);
        };
        options.credentialPauses = {1ms, 1ms, 1ms};
        fs::create_directories(saveFolder());
        saveLocations_ = std::make_unique<FolderSaveLocation>(saveFolder());
        options.saveLocations = saveLocations_.get();
        bridge_ = std::make_unique<ClientBridge>(std::move(options));
        bridge_->registerCommands(*dispatcher_);
        // The comparison comes after registration and runs for each Installation. A command
        // without a table entry, or with other arguments than its entry lists, fails the test that
        // is running.
        const ContractMismatches mismatches = contractMismatches(*dispatcher_);
        for (const auto& name : mismatches.notInTable)
            ADD_FAILURE() << name << " is not in the command table";
        for (const auto& line : mismatches.argumentsDiffer) ADD_FAILURE() << line;
    }
    ~Installation() {
        // The bridge stops while the folder, the settings and the task runner still exist.
        // Deleting the folder first would pull files away from a running core.
        bridge_->shutdown();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Where client_save_media writes (no dialog in tests).
    fs::path saveFolder() const { return folder_ / "saved"; }

    // Turns the dispatcher's callback into a blocking call. The callback fills the optional, and
    // meanwhile pumpUntil runs the main-thread work on which the answer may depend. With no answer
    // in time the test is marked as failed and the caller gets an ordinary failure result.
    CommandResult call(const std::string& command, const Json& arguments = Json::object()) {
        std::optional<CommandResult> answer;
        dispatcher_->dispatch({"main", "http://localhost:14310"}, command, arguments,
                              [&](CommandResult result) { answer = std::move(result); });
        EXPECT_TRUE(tasks_.pumpUntil([&] { return answer.has_value(); }, 60s)) << command << " got no answer";
        return answer.value_or(CommandResult::failure("no answer"));
    }
    Json value(const std::string& command, const Json& arguments = Json::object()) {
        CommandResult result = call(command, arguments);
        // Does not stop the test: the failure is recorded and the caller still gets the value of
        // the failed result.
        EXPECT_TRUE(result.ok) << command << ": " << result.error;
        return result.value;
    }
    // Pumps until an event of that name (whose payload passes `matches`) has reached the page.
    bool sawEvent(const std::string& name, const std::function<bool(const Json&)>& matches = {},
                  std::chrono::milliseconds timeout = 30s) {
        // Searches the whole history on each pass, so an event that arrived before this call
        // counts too. A test that needs a new event must clear the list first, as the sign-out and
        // reset tests do.
        return tasks_.pumpUntil(
            [&] {
                for (const auto& [event, payload] : events) {
                    if (event == name && (!matches || matches(payload))) return true;
                }
                return false;
            },
            timeout);
    }
    Json signIn(const test::Account& account) {
        return value("client_sign_in", {{"username", account.user},
                                        {"password", account.password},
                                        {"resource", ""},
                                        {"recoveryCode", nullptr}});
    }

    // What the media scheme gets for a handle: the bytes, or the failure's text.
    struct ReadMedia {
        std::string bytes;
        std::string mime;
        std::string failure;
    };
    ReadMedia readMedia(const std::string& handle) {
        std::optional<ReadMedia> answer;
        // The media bytes are dereferenced only when there is no failure. The callback fills one
        // record for both outcomes, so callers compare the failure text or the bytes without
        // handling exceptions.
        bridge_->readMedia(handle, [&](std::exception_ptr failure, messaging::MediaBytes media) {
            ReadMedia read;
            if (failure) {
                read.failure = errorTextOf(failure);
            } else {
                read.bytes.assign(media.bytes->begin(), media.bytes->end());
                read.mime = media.mime;
            }
            answer = std::move(read);
        });
        EXPECT_TRUE(tasks_.pumpUntil([&] { return answer.has_value(); }, 60s)) << "no media for " << handle;
        return answer.value_or(ReadMedia{"", "", "no answer"});
    }

    MemoryStore credentials;
    std::vector<std::pair<std::string, Json>> events;
    SettingsStore& settings() { return *settings_; }
    core::CoreServices& core() { return bridge_->core(); }
    ClientBridge& bridge() { return *bridge_; }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
    PumpedTasks tasks_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::unique_ptr<FolderSaveLocation> saveLocations_;
    // Declared last and so destroyed first: its options were given plain pointers to the
    // credentials, the settings, the task runner and the save locations, and all of these must
    // outlive it. The task runner then joins its threads.
    std::unique_ptr<ClientBridge> bridge_;
};

bool keyReady(const Json& payload) {
    // A payload without a state counts as not ready instead of throwing.
    return payload.value("state", "") == "ready";
}

TEST(ClientBridge, AutomaticSignInTellsThePageWhatToShowAndNeverThePassword) {
    const TestService service = TestService::shared(Variant::sasl2);
    const test::Account account = freshAccount(Variant::sasl2, "auto");
    struct Case {
        std::string name;
        std::optional<StoredCredential> stored;
        bool unreachable;
        std::string outcome;
        bool withError;
    };
    // A record with an empty password is the normal trace of a sign-out, so it yields
    // "needs-password" without an error text. A password the server rejects, or a server that does
    // not answer, must come with an error for the page to show.
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, false, "no-credential", false},
        {"signed out before", StoredCredential{account.user, "", "desk"}, false, "needs-password", false},
        {"wrong password", StoredCredential{account.user, "not-the-password", "desk"}, false, "auth-failed",
         true},
        {"server unreachable", StoredCredential{account.user, account.password, "desk"}, true, "unreachable",
         true},
        {"stored credential", StoredCredential{account.user, account.password, "desk"}, false, "signed-in",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own installation, so neither a credential nor a setting carries over
        // to the next. The unreachable case is pointed at port 1 of this machine, while the shared
        // service keeps running.
        Installation installation(service, c.unreachable ? "wss://localhost:1/xmpp-websocket" : "");
        // Has to be in place before the command below, which decides by what the keyring holds.
        if (c.stored) installation.credentials.secrets["main"] = serializeCredential(*c.stored);
        const Json result = installation.value("client_auto_sign_in");
        EXPECT_EQ(result.value("outcome", ""), c.outcome);
        EXPECT_EQ(result.at("error").is_string(), c.withError) << result.dump();
        if (c.stored) {
            // Compares the whole object, so an additional field in the prefill, such as the
            // password, would fail here as well.
            EXPECT_EQ(result.at("prefill"), (Json{{"username", account.user}, {"resource", "desk"}}));
            // Searching for an empty string matches at position 0, so without this condition the
            // "signed out before" case would always look like a leak.
            if (!c.stored->password.empty()) {
                EXPECT_EQ(result.dump().find(c.stored->password), std::string::npos);
            }
        } else {
            EXPECT_TRUE(result.at("prefill").is_null());
        }
        if (c.outcome == "signed-in") {
            EXPECT_TRUE(installation.sawEvent("status", [](const Json& value) { return value == "online"; }));
            // A successful sign-in also records the bare address in the settings file, without the
            // resource.
            EXPECT_EQ(installation.settings().get(ACCOUNT_SETTING),
                      Json(account.user + "@" + service.domain));
        }
    }
}

TEST(ClientBridge, ManualSignInKeepsTheCredentialOrSaysItCouldNot) {
    const TestService service = TestService::shared(Variant::sasl2);
    const test::Account account = freshAccount(Variant::sasl2, "manual");
    {
        Installation installation(service);
        // The refusal must leave the keyring empty, and the same installation must still accept
        // the right password directly afterwards.
        CommandResult refused = installation.call("client_sign_in", {{"username", account.user},
                                                                     {"password", "wrong"},
                                                                     {"resource", "desk"},
                                                                     {"recoveryCode", nullptr}});
        EXPECT_FALSE(refused.ok);
        EXPECT_FALSE(refused.error.empty());
        EXPECT_FALSE(installation.credentials.stored());

        const Json signedIn = installation.signIn(account);
        EXPECT_TRUE(signedIn.at("credentialError").is_null());
        const auto stored = installation.credentials.stored();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->username, account.user);
        EXPECT_EQ(stored->password, account.password);
        // signIn sends an empty resource, so this name was filled in by the program, and it is the
        // filled-in name that gets stored.
        EXPECT_EQ(stored->resource, "veltra-desktop");

        const Json snapshot = installation.value("client_snapshot");
        EXPECT_EQ(snapshot.at("status"), "online");
        EXPECT_EQ(snapshot.at("jid"), account.user + "@" + service.domain);
        EXPECT_EQ(snapshot.at("domain"), service.domain);
        EXPECT_TRUE(snapshot.at("conversations").contains("seq"));
        EXPECT_EQ(snapshot.dump().find(account.password), std::string::npos);
    }
    {
        Installation installation(service);
        // Set before the sign-in, because an entry copies the flag when it is opened. A locked
        // keyring must not undo the sign-in: the page gets the reason and the session stays
        // online.
        installation.credentials.failWrites = true;
        const Json signedIn = installation.signIn(account);
        EXPECT_EQ(signedIn.at("credentialError"), "the keyring is locked");
        EXPECT_EQ(installation.value("client_snapshot").at("status"), "online");
    }
}

// An xmpp: link at a cold start reaches the core before the page shows its list: the page takes it once.
TEST(ClientBridge, AChatOpenedBeforeThePageIsReadyIsTakenByThePageOnce) {
    const TestService service = TestService::shared(Variant::sasl2);
    Installation installation(service);
    installation.bridge().openConversation("bob@example.org");
    EXPECT_EQ(installation.value("client_take_focus_request"), Json("bob@example.org"));
    EXPECT_EQ(installation.value("client_take_focus_request"), Json(nullptr));
}

TEST(ClientBridge, TheSnapshotCarriesEachConversationsNewestMessageAndTheRestComesOnAsk) {
    const TestService service = TestService::shared(Variant::sasl2);
    const test::Account account = freshAccount(Variant::sasl2, "notes");
    // The account writes to its own address, so one installation is enough for a conversation.
    const std::string own = account.user + "@" + service.domain;
    Installation installation(service);
    installation.signIn(account);
    for (const char* text : {"first note", "second note", "third note"}) {
        // The work is handed to the core and get() waits for each send to finish before the next
        // begins. That fixes the order, so "third note" is certain to be the newest. The text is
        // captured as a string of its own, because the work runs outside this loop's body.
        installation.core()
            .run([own, body = std::string(text)](core::CoreParts& parts) {
                return parts.messaging->sendMessage(own, body);
            })
            .get();
    }
    const Json messages = installation.value("client_snapshot").at("conversations").at("messages").at(own);
    // Three messages were sent and the snapshot holds one. The full list, asked for separately,
    // starts with the oldest.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.at(0).at("body"), "third note");
    const Json all = installation.value("client_conversation_messages", {{"jid", own}});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.at(0).at("body"), "first note");
    EXPECT_EQ(installation.value("client_conversation_messages", {{"jid", "nobody@" + service.domain}}),
              Json::array());
    // Everything is held already: the store and the archive have nothing older.
    EXPECT_EQ(installation.value("client_load_older_messages", {{"jid", own}}),
              (Json{{"added", 0}, {"beginning", true}}));
    // The request for older messages reported 0 added, so the list must not have grown by copies
    // of what was already held.
    EXPECT_EQ(installation.value("client_conversation_messages", {{"jid", own}}).size(), 3u);
}

TEST(ClientBridge, PageInputThatDoesNotHoldFailsWithAReadableText) {
    // Nobody signs in here, so each of these inputs has to be refused without a session.
    Installation installation(TestService::shared(Variant::sasl2));
    struct Case {
        std::string command;
        Json arguments;
        std::string expected;
    };
    // The expected text is a part of the error, not all of it. The two announced sizes lie just
    // outside the accepted range: 0 is below it, and (32 << 20) + 1 = 33554433 bytes is one more
    // than 32 MiB.
    const std::vector<Case> cases{
        {"client_open_contact", {{"jid", "not a jid@"}, {"name", nullptr}}, "jid is not a valid JID"},
        {"client_set_active_conversation", {{"jid", "@nobody"}}, "jid is not a valid JID"},
        {"client_set_own_presence",
         {{"presence", {{"birthday", "yes"}}}},
         "presence.birthday must be true or false"},
        {"client_set_own_presence",
         {{"presence", {{"standardId", 7}}}},
         "presence.standardId must be text or null"},
        {"client_sign_in",
         {{"username", ""}, {"password", "x"}, {"resource", ""}, {"recoveryCode", nullptr}},
         "the user name is empty"},
        {"client_answer_subscription", {{"jid", "nobody@localhost"}, {"accept", "yes"}}, "accept"},
        {"client_send_message", {{"jid", "nobody@localhost"}, {"text", " \n "}}, "The message is empty."},
        {"client_send_reply",
         {{"jid", "nobody@localhost"}, {"text", "hi"}, {"replyTo", ""}},
         "replyTo is not a message id"},
        {"client_send_edit",
         {{"jid", "nobody@localhost"}, {"messageId", std::string(300, 'x')}, {"text", "hi"}},
         "messageId is not a message id"},
        {"client_send_retract", {{"jid", "bad@"}, {"messageId", "m1"}}, "jid is not a valid JID"},
        {"client_load_older_messages", {{"jid", "@nobody"}}, "jid is not a valid JID"},
        {"client_note_composing", {{"jid", 42}}, "jid"},
        {"client_send_media",
         {{"jid", "nobody@localhost"},
          {"kind", "video"},
          {"data", "AAAA"},
          {"mime", "video/mp4"},
          {"name", nullptr},
          {"caption", nullptr}},
         "kind must be"},
        {"client_send_media",
         {{"jid", "nobody@localhost"},
          {"kind", "file"},
          {"data", "not base64!"},
          {"mime", "text/plain"},
          {"name", nullptr},
          {"caption", nullptr}},
         "data is not base64"},
        {"client_send_media",
         {{"jid", "nobody@localhost"},
          {"kind", "file"},
          {"data", ""},
          {"mime", "text/plain"},
          {"name", nullptr},
          {"caption", nullptr}},
         "The file is empty."},
        {"client_send_voice",
         {{"jid", "nobody@localhost"}, {"data", "AAAA"}, {"mime", "audio/mp4"}, {"durationSeconds", -1}},
         "durationSeconds must be"},
        {"client_stage_media", {{"size", 0}}, "size must be between"},
        {"client_stage_media", {{"size", (32 << 20) + 1}}, "size must be between"},
        {"client_stage_media_piece", {{"token", "unknown"}, {"data", "AAAA"}}, "no longer waiting"},
        {"client_send_staged_media",
         {{"jid", "nobody@localhost"},
          {"kind", "file"},
          {"token", "unknown"},
          {"mime", "text/plain"},
          {"name", nullptr},
          {"caption", nullptr}},
         "no longer waiting"},
    };
    // All cases share one installation, so a refused call must leave it able to answer the next
    // one.
    for (const auto& c : cases) {
        const CommandResult result = installation.call(c.command, c.arguments);
        EXPECT_FALSE(result.ok) << c.command;
        EXPECT_NE(result.error.find(c.expected), std::string::npos) << c.command << ": " << result.error;
    }
    // A handed-over file that grows past its announced size is dropped; one not read whole is not sent.
    for (const auto& [pieces, says] : {std::pair{std::vector<std::string>{"AAAAAAAA"}, "grew"},
                                       std::pair{std::vector<std::string>{"AAAA"}, "not read whole"}}) {
        // Four base64 characters carry three bytes. With 4 bytes announced, "AAAAAAAA" brings 6
        // and grows past the size, while "AAAA" brings 3 and leaves the file short.
        const std::string token = installation.value("client_stage_media", {{"size", 4}});
        // Uses call and not value, because the oversized piece may itself be refused. What counts
        // is that the send afterwards fails.
        for (const auto& piece : pieces)
            installation.call("client_stage_media_piece", {{"token", token}, {"data", piece}});
        const CommandResult sent = installation.call("client_send_staged_media", {{"jid", "nobody@localhost"},
                                                                                  {"kind", "file"},
                                                                                  {"token", token},
                                                                                  {"mime", "text/plain"},
                                                                                  {"name", nullptr},
                                                                                  {"caption", nullptr}});
        EXPECT_FALSE(sent.ok) << says;
    }
    // A query under two characters asks nobody and finds nobody.
    EXPECT_EQ(installation.value("client_search_users", {{"query", "a"}}), Json::array());
}

// The newest state of a message the page was told of, from the "conversations" deltas.
std::optional<Json> messageSeen(const Installation& installation, const std::string& peer,
                                const std::string& id) {
    // Replays the deltas from the first to the last, so a later state replaces an earlier one and
    // a removal clears it. Inside one delta the order counts: removed messages come first, so a
    // message that is removed and delivered again in the same delta remains, while the removal of
    // the whole conversation comes last and wins over both.
    std::optional<Json> latest;
    for (const auto& [event, payload] : installation.events) {
        if (event != "conversations") continue;
        // A delta that has nothing for this peer yields an empty array, so the loop is skipped.
        for (const auto& gone : payload.at("removedMessages").value(peer, Json::array())) {
            if (gone == id) latest.reset();
        }
        for (const auto& message : payload.at("messages").value(peer, Json::array())) {
            if (message.at("id") == id) latest = message;
        }
        for (const auto& gone : payload.at("removedConversations")) {
            if (gone == peer) latest.reset();
        }
    }
    return latest;
}

// The key is ready and its initialisation (publication included) has ended.
bool keyPublished(Installation& side) {
    // "ready" can be announced while the key is still being published, so the event alone is not
    // enough and the snapshot is asked as well.
    if (!side.sawEvent("key-state", keyReady)) return false;
    // At most 300 rounds with a pause of 100 ms, which is about 30 seconds plus the time the calls
    // take. The pause itself runs no main-thread work; that happens inside value(), so each round
    // also moves the core forward.
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (!side.value("client_snapshot").at("key").at("initialising").get<bool>()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Two people, each signed in on an installation of their own.
struct TwoPeople {
    explicit TwoPeople(const std::string& stem)
        : service(TestService::shared(Variant::sasl2)),
          aliceAccount(freshAccount(Variant::sasl2, stem + "-a")),
          bobAccount(freshAccount(Variant::sasl2, stem + "-b")),
          alice(aliceAccount.user + "@" + service.domain),
          bob(bobAccount.user + "@" + service.domain),
          aliceSide(service),
          bobSide(service) {
        // A failed sign-in is recorded here without ending the test. The assertion on keyPublished
        // at the start of each test then stops it.
        aliceSide.signIn(aliceAccount);
        bobSide.signIn(bobAccount);
    }

    // Members are initialised in this declared order, whatever the initialiser list says. The two
    // addresses are built from the service and the accounts, and the installations take the
    // service, so these must stay above them.
    TestService service;
    test::Account aliceAccount;
    test::Account bobAccount;
    std::string alice;
    std::string bob;
    Installation aliceSide;
    Installation bobSide;
};

TEST(ClientBridge, TwoPeopleHoldAConversationThroughTheSendCommands) {
    TwoPeople people("talk");
    const std::string& alice = people.alice;
    const std::string& bob = people.bob;
    Installation& aliceSide = people.aliceSide;
    Installation& bobSide = people.bobSide;
    // Sends need the other's published key.
    ASSERT_TRUE(keyPublished(aliceSide));
    ASSERT_TRUE(keyPublished(bobSide));

    // The command answers with the id of the new message. Both sides know the message by this id,
    // so it serves for all later lookups.
    const std::string hello = aliceSide.value("client_send_message", {{"jid", bob}, {"text", "hello bob"}});
    // The predicate ignores the delta it is given and asks messageSeen for the sum of all of them,
    // since a message may be changed by several deltas. The assertion also guards the dereference
    // that follows.
    ASSERT_TRUE(bobSide.sawEvent(
        "conversations", [&](const Json&) { return messageSeen(bobSide, alice, hello).has_value(); }));
    EXPECT_EQ(messageSeen(bobSide, alice, hello)->at("body"), "hello bob");
    // The receipt raises the sender's copy.
    EXPECT_TRUE(aliceSide.sawEvent("conversations", [&](const Json&) {
        // The status may take other values first, so the wait goes on until the latest state of
        // the sender's copy says "delivered".
        auto message = messageSeen(aliceSide, bob, hello);
        return message && message->at("status") == "delivered";
    }));

    const std::string answer =
        bobSide.value("client_send_reply", {{"jid", alice}, {"text", "hi alice"}, {"replyTo", hello}});
    ASSERT_TRUE(aliceSide.sawEvent(
        "conversations", [&](const Json&) { return messageSeen(aliceSide, bob, answer).has_value(); }));
    EXPECT_EQ(messageSeen(aliceSide, bob, answer)->value("replyTo", ""), hello);

    aliceSide.value("client_send_edit", {{"jid", bob}, {"messageId", hello}, {"text", "hello, bob"}});
    EXPECT_TRUE(bobSide.sawEvent("conversations", [&](const Json&) {
        // An edit keeps the message under its first id: the lookup still uses hello, and editOf
        // names that same id beside the new text.
        auto message = messageSeen(bobSide, alice, hello);
        return message && message->at("body") == "hello, bob" && message->value("editOf", "") == hello;
    }));

    aliceSide.value("client_note_composing", {{"jid", bob}});
    EXPECT_TRUE(bobSide.sawEvent("conversations", [&](const Json& delta) {
        // Typing belongs to the conversation record and passes quickly, so here the single delta
        // is examined. One that ever said true is enough, even if a later one takes it back.
        for (const auto& record : delta.at("conversations")) {
            if (record.at("jid") == alice && record.at("typing") == true) return true;
        }
        return false;
    }));

    aliceSide.value("client_send_retract", {{"jid", bob}, {"messageId", hello}});
    EXPECT_TRUE(bobSide.sawEvent("conversations", [&](const Json&) {
        // Accepts both forms of a retraction: the message is gone from the page's view, or it
        // stays in place with an empty text.
        auto message = messageSeen(bobSide, alice, hello);
        return !message || message->at("body") == "";
    }));

    // A delivered message never goes again; the page hears why not.
    const CommandResult resend =
        bobSide.call("client_resend_message", {{"jid", alice}, {"messageId", answer}});
    EXPECT_FALSE(resend.ok);
    EXPECT_EQ(resend.error, "Only a failed or unsent message can be sent again.");

    aliceSide.value("client_delete_conversation", {{"jid", bob}});
    const auto conversationGone = [](const std::string& peer) {
        // The peer is copied into the returned function, because the parameter no longer exists
        // when sawEvent calls it.
        return [peer](const Json& delta) {
            for (const auto& gone : delta.at("removedConversations")) {
                if (gone == peer) return true;
            }
            return false;
        };
    };
    EXPECT_TRUE(aliceSide.sawEvent("conversations", conversationGone(bob)));
    // Only one side asked for the deletion, yet the conversation must disappear for the other
    // person too.
    EXPECT_TRUE(bobSide.sawEvent("conversations", conversationGone(alice)));
}

TEST(ClientBridge, PicturesAndRecordingsTravelThroughTheMediaCommandsAndComeBackByHandle) {
    TwoPeople people("media");
    const std::string& alice = people.alice;
    const std::string& bob = people.bob;
    Installation& aliceSide = people.aliceSide;
    Installation& bobSide = people.bobSide;
    ASSERT_TRUE(keyPublished(aliceSide));
    ASSERT_TRUE(keyPublished(bobSide));
    std::string picture(70000, '\0');
    // The bytes run through 0 to 250 and repeat every 251 positions, so zeros and bytes that are
    // not valid text are included. The piece size of 40000 used further down is no multiple of
    // 251, so a piece stored at the wrong offset would change the content.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 % 251);
    const std::string pictureData = base64::encode(picture);
    const std::string recordingData = base64::encode(std::string(3000, 'v'));

    const std::string sent = aliceSide.value("client_send_media", {{"jid", bob},
                                                                   {"kind", "image"},
                                                                   {"data", pictureData},
                                                                   {"mime", "image/png"},
                                                                   {"name", "cat.png"},
                                                                   {"caption", "a cat"}});
    const std::string voice = aliceSide.value(
        "client_send_voice",
        {{"jid", bob}, {"data", recordingData}, {"mime", "audio/mp4"}, {"durationSeconds", 1.5}});
    // Each id is paired with the data and type it was sent with, so both kinds of media go through
    // the same checks.
    for (const auto& [id, data, mime] :
         {std::tuple{sent, pictureData, "image/png"}, std::tuple{voice, recordingData, "audio/mp4"}}) {
        // Waits for the media mark and not just for the message, because the handle read next is
        // of use only once media is attached.
        ASSERT_TRUE(bobSide.sawEvent("conversations", [&](const Json&) {
            auto message = messageSeen(bobSide, alice, id);
            return message && message->at("hasMedia") == true;
        })) << id;
        const auto media = bobSide.readMedia(messageSeen(bobSide, alice, id)->at("mediaSource"));
        EXPECT_EQ(media.failure, "");
        EXPECT_EQ(base64::encode(media.bytes), data);
        EXPECT_EQ(media.mime, mime);
    }
    // The caption travels as the text of the media message.
    EXPECT_EQ(messageSeen(bobSide, alice, sent)->at("body"), "a cat");
    // The sender reads its own copy too, by its own handle.
    EXPECT_EQ(aliceSide.readMedia(messageSeen(aliceSide, bob, sent)->at("mediaSource")).bytes, picture);
    // A handle the core did not make names nothing.
    EXPECT_EQ(bobSide.readMedia("veltra-media:" + std::string(40, '6') + "." + std::string(32, '0')).failure,
              "No such media.");

    // A large file handed over in pieces, then sent.
    const std::string token = aliceSide.value("client_stage_media", {{"size", picture.size()}});
    // The 70000 bytes go as pieces of 40000 and 30000, the last one cut short by substr. Each
    // piece is encoded by itself, and as 40000 is no multiple of 3 the first ends in padding. The
    // receiving side therefore has to decode piece by piece and cannot join the texts first.
    for (std::size_t offset = 0; offset < picture.size(); offset += 40000) {
        aliceSide.value("client_stage_media_piece",
                        {{"token", token}, {"data", base64::encode(picture.substr(offset, 40000))}});
    }
    const std::string staged = aliceSide.value("client_send_staged_media", {{"jid", bob},
                                                                            {"kind", "file"},
                                                                            {"token", token},
                                                                            {"mime", "application/pdf"},
                                                                            {"name", "big.pdf"},
                                                                            {"caption", nullptr}});
    ASSERT_TRUE(bobSide.sawEvent(
        "conversations", [&](const Json&) { return messageSeen(bobSide, alice, staged).has_value(); }));
    // Compares the raw bytes, so a lost, repeated or swapped piece would show.
    EXPECT_EQ(bobSide.readMedia(messageSeen(bobSide, alice, staged)->at("mediaSource")).bytes, picture);
    // A token is used once.
    EXPECT_FALSE(aliceSide
                     .call("client_send_staged_media", {{"jid", bob},
                                                        {"kind", "file"},
                                                        {"token", token},
                                                        {"mime", "application/pdf"},
                                                        {"name", "big.pdf"},
                                                        {"caption", nullptr}})
                     .ok);

    // Saving writes the bytes under the peer's name made safe; a second save keeps the first file.
    for (const std::string expected : {"cat.png", "cat (2).png"}) {
        EXPECT_EQ(bobSide.value("client_save_media",
                                {{"jid", alice}, {"messageId", sent}, {"name", "../../cat.png"}}),
                  true);
        // Reading from inside the save folder shows that the "../../" in the name did not lead out
        // of it. Binary mode keeps the bytes as they were written.
        std::ifstream saved(bobSide.saveFolder() / expected, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), picture) << expected;
    }
    const CommandResult unknown =
        bobSide.call("client_save_media", {{"jid", alice}, {"messageId", "no-such-message"}, {"name", "x"}});
    // An unknown message id must give the page a reason and not a silent "false".
    EXPECT_FALSE(unknown.ok);
    EXPECT_FALSE(unknown.error.empty());
}

TEST(ClientBridge, ANewIdentityShowsItsRecoveryCodeUntilAcknowledgedAndSignOutForgetsThePassword) {
    const TestService service = TestService::shared(Variant::sasl2);
    const test::Account account = freshAccount(Variant::sasl2, "identity");
    Installation installation(service);
    installation.signIn(account);
    // The account has never signed in before, so this sign-in creates its key and with it a
    // recovery code to show.
    ASSERT_TRUE(installation.sawEvent("key-backup-required"));
    ASSERT_TRUE(installation.sawEvent("key-state", keyReady));
    // The pending mark is also part of the snapshot, so a page that was not listening when the
    // event came can still learn of it.
    EXPECT_TRUE(installation.value("client_snapshot").at("key").at("recoveryCodePending").get<bool>());

    const Json code = installation.value("client_take_recovery_code");
    ASSERT_TRUE(code.is_string());
    // A reloaded page asks again and sees the same code; the acknowledgement ends it.
    EXPECT_EQ(installation.value("client_take_recovery_code"), code);
    installation.value("client_ack_recovery_code");
    EXPECT_TRUE(installation.value("client_take_recovery_code").is_null());
    EXPECT_FALSE(installation.value("client_snapshot").at("key").at("recoveryCodePending").get<bool>());
    // Checks all events so far, after the code was taken and acknowledged: it may travel in the
    // answer to the command and nowhere else.
    for (const auto& [event, payload] : installation.events) {
        EXPECT_EQ(payload.dump().find(code.get<std::string>()), std::string::npos) << event;
    }

    const Json fingerprints = installation.value("client_fingerprints", {{"jid", nullptr}});
    EXPECT_EQ(fingerprints.at("own").get<std::string>().size(), 40u);

    // Without this, sawEvent could be satisfied by an event from before the sign-out.
    installation.events.clear();
    installation.value("client_sign_out");
    EXPECT_TRUE(installation.sawEvent(
        "key-state", [](const Json& value) { return value.value("state", "") == "disabled"; }));
    const auto stored = installation.credentials.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->username, account.user);
    // The sign-out empties the password but keeps the record, and so the user name for the form.
    // That is why the automatic sign-in below answers "needs-password" and not "no-credential".
    EXPECT_EQ(stored->password, "");
    EXPECT_EQ(installation.value("client_snapshot").at("status"), "disconnected");
    EXPECT_EQ(installation.value("client_auto_sign_in").value("outcome", ""), "needs-password");
}

TEST(ClientBridge, FactoryResetSaysWhatGoesWipesItAndTheSessionBringsItBack) {
    const TestService service = TestService::shared(Variant::sasl2);
    const test::Account account = freshAccount(Variant::sasl2, "reset");
    // The peer's account exists but never signs in; only its address is needed, as a contact.
    const test::Account peer = freshAccount(Variant::sasl2, "peer");
    const std::string peerJid = peer.user + "@" + service.domain;
    Installation installation(service);
    installation.signIn(account);
    ASSERT_TRUE(installation.sawEvent("key-state", keyReady));
    // While the new key is still being published, a reset is refused: it would lose the key.
    const auto settled = [&] {
        return !installation.value("client_snapshot").at("key").at("initialising").get<bool>();
    };
    // On a quick run the publication may already be over, and then there is no refusal to observe.
    if (!settled()) {
        EXPECT_FALSE(installation.call("client_reset").ok);
    }
    // Has to hold before the real reset further down, which would otherwise be refused. Each poll
    // sends a command, and that keeps the main-thread work running.
    ASSERT_TRUE(messaging::testing::eventually(settled));
    // Gives the reset something to wipe and, through the roster on the server, something that can
    // come back afterwards.
    installation.value("client_open_contact", {{"jid", peerJid}, {"name", "Peer"}});
    ASSERT_TRUE(
        installation.sawEvent("focus-conversation", [&](const Json& value) { return value == peerJid; }));

    const Json preview = installation.value("client_reset_preview");
    // The one conversation is the contact opened above. The preview only counts and changes
    // nothing, so the reset still finds everything in place.
    EXPECT_EQ(preview.at("conversations"), 1);
    EXPECT_EQ(preview.at("hasKey"), true);
    EXPECT_EQ(preview.at("keyBackedUp"), true);

    // The peer was already announced before the reset. With the old events still listed, the check
    // for the contact's return would pass without any new session.
    installation.events.clear();
    installation.value("client_reset");
    // The mark tells the page to drop what it holds. A delta without it counts as false here, so
    // ordinary updates do not match.
    EXPECT_TRUE(installation.sawEvent("conversations",
                                      [](const Json& delta) { return delta.value("reset", false); }));
    // A fresh session: the key comes back from the escrow, the contact from the roster.
    EXPECT_TRUE(installation.sawEvent("key-restored", {}, 60s));
    EXPECT_TRUE(installation.sawEvent("conversations", [&](const Json& delta) {
        for (const auto& conversation : delta.at("conversations")) {
            if (conversation.value("jid", "") == peerJid) return true;
        }
        return false;
    }));
    // No sign-in command was sent after the reset, so the session has to come back online without
    // the page's help.
    EXPECT_EQ(installation.value("client_snapshot").at("status"), "online");
}

}  // namespace
}  // namespace veltra::host
