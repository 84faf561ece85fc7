// Media handles: the page can load a message's media only by a handle this run made for it.

#include <gtest/gtest.h>

#include "client/messaging/model/conversation_json.hpp"
#include "client/messaging/model/media_handles.hpp"
#include "tests/client/messaging/model/model_test_support.hpp"

namespace veltra::messaging {
namespace {

using namespace testing;

// Thirty-two bytes, each 7. The test's second instance differs only in its fill value of 8, so a
// handle refused there shows that the key alone separates two runs.
const std::vector<unsigned char> KEY(32, 7);

// Keeps what stands before the first dot of `uri` and appends `donor` from its own first dot on,
// so the dot travels with the MAC. Both must contain a dot: without one in `donor`, substr gets
// npos and throws std::out_of_range.
std::string withMacOf(const std::string& uri, const std::string& donor) {
    return uri.substr(0, uri.find('.')) + donor.substr(donor.find('.'));
}

TEST(MediaHandles, ResolveOnlyWhatWasHandedOut) {
    const MediaHandles handles(KEY);
    const MediaHandleTarget picture{"bob@example.org", "m1"};
    const MediaHandleTarget other{"bob@example.org", "m2"};
    const std::string uri = handles.uriFor(picture);
    EXPECT_TRUE(uri.starts_with("veltra-media:")) << uri;
    // Equality covers both fields of the target, the conversation and the message id, so a handle
    // that loses either one fails here.
    EXPECT_EQ(handles.resolve(uri), picture);
    EXPECT_EQ(handles.resolve(handles.uriFor(other)), other);
    // Ids and JIDs of any bytes survive the trip, and name no path.
    const MediaHandleTarget odd{"carol@example.org", "../../etc/passwd\n?#%"};
    EXPECT_EQ(handles.resolve(handles.uriFor(odd)), odd);
    // The id itself holds slashes, so this passes only if uriFor encodes the id instead of copying
    // it into the handle.
    EXPECT_EQ(handles.uriFor(odd).find('/'), std::string::npos);

    const MediaHandles anotherRun(std::vector<unsigned char>(32, 8));
    struct Refused {
        const char* what;
        std::string uri;
    };
    // Most entries alter one part of the valid `uri`, so each points at one check in resolve. The
    // last comes unaltered from `handles` itself, so its MAC matches the key, yet its empty
    // message id must still be refused.
    const std::vector<Refused> refused = {
        {"another message's reference under this one's MAC", withMacOf(handles.uriFor(other), uri)},
        {"a handle of another run", anotherRun.uriFor(picture)},
        {"a guessed MAC", uri.substr(0, uri.find('.') + 1) + std::string(32, '0')},
        {"a short MAC", uri.substr(0, uri.size() - 2)},
        {"upper-case hex", "veltra-media:" + std::string("626F62") + uri.substr(uri.find('.'))},
        {"no MAC", uri.substr(0, uri.find('.'))},
        {"another scheme", "file:" + uri.substr(std::string("veltra-media:").size())},
        {"a path", "veltra-media:/home/user/.config/veltra/veltra.db"},
        {"a relative path", "veltra-media:../../etc/passwd"},
        {"a hierarchical form", "veltra-media://" + uri.substr(std::string("veltra-media:").size())},
        {"a query after the handle", uri + "?x=1"},
        {"empty", "veltra-media:"},
        {"a reference without a message id", handles.uriFor({"bob@example.org", ""})},
    };
    // The label is printed on failure, since the altered URIs are hard to tell apart by eye.
    for (const Refused& c : refused) EXPECT_EQ(handles.resolve(c.uri), std::nullopt) << c.what;
}

TEST(MediaHandles, ThePageGetsAHandleForEachMediaMessageOfItsConversation) {
    ChatMessage picture = fromBob("b1", "[photo]", 1000);
    picture.mediaKind = "image";
    picture.mediaInline = true;
    const auto json = messageJson(picture, BOB);
    ASSERT_TRUE(json.contains("mediaSource"));
    // Resolving through runMediaHandles() ties the two together: messageJson must have made the
    // handle with a key that instance accepts.
    EXPECT_EQ(runMediaHandles().resolve(json["mediaSource"].get<std::string>()),
              (MediaHandleTarget{BOB, "b1"}));
    // The field has to be absent for a text message; an empty string or null under the same name
    // would fail.
    EXPECT_FALSE(messageJson(fromBob("b2", "text", 2000), BOB).contains("mediaSource"));
}

}  // namespace
}  // namespace veltra::messaging
