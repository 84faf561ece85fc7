// Media between real installations on the local Prosody and its own HTTP file share over TLS:
// pictures, files and voice notes uploaded, announced inside the encrypted envelope and fetched
// by the peer; the inline fallback when there is no upload; files too large for both; a peer's
// media address this client must never fetch.

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <iostream>
#include <random>

#include "client/messaging/model/conversation_json.hpp"
#include "client/messaging/outbound/outbound_payload.hpp"
#include "client/messaging/wire/media_rules.hpp"
#include "common/base64.hpp"
#include "tests/support/secure_device.hpp"

namespace veltra::messaging {
namespace {

using e2e::testing::eventually;
using e2e::testing::freshAccount;
using e2e::testing::freshFolder;
using e2e::testing::SecureDevice;
using test::TestService;
using test::Variant;
using namespace std::chrono_literals;

// The tests run alice's "desk" and bob's "laptop" as two signed-in devices with fresh accounts.
// One side sends generated bytes and gets back a message id; the other is polled until a message
// with that id appears, and its media is then fetched by peer and id and compared with the
// original. The static helpers wrap this path, passing each call through the device's run().
// Refusals surface as an Error thrown out of run(), after which conversation and store are checked
// for leftovers.
constexpr std::uint64_t MIB = 1024 * 1024;

// A fixed seed gives the same bytes on every run, and a different seed per file makes a mix-up
// between two files show as a difference. Each byte is the low eight bits of one generator step.
MediaBuffer randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    MediaBuffer bytes(size);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(generator());
    return bytes;
}

class MediaExchangeTest : public ::testing::Test {
protected:
    // Fresh accounts per test mean empty conversations at the start, which the exact message and
    // row counts below rely on.
    MediaExchangeTest()
        : service(TestService::shared(Variant::sasl2)),
          alice(freshAccount(Variant::sasl2, "alice")),
          bob(freshAccount(Variant::sasl2, "bob")) {}
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the whole test run. The devices are locals of the test body, so they are gone
    // before their folders are removed.
    ~MediaExchangeTest() override {
        for (const auto& folder : folders) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // A signed-in installation with its key ready; `uploadUrl` replaces the service's.
    std::unique_ptr<SecureDevice> ready(const test::Account& account, const std::string& resource,
                                        std::optional<std::string> uploadUrl = std::nullopt) {
        // Works on a copy, so a replaced upload address affects this device only and the other one
        // keeps the real service.
        TestService reached = service;
        if (uploadUrl) reached.uploadUrl = *uploadUrl;
        // Recorded before the device is built, so the folder is removed even if connecting or
        // waiting for the key throws.
        folders.push_back(freshFolder());
        auto device = std::make_unique<SecureDevice>(reached, account, resource, folders.back());
        device->connect();
        device->waitReady();
        return device;
    }

    static std::string sendMedia(SecureDevice& from, const std::string& peer, MediaKind kind,
                                 MediaFile file) {
        auto messaging = from.messaging();
        // The lambda is mutable so that the file can be moved on out of its capture; otherwise the
        // move would quietly become a copy of all the bytes.
        return from.run([messaging, peer, kind, file = std::move(file)](session::ChatClient&) mutable {
            return messaging->sendMedia(peer, kind, std::move(file));
        });
    }
    static std::string sendVoice(SecureDevice& from, const std::string& peer, MediaBuffer recording,
                                 const std::string& mime, double seconds) {
        auto messaging = from.messaging();
        return from.run(
            [messaging, peer, recording = std::move(recording), mime, seconds](session::ChatClient&) mutable {
                return messaging->sendVoiceMessage(peer, std::move(recording), mime, seconds);
            });
    }
    static MediaBytes mediaOf(SecureDevice& at, const std::string& peer, const std::string& id) {
        auto messaging = at.messaging();
        return at.run(
            [messaging, peer, id](session::ChatClient&) { return messaging->mediaBytes(peer, id); });
    }
    // The result of the wait is dropped on purpose: after 60 seconds without the message this
    // returns null, and callers must check for that before using it.
    static MessagePtr arrived(SecureDevice& at, const std::string& peer, const std::string& id) {
        eventually([&] { return at.message(peer, id) != nullptr; }, 60s);
        return at.message(peer, id);
    }
    // Flushes first so that queued writes are counted. It looks only at the rows
    // recentMessages(100) returns, plenty for the few messages a test sends.
    static std::size_t storedRows(SecureDevice& at, const std::string& chat) {
        at.store().flush(boost::asio::use_future).get();
        auto rows = at.store().recentMessages(100, boost::asio::use_future).get();
        return static_cast<std::size_t>(
            std::count_if(rows.begin(), rows.end(), [&](const auto& row) { return row.chat_id == chat; }));
    }

    TestService service;
    test::Account alice;
    test::Account bob;
    std::vector<std::filesystem::path> folders;
};

TEST_F(MediaExchangeTest, PicturesFilesAndVoiceNotesArriveThroughTheUploadService) {
    auto desk = ready(alice, "desk");
    auto laptop = ready(bob, "laptop");
    const std::string aliceJid = desk->bareJid();
    const std::string bobJid = laptop->bareJid();

    struct Case {
        std::string description;
        MediaKind kind;
        MediaFile file;
        std::string body;
        std::string mime;
        bool active = false;
    };
    std::vector<Case> cases;
    // The spaces around the caption are trimmed: "  look  " is sent as "look".
    cases.push_back({"picture with a caption", MediaKind::image,
                     MediaFile{randomBytes(300 * 1024, 1), "image/png", "cat.png", "  look  "}, "look",
                     "image/png"});
    // A caption of nothing but white space counts as none, so the body becomes "[photo]"; the
    // upper-case type must come out in lower case.
    cases.push_back({"picture without a caption", MediaKind::image,
                     MediaFile{randomBytes(2000, 2), "IMAGE/JPEG", std::nullopt, " \n"}, "[photo]",
                     "image/jpeg"});
    // At 5 MiB this is over the 4 MiB that fit inside a message, so it can arrive only through the
    // upload. With no caption the body is "[file] " plus the name, which also has to survive with
    // its non-ASCII letters.
    cases.push_back({"file with a name", MediaKind::file,
                     MediaFile{randomBytes(5 * MIB, 3), "application/pdf", "Отчёт за май.pdf", ""},
                     "[file] Отчёт за май.pdf", "application/pdf"});
    cases.push_back({"page the receiver must not render", MediaKind::file,
                     MediaFile{randomBytes(100, 4), "text/html", "page.html", "see"}, "see", "text/html",
                     true});

    for (Case& c : cases) {
        SCOPED_TRACE(c.description);
        // Bytes and name are copied here because c.file is moved away by the send below.
        const MediaBuffer bytes = c.file.bytes;
        const std::string name = c.file.name.value_or("");
        const std::string id = sendMedia(*desk, bobJid, c.kind, std::move(c.file));

        const MessagePtr sent = desk->message(bobJid, id);
        ASSERT_TRUE(sent);
        ASSERT_TRUE(sent->mediaUrl) << "not uploaded";
        EXPECT_TRUE(sent->mediaUrl->starts_with(service.uploadHttpUrl)) << *sent->mediaUrl;
        EXPECT_FALSE(sent->mediaData);
        EXPECT_EQ(sent->body, c.body);
        // Only the picture without a caption takes this branch, as it alone has no file name.
        if (name.empty()) {
            // Without a name of its own it is uploaded under a generated one.
            ASSERT_TRUE(sent->mediaName);
            EXPECT_TRUE(sent->mediaName->starts_with("file-")) << *sent->mediaName;
            EXPECT_TRUE(sent->mediaUrl->ends_with(*sent->mediaName)) << *sent->mediaUrl;
        }

        const MessagePtr received = arrived(*laptop, aliceJid, id);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->encryption, Encryption::openpgp);
        EXPECT_EQ(received->body, c.body);
        EXPECT_EQ(received->mediaKind, std::string(mediaKindName(c.kind)));
        EXPECT_EQ(received->mediaUrl, sent->mediaUrl);
        // Names are compared for files only; the pictures' names are left unchecked on the
        // receiving side.
        if (c.kind == MediaKind::file) {
            EXPECT_EQ(received->mediaName, name);
        }
        // Only the reference travels: the page's records never hold the bytes.
        EXPECT_FALSE(messageJson(*received).contains("mediaData"));
        EXPECT_EQ(messageJson(*received).value("mediaActive", false), c.active);

        const MediaBytes fetched = mediaOf(*laptop, aliceJid, id);
        ASSERT_TRUE(fetched.bytes);
        EXPECT_TRUE(*fetched.bytes == bytes) << "the peer's bytes differ";
        EXPECT_EQ(fetched.mime, c.mime);
        EXPECT_EQ(fetched.active, c.active);
        // The sender asks with bob as the peer: a conversation is addressed by the other side's
        // JID on both devices.
        EXPECT_TRUE(*mediaOf(*desk, bobJid, id).bytes == bytes) << "the sender's own copy differs";
    }

