// Fetching peers' media against the local Prosody and a local HTTPS server that drips one byte
// per second: slow downloads hold up neither a contact's picture, nor an upload, nor a read from
// the cache, and one sender's downloads run one at a time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>

#include "tests/client/messaging/service/service_test_support.hpp"
#include "tests/support/drip_server.hpp"

namespace veltra::messaging {
namespace {

using namespace std::chrono_literals;
using test::DripServer;
using test::TestService;
using test::Variant;
using testing::Device;
using testing::eventually;
using testing::freshAccount;

const std::string PICTURE = "a small picture";

class MediaFetchTest : public ::testing::Test {
protected:
    MediaFetchTest()
        : service(TestService::shared(Variant::sasl2)),
          user(freshAccount(Variant::sasl2, "user")),
          folder(std::filesystem::temp_directory_path() / ("veltra-media-fetch-" + newUuidV4())),
          drips(DripServer::certificatesOf(service.caFile), PICTURE, 3600) {}
    ~MediaFetchTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::unique_ptr<Device> peer(const std::string& stem) {
        auto device = std::make_unique<Device>(service, freshAccount(Variant::sasl2, stem), "phone");
        device->connect();
        return device;
    }
    // A picture from `from` whose address is `path` on the drip server.
    void sendPicture(Device& from, const std::string& id, const std::string& path) {
        from.send("<message xmlns='jabber:client' type='chat' to='" + user.user + "@" + service.domain +
                  "' id='" + id + "'><body>[photo]</body><image xmlns='veltra:media' mime='image/png' src='" +
                  drips.url(path) + "'/></message>");
    }
    static std::shared_ptr<MessagingService> messagingOf(Device& at) {
        return at.withService([](MessagingService& messaging) { return messaging.shared_from_this(); });
    }
    static std::future<MediaBytes> fetch(Device& at, const std::string& peerJid, const std::string& id) {
        return at.runner().run([messaging = messagingOf(at), peerJid, id](session::ChatClient&) {
            return messaging->mediaBytes(peerJid, id);
        });
    }

    TestService service;
    test::Account user;
    std::filesystem::path folder;
    DripServer drips;
};

TEST_F(MediaFetchTest, SlowDownloadsHoldUpNoOtherMediaAndOneSenderDownloadsOneAtATime) {
    MessagingOptions options;
    options.mediaCacheFolder = folder / "media";
    Device desk(service, user, "desk", folder / "store", options);
    desk.connect();
    auto mallory = peer("mallory");
    auto eve = peer("eve");
    auto carol = peer("carol");

    sendPicture(*mallory, "slow-1", "/drip/mallory/1.png");
    sendPicture(*mallory, "slow-2", "/drip/mallory/2.png");
    sendPicture(*eve, "slow-3", "/drip/eve/3.png");
    sendPicture(*carol, "quick", "/carol/quick.png");
    ASSERT_TRUE(eventually([&] {
        return desk.message(mallory->bareJid(), "slow-2") && desk.message(eve->bareJid(), "slow-3") &&
               desk.message(carol->bareJid(), "quick");
    }));

    // Two drips from two senders run; the sender's second waits for its first.
    auto slow1 = fetch(desk, mallory->bareJid(), "slow-1");
    auto slow2 = fetch(desk, mallory->bareJid(), "slow-2");
    auto slow3 = fetch(desk, eve->bareJid(), "slow-3");
    ASSERT_TRUE(eventually([&] { return drips.dripsOpen("/drip/") == 2; }, 30s)) << drips.dripsOpen("/drip/");

    const auto asked = std::chrono::steady_clock::now();
    const MediaBytes quick = fetch(desk, carol->bareJid(), "quick").get();
    const auto took = std::chrono::steady_clock::now() - asked;
    std::cout << "a contact's picture while two downloads drip: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    ASSERT_TRUE(quick.bytes);
    EXPECT_EQ(std::string(quick.bytes->begin(), quick.bytes->end()), PICTURE);

    // An upload and a read from the cache go through as well.
    auto bytes = std::make_shared<const MediaBuffer>(MediaBuffer(1000, 'u'));
    const std::string uploaded = desk.runner()
                                     .run([messaging = messagingOf(desk), bytes](session::ChatClient&) {
                                         return messaging->uploadMedia(bytes, "image/png", "upload.png");
                                     })
                                     .get();
    EXPECT_TRUE(uploaded.starts_with(service.uploadHttpUrl)) << uploaded;
    const MediaBytes cached = fetch(desk, carol->bareJid(), "quick").get();
    ASSERT_TRUE(cached.bytes);
    EXPECT_EQ(*cached.bytes, *quick.bytes);
    EXPECT_EQ(drips.requests()["/carol/quick.png"], 1) << "read again instead of from the cache";

    // All of that while both drips were still running, and the waiting one never started.
    EXPECT_EQ(drips.dripsOpen("/drip/"), 2);
    EXPECT_EQ(slow1.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(slow2.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(slow3.wait_for(0s), std::future_status::timeout);
    // Either of the sender's two may have gone first; the other was never asked for.
    const auto mallorysAsked = [&] {
        const auto requests = drips.requests();
        return requests.count("/drip/mallory/1.png") + requests.count("/drip/mallory/2.png");
    };
    EXPECT_EQ(mallorysAsked(), 1u);
    EXPECT_EQ(drips.mostDripsAtOnce("/drip/mallory/"), 1);

    // Stopped, the running downloads give up and the waiting one never starts; each fetch ends
    // before the core thread goes (what finishes later would meet a closed core).
    desk.withService([](MessagingService& messaging) { messaging.stop(); });
    for (auto* slow : {&slow1, &slow2, &slow3}) {
        ASSERT_EQ(slow->wait_for(30s), std::future_status::ready);
        EXPECT_THROW(slow->get(), Error);
    }
    EXPECT_EQ(mallorysAsked(), 1u);
}

}  // namespace
}  // namespace veltra::messaging
