// A stranger floods the user with inline media against the local Prosody: thirty pictures of
// nearly the 4 MiB this client sends inline, and one larger. The held records never carry the
// bytes, the larger one is not kept, and a new installation's archive sync still completes,
// though a page of such messages is more than the server will send at once.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/base64.hpp"
#include "tests/client/messaging/service/service_test_support.hpp"

namespace veltra::messaging {
namespace {

using namespace std::chrono_literals;
using test::TestService;
using test::Variant;
using testing::Device;
using testing::eventually;
using testing::freshAccount;

constexpr int FLOOD = 30;
constexpr std::size_t PICTURE_BYTES = 3900 * 1024;

std::uint64_t folderBytes(const std::filesystem::path& folder) {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

// The most this process has held in memory so far, in MiB.
long peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

class InlineFloodTest : public ::testing::Test {
protected:
    InlineFloodTest()
        : service(TestService::shared(Variant::sasl2)),
          user(freshAccount(Variant::sasl2, "user")),
          stranger(freshAccount(Variant::sasl2, "stranger")),
          root(std::filesystem::temp_directory_path() / ("veltra-inline-flood-" + newUuidV4())) {}
    ~InlineFloodTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::string strangerJid() const { return stranger.user + "@" + service.domain; }

    // Every message of the stranger's conversation held now: {held, with media, carrying bytes}.
    struct Held {
        int messages = 0;
        int withMedia = 0;
        int carryingBytes = 0;
        int notices = 0;
    };
    Held held(Device& device) {
        return device.withService([&](MessagingService& messaging) {
            Held counts;
            const auto conversation = messaging.model().conversation(strangerJid());
            if (!conversation) return counts;
            for (const auto& message : conversation->messages) {
                ++counts.messages;
                counts.withMedia += message->hasMedia() ? 1 : 0;
                counts.carryingBytes += message->mediaData ? 1 : 0;
                counts.notices += message->notice ? 1 : 0;
            }
            return counts;
        });
    }

    // The rows of the stranger's conversation in the store (the notice's included).
    std::size_t storedRows(Device& device) {
        device.store().flush(boost::asio::use_future).get();
        const auto rows = device.store().recentMessages(1000, boost::asio::use_future).get();
        return static_cast<std::size_t>(
            std::count_if(rows.begin(), rows.end(),
                          [&](const store::MessageRow& row) { return row.chat_id == strangerJid(); }));
    }

    TestService service;
    test::Account user;
    test::Account stranger;
    std::filesystem::path root;
};

TEST_F(InlineFloodTest, ThirtyLargeInlinePicturesFromAStrangerStayOutOfMemoryAndTheArchiveSyncCompletes) {
    const long peakBefore = peakMiB();
    {
        Device desk(service, user, "desk", root / "desk");
        desk.connect();
        Device sender(service, stranger, "phone");
        sender.connect();
        const std::string picture = base64::encode(std::vector<unsigned char>(PICTURE_BYTES, 'p'));
        const std::string tooLarge =
            base64::encode(std::vector<unsigned char>(MAX_INLINE_FILE_BYTES + 1, 'p'));
        const auto send = [&](const std::string& id, const std::string& content) {
            sender.send("<message xmlns='jabber:client' type='chat' to='" + user.user + "@" + service.domain +
                        "' id='" + id +
                        "'><body>[photo]</body><image xmlns='veltra:media' mime='image/png'>" + content +
                        "</image><request xmlns='urn:xmpp:receipts'/></message>");
        };
        // One after the other, as a sender's connection carries them.
        for (int n = 0; n < FLOOD; ++n) {
            const std::string id = "flood-" + std::to_string(n);
            send(id, picture);
            ASSERT_TRUE(eventually([&] { return desk.message(strangerJid(), id) != nullptr; }, 60s)) << id;
        }
        send("too-large", tooLarge);
        ASSERT_TRUE(eventually([&] { return desk.message(strangerJid(), "too-large") != nullptr; }, 60s));
        desk.drain();

        const Held counts = held(desk);
        EXPECT_EQ(counts.messages, FLOOD + 2);  // with the notice
        EXPECT_EQ(counts.withMedia, FLOOD);
        EXPECT_EQ(counts.carryingBytes, 0);
        EXPECT_EQ(counts.notices, 1);
        desk.store().flush(boost::asio::use_future).get();
        std::cout << "after the flood: peak " << peakMiB() << " MiB (before " << peakBefore
                  << " MiB), data folder " << folderBytes(root / "desk") / (1024 * 1024) << " MiB\n";
    }

    // A new installation of the user: its sync pages through messages the server cannot send
    // fifty at a time.
    Device laptop(service, user, "laptop", root / "laptop");
    laptop.connect();
    // The sign-in's sync loses its stream on the first page, and the next session's sync
    // brings in everything.
    ASSERT_TRUE(eventually([&] { return storedRows(laptop) == std::size_t{FLOOD + 2}; }, 180s)) << storedRows(laptop);
    laptop.syncHistory();  // and the archive is whole: a sync now runs to its end
    const Held counts = held(laptop);
    EXPECT_EQ(counts.messages, FLOOD + 2);
    EXPECT_EQ(counts.withMedia, FLOOD);
    EXPECT_EQ(counts.notices, 1);
    EXPECT_EQ(counts.carryingBytes, 0);
    std::cout << "after a new installation's sync: peak " << peakMiB() << " MiB, data folder "
              << folderBytes(root / "laptop") / (1024 * 1024) << " MiB\n";
}

}  // namespace
}  // namespace veltra::messaging