    const MediaBuffer recording = randomBytes(40 * 1024, 5);
    const std::string voiceId = sendVoice(*desk, bobJid, recording, "audio/mp4", 3.4);
    const MessagePtr voice = arrived(*laptop, aliceJid, voiceId);
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->body, "[voice message]");
    EXPECT_EQ(voice->mediaKind, "voice");
    // 3.4 seconds were sent and 3.0 arrive: the duration is carried in whole seconds.
    EXPECT_EQ(voice->mediaDuration, 3.0);
    ASSERT_TRUE(voice->mediaUrl);
    // The recording has no name of its own, so the extension follows from the type: audio/mp4
    // gives .m4a.
    EXPECT_TRUE(voice->mediaUrl->ends_with(".m4a")) << *voice->mediaUrl;
    EXPECT_TRUE(*mediaOf(*laptop, aliceJid, voiceId).bytes == recording);
    // The receipt comes back some time after bob's copy arrives, so the status is looked up afresh
    // until it changes.
    EXPECT_TRUE(
        eventually([&] { return desk->message(bobJid, voiceId)->status == DeliveryStatus::delivered; }));
}

TEST_F(MediaExchangeTest, WithoutAnUploadSmallFilesTravelInsideTheMessage) {
    // The service answers slot and info requests for an address it does not serve with an error.
    auto desk = ready(alice, "desk", "https://nowhere.localhost/");
    // Bob keeps the working upload address, so only the sender is without one.
    auto laptop = ready(bob, "laptop");
    const std::string aliceJid = desk->bareJid();
    const std::string bobJid = laptop->bareJid();

    const MediaBuffer picture = randomBytes(100 * 1024, 6);
    const std::string pictureId =
        sendMedia(*desk, bobJid, MediaKind::image, {picture, "image/png", "p.png", ""});
    const MessagePtr sent = desk->message(bobJid, pictureId);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->mediaUrl);
    // The bytes went to the store; the held records only know they are there.
    EXPECT_TRUE(sent->mediaInline);
    EXPECT_FALSE(sent->mediaData);
    const MessagePtr pictureArrival = arrived(*laptop, aliceJid, pictureId);
    ASSERT_TRUE(pictureArrival);
    EXPECT_TRUE(pictureArrival->mediaInline);
    EXPECT_FALSE(pictureArrival->mediaData);
    // Fetched through the same call as uploaded media, so a reader need not know which way the
    // bytes came.
    EXPECT_TRUE(*mediaOf(*laptop, aliceJid, pictureId).bytes == picture);

    // The largest inline file passes the server's stanza limit and the peer's frame limit.
    const MediaBuffer largest = randomBytes(MAX_INLINE_FILE_BYTES, 7);
    const std::string largestId =
        sendMedia(*desk, bobJid, MediaKind::file, {largest, "application/octet-stream", "big.bin", ""});
    const MessagePtr bigArrival = arrived(*laptop, aliceJid, largestId);
    ASSERT_TRUE(bigArrival) << "the largest inline file did not arrive";
    EXPECT_TRUE(*mediaOf(*laptop, aliceJid, largestId).bytes == largest);
    {
        // What it took on the wire, against the fixture's 10 MiB stanza limit.
        auto record = std::make_shared<ChatMessage>(*desk->message(bobJid, largestId));
        // The held record has no bytes, so they are put back to build a payload like the one that
        // was sent. Base64 turns every 3 bytes into 4 characters, so 4 MiB become about 5.6
        // million characters before the envelope adds its share; the limit is 10,485,760 bytes.
        record->mediaData = base64::encode(largest);
        auto e2e = desk->e2ePointer();
        const xmpp::Element envelope = desk->run([e2e, bobJid, record](session::ChatClient&) {
            return e2e->buildEnvelope(bobJid, buildMessagePayload(*record), record->id, record->id);
        });
        const std::size_t wireBytes = xmpp::serialize(envelope).size();
        EXPECT_LT(wireBytes, 10 * MIB);
        RecordProperty("inlineStanzaBytes", std::to_string(wireBytes));
        std::cout << "a " << MAX_INLINE_FILE_BYTES << "-byte inline file takes " << wireBytes
                  << " bytes on the wire\n";
    }
    // Taken after both successful sends, so the comparison below isolates what the refused file
    // might have left.
    const std::size_t rowsBefore = storedRows(*desk, bobJid);

    // One byte more fits neither way: refused, nothing stored.
    try {
        sendMedia(*desk, bobJid, MediaKind::file,
                  {randomBytes(MAX_INLINE_FILE_BYTES + 1, 8), "application/octet-stream", "bigger.bin", ""});
        // Reached only if the send returned normally; without it a missing refusal would pass
        // unnoticed.
        ADD_FAILURE() << "a file too large for inline was sent without an upload";
    } catch (const Error& error) {
        EXPECT_NE(error.text().find("at most 4 MiB can travel inside a message"), std::string::npos)
            << error.text();
    }
    // The two are the picture and the largest inline file.
    EXPECT_EQ(desk->conversation(bobJid)->messages.size(), 2u);
    EXPECT_EQ(storedRows(*desk, bobJid), rowsBefore);

    // A voice note falls back the same way.
    const MediaBuffer recording = randomBytes(8 * 1024, 9);
    const std::string voiceId = sendVoice(*desk, bobJid, recording, "audio/webm;codecs=opus", 1);
    ASSERT_TRUE(arrived(*laptop, aliceJid, voiceId));
    EXPECT_TRUE(*mediaOf(*laptop, aliceJid, voiceId).bytes == recording);
    // The codecs parameter belongs to the type and must arrive unchanged.
    EXPECT_EQ(mediaOf(*laptop, aliceJid, voiceId).mime, "audio/webm;codecs=opus");
}

