// The use-cases the window and the CLI call on one installation's core.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/core/conversation_actions.hpp"
#include "client/core/core_services.hpp"
#include "client/core/factory_reset.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "tests/client/messaging/service/service_test_support.hpp"

namespace veltra::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using messaging::testing::configFor;
using messaging::testing::freshAccount;
using test::TestService;
using test::Variant;

constexpr const char* BOB = "bob@example.org";

// One running core with a data folder of its own and a queue of the events it sends, for the
// length of a test. The random part of the folder's name keeps one test's data away from
// another's.
class Installation {
public:
    explicit Installation(const TestService& service)
        : folder_(fs::temp_directory_path() / ("veltra-core-" + newUuidV4().substr(0, 8))) {
        CoreOptions options;
        options.service = configFor(service);
        options.dataFolder = folder_;
        options.timings.startupPause = 10ms;
        core = std::make_unique<CoreServices>(options);
        unsubscribe_ = core->subscribe(events);
    }
    // The order matters. The queue is declared after the core and so is destroyed before it:
    // unsubscribing first keeps the core from delivering to a queue that is gone. The folder goes
    // last, once the core has shut down and no longer works in it.
    ~Installation() {
        unsubscribe_();
        core->shutdown();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The next "conversations" delta whose `messages` or `conversations` carry the JID.
    std::optional<nlohmann::json> deltaNaming(const std::string& jid) {
        // `messages` is an object keyed by JID, `conversations` a list of objects with a `jid`.
        // Both are searched, because a conversation without messages may be named in the list
        // alone. Each is read with at(), which throws when the field is absent.
        auto found = events.waitFor(
            [&](const session::Event& event) {
                if (event.name != "conversations") return false;
                const auto& delta = event.payload.value();
                if (delta.at("messages").contains(jid)) return true;
                for (const auto& conversation : delta.at("conversations")) {
                    if (conversation.value("jid", "") == jid) return true;
                }
                return false;
            },
            10s);
        if (!found) return std::nullopt;
        return found->payload.value();
    }

    std::unique_ptr<CoreServices> core;
    session::EventQueue events;

private:
    fs::path folder_;
    std::function<void()> unsubscribe_;
};

TEST(ConversationActions, OpeningSomebodyNewMakesAnEmptyActiveConversationAndAsksThePageToSelectIt) {
    Installation installation(TestService::shared(Variant::sasl2));
    installation.core->invoke([](CoreParts& parts) { openConversation(parts, BOB); });

    EXPECT_TRUE(installation.events.waitFor("focus-conversation", nlohmann::json(BOB), 10s));
    // The delta has to come as well as the focus event: the page cannot select a conversation it
    // has not been told about.
    const auto delta = installation.deltaNaming(BOB);
    ASSERT_TRUE(delta) << "the new conversation never reached the page";
    installation.core->invoke([](CoreParts& parts) {
        const auto conversation = parts.messaging->model().conversation(BOB);
        ASSERT_TRUE(conversation);
        EXPECT_TRUE(conversation->messages.empty());
        EXPECT_EQ(parts.messaging->model().order().size(), 1u);
    });

    // Opening it again changes nothing but the selection.
    installation.core->invoke([](CoreParts& parts) { openConversation(parts, BOB); });
    EXPECT_TRUE(installation.events.waitFor("focus-conversation", nlohmann::json(BOB), 10s));
    installation.core->invoke(
        [](CoreParts& parts) { EXPECT_EQ(parts.messaging->model().order().size(), 1u); });
}

TEST(ConversationActions, ClearingNewMessagesTakesTheMarksAwayAndTellsThePage) {
    Installation installation(TestService::shared(Variant::sasl2));
    installation.core->invoke([](CoreParts& parts) {
        messaging::ChatMessage message;
        message.id = "m1";
        message.from = BOB;
        message.to = "me@example.org";
        message.body = "are you there?";
        message.timestamp = 1'700'000'000'000;
        // The message goes straight into the model, with no server involved. The call to changed()
        // follows the upsert, so that the delta awaited below already carries the message, marked
        // as new because its source is live.
        parts.messaging->model().upsert(message, messaging::MessageSource::live);
        parts.messaging->changed();
    });
    const auto arrived = installation.deltaNaming(BOB);
    ASSERT_TRUE(arrived);
    ASSERT_EQ(arrived->at("messages").at(BOB).size(), 1u);
    EXPECT_TRUE(arrived->at("messages").at(BOB).at(0).at("isNew").get<bool>());

    installation.core->invoke([](CoreParts& parts) { clearNewMessages(parts, BOB); });
    // Waits for a second delta naming the same JID. It must repeat the message with `isNew` false,
    // for the page learns of the cleared mark from there.
    const auto cleared = installation.deltaNaming(BOB);
    ASSERT_TRUE(cleared) << "clearing was not announced";
    EXPECT_FALSE(cleared->at("messages").at(BOB).at(0).at("isNew").get<bool>());
}

TEST(FactoryReset, ThePreviewSaysWhatGoesAndTheResetWipesItUntilTheServerBringsItBack) {
    const TestService service = TestService::shared(Variant::sasl2);
    const test::Account account = freshAccount(Variant::sasl2, "core-reset");
    Installation installation(service);

    // Offline and empty: nothing to remove, and whether a key is backed up is not known.
    const ResetPreview empty =
        installation.core->run([](CoreParts& parts) { return previewFactoryReset(parts); }).get();
    EXPECT_EQ(empty.conversations, 0u);
    EXPECT_EQ(empty.messages, 0);
    EXPECT_FALSE(empty.hasKey);
    // The value has three states: nullopt for not known, which is the answer offline, and true or
    // false once it is known.
    EXPECT_EQ(empty.keyBackedUp, std::nullopt);

    installation.core->signIn(account.user, account.password).get();
    ASSERT_TRUE(installation.events.waitFor(
        [](const session::Event& event) {
            return event.name == "key-state" && event.payload.value().value("state", "") == "ready";
        },
        60s));
    // The "ready" state is not taken as the end of the setup. The preview below expects the key to
    // be backed up already, so the test also polls until initialising() turns false.
    ASSERT_TRUE(messaging::testing::eventually(
        [&] {
            return !installation.core->invoke([](CoreParts& parts) { return parts.e2e->initialising(); });
        },
        60s));
    installation.core->invoke([](CoreParts& parts) { openConversation(parts, BOB); });

    const ResetPreview before =
        installation.core->run([](CoreParts& parts) { return previewFactoryReset(parts); }).get();
    EXPECT_EQ(before.conversations, 1u) << "the own conversation is not counted";
    EXPECT_TRUE(before.hasKey);
    EXPECT_EQ(before.keyBackedUp, std::optional<bool>(true));

    // Throws away the events queued since the start, so that the waits below are met by what the
    // reset sends and not by something left over from signing in.
    installation.events.drain();
    installation.core->run([](CoreParts& parts) { return factoryReset(parts); }).get();
    EXPECT_TRUE(installation.events.waitFor(
        [](const session::Event& event) {
            return event.name == "conversations" && event.payload.value().value("reset", false);
        },
        10s));
    // A fresh session: the key comes back from the escrow.
    EXPECT_TRUE(installation.events.waitFor("key-restored", 60s));
    // Taken after "key-restored", when the new session is at work again. A count of 0 then shows
    // that the server did not bring the opened conversation back, where a preview taken earlier
    // might just have been too soon.
    const ResetPreview after =
        installation.core->run([](CoreParts& parts) { return previewFactoryReset(parts); }).get();
    EXPECT_EQ(after.conversations, 0u) << "the opened conversation was local and is gone";
    EXPECT_EQ(after.messages, 0);
}

}  // namespace
}  // namespace veltra::core
