// The disk cache of fetched media against a real folder, and the size rule of sending.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/messaging/media/media_cache.hpp"
#include "client/messaging/media/media_messages.hpp"
#include "common/random.hpp"

namespace veltra::messaging {
namespace {

namespace fs = std::filesystem;

// Exercises the media cache by writing byte blocks under URLs and reading them back from a
// throwaway folder, then checks the rule that decides how a file is sent. The fixture gives each
// cache test its own folder path, and bytesOf makes contents of a known size and fill, so both the
// byte totals and the identity of what comes back can be checked. Reads matter as much as writes
// here, because a read changes which file is dropped next. The last test needs no folder: it runs
// a table of sizes and limits through two functions.
std::vector<unsigned char> bytesOf(std::size_t size, unsigned char fill) {
    return std::vector<unsigned char>(size, fill);
}

class MediaCacheTest : public ::testing::Test {
protected:
    // The cache is a local of the test body, so it is gone before the folder is removed. The
    // error_code overload keeps a failed removal from throwing out of a destructor.
    ~MediaCacheTest() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // GoogleTest builds a new fixture for each test, so the fresh UUID keeps tests and parallel
    // runs apart. Only the path is made here; the folder itself does not exist yet.
    fs::path folder = fs::temp_directory_path() / ("veltra-media-cache-" + newUuidV4());
};

TEST_F(MediaCacheTest, KeepsBytesByUrlAndSurvivesANewInstance) {
    {
        MediaCache cache(folder, 1000);
        EXPECT_EQ(cache.read("https://a/1"), std::nullopt);
        cache.write("https://a/1", bytesOf(10, 1));
        EXPECT_EQ(cache.read("https://a/1"), bytesOf(10, 1));
        EXPECT_EQ(cache.read("https://a/2"), std::nullopt);
    }
    // The first instance is destroyed by now, so the bytes and the total can only come from the
    // folder.
    MediaCache again(folder, 1000);
    EXPECT_EQ(again.read("https://a/1"), bytesOf(10, 1));
    EXPECT_EQ(again.totalBytes(), 10u);
}

TEST_F(MediaCacheTest, StaysWithinItsBoundDroppingTheLeastRecentlyUsed) {
    MediaCache cache(folder, 300);
    cache.write("https://a/1", bytesOf(100, 1));
    cache.write("https://a/2", bytesOf(100, 2));
    cache.write("https://a/3", bytesOf(100, 3));
    ASSERT_TRUE(cache.read("https://a/1"));  // now the most recently used
    // The read above leaves the order 2, 3, 1 from oldest use to newest. A fourth file would make
    // 400 bytes, so dropping 2 alone brings the total back to 300.
    cache.write("https://a/4", bytesOf(100, 4));
    EXPECT_LE(cache.totalBytes(), 300u);
    EXPECT_EQ(cache.read("https://a/2"), std::nullopt);
    EXPECT_TRUE(cache.read("https://a/1"));
    EXPECT_TRUE(cache.read("https://a/3"));
    EXPECT_TRUE(cache.read("https://a/4"));

    // One large file pushes out as many as it needs.
    cache.write("https://a/5", bytesOf(250, 5));
    // Files 1, 3 and 4 hold 100 bytes each. Even one of them beside the new 250 would make 350, so
    // all three have to go.
    EXPECT_LE(cache.totalBytes(), 300u);
    EXPECT_TRUE(cache.read("https://a/5"));
    EXPECT_EQ(cache.read("https://a/3"), std::nullopt);

    // A file larger than the whole bound is not kept and drops nothing.
    cache.write("https://a/6", bytesOf(301, 6));
    EXPECT_EQ(cache.read("https://a/6"), std::nullopt);
    EXPECT_TRUE(cache.read("https://a/5"));
}

TEST_F(MediaCacheTest, LeavesOtherFilesOfTheFolderAlone) {
    fs::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the 500 bytes are on disk before
    // the cache looks at the folder. They alone exceed its bound of 100.
    std::ofstream(folder / "notes.txt") << std::string(500, 'x');
    MediaCache cache(folder, 100);
    cache.write("https://a/1", bytesOf(80, 1));
    cache.write("https://a/2", bytesOf(80, 2));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    // The second write drops the first, as 160 is over 100. The total of 80 shows that notes.txt
    // is not counted either.
    EXPECT_EQ(cache.totalBytes(), 80u);
    EXPECT_TRUE(cache.read("https://a/2"));

    // Wiping the local data takes the cache's files only.
    cache.clear();
    EXPECT_EQ(cache.totalBytes(), 0u);
    EXPECT_EQ(cache.read("https://a/2"), std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

TEST(MediaCache, WithoutAFolderKeepsNothing) {
    MediaCache cache({}, 1000);
    cache.write("https://a/1", bytesOf(10, 1));
    EXPECT_EQ(cache.read("https://a/1"), std::nullopt);
}

TEST(MediaSendSize, FilesGoUploadedOrInlineOrNotAtAll) {
    constexpr std::uint64_t MIB = 1024 * 1024;
    const MediaLimits service{
        .uploadAvailable = true, .uploadMaxBytes = 16 * MIB, .uploadProblem = {}, .inlineMaxBytes = 4 * MIB};
    const MediaLimits unlimited{.uploadAvailable = true,
                                .uploadMaxBytes = std::nullopt,
                                .uploadProblem = {},
                                .inlineMaxBytes = 4 * MIB};
    const MediaLimits unreachable{.uploadAvailable = false,
                                  .uploadMaxBytes = std::nullopt,
                                  .uploadProblem = "the upload service did not answer: timeout",
                                  .inlineMaxBytes = 4 * MIB};
    // The limits pointer refers to the constants above, which outlive the table.
    struct Case {
        const char* description;
        std::uint64_t size;
        const MediaLimits* limits;
        bool upload;
        std::optional<std::string> problem;
    };
    const std::vector<Case> cases{
        {"small", 1, &service, true, std::nullopt},
        {"at the upload maximum", 16 * MIB, &service, true, std::nullopt},
        {"over it", 16 * MIB + 1, &service, false,
         "The file is too large to send (16.0 MiB): at most 16 MiB can be sent."},
        {"no maximum advertised", 1024 * MIB, &unlimited, true, std::nullopt},
        {"no service, small enough for inline", 4 * MIB, &unreachable, false, std::nullopt},
        {"no service, too large for inline", 4 * MIB + 1, &unreachable, false,
         "The file is too large to send (4.0 MiB): the upload service is not available (the upload service "
         "did not answer: timeout), and at most 4 MiB can travel inside a message."},
    };
    for (const Case& c : cases) {
        // The two answers together give the route: upload true means uploaded, false without a
        // problem means inline, and false with a problem means not sent. One byte over 16 MiB is
        // refused although the text still rounds it to 16.0 MiB.
        EXPECT_EQ(fitsUpload(c.size, *c.limits), c.upload) << c.description;
        EXPECT_EQ(sendSizeProblem(c.size, *c.limits), c.problem) << c.description;
    }
}

}  // namespace
}  // namespace veltra::messaging