TEST_F(MediaExchangeTest, AFileOverTheUploadMaximumIsRefusedAndNothingIsStored) {
    auto desk = ready(alice, "desk");
    auto laptop = ready(bob, "laptop");
    const std::string bobJid = laptop->bareJid();
    auto messaging = desk->messaging();
    const MediaLimits limits =
        desk->run([messaging](session::ChatClient&) { return messaging->mediaLimits(); });
    ASSERT_TRUE(limits.uploadAvailable) << limits.uploadProblem;
    // The size sent below is built from this figure, so a differently configured service stops the
    // test here instead of giving a misleading failure later.
    ASSERT_EQ(limits.uploadMaxBytes, 16 * MIB) << "the fixture's advertised maximum";

    try {
        sendMedia(*desk, bobJid, MediaKind::file,
                  {randomBytes(16 * MIB + 1, 10), "application/zip", "archive.zip", "too big"});
        ADD_FAILURE() << "an oversized file was sent";
    } catch (const Error& error) {
        // The file is 16,777,217 bytes, one over the limit; rounded to one decimal it reads 16.0
        // MiB, the same figure as the maximum.
        EXPECT_EQ(error.text(), "The file is too large to send (16.0 MiB): at most 16 MiB can be sent.");
    }
    // Holds both when no conversation was created and when one exists without messages.
    EXPECT_FALSE(desk->conversation(bobJid) && !desk->conversation(bobJid)->messages.empty());
    EXPECT_EQ(storedRows(*desk, bobJid), 0u);
    // The refusal must come before any status is announced, so the device's event history is
    // searched from its beginning.
    for (const auto& event : desk->events.history()) EXPECT_NE(event.name, "message-status");
}

TEST_F(MediaExchangeTest, APeersAddressThatIsNotPlainHttpsIsNeverKept) {
    auto desk = ready(alice, "desk");
    auto laptop = ready(bob, "laptop");
    const std::string aliceJid = desk->bareJid();
    const std::string bobJid = laptop->bareJid();
    const std::vector<std::string> addresses{
        "http://example.org/cat.png",
        "file:///etc/passwd",
        "https://user:secret@" + service.uploadHttpUrl.substr(8) + "cat.png",
        "ftp://example.org/cat.png",
    };
    // The payload is built by hand because sendMedia would put in an address from the upload
    // service; this way alice's device can announce any address inside a properly encrypted
    // envelope.
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        xmpp::Element body("body", "jabber:client");
        body.setText("[photo]");
        xmpp::Element image("image", "veltra:media");
        image.setAttribute("mime", "image/png");
        image.setAttribute("src", address);
        const std::string id = newUuidV4();
        auto e2e = desk->e2ePointer();
        // The inner run() builds the envelope and waits for it; the finished element is then sent
        // as it is.
        desk->send(desk->run([e2e, bobJid, body, image, id](session::ChatClient&) {
            return e2e->buildEnvelope(bobJid, {body, image}, id, id);
        }));
        const MessagePtr received = arrived(*laptop, aliceJid, id);
        ASSERT_TRUE(received);
        // Only the media reference is dropped: the message still arrives and shows its text.
        EXPECT_EQ(received->body, "[photo]");
        EXPECT_FALSE(received->mediaUrl);
        EXPECT_FALSE(received->hasMedia());
        try {
            mediaOf(*laptop, aliceJid, id);
            ADD_FAILURE() << "media offered for a refused address";
        } catch (const Error& error) {
            // With no address and no inline bytes kept, the message counts as plain text, so
            // asking for its media throws instead of trying a fetch.
            EXPECT_EQ(error.text(), "This message carries no media.");
        }
    }
}

}  // namespace
}  // namespace veltra::messaging
